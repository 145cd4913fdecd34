// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop window end to end: the built binary with --window on a private X server,
// keys typed through XTEST, the cells read back from the window's pixels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "host/cells/cp437_font.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"
#include "support/x_display.h"

namespace tolvane::testing {
namespace {

constexpr int cellWidth = 9, cellHeight = 16;
constexpr auto startWait = std::chrono::seconds(20);
// No keys are pressed during play, so the run lasts until a chaser comes; on normal
// difficulty that takes seconds, never minutes.
constexpr auto caughtWait = std::chrono::seconds(150);

// Where the 720x400 screen stands in a capture of the window: the largest whole factor
// that fits, centred.
struct Placement {
  int scale = 0, x = 0, y = 0;
};
Placement placement(const Capture& c) {
  const int scale = std::min(c.width / (80 * cellWidth), c.height / (25 * cellHeight));
  return {scale, (c.width - 80 * cellWidth * scale) / 2, (c.height - 25 * cellHeight * scale) / 2};
}

// Whether the cell shows `code` exactly as the font draws it; with `code` nullopt, whether
// it is dark.
bool cellIs(const Capture& c, int row, int col, std::optional<std::uint8_t> code) {
  const Placement p = placement(c);
  if (p.scale < 1) return false;
  for (int y = 0; y < cellHeight * p.scale; ++y)
    for (int x = 0; x < cellWidth * p.scale; ++x) {
      const int fx = x / p.scale, fy = y / p.scale;
      bool on = false;
      if (code) {
        const auto bits = cp437Font8x16[*code][fy];
        on = fx < 8 ? (bits >> (7 - fx)) & 1 : repeatsEighthColumn(*code) && (bits & 1);
      }
      if (c.lit(p.x + (col - 1) * cellWidth * p.scale + x, p.y + (row - 1) * cellHeight * p.scale + y) != on)
        return false;
    }
  return true;
}
bool cellShows(const Capture& c, int row, int col, std::uint8_t code) { return cellIs(c, row, col, code); }

// Whether the cell's bottom scan line is lit across the cell and the rest is dark: the
// underline cursor over a blank.
bool underlined(const Capture& c, int row, int col) {
  const Placement p = placement(c);
  if (p.scale < 1) return false;
  const int x0 = p.x + (col - 1) * cellWidth * p.scale, y0 = p.y + (row - 1) * cellHeight * p.scale;
  for (int y = 0; y < cellHeight * p.scale; ++y)
    for (int x = 0; x < cellWidth * p.scale; ++x)
      if (c.lit(x0 + x, y0 + y) != (y >= (cellHeight - 1) * p.scale)) return false;
  return true;
}
bool cellDark(const Capture& c, int row, int col) { return cellIs(c, row, col, std::nullopt); }

bool textAt(const Capture& c, int row, int col, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!cellShows(c, row, col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]))) return false;
  return true;
}

// The row where `text` stands, at any column.
std::optional<int> rowWith(const Capture& c, std::string_view text) {
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col + static_cast<int>(text.size()) - 1 <= 80; ++col)
      if (textAt(c, row, col, text)) return row;
  return std::nullopt;
}

// openbox on a test's X server, for what needs a window manager (fullscreen).
class WindowManager {
 public:
  explicit WindowManager(const std::string& display) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  pid_t pid_ = -1;
};

class WindowE2e : public ::testing::Test {
 protected:
  // A private X server of the given size, and the program in a window on it.
  void launch(int screenWidth = 1024, int screenHeight = 768) {
    xServer.emplace(screenWidth, screenHeight);
    PtyOptions o = options();
    o.env["DISPLAY"] = x().name();
    start(std::move(o), "Tolvane");
  }

  // The program's window on a Wayland compositor, with no X display to fall back on; the
  // compositor's output, which the window fills, is what is read.
  void launchOnWayland() {
    xServer.emplace(1280, 1024);
    weston.emplace(x(), runtimeDir.path());
    PtyOptions o = options();
    o.unsetEnv.push_back("DISPLAY");
    o.env["WAYLAND_DISPLAY"] = weston->socket();
    o.env["XDG_RUNTIME_DIR"] = runtimeDir.path();
    o.env["SDL_VIDEODRIVER"] = "wayland";
    start(std::move(o), "Weston Compositor");
  }

