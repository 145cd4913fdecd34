// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/frame_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "console/keyboard.h"
#include "host/terminal/repeat_guess.h"
#include "host/web/key_map.h"
#include "game/game_texts.h"
#include "game/start_up.h"
#include "game_machine.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

std::string key(std::uint8_t scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

// A score nobody beats in these games: no name prompt, the file stays as it is.
void unbeatableScore(const TempDir& dir) { dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n"); }

std::uint32_t advanced(std::uint32_t state, long steps) {
  for (long i = 0; i < steps; ++i) state = (state * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
  return state;
}

TEST(PlayerMove, ArrowsMoveOneStepAndStopAtTheEdges) {
  struct Case {
    float row, col;
    std::string keyText;
    float newRow, newCol;
  };
  const std::vector<Case> cases{
      {10, 40, key(scan::left), 10, 39},  {10, 1, key(scan::left), 10, 1},
      {10, 40, key(scan::right), 10, 41}, {10, 80, key(scan::right), 10, 80},
      {10, 40, key(scan::down), 11, 40},  {20, 40, key(scan::down), 20, 40},
      {10, 40, key(scan::up), 9, 40},     {1, 40, key(scan::up), 1, 40},
      // Anything else is taken and ignored: a letter, Enter, another extended key, the
      // one-character text of the left arrow's scan code, nothing at all.
      {10, 40, "a", 10, 40},              {10, 40, "\r", 10, 40},
      {10, 40, key(scan::home), 10, 40},  {10, 40, "K", 10, 40},
      {10, 40, "", 10, 40},
  };
  for (const auto& c : cases) {
    GameState gs;
    gs.playerRow = c.row, gs.playerCol = c.col, gs.keyText = c.keyText;
    movePlayer(gs);
    EXPECT_EQ(gs.playerRow, c.newRow) << c.row << "," << c.col << " key " << c.keyText.size();
    EXPECT_EQ(gs.playerCol, c.newCol) << c.row << "," << c.col << " key " << c.keyText.size();
  }
}

TEST(RestWindow, TheChasersRestOnlyStrictlyBetweenTenAndFifteenSeconds) {
  const std::vector<std::pair<float, float>> cases{
      {-1, 1}, {0, 1}, {10, 1}, {std::nextafter(10.f, 11.f), 0}, {12.5f, 0},
      {std::nextafter(15.f, 0.f), 0}, {15, 1}, {40, 1}};
  for (auto [elapsed, active] : cases) EXPECT_EQ(chasersActiveAt(elapsed), active) << elapsed;
}

TEST(Collision, AnyChaserOnThePlayersCellCatches) {
  GameState gs;
  gs.playerRow = 5, gs.playerCol = 6;
  gs.chaser1Row = 1, gs.chaser1Col = 1, gs.chaser2Row = 5, gs.chaser2Col = 7;
  gs.chaser3Row = 15, gs.chaser3Col = 6, gs.chaser4Row = 6, gs.chaser4Col = 6;
  EXPECT_FALSE(playerCaught(gs));  // the same row or the same column is not enough
  const std::vector<std::function<void(GameState&)>> onPlayer{
      [](GameState& g) { g.chaser1Row = 5, g.chaser1Col = 6; },
      [](GameState& g) { g.chaser2Row = 5, g.chaser2Col = 6; },
      [](GameState& g) { g.chaser3Row = 5, g.chaser3Col = 6; },
      [](GameState& g) { g.chaser4Row = 5, g.chaser4Col = 6; }};
  for (std::size_t i = 0; i < onPlayer.size(); ++i) {
    GameState caught = gs;
    onPlayer[i](caught);
    EXPECT_TRUE(playerCaught(caught)) << "chaser " << i + 1;
  }
}

// A frame held long (a tune, the pause key, a stalled terminal) puts play behind; what the
// following frames win back is at most half a second. On a period of 33333333 ns, after
// ten frames on the pace and a hold of h seconds, the second after the hold has:
//   0.4 s: the 12 slots the hold passed, at once, then 30 more: 42;
//   0.9 s: 16 at once (the slot half a second back, then the 15 periods to now), then 30: 46
//          (57 with no limit: 27 at once);
//   1.5 s: the same as 0.9 s, the lag beyond half a second dropped.
TEST(FramePace, TheSecondAfterAHoldHasExactlyTheFramesItsSlotsAllow) {
  struct Case {
    double hold;
    int atOnce, inTheSecond;
  };
  for (const Case c : {Case{0.4, 12, 42}, Case{0.9, 16, 46}, Case{1.5, 16, 46}}) {
    SCOPED_TRACE(c.hold);
    VirtualMachine vm;
    FramePace pace;
    for (int i = 0; i < 10; ++i) pace.hold(vm.rt);
    ASSERT_EQ(vm.clock.programNanoseconds(), 10 * 33333333);
    vm.clock.advance(c.hold);
    const std::int64_t from = vm.clock.programNanoseconds();
    int atOnce = 0, inTheSecond = 0;
    for (;;) {
      pace.hold(vm.rt);
      const std::int64_t now = vm.clock.programNanoseconds();
      if (now >= from + 1'000'000'000) break;
      ++inTheSecond;
      if (now == from) ++atOnce;
    }
    EXPECT_EQ(atOnce, c.atOnce);
    EXPECT_EQ(inTheSecond, c.inTheSecond);
  }
}

// A short game at fixed key times: the trace of every frame, and the catch.
TEST(FrameLoop, AShortGameFollowsItsTrace) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  m.answerDifficulty("1");
  for (double t : {0.30, 0.40, 0.50, 0.60, 0.70}) m.press(t, arrowKey(scan::down));
  m.press(0.35, Keystroke{'x', 45});
  m.play();

  struct Row {
    int frame;
    float elapsed;
    float player[2], c1[2], c2[2], c4[2];
    std::vector<ChaserSound> sounds;
  };
  const ChaserSound tune1{text::chaser1Tune, 0, 0}, tune2{text::chaser2Tune, 0, 0};
  const ChaserSound tone3{{}, 2000, 3};
  const std::vector<Row> expected{
#include "short_game_trace.inc"
  };
  ASSERT_EQ(m.frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FrameRecord& f = m.frames[i];
    const Row& e = expected[i];
    SCOPED_TRACE("frame " + std::to_string(e.frame));
    EXPECT_EQ(f.frame, e.frame);
    EXPECT_EQ(f.elapsed, e.elapsed);
    EXPECT_EQ(f.player[0], e.player[0]);
    EXPECT_EQ(f.player[1], e.player[1]);
    EXPECT_EQ(f.chaser1[0], e.c1[0]);
    EXPECT_EQ(f.chaser1[1], e.c1[1]);
    EXPECT_EQ(f.chaser2[0], e.c2[0]);
    EXPECT_EQ(f.chaser2[1], e.c2[1]);
    EXPECT_EQ(f.chaser3[0], 15);
    EXPECT_EQ(f.chaser3[1], 40);  // the player keeps to its column: it never has to slide
    EXPECT_EQ(f.chaser4[0], e.c4[0]);
    EXPECT_EQ(f.chaser4[1], e.c4[1]);
    EXPECT_EQ(f.sounds, e.sounds);
    EXPECT_EQ(f.caught, i + 1 == expected.size());
    EXPECT_EQ(f.randomState, advanced(randomSeed, 3 * e.frame));
  }
}

TEST(FrameLoop, ChaserThreeCatchesAPlayerWhoWalksDownToItsRow) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  const double play = m.answerDifficulty("1");
  for (int i = 0; i < 5; ++i) m.press(play, arrowKey(scan::down));  // one taken per frame
  m.play();
  ASSERT_EQ(m.frames.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.frames[i].player[0], 11 + i);
  const FrameRecord& last = m.frames.back();
  EXPECT_TRUE(last.caught);
  EXPECT_EQ(last.chaser3[0], 15);
  EXPECT_EQ(last.chaser3[1], 40);  // it did not have to move
  EXPECT_EQ(last.sounds.back(), (ChaserSound{{}, 2000, 3}));
  EXPECT_EQ(trimmed(m.row(10).substr(39)), text::crash);
}

// Once play has begun, every presentation shows a finished picture: the time display and
// all five figures, never the cleared screen or a half-drawn frame.
TEST(FrameLoop, ThePlayerOnlyEverSeesFinishedFrames) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  const double play = m.answerDifficulty("1");
  for (int i = 0; i < 4; ++i) m.press(play, arrowKey(scan::right));
  int pictures = 0, unfinished = 0;
  m.display.onPresent = [&](const Screen& s) {
    std::set<std::uint8_t> figures;
    for (int r = 1; r <= 20; ++r)
      for (int c = 1; c <= 80; ++c) figures.insert(s.at(r, c).code);
    // Chaser 2 may stand under chaser 4, drawn later on the same cell.
    const bool finished = s.at(22, 11).code != ' ' && figures.count(15) && figures.count('1') &&
                          figures.count('3') && figures.count('4');
    if (finished) ++pictures;
    else if (pictures > 0) ++unfinished;
  };
  m.onFrameEnd = [&](const GameState&, bool) {
    if (m.frames.size() == 6) m.breakNow();
  };
  m.play();
  EXPECT_GE(pictures, 6);
  EXPECT_EQ(unfinished, 0);
  const Screen& last = m.display.shown;
  EXPECT_EQ(last.at(10, 44).code, 15);  // the fourth step right shown
  EXPECT_EQ(last.at(2, 2).code, '1');  // chaser 1's step of the third frame
  EXPECT_EQ(last.at(20, 80).code, '4');  // drawn after chaser 2 on the same cell
  EXPECT_EQ(last.at(15, 40).code, '3');
}

TEST(FrameLoop, KeysPressedTogetherAreTakenOnePerFrameInOrder) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  const double play = m.answerDifficulty("1");
  for (Keystroke k : {arrowKey(scan::right), arrowKey(scan::right), Keystroke{'q', 16},
                      arrowKey(scan::up), arrowKey(scan::left)})
    m.press(play, k);
  m.onFrameEnd = [&](const GameState&, bool) {
    if (m.frames.size() == 6) m.breakNow();
  };
  m.play();
  std::vector<float> columns, rows;
  for (const auto& f : m.frames) columns.push_back(f.player[1]), rows.push_back(f.player[0]);
  EXPECT_EQ(columns, (std::vector<float>{41, 42, 42, 42, 41, 41}));
  EXPECT_EQ(rows, (std::vector<float>{10, 10, 10, 9, 9, 9}));
}

