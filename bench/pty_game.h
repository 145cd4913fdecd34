// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks that play the built program in a pseudo-terminal share: where a glyph
// stands on the emulator's screen, the arrow that keeps the player away from the chasers,
// a player who types ahead of the frames, the time survived as shown, the program to play,
// and a percentile.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/dodging.h"
#include "support/vterm_harness.h"

namespace tolvane::bench {

inline constexpr int fieldRows = 20, fieldCols = 80, chaser3Row = 15;
inline constexpr char32_t playerGlyph = U'\u263C';

struct Place {
  int row = 0, col = 0;  // 0: not on the field
  bool operator==(const Place&) const = default;
};

inline Place find(const testing::VirtualTerminal& t, char32_t glyph) {
  for (int r = 1; r <= fieldRows; ++r)
    for (int c = 1; c <= fieldCols; ++c)
      if (t.cell(r, c) == glyph) return {r, c};
  return {};
}

struct Step {
  std::string_view key;
  int rows, cols;
};

// The arrow that keeps the player farthest from chasers 1, 2 and 4 and off chaser 3's row,
// so a game goes on without a catch for a while.
inline Step fleeingStep(const testing::VirtualTerminal& t, Place player) {
  namespace keys = testing::keys;
  static const Step steps[] = {{keys::up, -1, 0}, {keys::down, 1, 0}, {keys::left, 0, -1}, {keys::right, 0, 1}};
  Step best = steps[0];
  int bestDistance = -1;
  for (const Step& step : steps) {
    const Place to{player.row + step.rows, player.col + step.cols};
    if (to.row < 1 || to.row > fieldRows || to.col < 1 || to.col > fieldCols || to.row == chaser3Row) continue;
    int nearest = fieldCols;
    for (char32_t chaser : {U'1', U'2', U'4'})
      if (const Place c = find(t, chaser); c.row)
        nearest = std::min(nearest, std::max(std::abs(c.row - to.row), std::abs(c.col - to.col)));
    if (nearest > bestDistance) bestDistance = nearest, best = step;
  }
  return best;
}

// The time survived as the game shows it (row 22 from column 5); -1 before it shows.
inline double shownElapsed(const testing::VirtualTerminal& t) {
  std::string text;
  for (int c = 5; c <= 11; ++c) text += static_cast<char>(t.cell(22, c) < 128 ? t.cell(22, c) : ' ');
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? -1 : v;
}

// Column 27 is where chasers 1 and 2 take longest to come, so a game there lasts.
inline constexpr int longestSafeColumn = 27;

// Plays a few keys ahead of the frames, so every frame moves the player and writes its glyph
// once; the times the glyph comes are the frames'. The keys are Right and Left in turn,
// after `walkLeft` steps to the left first. No key follows itself, so none is merged as a
// repeat.
class KeyAheadPlayer {
 public:
  using SteadyClock = std::chrono::steady_clock;
  static constexpr int keysAhead = 4;  // so every frame finds a key, also frames catching up

  explicit KeyAheadPlayer(testing::PtySession& s, int walkLeft = 0)
      : s_(s), walkLeft_(walkLeft), scanned_(s.output().size()) {}
  void begin() {
    s_.type("\r");
    typeAhead();
  }
  // Into play already under way: the keys ahead only.
  void typeAhead() {
    for (int i = 0; i < keysAhead; ++i) next();
  }
  // Pumps until `end` or the catch; true when caught.
  bool playUntil(SteadyClock::time_point end) {
    return playWhile([&] { return SteadyClock::now() < end; });
  }
  // Pumps while `going` holds (a minute at most), short of the catch; true when caught.
  bool playWhile(const std::function<bool()>& going) {
    s_.waitUntil(
        [&] {
          scan();
          return !going() || caught();
        },
        std::chrono::milliseconds(60000));
    return caught();
  }
  bool caught() const { return s_.screen().contains("CRASH!"); }
  // When each frame's picture came, in ms from the start.
  const std::vector<double>& frames() const { return frames_; }

 private:
  void next() {
    namespace keys = testing::keys;
    // Left between Up and Down: the same key twice in a row would be merged as a repeat.
    if (walked_ < 2 * walkLeft_) {
      const int k = walked_++;
      return s_.type(k % 2 == 0 ? keys::left : k % 4 == 1 ? keys::up : keys::down);
    }
    s_.type(right_ ? keys::right : keys::left);
    right_ = !right_;
  }
  void scan() {
    static constexpr std::string_view glyph = "\xE2\x98\xBC";  // U+263C in UTF-8
    const std::string& out = s_.output();
    for (std::size_t at; (at = out.find(glyph, scanned_)) != std::string::npos;) {
      frames_.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start_).count());
      scanned_ = at + glyph.size();
      if (!caught()) next();
    }
    if (out.size() > scanned_ + glyph.size()) scanned_ = out.size() - glyph.size();
  }

  testing::PtySession& s_;
  int walkLeft_, walked_ = 0;
  std::size_t scanned_;
  bool right_ = true;
  SteadyClock::time_point start_ = SteadyClock::now();
  std::vector<double> frames_;
};

// The dodging player of the game's tests (support/dodging.h) on the emulator's screen: the
// step for the next frame (an empty key: stand still). A chaser hidden under another is
// left out.
inline Step loopingStep(const testing::VirtualTerminal& t, Place player) {
  namespace keys = testing::keys;
  auto at = [](Place p) { return testing::FieldPlace{p.row, p.col}; };
  std::vector<testing::FieldPlace> chasers;
  for (char32_t chaser : {U'1', U'2', U'4'})
    if (const Place c = find(t, chaser); c.row) chasers.push_back(at(c));
  const testing::DodgeStep step = testing::dodgeStep(at(player), chasers, chaser3Row);
  if (step == testing::stepUp) return {keys::up, -1, 0};
  if (step == testing::stepDown) return {keys::down, 1, 0};
  if (step == testing::stepLeft) return {keys::left, 0, -1};
  if (step == testing::stepRight) return {keys::right, 0, 1};
  return {};
}

// Dodges round the upper field with loopingStep, a step a frame, until `reached` holds;
// false when the player is caught first.
template <typename Reached>
bool dodgeUntil(testing::PtySession& s, Reached reached) {
  constexpr auto stepWait = std::chrono::milliseconds(200);  // longer than a tune's frame
  while (!reached()) {
    if (s.screen().contains("CRASH!") || !s.running()) return false;
    const Place at = find(s.screen(), playerGlyph);
    const Step step = loopingStep(s.screen(), at);
    if (step.key.empty()) {
      s.pump(stepWait);
      continue;
    }
    s.type(step.key);
    s.waitUntil([&] { return !(find(s.screen(), playerGlyph) == at); }, stepWait);
  }
  return true;
}

// Ends a game under way or a report's wait: Ctrl+C, then keys until the program is gone
// (the report empties the type-ahead buffer before its key wait, so a key typed as its text
// appears can go with it).
inline void finish(testing::PtySession& s) {
  s.type(testing::keys::ctrlC);
  for (int i = 0; i < 20 && s.running(); ++i) {
    s.type("x");
    s.waitExit(std::chrono::milliseconds(200));
  }
}

// The program a benchmark plays: the first argument that is no flag, else `built`; made
// absolute, since the program runs in a directory of its own.
inline std::string programUnderTest(int argc, char** argv, const char* built) {
  std::string binary = built;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') binary = argv[i];
  return std::filesystem::absolute(binary).string();
}

}  // namespace tolvane::bench