  PtyOptions options() {
    dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
    PtyOptions o{.argv = {TOLVANE_BINARY, "--window"}, .workDir = dir.path()};
    o.env["SDL_AUDIODRIVER"] = "dummy";
    // SDL's X11 and D-Bus libraries keep a few allocations until the process ends.
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.unsetEnv.push_back("BLASTER");
    return o;
  }

  void start(PtyOptions o, std::string_view title) {
    program.emplace(o);
    const auto w = x().waitForWindow(title, startWait);
    ASSERT_TRUE(w) << "no window";
    window = *w;
    x().focus(window);
  }

  // Captures until `shown` holds for a capture, or the time runs out.
  ::testing::AssertionResult waitFor(const std::function<bool(const Capture&)>& shown,
                                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (shown(x().capture(window))) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << state();
  }
  ::testing::AssertionResult waitForText(std::string_view text, std::chrono::milliseconds limit = startWait) {
    return waitFor([&](const Capture& c) { return rowWith(c, text).has_value(); }, limit);
  }

  // Through the welcome screen and the difficulty ("1" easy, "2" normal) to the first frame
  // of play.
  void startPlaying(const std::string& difficulty = "2") {
    ASSERT_TRUE(waitForText("Well I wonder what you have to do in this game"));
    x().keys({"space"});
    ASSERT_TRUE(waitForText("1)easy, 2)normal?? "));
    // The line editor's underline cursor blinking after the answer so far (the blank that
    // ended the title screen's wait stands typed): lit, then dark.
    const std::string_view prompt = "1)easy, 2)normal?? ";
    const int row = *rowWith(x().capture(window), prompt), col = static_cast<int>(prompt.size()) + 2;
    for (bool lit : {true, false, true})
      ASSERT_TRUE(waitFor([&](const Capture& c) { return underlined(c, row, col) == lit; }, startWait)) << lit;
    x().keys({difficulty, "Return"});
    // The sun alone in its cell at row 10, column 40.
    ASSERT_TRUE(waitFor(
        [](const Capture& c) {
          return cellShows(c, 10, 40, 15) && cellDark(c, 9, 40) && cellDark(c, 11, 40) && cellDark(c, 10, 39) &&
                 cellDark(c, 10, 41);
        },
        startWait));
  }

  // For a failure message: what became of the program.
  std::string state() {
    if (program->running()) return "the program runs; window title \"" + x().title(window) + "\"";
    program->waitExit(std::chrono::milliseconds(0));
    return "the program ended; it wrote: " + program->output();
  }

  XDisplay& x() { return *xServer; }

  std::optional<XDisplay> xServer;
  TempDir runtimeDir;
  std::optional<Weston> weston;  // after the X server, so it goes first
  TempDir dir;
  std::optional<PtySession> program;
  unsigned long window = 0;
};

TEST_F(WindowE2e, AWholeGameFromTheFirstKeyToTheCrashScreen) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(startPlaying());
  EXPECT_TRUE(waitFor([&](const Capture&) { return x().pointerHiddenOver(window); }, startWait));  // during play
  ASSERT_TRUE(waitFor([](const Capture& c) { return textAt(c, 10, 40, "CRASH! You get decked!"); }, caughtWait));
  ASSERT_TRUE(waitForText("No BLASTER Environment Variable Set!"));
  const Capture end = x().capture(window);
  EXPECT_TRUE(rowWith(end, "You stayed alive for").has_value());
  // The program has ended; the window keeps its last texts until a key.
  ASSERT_TRUE(waitFor([&](const Capture&) { return x().title(window).starts_with("Tolvane (ended"); }, startWait));
  EXPECT_TRUE(program->running());
  EXPECT_TRUE(rowWith(x().capture(window), "No BLASTER Environment Variable Set!").has_value());
  x().keys({"space"});
  const auto status = program->waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status) << "; it wrote: " << program->output();
}