TEST(FrameLoop, CtrlBreakActsAtOnceThoughTheBufferIsFull) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  m.answerDifficulty("1");
  m.clock.at(0.3, [&] {
    for (int i = 0; i < 300; ++i) m.rt.keyboard.push(Keystroke{'z', 44});  // the rest is dropped
    m.breakNow();
  });
  int framesAtBreak = -1;
  m.clock.at(0.3, [&] { framesAtBreak = static_cast<int>(m.frames.size()); });
  EXPECT_EQ(m.play(), exitNormal);
  EXPECT_LE(m.rt.keyboard.size(), Keyboard::bufferCapacity);
  EXPECT_LE(static_cast<int>(m.frames.size()), framesAtBreak + 1);
  // Stopped in the frame's wait: "*Break*" stands where the last figure's line end left
  // the cursor, below chaser 4's row.
  EXPECT_EQ(m.row(21).substr(0, 7), "*Break*");
}

// How each host hands the game a key and whether it is a repeat: the terminal by the
// auto-repeat shape of the keys' arrival times alone, the window by SDL's flag, the page by
// KeyboardEvent.repeat through its key feed.
struct HostKeys {
  const char* name;
  std::function<void(GameMachine&, std::uint8_t scan, bool repeat, bool together)> deliver;
};

