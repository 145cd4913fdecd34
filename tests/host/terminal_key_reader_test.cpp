// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/key_reader.h"
#include "host/terminal/repeat_guess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <string>
#include <tuple>
#include <vector>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  int fds[2] = {-1, -1};
};

// The reader runs on the thread that looks at the keyboard: here, the test's.
TEST(TerminalKeyReader, PlaysTheKeyboardHook) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard);
  reader.look();
  EXPECT_EQ(keyboard.pressCount(), 0u);
  pipe.send("a\x1b[D\x13");
  reader.look();
  ASSERT_EQ(keyboard.size(), 2u);
  EXPECT_EQ(*keyboard.pop(), (Keystroke{'a', 30}));
  EXPECT_EQ(*keyboard.pop(), (Keystroke{0, 75}));
  EXPECT_TRUE(keyboard.takePause());
  EXPECT_FALSE(keyboard.breakPending());

  // A dropped sequence still counts as a press, and a lone Esc arrives after its wait.
  const auto presses = keyboard.pressCount();
  pipe.send("\x1b[99~");
  reader.look();
  EXPECT_GT(keyboard.pressCount(), presses);
  EXPECT_TRUE(keyboard.empty());
  pipe.send("\x1b");
  reader.look();
  EXPECT_TRUE(keyboard.empty()) << "a sequence may still follow";
  ASSERT_TRUE(reader.deadline().has_value());
  std::this_thread::sleep_until(*reader.deadline());
  reader.afterRead();
  ASSERT_FALSE(keyboard.empty());
  EXPECT_EQ(*keyboard.pop(), (Keystroke{27, 1}));
  EXPECT_FALSE(reader.deadline().has_value());
}

// A terminal that tells no repeats: the keyboard's auto-repeat shape tells them. The same
// key again after the repeat delay starts a run of repeats at the repeat rate; sooner it is
// another press, and so is a key read together with the one before it.
TEST(TerminalRepeats, TheAutoRepeatShapeTellsRepeatsFromPresses) {
  const Keystroke left{0, scan::left}, right{0, scan::right};
  const struct {
    const char* name;
    std::vector<std::tuple<Keystroke, int, bool>> keys;  // key, ms after the one before, read together
    std::vector<bool> repeats;
  } cases[] = {
      {"a hold", {{left, 0, false}, {left, 250, false}, {left, 33, false}, {left, 40, false}}, {false, true, true, true}},
      {"taps 60 ms apart", {{left, 0, false}, {left, 60, false}, {left, 60, false}}, {false, false, false}},
      {"taps 50 ms apart", {{left, 0, false}, {left, 50, false}, {left, 50, false}}, {false, false, false}},
      {"a hold let go, pressed again", {{left, 0, false}, {left, 300, false}, {left, 30, false}, {left, 500, false}}, {false, true, true, false}},
      {"another key breaks the run", {{left, 0, false}, {left, 250, false}, {right, 30, false}, {left, 30, false}}, {false, true, false, false}},
      {"read together", {{left, 0, false}, {left, 250, true}, {left, 0, true}}, {false, false, false}},
      {"a hold's repeats read late, together", {{left, 0, false}, {left, 250, false}, {left, 60, false}, {left, 0, false}}, {false, true, true, true}},
  };
  for (const auto& c : cases) {
    RepeatGuess guess;
    RepeatGuess::Time at{};
    std::vector<bool> got;
    for (const auto& [key, afterMs, together] : c.keys) {
      at += std::chrono::milliseconds(afterMs);
      got.push_back(guess.repeat(key, at, together));
    }
    EXPECT_EQ(got, c.repeats) << c.name;
  }
}

// Keys in one read are presses: in play, where every repeat that came before the moment
// named is dropped, all of them are taken.
TEST(TerminalKeyReader, KeysInOneReadArePresses) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard);
  keyboard.staleRepeatsBefore(std::numeric_limits<std::int64_t>::max());
  pipe.send("\x1b[B\x1b[B\x1b[B");
  reader.look();
  EXPECT_EQ(keyboard.pressCount(), 3u);
  EXPECT_EQ(keyboard.size(), 3u);
}

// A monotonic clock that moves only when the test moves it.
std::atomic<std::chrono::steady_clock::rep> standingNanoseconds{0};
KeyReader::Time standingClock() { return KeyReader::Time(std::chrono::nanoseconds(standingNanoseconds.load())); }

TEST(TerminalKeyReader, ABurstIntoAFullBufferIsDroppedAndCtrlCOvertakesIt) {
  Pipe pipe;
  Keyboard keyboard;
  standingNanoseconds = 0;
  KeyReader reader(pipe.fds[0], keyboard, 20ms, {}, standingClock);
  std::string burst(5000, 'k');
  burst += '\x03';
  pipe.send(burst);
  reader.look();
  EXPECT_TRUE(keyboard.breakPending());
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
  ASSERT_EQ(reader.deadline(), KeyReader::Time(20ms)) << "the rest waits for room until its patience ends";
  standingNanoseconds = std::chrono::nanoseconds(19ms).count();
  reader.afterRead();
  EXPECT_EQ(reader.deadline(), KeyReader::Time(20ms)) << "dropped before its patience ended";
  standingNanoseconds = std::chrono::nanoseconds(20ms).count();
  reader.afterRead();
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity) << "the rest dropped, not queued";
  EXPECT_EQ(keyboard.pressCount(), burst.size()) << "every byte was a press";
  EXPECT_FALSE(reader.deadline().has_value());
}

