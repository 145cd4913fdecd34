// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/browser/canvas_display.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/terminal/cp437.h"
#include "host/web/browser/web_clock.h"

namespace tolvane {

namespace {

constexpr int textCellWidth = 9;

// Copies the given rectangles (x, y, w, h each) of the frame onto the canvas.
EM_JS(void, tolvane_blit, (const void* frame, int width, int height, const int* rects, int count), {
  const ctx = Module.tolvaneCanvasContext;
  if (!ctx) return;
  const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, frame, width * height * 4), width, height);
  for (let i = 0; i < count; i++) {
    const r = (rects >> 2) + 4 * i;
    ctx.putImageData(image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
  }
});

// A finished picture (a forced presentation: the end of a frame, the program's end) went to
// the canvas: for a page that watches the pace.
EM_JS(void, tolvane_picture_shown, (), {
  if (Module.tolvaneOnPicture) Module.tolvaneOnPicture();
});

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

CanvasDisplay::CanvasDisplay(BellVoice& bell) : bell_(bell), renderer_(textCellWidth) {}

void CanvasDisplay::present(const Screen& screen, bool force) {
  const double now = WebClock::monotonicSeconds();
  if (!force && presented_ && now - lastPresent_ < minPresentIntervalSeconds) return;
  presented_ = true;
  lastPresent_ = now;
  shown_ = screen;
  draw(now);
  finishedSinceFlush_ = finishedSinceFlush_ || force;
}

void CanvasDisplay::draw(double now) {
  const bool cursorLit = std::fmod(now, 2 * cursorBlinkHalfPeriodSeconds) < cursorBlinkHalfPeriodSeconds;
  const auto& drawn = renderer_.draw(shown_, cursorLit);
  pending_.insert(pending_.end(), drawn.begin(), drawn.end());
  // Many small copies cost more than one large one: past a bound, one rectangle holds all.
  if (pending_.size() > maxPendingRects) {
    PixelRect all = pending_.front();
    for (const PixelRect& r : pending_) all = unite(all, r);
    pending_.assign(1, all);
  }
}

double CanvasDisplay::secondsToNextBlink() const {
  if (!presented_ || shown_.cursor == CursorShape::hidden) return std::numeric_limits<double>::infinity();
  const double now = WebClock::monotonicSeconds();
  return cursorBlinkHalfPeriodSeconds - std::fmod(now, cursorBlinkHalfPeriodSeconds);
}

void CanvasDisplay::bell() {
  flush();
  bell_.ring();
}

void CanvasDisplay::flush() {
  if (presented_ && shown_.cursor != CursorShape::hidden) draw(WebClock::monotonicSeconds());
  // A picture replaced before the program rested never reached the canvas: not counted.
  if (finishedSinceFlush_) tolvane_picture_shown();
  finishedSinceFlush_ = false;
  if (pending_.empty()) return;
  static_assert(sizeof(PixelRect) == 4 * sizeof(int));
  tolvane_blit(renderer_.frame().data(), renderer_.width(), renderer_.height(),
               reinterpret_cast<const int*>(pending_.data()), static_cast<int>(pending_.size()));
  pending_.clear();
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