const char* webName(std::uint8_t scanCode) {
  return scanCode == scan::left ? "ArrowLeft" : scanCode == scan::right ? "ArrowRight"
         : scanCode == scan::up ? "ArrowUp"   : "ArrowDown";
}

// What a host keeps between keys lives as long as its game: one of each per machine.
template <typename T>
T& perMachine(std::map<const GameMachine*, std::unique_ptr<T>>& kept, GameMachine& m,
              std::function<std::unique_ptr<T>()> make) {
  auto& slot = kept[&m];
  if (!slot) slot = make();
  return *slot;
}

std::vector<HostKeys> hostKeys() {
  auto guesses = std::make_shared<std::map<const GameMachine*, std::unique_ptr<RepeatGuess>>>();
  auto feeds = std::make_shared<std::map<const GameMachine*, std::unique_ptr<WebKeyFeed>>>();
  return {
      {"terminal",
       [guesses](GameMachine& m, std::uint8_t scanCode, bool, bool together) {
         RepeatGuess& guess = perMachine<RepeatGuess>(*guesses, m, [] { return std::make_unique<RepeatGuess>(); });
         const RepeatGuess::Time at{std::chrono::nanoseconds(m.virtualClock.programNanoseconds())};
         m.rt.keyboard.push(arrowKey(scanCode), guess.repeat(arrowKey(scanCode), at, together));
       }},
      {"window", [](GameMachine& m, std::uint8_t scanCode, bool repeat, bool) { m.rt.keyboard.push(arrowKey(scanCode), repeat); }},
      {"browser",
       [feeds](GameMachine& m, std::uint8_t scanCode, bool repeat, bool) {
         WebKeyFeed& feed = perMachine<WebKeyFeed>(*feeds, m, [&m] { return std::make_unique<WebKeyFeed>(m.rt.keyboard); });
         feed.press(webName(scanCode), repeat ? webModifier::repeat : 0, m.virtualClock.elapsedSeconds());
       }},
  };
}

