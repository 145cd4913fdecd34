// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/window_session.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/cells/cell_renderer.h"
#include "host/cells/cp437_font.h"
#include "host/window/sdl_keys.h"
#include "host/window/window_icon.h"
#include "host/window/window_look.h"
#include "host/window/x11_connection.h"
#include "sound/bell_voice.h"

namespace tolvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char windowTitle[] = "Tolvane";
constexpr char heldTitle[] = "Tolvane (ended: press a key or close the window)";
// New pictures this close together are frames of play: the screensaver waits while they
// come, and is allowed again this long after the last.
constexpr auto framesApart = std::chrono::seconds(1);
constexpr auto screenSaverRelease = std::chrono::seconds(2);
// A rest that need not see keys and is no longer than this is a plain sleep (a frame's
// hold, a tune's wait): the window's events wait in the X connection until it ends.
constexpr std::int64_t plainSleepNanoseconds = 250'000'000;
// SDL's own pump holds a focus change back 200 ms, and keeps a held-off screensaver away
// every 30 s: a look at the window after that long pumps even without events.
constexpr auto pumpAtLeastEvery = std::chrono::milliseconds(250);

// The window's icon, the desktop entry's picture.
SDL_Surface* makeIcon() {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, iconSide, iconSide, 32, SDL_PIXELFORMAT_RGBA32);
  if (icon == nullptr) return nullptr;
  for (int y = 0; y < iconSide; ++y) {
    auto* row = static_cast<std::uint8_t*>(icon->pixels) + y * icon->pitch;
    for (int x = 0; x < iconSide; ++x) {
      const std::uint32_t rgb = iconPixel(x, y);
      std::uint8_t* p = row + 4 * x;
      p[0] = static_cast<std::uint8_t>(rgb >> 16);
      p[1] = static_cast<std::uint8_t>(rgb >> 8);
      p[2] = static_cast<std::uint8_t>(rgb);
      p[3] = 0xFF;
    }
  }
  return icon;
}

// The window's first size: the picture as large as the presentation makes it in the
// display's usable area.
PicturePlace fittingPicture(Presentation presentation, int w, int h) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return {0, 0, w, h, 1};
  // Leave room for the window's frame and title.
  constexpr int frameMargin = 64;
  PicturePlace place =
      placePicture(presentation, w, h, std::max(w, usable.w - frameMargin / 2), std::max(h, usable.h - frameMargin));
  place.width = std::max(place.width, w);
  place.height = std::max(place.height, h);
  return place;
}

// Screens narrower than the PC's 720 pixels get the 640-pixel frame of 8-pixel cells.
constexpr int narrowScreen = 720;

// What ends the process when the window is closed: SIGHUP's default action, as when a
// terminal hangs up, whatever the inherited disposition or mask.
[[noreturn]] void hangUp() {
  ::signal(SIGHUP, SIG_DFL);
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  kill(getpid(), SIGHUP);
  for (;;) pause();
}

}  // namespace

class WindowSession::Impl : public Display, public RealClock::RestInput {
 public:
  Impl(int cellWidth, WindowLook look, std::string lookPath)
      : renderer_(cellWidth), look_(look), lookPath_(std::move(lookPath)) {}