// Every press counts while the chasers sing (their tunes hold frames): 5 Ups then 8 Lefts
// tapped 60 ms apart from the start of play take the player from (10, 40) to (5, 32), and
// no further. A chaser may catch the player first; easy gives it the least chance, and a
// caught game is played again.
TEST_F(WindowE2e, TapsDuringTheChasersSongAllCount) {
  constexpr int up = 111, left = 113;  // evdev keycodes
  const auto caught = [](const Capture& c) { return textAt(c, 10, 40, "CRASH! You get decked!"); };
  // The player's cell, (0, 0) when the glyph is nowhere.
  const auto player = [](const Capture& c) {
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col)
        if (cellShows(c, row, col, 15)) return std::pair(row, col);
    return std::pair(0, 0);
  };
  std::string caughtAt;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      std::printf("caught in game %d, last seen at%s; again\n", attempt, caughtAt.c_str());
      program.reset();
      xServer.reset();
    }
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(startPlaying("1"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 13; ++i) {
      std::this_thread::sleep_until(start + i * std::chrono::milliseconds(60));
      x().pressKeycodes({{i < 5 ? up : left}});
    }
    std::pair<int, int> last;
    ASSERT_TRUE(waitFor([&](const Capture& c) {
      if (caught(c)) return true;
      last = player(c);
      return last == std::pair(5, 32);
    }, startWait)) << "the player last seen at (" << last.first << ", " << last.second << ")";
    // Past the last key's frame, whatever the tunes held: the player stays put.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Capture c = x().capture(window);
    if (caught(c)) {
      caughtAt += " (" + std::to_string(last.first) + ", " + std::to_string(last.second) + ")";
      continue;
    }
    const auto at = player(c);
    EXPECT_EQ(at, std::pair(5, 32));
    return;
  }
  FAIL() << "a chaser ended 3 games of 3 before the player stood at (5, 32); last seen at" << caughtAt;
}

// On a Wayland compositor (no X display at all) the window opens and shows the title
// screen cell for cell as the font draws it.
TEST_F(WindowE2e, OpensOnWaylandWithTheSamePixels) {
  ASSERT_NO_FATAL_FAILURE(launchOnWayland());
  ASSERT_TRUE(waitForText("Well I wonder what you have to do in this game"));
  const Capture title = x().capture(window);
  EXPECT_EQ(placement(title).scale, 1);
  for (std::string_view line : {"Welcome to Tolvane created by Vexmoor", "Well I wonder what you have to do in this game",
                                "High score is held by Ann"})
    EXPECT_TRUE(rowWith(title, line)) << line;
  EXPECT_TRUE(program->running()) << state();
}

// No window to be had: one line, status 2. With no display at all the line says so; with
// one named that does not answer, it names the video driver tried and SDL's reason.
TEST_F(WindowE2e, WithoutADisplayTheErrorNamesTheDriverAndSDLsReason) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string_view says;
  } cases[] = {
      {{{"XDG_RUNTIME_DIR", dir.path()}}, {}, "tolvane: cannot open a window: no display ("},
      {{}, {"XDG_RUNTIME_DIR"}, "tolvane: cannot open a window: no display ("},
      {{{"WAYLAND_DISPLAY", "no-such-socket"}, {"XDG_RUNTIME_DIR", dir.path()}}, {},
       "tolvane: cannot open a window (video driver x11,wayland): "},
      {{{"SDL_VIDEODRIVER", "wayland"}, {"WAYLAND_DISPLAY", "no-such-socket"}, {"XDG_RUNTIME_DIR", dir.path()}}, {},
       "tolvane: cannot open a window (video driver wayland): "},
  };
  for (const Case& c : cases) {
    PtyOptions o = options();
    o.unsetEnv.insert(o.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    o.unsetEnv.insert(o.unsetEnv.end(), c.unset.begin(), c.unset.end());
    for (const auto& [name, value] : c.env) o.env[name] = value;
    PtySession run(o);
    const auto status = run.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(*status, 2)) << describeStatus(*status);
    const std::string out = run.output();
    const auto at = out.find(c.says);
    ASSERT_NE(at, std::string::npos) << out;
    if (c.says.find("no display") != std::string_view::npos) {
      EXPECT_EQ(at, out.find_first_not_of("\r\n")) << "nothing before the one line: " << out;
    }
    const std::string reason = out.substr(at + c.says.size(), out.find('\n', at) - at - c.says.size());
    EXPECT_NE(reason.find_first_not_of(" \r"), std::string::npos) << out;
  }
}

TEST_F(WindowE2e, ClosingTheWindowDuringPlayEndsTheProgramAsAHangUp) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(startPlaying());
  x().requestClose(window);
  const auto status = program->waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(killedBy(*status, SIGHUP)) << describeStatus(*status);
}