// A key as the host gets it: at `seconds`, a press or a repeat; `together`: in one read with
// the key before it.
void hostKey(GameMachine& m, const HostKeys& host, double seconds, std::uint8_t scanCode, bool repeat,
             bool together = false) {
  m.clock.at(seconds, [&m, &host, scanCode, repeat, together] { host.deliver(m, scanCode, repeat, together); });
}

// Every press counts on every host: taps 60 ms apart while the chasers sing (their tunes
// hold frames up to 140 ms), and keys that come in one read; and a hold's repeats stop
// within two frames of the release, the other arrow taken within two.
TEST(FrameLoop, EveryPressCountsAndAHoldStopsAtItsReleaseOnEveryHost) {
  for (const HostKeys& host : hostKeys()) {
    SCOPED_TRACE(host.name);
    {
      TempDir dir;
      unbeatableScore(dir);
      GameMachine m;
      m.blaster.reset();
      const double play = m.answerDifficulty("1") + 0.2;
      double longest = 0, last = -1;
      for (int i = 0; i < 13; ++i) hostKey(m, host, play + 0.06 * i, i < 5 ? scan::up : scan::left, false);
      for (int i = 0; i < 3; ++i) hostKey(m, host, play + 1.2, scan::right, false, i > 0);
      m.onFrameEnd = [&](const GameState&, bool) {
        const double now = m.virtualClock.elapsedSeconds();
        if (last >= 0) longest = std::max(longest, now - last);
        last = now;
        if (now > play + 1.6) m.breakNow();
      };
      m.play();
      ASSERT_FALSE(m.frames.empty());
      EXPECT_EQ(m.frames.back().player[0], 5);
      EXPECT_EQ(m.frames.back().player[1], 32 + 3) << "a tap or a key read together was lost";
      EXPECT_GE(longest, 0.13) << "no tune held a frame: the taps were not tested against one";
    }
    // A hold as a keyboard makes it: the press, the repeat delay, then the repeats, as fast
    // as frames take keys or faster. Counted by the keys the frames took, so the player
    // standing at the edge of the field hides nothing.
    for (double rate : {30.0, 40.0}) {
      SCOPED_TRACE(rate);
      TempDir dir;
      unbeatableScore(dir);
      GameMachine m;
      m.blaster.reset();
      const double play = m.answerDifficulty("1") + 0.2;
      constexpr double repeatDelay = 0.25;
      constexpr int repeats = 60;
      hostKey(m, host, play, scan::up, false);
      for (int i = 0; i < repeats; ++i) hostKey(m, host, play + repeatDelay + i / rate, scan::up, true);
      const double released = play + repeatDelay + (repeats - 1) / rate;
      const double turned = released + 1 / rate;
      hostKey(m, host, turned, scan::down, false);
      int upsAfterRelease = 0, framesToTurn = 0;
      bool turnTaken = false, caught = false;
      m.onFrameEnd = [&](const GameState& gs, bool c) {
        const double now = m.virtualClock.elapsedSeconds();
        caught = c;
        if (now > released && gs.keyText == key(scan::up)) ++upsAfterRelease;
        if (now > turned && !turnTaken) ++framesToTurn, turnTaken = gs.keyText == key(scan::down);
        if (now > turned + 0.5) m.breakNow();
      };
      m.play();
      ASSERT_FALSE(caught);
      EXPECT_LE(upsAfterRelease, 2);
      EXPECT_TRUE(turnTaken);
      EXPECT_LE(framesToTurn, 2);
    }
  }
}

