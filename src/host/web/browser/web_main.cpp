// SPDX-License-Identifier: GPL-2.0-or-later
// Tolvane in the browser: the entry points the page calls. The page starts a run with
// tolvane_run (through Asyncify, so it returns a promise of the exit status), hands it key
// events, and its Web Audio node pulls the sound. The host of the latest run is the one piece
// of state outside a run (the page's callbacks carry no context of their own); it stays after
// the run has ended, closed, so the last screen can still be read until the next run.
#include <emscripten.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "console/program_runner.h"
#include "console/runtime.h"
#include "game/game.h"
#include "host/web/browser/web_host.h"

namespace {

std::unique_ptr<tolvane::WebHost> currentHost;
std::string screenTextBuffer;

}  // namespace

extern "C" {

// Runs the program once, from the title to its end; the last screen stays on the canvas.
EMSCRIPTEN_KEEPALIVE int tolvane_run() {
  using namespace tolvane;
  std::string why;
  if (!preparePlayDirectory(why)) {
    std::fprintf(stderr, "tolvane: %s\n", why.c_str());
    return exitRunTimeError;
  }
  try {
    currentHost.reset();
    currentHost = std::make_unique<WebHost>();
    WebHost& host = *currentHost;
    Runtime& rt = host.runtime();
    const int status = runProgram(rt, [&] { runGame(rt, host.wave()); });
    host.drainSound();
    host.close();
    return status;
  } catch (const std::exception& e) {
    // Nothing the game raises gets here: this is the host failing under it.
    if (currentHost) currentHost->close();
    std::fprintf(stderr, "tolvane: %s\n", e.what());
    return exitRunTimeError;
  }
}

// A key event: the KeyboardEvent's `key` value (UTF-8) and the modifier bits.
EMSCRIPTEN_KEEPALIVE void tolvane_key(const char* key, unsigned modifiers) {
  if (currentHost) currentHost->key(key, modifiers);
}

// 1 while the program reads keys (a wait for keys, play's frames), else 0: outside such a
// wait the page leaves the keys their meaning in the browser.
EMSCRIPTEN_KEEPALIVE int tolvane_taking_keys() { return currentHost && currentHost->takingKeys() ? 1 : 0; }

// The page hidden (1) or shown again (0): while hidden the program holds as for the pause
// key, so time spent away is judged as a pause.
EMSCRIPTEN_KEEPALIVE void tolvane_hold(int on) {
  if (currentHost) currentHost->hold(on != 0);
}

// The Web Audio node's request for `frames` stereo frames at 48 kHz; null: play silence.
EMSCRIPTEN_KEEPALIVE const std::int16_t* tolvane_audio_pull(int frames) {
  if (!currentHost || frames <= 0) return nullptr;
  return currentHost->audio().pull(static_cast<std::size_t>(frames));
}

// The loudest sample played so far in this run (0 without a run).
EMSCRIPTEN_KEEPALIVE int tolvane_audio_peak() { return currentHost ? currentHost->audio().peakPulled() : 0; }

// The 25 rows last shown, as UTF-8 text; empty without a run. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* tolvane_screen_text() {
  screenTextBuffer = currentHost ? currentHost->display().screenText() : std::string();
  return screenTextBuffer.c_str();
}

}  // extern "C"
