// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/key_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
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

// In play a held key's repeats, which come one by one, wait once; the same key typed
// several times in one burst stays several presses, unless the terminal held the burst back
// (then its keys may be a held key's repeats).
TEST(TerminalKeyReader, RepeatsComingOneByOneMergeKeysInOneBurstDoNot) {
  Pipe pipe;
  Keyboard keyboard;
  keyboard.mergeRepeats(true);
  KeyReader reader(pipe.fds[0], keyboard);
  for (int i = 1; i <= 3; ++i) {
    pipe.send("\x1b[B");
    reader.look();
    EXPECT_EQ(keyboard.pressCount(), static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(keyboard.size(), 1u);
  keyboard.clear();
  pipe.send("\x1b[B\x1b[B\x1b[B");
  reader.look();
  EXPECT_EQ(keyboard.pressCount(), 6u);
  EXPECT_EQ(keyboard.size(), 3u);
  keyboard.clear();
  pipe.send("\x1b[B\x1b[B\x1b[A");
  reader.look(/*heldBack=*/true);
  EXPECT_EQ(keyboard.pressCount(), 9u);
  ASSERT_EQ(keyboard.size(), 2u);
  EXPECT_EQ(keyboard.pop()->scan, scan::down);
  EXPECT_EQ(keyboard.pop()->scan, scan::up);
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

TEST(TerminalKeyReader, CtrlCIsRaisedAtOnceBehindABacklogOfThousandsOfBytes) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 60s);  // the backlog does not drain by itself
  std::string burst(20000, 'w');  // fits in the pipe at once
  burst += '\x03';
  pipe.send(burst);
  reader.look();
  EXPECT_TRUE(keyboard.breakPending()) << "Ctrl+C stuck behind the backlog";
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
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
  KeyReader reader(pipe.fds[0], keyboard, 60s, {[&] { ++suspends; }, [&] { ++ends; }});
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
  KeyReader waiting(full.fds[0], keyboard, 60s, {{}, [&] { ++ended; }});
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