// A key is taken as soon as it comes, not at the next slot of the pace: pressed at all
// phases of the period, a move reaches the screen at once (virtual time, from the press to
// the presentation that shows it) unless a chaser's sound is on its way: playing at the
// press, or begun before the move is shown.
TEST(FrameLoop, AKeyIsTakenAsItComes) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  const double play = m.answerDifficulty("1") + 0.3;
  constexpr int presses = 24;  // within the five seconds this player lasts
  constexpr double spacing = 0.2 + framePeriodSeconds / presses;  // a new phase each time
  struct Press {
    double at = -1;
    bool quiet = true;  // no chaser sound on its way
  } press;
  std::vector<double> quietDelays;
  int moves = 0, unheeded = 0;
  float column = 40;
  for (int i = 0; i < presses; ++i) {
    const double at = play + i * spacing;
    m.clock.at(at, [&, at, i] {
      press = {at, m.rt.speaker.isIdle()};
      m.rt.keyboard.push(arrowKey(i % 2 ? scan::left : scan::right));
    });
  }
  m.onChaserSound = [&](const ChaserSound&) { press.quiet = false; };
  m.display.onPresent = [&](const Screen& s) {
    if (!m.rt.keyboard.heeded()) ++unheeded;
    if (press.at < 0) return;
    for (int c = 1; c <= 80; ++c)
      if (s.at(10, c).code == 15 && static_cast<float>(c) != column) {
        column = static_cast<float>(c);
        ++moves;
        if (press.quiet) quietDelays.push_back(m.virtualClock.elapsedSeconds() - press.at);
        press.at = -1;
      }
  };
  m.onFrameEnd = [&](const GameState&, bool) {
    if (m.virtualClock.elapsedSeconds() > play + presses * spacing) m.breakNow();
  };
  m.play();
  EXPECT_EQ(moves, presses);
  ASSERT_GE(quietDelays.size(), 4u);
  for (double d : quietDelays) EXPECT_LE(d, 0.002);
  // The holds' parts before the slot before leave keys to the terminal, and keys are
  // still taken as they come.
  EXPECT_GT(unheeded, 0);
}

// The chasers' tunes hold some frames long; frames after them go on without waiting until
// the time is won back, so play keeps thirty frames a second, and most frames keep the
// steady period.
TEST(FrameLoop, PlayKeepsThirtyFramesASecondWhileTheChasersSing) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  m.answerDifficulty("1");
  std::vector<double> ends;
  int sounding = 0;
  m.onFrameEnd = [&](const GameState& gs, bool) {
    ends.push_back(m.virtualClock.elapsedSeconds());
    if (!m.frames.back().sounds.empty()) ++sounding;
    if (gs.elapsed > 9.5f) return m.breakNow();
    if (auto k = dodge(gs)) m.rt.keyboard.push(arrowKey(*k));
  };
  m.play();
  ASSERT_GT(ends.size(), 200u);
  EXPECT_GT(sounding, 50);
  const double span = ends.back() - ends.front();
  EXPECT_NEAR((static_cast<double>(ends.size()) - 1) / span, framesPerSecond, 0.3);
  std::vector<double> periods;
  for (std::size_t i = 1; i < ends.size(); ++i) periods.push_back(ends[i] - ends[i - 1]);
  std::sort(periods.begin(), periods.end());
  EXPECT_NEAR(periods[periods.size() / 2], framePeriodSeconds, 0.001);  // most keep the pace
  // A long frame's excess is taken from the following frames' waits: they go on at once
  // until play is back on its slots, the last of them waiting only part of a period.
  const auto partly = std::count_if(periods.begin(), periods.end(),
                                    [](double p) { return p > 0.002 && p < framePeriodSeconds - 0.001; });
  EXPECT_LE(partly, sounding);
}