// The presentation chosen once is the one the next run opens with.
TEST_F(WindowE2e, ThePresentationChosenIsRememberedUnderXdgConfigHome) {
  TempDir config;
  const auto windowHeight = [&](std::vector<std::string> args) {
    xServer.emplace(1024, 768);
    PtyOptions o = options();
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env["DISPLAY"] = x().name();
    o.env["XDG_CONFIG_HOME"] = config.path();
    start(std::move(o), "Tolvane");
    // Something drawn (a stretched picture is no whole multiple of the font).
    EXPECT_TRUE(waitFor([](const Capture& c) { return std::any_of(c.pixels.begin(), c.pixels.end(), [](auto p) { return p != 0; }); }, startWait));
    const int height = x().capture(window).height;
    x().requestClose(window);
    program->waitExit();
    program.reset();
    xServer.reset();
    return height;
  };
  EXPECT_EQ(windowHeight({}), 400);  // the whole factor that fits 1024x768
  EXPECT_GT(windowHeight({"--presentation=aspect"}), 520);
  EXPECT_GT(windowHeight({}), 520);
  EXPECT_EQ(windowHeight({"--presentation=sharp"}), 400);
  EXPECT_EQ(windowHeight({}), 400);
}

// Alt+Enter, as DOS-era programs took it, switches fullscreen on and off, as F11 does.
TEST_F(WindowE2e, AltEnterSwitchesFullscreen) {
  xServer.emplace(1024, 768);
  WindowManager manager(x().name());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // managing before the window maps
  PtyOptions o = options();
  o.env["DISPLAY"] = x().name();
  TempDir config;
  o.env["XDG_CONFIG_HOME"] = config.path();
  start(std::move(o), "Tolvane");
  ASSERT_TRUE(waitForText("Well I wonder what you have to do in this game"));
  EXPECT_FALSE(x().pointerHiddenOver(window));
  // Alt going down is a key press, which ends the title's wait; Enter with it is no key.
  // The pointer is hidden in fullscreen only (no play here).
  for (const auto& [width, height, hidden] : {std::tuple{1024, 768, true}, std::tuple{720, 400, false}}) {
    x().keys({"alt+Return"});
    EXPECT_TRUE(waitFor(
        [&](const Capture& c) {
          const auto row = rowWith(c, "1)easy, 2)normal?? ");
          return c.width == width && c.height == height && row && cellDark(c, *row, 21);
        },
        startWait))
        << width << "x" << height;
    EXPECT_TRUE(waitFor([&](const Capture&) { return x().pointerHiddenOver(window) == hidden; }, startWait)) << hidden;
  }
  EXPECT_TRUE(program->running()) << state();
}

TEST_F(WindowE2e, LosingTheDisplayEndsTheProgramAsAHangUp) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForText("Well I wonder what you have to do in this game"));
  xServer.reset();
  const auto status = program->waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(killedBy(*status, SIGHUP)) << describeStatus(*status) << "; it wrote: " << program->output();
}

TEST_F(WindowE2e, CtrlCStopsAndTheKeyThatEndsTheWaitClosesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForText("Well I wonder what you have to do in this game"));
  x().keys({"ctrl+c"});
  ASSERT_TRUE(waitForText("Hit any key to return to system"));
  EXPECT_TRUE(waitForText("*Break*"));
  // The error wait empties the keyboard after a short pause: keep pressing.
  std::optional<int> status;
  for (int i = 0; i < 20 && !status; ++i) {
    x().keys({"space"});
    status = program->waitExit(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status) << "; it wrote: " << program->output();
}

// On a screen with room for twice the size the window opens at twice the size; made larger
// or smaller, it shows the picture at the largest whole factor that fits, centred on black
// (fullscreen is the same placement on the whole screen).
TEST_F(WindowE2e, WholeFactorsCentredAtEverySize) {
  ASSERT_NO_FATAL_FAILURE(launch(1700, 1000));
  ASSERT_NO_FATAL_FAILURE(startPlaying());
  const Capture first = x().capture(window);
  EXPECT_EQ(first.width, 1440);
  EXPECT_EQ(first.height, 800);
  struct Size {
    int width, height, scale;
  };
  for (const Size size : {Size{1600, 900, 2}, Size{1000, 600, 1}}) {
    x().resize(window, size.width, size.height);
    EXPECT_TRUE(waitFor(
        [&](const Capture& c) {
          const Placement p = placement(c);
          return c.width == size.width && p.scale == size.scale && cellShows(c, 10, 40, 15) && !c.lit(p.x - 1, p.y - 1);
        },
        startWait))
        << size.width << "x" << size.height;
  }
}

}  // namespace
}  // namespace tolvane::testing