  bool start(std::string& error) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return state_ != State::starting; });
    if (state_ == State::failed) {
      lock.unlock();
      thread_.join();
      error = startError_;
      return false;
    }
    return true;
  }

  void present(const Screen& screen, bool force) override { presentRows(screen, force, allRows); }

  // Only the rows that can have changed since the last picture handed over are compared
  // and copied: the others are that picture's.
  void presentRows(const Screen& screen, bool, RowSet changed) override {
    std::lock_guard lock(mutex_);
    if (!pending_) {
      pending_ = screen;
    } else {
      Screen& kept = *pending_;
      bool same = kept.cursorRow == screen.cursorRow && kept.cursorCol == screen.cursorCol && kept.cursor == screen.cursor;
      kept.cursorRow = screen.cursorRow;
      kept.cursorCol = screen.cursorCol;
      kept.cursor = screen.cursor;
      for (int row = 1; row <= screenRows; ++row) {
        if ((changed & rowBit(row)) == 0) continue;
        Cell* to = &kept.at(row, 1);
        const Cell* from = &screen.at(row, 1);
        if (std::memcmp(to, from, screenCols * sizeof(Cell)) == 0) continue;
        std::memcpy(to, from, screenCols * sizeof(Cell));
        same = false;
      }
      if (same) return;
    }
    ++generation_;
    // On the program's thread it is drawn at the next rest (which comes within the
    // frame), so that a picture handed over just before the next is not drawn first.
    if (!direct_) wake();
  }

  void bell() override { bell_.ring(); }

  void startKeys(Keyboard& keyboard, RealClock* clock) {
    keyboard_.store(&keyboard);
    if (clock == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      // Only on X11, where a rest can poll the connection knowing no event waits in Xlib.
      if (xFd_ < 0 || !puts_) return;
      handOver_ = true;
      wake();
    }
    thread_.join();
    // What was the window thread's is this thread's from here on.
    {
      std::lock_guard lock(mutex_);
      direct_ = true;
    }
    xQuiet_ = false;
    clock_ = clock;
    clock->watchInput(this);
  }

  void close(const Screen* last, bool hold) {
    if (closed_) return;
    closed_ = true;
    if (direct_) clock_->watchInput(nullptr);
    {
      std::lock_guard lock(mutex_);
      if (last) {
        pending_ = *last;
        ++generation_;
      }
      holding_ = hold;
      ending_ = true;
      if (!direct_) wake();
    }
    if (direct_) {
      loop();  // the last picture, and the hold, on this thread
      leave();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

  WindowLook look() const {
    std::lock_guard lock(mutex_);
    return look_;
  }

  WindowStats stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }

  BellVoice& bellVoice() { return bell_; }

 private:
  enum class State { starting, running, failed };

  // Called with mutex_ held.
  void wake() {
    if (wakeWrite_ >= 0) {
      const char byte = 1;
      [[maybe_unused]] const auto n = ::write(wakeWrite_, &byte, 1);  // full: a wake is owed anyway
      return;
    }
    SDL_Event e{};
    e.type = wakeEvent_;
    if (wakeEvent_ != 0) SDL_PushEvent(&e);
  }

  void report(State s, std::string error = {}) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
    state_ = s;
    started_.notify_all();
  }

  // Whether there can be a display at all. Without one, asking SDL only brings its
  // drivers' own complaints onto the terminal before the same failure; a driver the user
  // names is SDL's to judge.
  static bool displayNamed() {
    const auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr && *value != '\0';
    };
    if (set("SDL_VIDEODRIVER") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
    // Wayland's clients fall back to the compositor's usual socket.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st{};
    return ::stat((std::string(runtime) + "/wayland-0").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }

  // Why no window opened, with the video driver tried and SDL's own reason.
  void failed() {
    const std::string reason = SDL_GetError();  // before the calls below set their own
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    report(State::failed, std::string("cannot open a window (video driver ") + (driver ? driver : "none found") +
                              "): " + (reason.empty() ? "SDL gave no reason" : reason));
  }

  bool openVideo() {
    if (!displayNamed()) {
      report(State::failed, "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)");
      return false;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // SDL holds off the screensaver for as long as the window is open; the window holds
    // it off only during play.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A desktop's display only (SDL_VIDEODRIVER still chooses): without one SDL would
    // fall back to an offscreen window, and the game would play where no one sees it.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      failed();
      return false;
    }
    video_ = true;
    // On X11 the window's surface is uploaded rectangle by rectangle as it is (shared
    // memory); a GL texture behind it would redraw the whole window for every changed
    // cell. Other drivers (Wayland) have no surface but the texture.
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    else SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    wakeEvent_ = SDL_RegisterEvents(1);
    SDL_Rect screen{};
    if (renderer_.cellWidth() == WindowSession::defaultCellWidth && SDL_GetDisplayBounds(0, &screen) == 0 &&
        screen.w > 0 && screen.w < narrowScreen)
      renderer_ = CellRenderer(8);
    const WindowLook look = this->look();
    const PicturePlace first = fittingPicture(look.presentation, renderer_.width(), renderer_.height());
    window_ = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, first.width, first.height,
                               SDL_WINDOW_RESIZABLE | (look.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (window_ != nullptr) {
      if (SDL_Surface* icon = makeIcon()) {
        SDL_SetWindowIcon(window_, icon);
        SDL_FreeSurface(icon);
      }
      SDL_SetWindowMinimumSize(window_, renderer_.width(), renderer_.height());
      frameSurface_ = SDL_CreateRGBSurfaceWithFormatFrom(renderer_.frame().data(), renderer_.width(),
                                                         renderer_.height(), 32, renderer_.pitch(),
                                                         SDL_PIXELFORMAT_RGBA32);
      // Its alpha is opaque everywhere: a plain copy, not SDL's default blend for a
      // surface with alpha, which comes to the same pixels at several times the cost.
      if (frameSurface_ != nullptr) SDL_SetSurfaceBlendMode(frameSurface_, SDL_BLENDMODE_NONE);
    }
    if (window_ != nullptr) {
      puts_ = X11Puts::open(window_);
      xFd_ = x11ConnectionFd(window_);
    }
    if (window_ == nullptr || frameSurface_ == nullptr || !fitSurface()) {
      failed();
      return false;
    }
    SDL_StartTextInput();
    showPointer();
    // A display that goes away ends the game as closing the window does.
    onLostX11Connection(window_, hangUp);
    return true;
  }

  // Takes the window's surface at its present size: the picture goes in the middle as the
  // presentation places it (also in fullscreen), black around it. A picture that is no
  // whole multiple of the frame is drawn at the whole factor into a surface of its own
  // first, then stretched.
  bool fitSurface() {
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr) return false;
    putsAttached_ = puts_ && puts_->attach(surface_);
    place_ = placePicture(look().presentation, renderer_.width(), renderer_.height(), surface_->w, surface_->h);
    scale_ = place_.factor;
    const bool whole = place_.width == renderer_.width() * scale_ && place_.height == renderer_.height() * scale_;
    if (scaled_ != nullptr) SDL_FreeSurface(scaled_);
    scaled_ = nullptr;
    if (!whole) {
      scaled_ = SDL_CreateRGBSurfaceWithFormat(0, renderer_.width() * scale_, renderer_.height() * scale_, 32,
                                               surface_->format->format);
      if (scaled_ == nullptr) return false;
    }
    offsetX_ = whole ? place_.x : 0;
    offsetY_ = whole ? place_.y : 0;
    SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
    renderer_.invalidate();
    std::lock_guard lock(mutex_);
    stats_.picture = {place_.x, place_.y, place_.width, place_.height};
    return true;
  }

  // The pointer is hidden in fullscreen and during play.
  void showPointer() {
    const bool hidden = screenSaverHeld_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (hidden != pointerHidden_) SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
    pointerHidden_ = hidden;
  }

  // Frames running hold the screensaver off; a picture now and then does not.
  void holdScreenSaver(SteadyClock::time_point now) {
    const bool frames = now - lastNewPicture_ < framesApart;
    lastNewPicture_ = now;
    if (frames && !screenSaverHeld_) {
      xQuiet_ = false;
      SDL_DisableScreenSaver();
      screenSaverHeld_ = true;
      showPointer();
    }
  }

  void releaseScreenSaver(SteadyClock::time_point now) {
    if (screenSaverHeld_ && now - lastNewPicture_ >= screenSaverRelease) {
      xQuiet_ = false;
      SDL_EnableScreenSaver();
      screenSaverHeld_ = false;
      showPointer();
    }
  }

  void closeVideo() {
    if (scaled_ != nullptr) SDL_FreeSurface(scaled_);
    scaled_ = nullptr;
    if (frameSurface_ != nullptr) SDL_FreeSurface(frameSurface_);
    frameSurface_ = nullptr;
    puts_.reset();
    putsAttached_ = false;
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
    // The last subsystem out also lets SDL release what its video side set up (D-Bus).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }

  void run() {
    // Signals belong to the program's own thread.
    sigset_t blocked;
    sigfillset(&blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    if (!openVideo()) {
      closeVideo();
      return;
    }
    report(State::running);
    openWakePipe();
    loop();
    closeWakePipe();
    if (!handedOver()) leave();
  }

  // The window goes from the screen but is not destroyed: SDL wakes a waiting event loop
  // by an event sent to the window over a second X connection, and one still on its way
  // when the window is destroyed is an X error, which ends the process. The process is
  // about to end anyway, and the X server drops its windows with its connection.
  void leave() {
    SDL_StopTextInput();
    SDL_HideWindow(window_);
  }

  bool handedOver() const {
    std::lock_guard lock(mutex_);
    return handOver_;
  }

  // The time until the picture on the screen may next have to change; nullopt: not before
  // an event.
  std::optional<SteadyClock::duration> nextChange(SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    // Minimised or hidden: nothing is drawn, the cursor does not blink, until it is back.
    if (hidden_) return ending_ && !holding_ ? std::optional(SteadyClock::duration::zero()) : std::nullopt;
    if (generation_ != shownGeneration_) return std::max(SteadyClock::duration::zero(), nextAllowed_ - now);
    if (shownCursor_ != CursorShape::hidden) {
      const auto sinceOrigin = now - blinkOrigin_;
      const auto intoHalf = sinceOrigin % cursorBlinkHalfPeriod;
      return std::max<SteadyClock::duration>(cursorBlinkHalfPeriod - intoHalf, std::chrono::milliseconds(1));
    }
    if (ending_ && !holding_) return SteadyClock::duration::zero();
    return std::nullopt;
  }

  // The time until the window must be looked at again without an event: the picture's
  // next change or the screensaver's release. nullopt: not before an event.
  std::optional<SteadyClock::duration> nextLook() {
    const auto now = SteadyClock::now();
    auto wait = nextChange(now);
    if (screenSaverHeld_)
      wait = std::min(wait.value_or(SteadyClock::duration::max()), lastNewPicture_ + screenSaverRelease - now);
    return wait;
  }

  // On X11 the thread sleeps in poll() on the X connection and a pipe of its own: a new
  // picture then costs one byte through the pipe rather than SDL's wake-up, an event sent
  // through the X server and back. Elsewhere SDL's own wait and wake-up serve.
  void openWakePipe() {
    int ends[2];
    if (xFd_ < 0 || ::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
    wakeRead_ = ends[0];
    std::lock_guard lock(mutex_);
    wakeWrite_ = ends[1];
  }

  void closeWakePipe() {
    {
      std::lock_guard lock(mutex_);
      if (wakeWrite_ >= 0) ::close(wakeWrite_);
      wakeWrite_ = -1;
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    wakeRead_ = -1;
  }

  // Sleeps until an event can be there, a wake, or `wait` has passed (nullopt: no limit).
  // On the program's thread (direct_) nothing else wakes it: it presents for itself.
  void sleep(std::optional<SteadyClock::duration> wait) {
    {
      std::lock_guard lock(mutex_);
      ++stats_.wakeUps;
    }
    const int ms = wait ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count()) : -1;
    if (xFd_ < 0 || (!direct_ && wakeRead_ < 0)) {
      SDL_Event event;
      const bool got = ms < 0 ? SDL_WaitEvent(&event) == 1 : SDL_WaitEventTimeout(&event, ms) == 1;
      if (got) handle(event);
      xQuiet_ = false;
      return;
    }
    if (ms == 0) return;
    pollfd fds[2] = {{xFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, ms);
    if (ready != 0 && (ready < 0 || fds[0].revents != 0)) xQuiet_ = false;
    if (ready > 0 && wakeRead_ >= 0 && (fds[1].revents & POLLIN)) {
      char drained[64];
      while (::read(wakeRead_, drained, sizeof drained) > 0) {
      }
    }
  }

  // Reads the display's events and handles them, until Xlib holds none and the X
  // connection has none to read: from then on a poll of its descriptor sees the next.
  // Skipped when nothing has touched the connection since the last time it was left so.
  // On X11 SDL's pump (a poll of its own) runs only when there are events, or when its own
  // timers (a focus change it holds back, the screensaver's keep-alive) may be due.
  void handleEvents() {
    if (xQuiet_) return;
    SDL_Event event;
    const auto now = SteadyClock::now();
    bool due = !puts_ || now - lastPump_ >= pumpAtLeastEvery;
    while (due || puts_->pending() > 0) {
      SDL_PumpEvents();
      lastPump_ = now;
      due = false;
      while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) handle(event);
      if (!puts_) break;
    }
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) handle(event);
    settleChord();
    xQuiet_ = puts_ != nullptr;
  }

  // Events first, then the picture if due; drawing talks to the X server, which may bring
  // events along, so until a pass draws nothing. False: the window's end has come.
  bool serve() {
    releaseScreenSaver(SteadyClock::now());
    for (int pass = 0; pass < 4; ++pass) {
      handleEvents();
      if (endNow()) return false;
      if (!presentIfDue()) break;
    }
    handleEvents();
    return !endNow();
  }

  void loop() {
    while (serve()) sleep(nextLook());
  }

  // The rests of the program's clock, once it has the window (startKeyReader). A rest that
  // watches for keys first draws what is due, then handles every event Xlib holds or the
  // connection has, so that its poll of the X connection misses none; a short one that need
  // not see keys (a frame's hold, a tune's wait) only draws, and what comes meanwhile waits
  // in the connection until it ends (the program looks at the keys after it anyway). Either
  // ends by the window's next look (the blink, a held-back picture, the screensaver).
  Watch beforeSleep(std::int64_t& timeout) override {
    Keyboard* keyboard = keyboard_.load();
    const bool heeded = keyboard == nullptr || keyboard->heeded();
    if (heeded) serve();
    else presentIfDue();
    if (const auto wait = nextLook()) {
      const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
      if (timeout < 0 || ns < timeout) timeout = std::max<std::int64_t>(ns, 0);
    }
    if (heeded) return {xFd_, true};
    unheard_ = true;
    if (timeout >= 0 && timeout <= plainSleepNanoseconds) return {-1, false, true};
    return {xFd_, false};  // a hang-up (the display gone) still ends it
  }

  void afterSleep(Found found) override {
    {
      std::lock_guard lock(mutex_);
      ++stats_.wakeUps;
    }
    if (found != Found::nothing || std::exchange(unheard_, false)) xQuiet_ = false;
    handleEvents();
  }

  bool endNow() {
    std::lock_guard lock(mutex_);
    if (handOver_ && !direct_) return true;  // the window thread's last pass
    if (!ending_) return false;
    if (generation_ != shownGeneration_ && !hidden_) return false;  // the last picture first
    return !holding_ || heldKeyPressed_;
  }

  void handle(const SDL_Event& e) {
    if (e.type != SDL_TEXTINPUT) settleChord();
    switch (e.type) {
      case SDL_QUIT:
        quit();
        return;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit();
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) resized_ = true;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) repaint_ = true;
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED || e.window.event == SDL_WINDOWEVENT_HIDDEN) hidden_ = true;
        if (e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
            e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          repaint_ = repaint_ || hidden_;
          hidden_ = false;
        }
        return;
      case SDL_KEYDOWN:
        if (fullscreenKey(e.key.keysym)) {
          if (!e.key.repeat) toggleFullscreen();
          suppressText_ = true;
          return;
        }
        keyDown(e.key);
        return;
      case SDL_TEXTINPUT:
        text(e.text.text);
        return;
      default:
        return;
    }
  }

  void quit() {
    {
      std::lock_guard lock(mutex_);
      if (ending_) {
        heldKeyPressed_ = true;  // the program has ended: closing just closes
        return;
      }
    }
    hangUp();
  }

  // F11, and Alt+Enter as DOS-era programs took it.
  static bool fullscreenKey(const SDL_Keysym& key) {
    const auto others = key.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_GUI);
    if (key.sym == SDLK_F11) return others == 0 && (key.mod & KMOD_ALT) == 0;
    return (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && others == 0 && (key.mod & KMOD_ALT) != 0;
  }

  void toggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    resized_ = true;
    WindowLook look;
    {
      std::lock_guard lock(mutex_);
      look_.fullscreen = !full;
      look = look_;
    }
    showPointer();
    // Kept at once: closing the window ends the process.
    if (!lookPath_.empty()) saveWindowLook(lookPath_, look);
  }

  void keyDown(const SDL_KeyboardEvent& key) {
    {
      std::lock_guard lock(mutex_);
      if (ending_) {
        heldKeyPressed_ = true;
        return;
      }
    }
    repeat_ = key.repeat != 0;  // SDL knows the keyboard's auto-repeat; the text follows it
    bool textFollows = false;
    const auto event = keyEventOf(key.keysym, &textFollows);
    suppressText_ = !textFollows;
    // An AltGr or Ctrl+Alt chord waits for the text input that SDL queues with it: the
    // layout may type a character with it.
    const SDL_Keymod chord = static_cast<SDL_Keymod>(key.keysym.mod);
    if ((chord & KMOD_ALT) != 0 && (chord & (KMOD_RALT | KMOD_CTRL)) != 0 && (key.keysym.sym & SDLK_SCANCODE_MASK) == 0) {
      chord_ = PendingChord{key.keysym, event};
      return;
    }
    Keyboard* keyboard = keyboard_.load();
    if (keyboard == nullptr) return;
    if (event) deliver(*keyboard, *event, repeat_);
    else keyboard->notePress();  // Shift, Ctrl or Alt alone, or a key whose text follows
  }

  // The chord waiting for its text, when no text came: the chord it is.
  void settleChord() {
    if (!chord_) return;
    const std::optional<KeyEvent> event = chord_->event;
    chord_.reset();
    Keyboard* keyboard = keyboard_.load();
    if (keyboard == nullptr) return;
    if (event) deliver(*keyboard, *event, repeat_);
    else keyboard->notePress();
  }

  void text(const char* utf8) {
    if (chord_) {
      if (auto typed = layoutTextEvent(chord_->key, utf8)) chord_->event = typed;
      suppressText_ = false;
      settleChord();
      return;
    }
    if (suppressText_) {  // the key down gave its keystroke, or none (Alt with a key)
      suppressText_ = false;
      return;
    }
    Keyboard* keyboard = keyboard_.load();
    if (keyboard == nullptr) return;
    for (char32_t c : decodeUtf8(utf8))
      if (const auto event = typedKeyEvent(c)) deliver(*keyboard, *event, repeat_);
  }

  static void deliver(Keyboard& keyboard, const KeyEvent& event, bool repeat) {
    switch (event.kind) {
      case KeyEvent::Kind::key:
        if (!keyboard.push(event.key, repeat)) keyboard.notePress();
        return;
      case KeyEvent::Kind::breakKey: keyboard.pressBreak(); return;
      case KeyEvent::Kind::pauseKey: keyboard.pressPause(); return;
      case KeyEvent::Kind::noPress:
      case KeyEvent::Kind::keyProtocol:  // a terminal's; never a window's
        return;
      case KeyEvent::Kind::suspendKey:  // the terminal's job control; a window has none
      case KeyEvent::Kind::ignored: keyboard.notePress(); return;
    }
  }

  // True when it talked to the X server (which may have brought events along).
  bool presentIfDue() {
    const auto now = SteadyClock::now();
    Screen picture;
    std::uint64_t generation;
    bool holdTitle;
    {
      std::lock_guard lock(mutex_);
      if (hidden_) return false;
      const bool whole = repaint_ || resized_;
      if (now < nextAllowed_ && !whole) return false;
      if (generation_ == shownGeneration_ && shownCursor_ == CursorShape::hidden && !whole) return false;
      if (!pending_) return false;
      picture = *pending_;
      generation = generation_;
      holdTitle = ending_ && holding_;
    }
    const bool titled = holdTitle && !titleHeld_;
    if (titled) {
      SDL_SetWindowTitle(window_, heldTitle);
      titleHeld_ = true;
    }
    if (resized_ || surface_ == nullptr) {
      resized_ = false;
      xQuiet_ = false;
      if (!fitSurface()) return true;
      repaint_ = true;
    }
    const bool lit = ((now - blinkOrigin_) / cursorBlinkHalfPeriod) % 2 == 0;
    const auto& rects = renderer_.draw(picture, lit);
    std::uint64_t bytes = 0, cells = 0;
    // Only the changed cells go to the window, scaled; a repaint sends the whole surface.
    // A stretched picture is stretched whole, from the cells scaled by the whole factor.
    updates_.clear();
    SDL_Surface* target = scaled_ != nullptr ? scaled_ : surface_;
    for (const PixelRect& r : rects) {
      SDL_Rect from{r.x, r.y, r.w, r.h};
      SDL_Rect to{offsetX_ + r.x * scale_, offsetY_ + r.y * scale_, r.w * scale_, r.h * scale_};
      SDL_BlitScaled(frameSurface_, &from, target, &to);
      if (scaled_ == nullptr) {
        updates_.push_back(to);
        bytes += static_cast<std::uint64_t>(to.w) * to.h * CellRenderer::bytesPerPixel;
      }
      cells += static_cast<std::uint64_t>(r.w / renderer_.cellWidth());
    }
    const bool changed = !rects.empty();
    if (changed && scaled_ != nullptr) {
      SDL_Rect picture{place_.x, place_.y, place_.width, place_.height};
      SDL_SoftStretchLinear(scaled_, nullptr, surface_, &picture);
      updates_.push_back(picture);
      bytes += static_cast<std::uint64_t>(picture.w) * picture.h * CellRenderer::bytesPerPixel;
    }
    if (generation != shownGeneration_) holdScreenSaver(now);  // only this thread writes it
    const bool talked = repaint_ || changed || titled;
    if (repaint_) SDL_UpdateWindowSurface(window_);
    else if (changed && putsAttached_) puts_->put(updates_.data(), static_cast<int>(updates_.size()));
    else if (changed) SDL_UpdateWindowSurfaceRects(window_, updates_.data(), static_cast<int>(updates_.size()));
    repaint_ = false;
    if (talked) xQuiet_ = false;
    std::lock_guard lock(mutex_);
    const std::uint64_t shownBefore = shownGeneration_;
    shownGeneration_ = generation;
    shownCursor_ = picture.cursor;
    if (changed) {
      // The cap is for new pictures only: a key right after a blink is shown at once.
      if (generation != shownBefore) nextAllowed_ = now + minPresentInterval;
      ++stats_.presentations;
      stats_.cellsRedrawn += cells;
      stats_.bytesUploaded += bytes;
    }
    return talked;
  }

  static std::u32string decodeUtf8(const char* s) {
    std::u32string out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p;) {
      const int length = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
      char32_t c = length == 1 ? *p : *p & (0x7F >> length);
      int i = 1;
      for (; i < length && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
      if (i == length) out += c;
      p += i;
    }
    return out;
  }

  CellRenderer renderer_;
  BellVoice bell_;
  std::thread thread_;
  std::atomic<Keyboard*> keyboard_{nullptr};
  bool closed_ = false;  // program's thread only

  // Window thread only:
  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Surface* frameSurface_ = nullptr;  // the renderer's frame as SDL sees it
  SDL_Surface* surface_ = nullptr;       // the window's; new after a resize
  SDL_Surface* scaled_ = nullptr;        // the frame at the whole factor, when stretched
  std::unique_ptr<X11Puts> puts_;         // X11 only
  bool putsAttached_ = false;             // to surface_
  PicturePlace place_;
  int scale_ = 1, offsetX_ = 0, offsetY_ = 0;
  bool pointerHidden_ = false;
  std::vector<SDL_Rect> updates_;
  bool repaint_ = false, resized_ = false;
  bool suppressText_ = false;
  bool repeat_ = false;  // the last key down was the keyboard's auto-repeat
  struct PendingChord {
    SDL_Keysym key;
    std::optional<KeyEvent> event;
  };
  std::optional<PendingChord> chord_;
  bool titleHeld_ = false;
  bool hidden_ = false;  // read under mutex_ by the window thread's own calls only
  bool screenSaverHeld_ = false;
  SteadyClock::time_point lastNewPicture_{};
  const SteadyClock::time_point blinkOrigin_ = SteadyClock::now();
  std::uint32_t wakeEvent_ = 0;  // set before the thread reports running
  int xFd_ = -1;  // the X connection's; set before the thread reports running
  int wakeRead_ = -1;
  // Xlib holds no event and the connection had none to read when last looked at, and
  // nothing has talked to the server since.
  bool xQuiet_ = false;
  bool unheard_ = false;  // a rest that did not watch the X connection ran since the last look
  SteadyClock::time_point lastPump_{};
  RealClock* clock_ = nullptr;  // the one whose rests serve the window, once handed over
  int wakeWrite_ = -1;  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable started_;
  State state_ = State::starting;
  std::string startError_;
  std::optional<Screen> pending_;  // the latest whole picture handed over
  std::uint64_t generation_ = 0, shownGeneration_ = 0;
  CursorShape shownCursor_ = CursorShape::hidden;
  SteadyClock::time_point nextAllowed_{};
  bool ending_ = false, holding_ = false, heldKeyPressed_ = false;
  bool handOver_ = false;  // the window thread is to leave the window to the program's
  bool direct_ = false;    // the program's thread serves the window (after the hand-over)
  WindowStats stats_;
  WindowLook look_;
  const std::string lookPath_;
};

std::unique_ptr<WindowSession> WindowSession::open(std::string& error, int cellWidth, WindowLook look,
                                                   const std::string& lookPath) {
  auto impl = std::make_unique<Impl>(cellWidth, look, lookPath);
  if (!impl->start(error)) return nullptr;
  return std::unique_ptr<WindowSession>(new WindowSession(std::move(impl)));
}

WindowSession::WindowSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowSession::~WindowSession() { close(); }
Display& WindowSession::display() { return *impl_; }
AudioSource& WindowSession::bellVoice() { return impl_->bellVoice(); }
void WindowSession::startKeyReader(Keyboard& keyboard, RealClock* clock) { impl_->startKeys(keyboard, clock); }
void WindowSession::close(const Screen* last, bool hold) { impl_->close(last, hold); }
WindowStats WindowSession::stats() const { return impl_->stats(); }
WindowLook WindowSession::look() const { return impl_->look(); }

}  // namespace tolvane