TEST(TerminalKeyReader, CtrlCIsRaisedWhileAKeystrokeWaitsForRoom) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 60s);  // far beyond the bound: only reading on helps
  pipe.send(std::string(Keyboard::bufferCapacity + 1, 'w'));
  reader.look();
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
  pipe.send("\x03");
  reader.look();
  EXPECT_TRUE(keyboard.breakPending());
  keyboard.pop();  // room: the waiting keystroke goes in, the break is not raised twice
  reader.look();
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
  EXPECT_TRUE(keyboard.takeBreak());
  EXPECT_FALSE(keyboard.takeBreak());
}

TEST(TerminalKeyReader, CtrlCAndCtrlSActAtOnceBehindABacklogOfThousandsOfBytes) {
  for (const char hookKey : {'\x03', '\x13'}) {
    Pipe pipe;
    Keyboard keyboard;
    KeyReader reader(pipe.fds[0], keyboard, 60s);  // the backlog does not drain by itself
    std::string burst(20000, 'w');  // fits in the pipe at once
    burst += hookKey;
    pipe.send(burst);
    reader.look();
    if (hookKey == '\x03') EXPECT_TRUE(keyboard.breakPending()) << "Ctrl+C stuck behind the backlog";
    else EXPECT_TRUE(keyboard.takePause()) << "Ctrl+S stuck behind the backlog";
    EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
  }
}

TEST(TerminalKeyReader, AHeldKeyFasterThanTheGameTakesKeysBuildsNoLag) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 200ms);
  constexpr int repeats = 40;
  pipe.send(std::string(Keyboard::bufferCapacity, 'w') + std::string(repeats, 'x'));
  reader.look();
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
  // The game takes one key a frame, slower than they came: the repeats that waited longer
  // than the patience are dropped, so once the frames have emptied the buffer the next key
  // typed comes next, not after a tail of old repeats.
  int taken = 0;
  for (int frame = 0; frame < repeats; ++frame) {
    std::this_thread::sleep_for(50ms);
    reader.look();
    if (auto key = keyboard.pop(); key && key->code == 'x') ++taken;
  }
  EXPECT_LT(taken, repeats - static_cast<int>(Keyboard::bufferCapacity));
  pipe.send("z");
  reader.look();
  ASSERT_FALSE(keyboard.empty());
  EXPECT_EQ(keyboard.pop()->code, 'z') << "old repeats still queued";
}

TEST(TerminalKeyReader, WaitsAMomentForRoomSoAPasteIsNotLost) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 5s);
  keyboard.onLook([&] { reader.look(); });  // as the terminal wires it
  const std::string paste = "a pasted name longer than fifteen keys";
  pipe.send(paste);
  std::string got;
  while (auto key = keyboard.pop()) got += static_cast<char>(key->code);
  EXPECT_EQ(got, paste);
  keyboard.onLook({});
}

// Ctrl+Z and the end of the input are the terminal's business, handed to its hooks; keys
// typed before the end still arrive first.
TEST(TerminalKeyReader, HandsCtrlZAndTheEndOfInputToTheTerminal) {
  Pipe pipe;
  Keyboard keyboard;
  int suspends = 0, ends = 0;
  KeyReader reader(pipe.fds[0], keyboard, 60s, {[&] { ++suspends; }, [&] { ++ends; }, {}});
  pipe.send("a\x1a" "b");
  reader.look();
  EXPECT_EQ(keyboard.size(), 2u);
  EXPECT_EQ(suspends, 1);
  EXPECT_EQ(keyboard.pop()->code, 'a');
  EXPECT_EQ(keyboard.pop()->code, 'b');
  pipe.send("c\x1b");  // an Esc still waiting to be resolved when the input ends
  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  reader.look();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(reader.fd(), -1) << "nothing more to watch";
  EXPECT_EQ(keyboard.pop()->code, 'c');
  EXPECT_EQ(keyboard.pop()->code, 27);
  reader.look();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(suspends, 1);

  // Keys still waiting for room come first: the end waits for them.
  Pipe full;
  int ended = 0;
  KeyReader waiting(full.fds[0], keyboard, 60s, {{}, [&] { ++ended; }, {}});
  full.send(std::string(Keyboard::bufferCapacity + 1, 'q'));
  ::close(full.fds[1]);
  full.fds[1] = -1;
  waiting.look();
  EXPECT_EQ(ended, 0);
  keyboard.pop();
  waiting.look();
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace tolvane