// Long games, on an ordinary day and through midnight: the time survived never goes back,
// the chasers rest exactly in the frames strictly between 10 and 15 seconds (and do not
// move then), and every frame draws three random values.
TEST(FrameLoop, ALongGameRestsBetweenTenAndFifteenSecondsAlsoThroughMidnight) {
  for (double start : {noon, 86400.0 - 12.0}) {
    SCOPED_TRACE(start);
    TempDir dir;
    unbeatableScore(dir);
    GameMachine m(start);
    m.blaster.reset();
    m.answerDifficulty("1");
    m.onFrameEnd = [&](const GameState& gs, bool) {
      if (gs.elapsed > 16.5f) return m.breakNow();
      if (auto k = dodge(gs)) m.rt.keyboard.push(arrowKey(*k));
    };
    EXPECT_EQ(m.play(), exitNormal);
    ASSERT_FALSE(m.frames.back().caught);
    ASSERT_GT(m.frames.back().elapsed, 16.5f);
    int resting = 0;
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
      const FrameRecord& f = m.frames[i];
      ASSERT_GE(f.elapsed, 0.f);
      ASSERT_EQ(f.chasersActive, chasersActiveAt(f.elapsed)) << f.elapsed;
      ASSERT_EQ(f.randomState, advanced(randomSeed, 3 * f.frame));
      if (i == 0) continue;
      const FrameRecord& before = m.frames[i - 1];
      // Frames that win back lost time may come closer than the timer's hundredths.
      ASSERT_GE(f.elapsed, before.elapsed);
      if (f.chasersActive == 0) {
        ++resting;
        ASSERT_EQ(f.chaser1[0], before.chaser1[0]);
        ASSERT_EQ(f.chaser1[1], before.chaser1[1]);
        ASSERT_EQ(f.chaser2[1], before.chaser2[1]);
        ASSERT_EQ(f.chaser4[1], before.chaser4[1]);
        ASSERT_TRUE(f.sounds.empty());
      }
    }
    // About five seconds of frames at the pace of 30 a second (sound stretches some).
    EXPECT_GT(resting, 100);
    EXPECT_LT(resting, 160);
  }
}

