#include "host/terminal/key_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr auto bound = 10s;  // generous: only a hang fails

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

template <typename Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TerminalKeyReader, PlaysTheKeyboardHook) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard);
  pipe.send("a\x1b[D\x13");
  ASSERT_TRUE(eventually([&] { return keyboard.size() == 2; }));
  EXPECT_EQ(*keyboard.pop(), (Keystroke{'a', 30}));
  EXPECT_EQ(*keyboard.pop(), (Keystroke{0, 75}));
  ASSERT_TRUE(eventually([&] { return keyboard.takePause(); }));
  EXPECT_FALSE(keyboard.breakPending());

  // A dropped sequence still counts as a press, and a lone Esc arrives after its wait.
  const auto presses = keyboard.pressCount();
  pipe.send("\x1b[99~");
  ASSERT_TRUE(eventually([&] { return keyboard.pressCount() > presses; }));
  EXPECT_TRUE(keyboard.empty());
  pipe.send("\x1b");
  ASSERT_TRUE(eventually([&] { return !keyboard.empty(); }));
  EXPECT_EQ(*keyboard.pop(), (Keystroke{27, 1}));
}

// In play a held key's repeats, which come one by one, wait once; the same key typed
// several times in one burst stays several presses.
TEST(TerminalKeyReader, RepeatsComingOneByOneMergeKeysInOneBurstDoNot) {
  Pipe pipe;
  Keyboard keyboard;
  keyboard.mergeRepeats(true);
  KeyReader reader(pipe.fds[0], keyboard);
  for (int i = 1; i <= 3; ++i) {
    pipe.send("\x1b[B");
    ASSERT_TRUE(eventually([&] { return keyboard.pressCount() == static_cast<std::uint64_t>(i); }));
  }
  EXPECT_EQ(keyboard.size(), 1u);
  keyboard.clear();
  pipe.send("\x1b[B\x1b[B\x1b[B");
  ASSERT_TRUE(eventually([&] { return keyboard.pressCount() == 6; }));
  EXPECT_EQ(keyboard.size(), 3u);
}

TEST(TerminalKeyReader, ABurstIntoAFullBufferIsDroppedAndCtrlCOvertakesIt) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 20ms);
  std::string burst(5000, 'k');
  burst += '\x03';
  std::thread writer([&] { pipe.send(burst); });
  ASSERT_TRUE(eventually([&] { return keyboard.breakPending(); }));
  writer.join();
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity) << "the rest dropped, not queued";
  // Every byte was a press.
  ASSERT_TRUE(eventually([&] { return keyboard.pressCount() >= burst.size(); }));
  EXPECT_EQ(keyboard.pressCount(), burst.size());
}

TEST(TerminalKeyReader, CtrlCIsRaisedWhileAKeystrokeWaitsForRoom) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 60s);  // far beyond the bound: only reading on helps
  pipe.send(std::string(Keyboard::bufferCapacity + 1, 'w'));
  ASSERT_TRUE(eventually([&] { return keyboard.size() == Keyboard::bufferCapacity; }));
  pipe.send("\x03");
  ASSERT_TRUE(eventually([&] { return keyboard.breakPending(); }));
  keyboard.pop();  // room: the waiting keystroke goes in, the break is not raised twice
  ASSERT_TRUE(eventually([&] { return keyboard.size() == Keyboard::bufferCapacity; }));
  EXPECT_TRUE(keyboard.takeBreak());
  EXPECT_FALSE(keyboard.takeBreak());
  reader.stop();  // stops while nothing waits
}

TEST(TerminalKeyReader, CtrlCIsRaisedAtOnceBehindABacklogOfThousandsOfBytes) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 60s);  // the backlog does not drain by itself
  std::string burst(20000, 'w');  // fits in the pipe at once
  burst += '\x03';
  pipe.send(burst);
  ASSERT_TRUE(eventually([&] { return keyboard.breakPending(); })) << "Ctrl+C stuck behind the backlog";
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
}

TEST(TerminalKeyReader, AHeldKeyFasterThanTheGameTakesKeysBuildsNoLag) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 200ms);
  constexpr int repeats = 40;
  pipe.send(std::string(Keyboard::bufferCapacity, 'w') + std::string(repeats, 'x'));
  ASSERT_TRUE(eventually([&] { return keyboard.size() == Keyboard::bufferCapacity; }));
  // The game takes one key a frame, slower than they came: the repeats that waited longer
  // than the patience are dropped, so once the frames have emptied the buffer the next key
  // typed comes next, not after a tail of old repeats.
  int taken = 0;
  for (int frame = 0; frame < repeats; ++frame) {
    std::this_thread::sleep_for(50ms);
    if (auto key = keyboard.pop(); key && key->code == 'x') ++taken;
  }
  EXPECT_LT(taken, repeats - static_cast<int>(Keyboard::bufferCapacity));
  pipe.send("z");
  ASSERT_TRUE(eventually([&] { return !keyboard.empty(); }));
  EXPECT_EQ(keyboard.pop()->code, 'z') << "old repeats still queued";
}

TEST(TerminalKeyReader, WaitsAMomentForRoomSoAPasteIsNotLost) {
  Pipe pipe;
  Keyboard keyboard;
  KeyReader reader(pipe.fds[0], keyboard, 5s);
  const std::string paste = "a pasted name longer than fifteen keys";
  pipe.send(paste);
  std::string got;
  ASSERT_TRUE(eventually([&] {
    while (auto key = keyboard.pop()) got += static_cast<char>(key->code);
    return got.size() == paste.size();
  }));
  EXPECT_EQ(got, paste);
}

// Ctrl+Z and the end of the input are the terminal's business, handed to its hooks; keys
// typed before the end still arrive first.
TEST(TerminalKeyReader, HandsCtrlZAndTheEndOfInputToTheTerminal) {
  Pipe pipe;
  Keyboard keyboard;
  std::atomic<int> suspends{0}, ends{0};
  KeyReader reader(pipe.fds[0], keyboard, KeyReader::defaultPatience,
                   {[&] { ++suspends; }, [&] { ++ends; }});
  pipe.send("a\x1a" "b");
  ASSERT_TRUE(eventually([&] { return keyboard.size() == 2; }));
  EXPECT_EQ(suspends.load(), 1);
  EXPECT_EQ(keyboard.pop()->code, 'a');
  EXPECT_EQ(keyboard.pop()->code, 'b');
  pipe.send("c\x1b");  // an Esc still waiting to be resolved when the input ends
  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  ASSERT_TRUE(eventually([&] { return ends.load() == 1; }));
  EXPECT_EQ(keyboard.pop()->code, 'c');
  EXPECT_EQ(keyboard.pop()->code, 27);
  EXPECT_EQ(suspends.load(), 1);
}

}  // namespace
}  // namespace tolvane
