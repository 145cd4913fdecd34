// SPDX-License-Identifier: GPL-2.0-or-later
// Presents the console's cells on the page's canvas: the shared cell renderer draws the
// changed cells (9x16 pixels each, code page 437) into its RGBA frame, and the rectangles
// that changed go to the canvas once per rest of the program, so the page shows only finished
// pictures and paints at most once between two of its events. At most about 60
// presentations a second unless forced. The line editor's cursor blinks as a VGA's does.
#pragma once
#include <string>
#include <vector>

#include "console/host.h"
#include "host/cells/cell_renderer.h"
#include "sound/bell_voice.h"

namespace tolvane {

class CanvasDisplay : public Display {
 public:
  static constexpr double minPresentIntervalSeconds = 1.0 / 60;
  // A VGA's cursor is lit for 8 of every 16 frames at 70 Hz.
  static constexpr double cursorBlinkHalfPeriodSeconds = 8.0 / 70;
  static constexpr std::size_t maxPendingRects = 64;

  // `bell` sounds the console's bell through the mixer.
  explicit CanvasDisplay(BellVoice& bell);

  void present(const Screen& screen, bool force) override;
  // The bell, in order with the cells written before it.
  void bell() override;

  // Puts what changed since the last flush on the canvas, the cursor in its blink phase
  // of now.
  void flush();
  // How long the canvas may stay as it is: until the cursor's next blink, or for ever.
  double secondsToNextBlink() const;

  // The cells last presented, as 25 lines of code page 437 glyphs in UTF-8.
  std::string screenText() const;

 private:
  BellVoice& bell_;
  CellRenderer renderer_;
  Screen shown_;
  bool presented_ = false;
  double lastPresent_ = -1;
  void draw(double now);

  std::vector<PixelRect> pending_;  // drawn since the last flush
  bool finishedSinceFlush_ = false;
};

}  // namespace tolvane
