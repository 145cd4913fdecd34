// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/browser/web_clock.h"

#include <emscripten.h>

#include "host/local_time.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

constexpr double secondsPerDay = 86400.0;

// The rest: a timer, or an earlier wake from the page (a key), whichever comes first.
// An infinite rest has no timer: only a wake ends it.
EM_ASYNC_JS(void, tolvane_rest_ms, (double ms), {
  await new Promise(resolve => {
    const timer = isFinite(ms) ? setTimeout(done, ms) : null;
    function done() {
      clearTimeout(timer);
      Module.tolvaneWake = null;
      resolve();
    }
    Module.tolvaneWake = done;
  });
});

EM_JS(void, tolvane_wake, (), {
  if (Module.tolvaneWake) Module.tolvaneWake();
});

}  // namespace

WebClock::WebClock(std::function<double()> beforeRest)
    : beforeRest_(std::move(beforeRest)), startTimeOfDay_(localTimeOfDay()), origin_(monotonicSeconds()) {}

double WebClock::monotonicSeconds() { return emscripten_get_now() / 1000.0; }

std::int64_t WebClock::programNanoseconds() const {
  return static_cast<std::int64_t>(emscripten_get_now() * 1e6);
}

double WebClock::timeOfDay() {
  const double t = std::fmod(startTimeOfDay_ + (monotonicSeconds() - origin_), secondsPerDay);
  return t < 0 ? 0 : t;
}

void WebClock::idle() { rest(idleRestSeconds); }

void WebClock::idleFor(double seconds) { rest(std::max(seconds, idleRestSeconds)); }

void WebClock::wake() {
  if (resting_) tolvane_wake();
  else wakePending_ = true;
}

void WebClock::rest(double seconds) {
  // The hook can only shorten the rest. It runs before the pending check, so a wake raised during
  // the hook still cancels this rest.
  if (beforeRest_) seconds = std::min(seconds, beforeRest_());
  if (wakePending_) {
    wakePending_ = false;
    return;
  }
  resting_ = true;
  tolvane_rest_ms(seconds * 1000.0);
  resting_ = false;
}

}  // namespace tolvane