// The clock readings of the first two frames, taken from a recorded game, place a jump of
// the time of day exactly at one check: the last reading before a frame's collision test is
// check 3, the one before it check 2; after the collision test come check 4, then the next
// frame's start, `elapsed` and the first redraw pass's check.
TEST(FrameLoop, EachOfTheFourChecksCatchesAnOverrunAtItsPlace) {
  long firstFrameReads = 0, secondFrameReads = 0;
  {
    TempDir dir;
    unbeatableScore(dir);
    GameMachine m;
    m.answerDifficulty("1");
    m.onFrameEnd = [&](const GameState&, bool) {
      if (m.frames.size() == 2) m.breakNow();
    };
    m.play();
    ASSERT_EQ(m.frames.size(), 2u);
    firstFrameReads = m.frames[0].clockReads;
    secondFrameReads = m.frames[1].clockReads;
  }
  enum class Left { timeOnly, picture, nothing };
  struct Case {
    long read;
    const char* message;  // nullptr: the frame is within its time
    Left left;
  };
  const std::vector<Case> cases{
      {firstFrameReads + 1, text::caughtAtFrameEnd, Left::nothing},
      {firstFrameReads + 2, nullptr, Left::picture},  // the next frame simply starts later
      {firstFrameReads + 4, text::caughtDrawing, Left::timeOnly},
      // One reading a pass: the check of the fifteenth pass, the picture drawn 14 times.
      {firstFrameReads + 4 + 14, text::caughtDrawing, Left::picture},
      {secondFrameReads - 1, text::caughtAfterKey, Left::picture},
      {secondFrameReads, text::caughtAfterMove, Left::picture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "no overrun");
    TempDir dir;
    unbeatableScore(dir);
    const std::string scoreFile = dir.read(text::scoreFileName);
    GameMachine m;
    m.answerDifficulty("1");
    m.clock.jumpAtRead(c.read, 1.5);
    m.onFrameEnd = [&](const GameState&, bool) {
      if (m.frames.size() == 2) m.breakNow();
    };
    EXPECT_EQ(m.play(), exitNormal);
    EXPECT_EQ(m.frames.size(), c.message ? 1u : 2u);
    const std::string message = c.message ? c.message : "";
    EXPECT_EQ(trimmed(m.row(12).substr(9)), message);
    EXPECT_EQ(m.display.bells, c.message ? 3 : 0);
    EXPECT_EQ(m.screen().at(22, 11).code != ' ', c.left != Left::nothing);
    EXPECT_EQ(m.screen().at(10, 40).code == 15, c.left == Left::picture);
    EXPECT_EQ(dir.read(text::scoreFileName), scoreFile);
  }
}

// The pause key held in a frame is caught at the first check after the hold: in a frame
// without sound that is the check after the key is read, also through midnight; held during
// a chaser's tune it is the frame's last check, on a cleared screen.
TEST(FrameLoop, ThePauseKeyHeldForMoreThanASecondIsCheating) {
  struct Case {
    double start;
    bool duringTune;
    const char* message;
    std::size_t frames;  // frames completed before the end
  };
  for (const Case& c : {Case{noon, false, text::caughtAfterKey, 1},
                        Case{86400.0 - 0.25, false, text::caughtAfterKey, 1},
                        Case{noon, true, text::caughtAtFrameEnd, 3}}) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    unbeatableScore(dir);
    GameMachine m(c.start);
    m.answerDifficulty("1");
    bool held = false;
    auto holdOnce = [&] {
      if (!std::exchange(held, true)) m.holdFor(1.2);
    };
    if (c.duringTune) {
      m.onChaserSound = [&](const ChaserSound&) { holdOnce(); };
    } else {
      // Shortly after a frame's end the next frame waits for its pace.
      m.onFrameEnd = [&](const GameState&, bool) {
        m.clock.at(m.virtualClock.elapsedSeconds() + 0.01, holdOnce);
      };
    }
    EXPECT_EQ(m.play(), exitNormal);
    EXPECT_EQ(m.frames.size(), c.frames);
    EXPECT_EQ(trimmed(m.row(12).substr(9)), c.message);
    EXPECT_EQ(m.display.bells, 3);
  }
}

// Caught in a frame that ran long: the end of game follows, no check is made.
TEST(FrameLoop, ACatchInAnOverrunningFrameLeadsToTheEndOfGame) {
  TempDir dir;
  unbeatableScore(dir);
  GameMachine m;
  m.blaster.reset();
  const double play = m.answerDifficulty("1");
  for (int i = 0; i < 5; ++i) m.press(play, arrowKey(scan::down));
  m.onChaserSound = [&](const ChaserSound& s) {
    if (s.frequency == 2000) m.holdFor(1.5);  // chaser 3's tone in the frame of the catch
  };
  m.play();
  ASSERT_EQ(m.frames.size(), 5u);
  EXPECT_TRUE(m.frames.back().caught);
  EXPECT_EQ(trimmed(m.row(10).substr(39)), text::crash);
  EXPECT_EQ(m.display.bells, 0);
  const float shown = std::stof(m.row(12).substr(0, 7));
  EXPECT_GE(shown, m.frames.back().elapsed + 1.5f - 0.05f);
}

}  // namespace
}  // namespace tolvane::testing
