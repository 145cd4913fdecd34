// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/terminal_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host/real_clock.h"
#include "support/vterm_harness.h"

namespace tolvane {
namespace {

// The sessions here draw in UTF-8, as the emulator reads it, whatever the tests' own locale.
[[maybe_unused]] const bool utf8Locale = ::setenv("LC_ALL", "C.UTF-8", 1) == 0;

struct Pty {
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // Everything written so far. The kernel hands slave output to the master side
  // asynchronously, so wait until the line has been quiet for a moment.
  std::string drain() {
    std::string s;
    char buffer[4096];
    pollfd pfd{master, POLLIN, 0};
    while (::poll(&pfd, 1, quietMs) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      s.append(buffer, static_cast<std::size_t>(n));
    }
    return s;
  }
  termios modes() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  static constexpr int quietMs = 200;
  int master = -1, slave = -1;
};

TEST(TerminalSession, RefusesInputOrOutputThatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Pty pty;
  std::string why;
  EXPECT_EQ(TerminalSession::open(why, fds[0], pty.slave), nullptr);
  EXPECT_EQ(why, "standard input and output must be a terminal");
  EXPECT_EQ(TerminalSession::open(why, pty.slave, fds[1]), nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TerminalSession, RawModeWhileOpenAndTheUsersModesAndCursorAfter) {
  Pty pty;
  const termios before = pty.modes();
  std::string why;
  auto session = TerminalSession::open(why, pty.slave, pty.slave);
  ASSERT_NE(session, nullptr) << why;

  const termios raw = pty.modes();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  std::string again;
  EXPECT_EQ(TerminalSession::open(again, pty.slave, pty.slave), nullptr) << "one at a time";
  EXPECT_EQ(again, "the terminal is already in use");

  Keyboard keyboard;
  session->startKeyReader(keyboard);
  ASSERT_EQ(::write(pty.master, "z", 1), 1);
  // Taken while raw: a byte the line discipline still held at the restore would be echoed.
  const auto deadline = std::chrono::steady_clock::now() + testing::defaultWait;
  while (keyboard.empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(keyboard.empty()) << "the key reader never took the key";
  EXPECT_EQ(keyboard.pop()->code, 'z');
  Screen screen;
  screen.at(2, 1).code = 15;
  session->close(&screen);
  session->close(&screen);  // idempotent

  EXPECT_TRUE(testing::sameModes(before, pty.modes()));
  testing::VirtualTerminal term;
  term.feed(pty.drain());
  EXPECT_EQ(term.cell(2, 1), U'\u263C') << "the last screen is drawn before the restore";
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorRow(), 3);
  EXPECT_EQ(term.cursorCol(), 1);

  // Closed: another session may open.
  auto next = TerminalSession::open(why, pty.slave, pty.slave);
  EXPECT_NE(next, nullptr) << why;
}

// A session on a pseudo-terminal whose keys the clock's rests read, as the game wires it.
class KeysOnTheClock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session = TerminalSession::open(why, pty.slave, pty.slave);
    ASSERT_NE(session, nullptr) << why;
    keyboard.wakeOnKeys(&clock);
    session->startKeyReader(keyboard, &clock);
  }
  void type(const char* bytes) { ASSERT_GT(::write(pty.master, bytes, std::strlen(bytes)), 0); }

  Pty pty;
  RealClock clock;
  Keyboard keyboard;
  std::unique_ptr<TerminalSession> session;  // gone before the keyboard and clock it uses
};

// The keys are read on the resting thread. A rest that need not see them leaves every key
// in the terminal (no wake-up, not even for Ctrl+C) until it ends or the program looks; any
// other rest takes each key as it comes and goes on, and the break ends it at once.
TEST_F(KeysOnTheClock, ARestReadsKeysAsTheyComeUnlessItNeedNotSeeThem) {
  using namespace std::chrono_literals;

  // Taken during the rest, which still lasts its time: no wait for keys is under way.
  auto start = std::chrono::steady_clock::now();
  std::thread typist([&] {
    std::this_thread::sleep_for(50ms);
    type("y");
  });
  clock.idleFor(0.3);
  typist.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(keyboard.pressCount(), 1u) << "the key was not read during the rest";

  std::uint64_t pressesMeanwhile = 0;
  {
    const Keyboard::Unheeded unheeded(keyboard);
    start = std::chrono::steady_clock::now();
    std::thread typist2([&] {
      std::this_thread::sleep_for(50ms);
      type("x\x1b[D\x03");
      std::this_thread::sleep_for(100ms);
      pressesMeanwhile = keyboard.pressCount();
    });
    clock.idleFor(0.3);
    typist2.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "woken by a key it need not see";
  }
  EXPECT_EQ(pressesMeanwhile, 1u) << "a key was read during the rest (a wake-up)";
  // The next look takes them all, in order, and the break with them.
  ASSERT_EQ(keyboard.pop()->code, 'y');
  EXPECT_TRUE(keyboard.takeBreak());
  EXPECT_EQ(keyboard.pop()->code, 'x');
  EXPECT_EQ(keyboard.pop()->scan, scan::left);

  // Left waiting by a rest that need not see them, then a rest that must: the pause key
  // waiting ends it at once, and one that comes during it too.
  {
    const Keyboard::Unheeded unheeded(keyboard);
    type("z\x13");
    clock.idleFor(0.05);
  }
  start = std::chrono::steady_clock::now();
  clock.idleFor(10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the waiting pause key did not end the rest";
  EXPECT_TRUE(keyboard.takePause());
  EXPECT_EQ(keyboard.pop()->code, 'z');
  std::thread typist3([&] {
    std::this_thread::sleep_for(50ms);
    type("\x03");
  });
  start = std::chrono::steady_clock::now();
  clock.idleFor(10);
  typist3.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "Ctrl+C did not end the rest";
  EXPECT_TRUE(keyboard.takeBreak());
  session->close();
  EXPECT_EQ((pty.modes().c_lflag & ICANON), ICANON) << "the user's modes again";
}

// A look soon after the terminal was found empty need not read it again (a frame looks
// several times between its rests), but only for a moment: a key typed after such a look is
// taken by a look a little later, and at once by a rest that waits for keys.
TEST_F(KeysOnTheClock, ALookAfterTheTerminalWasFoundEmptySeesWhatCameSince) {
  using namespace std::chrono_literals;

  clock.idleFor(0.02);  // a rest that found nothing
  EXPECT_TRUE(keyboard.empty());
  type("a");
  pollfd arrived{pty.slave, POLLIN, 0};  // the pty hands the byte over in its own time
  ASSERT_EQ(::poll(&arrived, 1, 10000), 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(keyboard.empty()) << "a look well after the empty one did not read the terminal";
  EXPECT_EQ(keyboard.pop()->code, 'a');
  EXPECT_TRUE(keyboard.empty());

  type("b");
  const auto start = std::chrono::steady_clock::now();
  {
    const Keyboard::Awaited awaited(keyboard);
    clock.idleFor(10);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the key did not end the rest";
  EXPECT_EQ(keyboard.pop()->code, 'b');
  session->close();
}

}  // namespace
}  // namespace tolvane
