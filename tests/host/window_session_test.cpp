// The window's presentation on a private X server, in process: only changed pictures, at
// most 60 a second, the newest one last, and only the changed cells sent.
#include "host/window/window_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host/cells/cp437_font.h"
#include "support/x_display.h"

// SDL's X11 and D-Bus libraries keep a few allocations until the process ends.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using Clock = std::chrono::steady_clock;

// Polls `done` for up to `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(2ms))
    if (done()) return true;
  return done();
}

bool showsAt(const Capture& c, int col, std::uint8_t code) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if (c.lit((col - 1) * 9 + x, y) != (((cp437Font8x16[code][y] >> (7 - x)) & 1) != 0)) return false;
  return true;
}

TEST(WindowSession, PresentsOnlyChangedPicturesAtMostSixtyASecondTheNewestLast) {
  testing::XDisplay x;
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why);
  ASSERT_TRUE(window) << why;
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);

  Screen screen;
  window->display().present(screen, false);
  ASSERT_TRUE(eventually([&] { return window->stats().presentations == 1; }));
  const WindowStats first = window->stats();
  EXPECT_EQ(first.cellsRedrawn, 80u * 25u);

  // The same picture at every sync point: nothing more is drawn.
  for (int i = 0; i < 100; ++i) {
    window->display().present(screen, false);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(window->stats().presentations, 1u);

  // A new picture every quarter millisecond, one cell changing: at most 60 a second reach
  // the screen, each sending that one cell alone, and the last picture stands.
  const auto start = Clock::now();
  const int pictures = 2000;
  for (int i = 0; i < pictures; ++i) {
    screen.at(1, 1).code = static_cast<std::uint8_t>('A' + i % 26);
    window->display().present(screen, false);
    std::this_thread::sleep_for(250us);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint8_t last = screen.at(1, 1).code;
  ASSERT_TRUE(eventually([&] { return showsAt(x.capture(*id, 0, 0, 9, 16), 1, last); }));
  const WindowStats after = window->stats();
  const auto presented = after.presentations - first.presentations;
  EXPECT_GE(presented, 2u);
  EXPECT_LE(static_cast<double>(presented), 60 * seconds + 2) << "in " << seconds << " s";
  EXPECT_EQ(after.cellsRedrawn - first.cellsRedrawn, presented);
  EXPECT_EQ(after.bytesUploaded - first.bytesUploaded, presented * 9 * 16 * 4);
  window->close();
}

}  // namespace
}  // namespace tolvane
