#include "host/web/browser/canvas_display.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "host/terminal/cp437.h"
#include "host/web/browser/web_clock.h"

namespace tolvane {

namespace {

constexpr int textCellWidth = 9;

EM_JS(void, tolvane_blit, (const void* frame, int width, int height, int x, int y, int w, int h), {
  const ctx = Module.tolvaneCanvasContext;
  if (!ctx) return;
  const pixels = new Uint8ClampedArray(HEAPU8.buffer, frame, width * height * 4);
  ctx.putImageData(new ImageData(pixels, width, height), 0, 0, x, y, w, h);
});

// A finished picture (a forced presentation: the end of a frame, the program's end) for a
// page that watches the pace.
EM_JS(void, tolvane_picture_shown, (), {
  if (Module.tolvaneOnPicture) Module.tolvaneOnPicture();
});

EM_JS(void, tolvane_bell, (), {
  if (Module.tolvaneBell) Module.tolvaneBell();
});

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.w == 0 || a.h == 0) return b;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

CanvasDisplay::CanvasDisplay() : renderer_(textCellWidth) {}

void CanvasDisplay::present(const Screen& screen, bool force) {
  const double now = WebClock::monotonicSeconds();
  if (!force && presented_ && now - lastPresent_ < minPresentIntervalSeconds) return;
  presented_ = true;
  lastPresent_ = now;
  shown_ = screen;
  const bool cursorLit = std::fmod(now, 2 * cursorBlinkHalfPeriodSeconds) < cursorBlinkHalfPeriodSeconds;
  for (const PixelRect& r : renderer_.draw(screen, cursorLit)) {
    pending_ = unite(pending_, r);
    dirty_ = true;
  }
  if (force) tolvane_picture_shown();
}

void CanvasDisplay::bell() {
  flush();
  tolvane_bell();
}

void CanvasDisplay::flush() {
  if (!dirty_) return;
  tolvane_blit(renderer_.frame().data(), renderer_.width(), renderer_.height(), pending_.x, pending_.y,
               pending_.w, pending_.h);
  dirty_ = false;
  pending_ = {};
}

void CanvasDisplay::invalidate() {
  renderer_.invalidate();
  if (presented_) present(shown_, true);
}

std::string CanvasDisplay::screenText() const {
  std::string text;
  for (int row = 1; row <= screenRows; ++row) {
    for (int col = 1; col <= screenCols; ++col) text += cp437Utf8(shown_.at(row, col).code);
    if (row < screenRows) text += '\n';
  }
  return text;
}

}  // namespace tolvane
