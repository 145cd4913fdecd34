// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/x_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace tolvane::testing {

namespace {

// Runs a private X server, and a Weston compositor drawing into one of its windows, so that tests
// can drive programs and see what they draw. XDisplay starts Xvfb as a child process, learns its
// display number through a pipe and keeps one Xlib connection, which its other methods share.
// Tests find a window by title, then pass its id to the input, capture and window calls. Weston
// runs as a client of that server, so the XDisplay must outlive it. Both classes end their child
// with SIGTERM and then reap it.
constexpr auto pollStep = std::chrono::milliseconds(20);

// Xlib's default handler ends the process on an error (a window that went away between a
// query and a read): tests carry on instead.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The server picks a free display number itself and reports it on the pipe, so the constructor
// blocks until clients can connect. A reply of "99" and a newline gives the name ":99".
XDisplay::XDisplay(int width, int height) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  server_ = fork();
  if (server_ == 0) {
    close(ready[0]);
    // Its complaints about display numbers in use are no concern of the tests.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -noreset the server keeps its state when the last client disconnects, so programs can
    // come and go during a test.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its copy of the write end. Otherwise, if the child exits without writing
  // a number, the read below would never see end of file and would hang.
  close(ready[1]);
  // The server writes its display number once it accepts clients.
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  name_ = ":" + number;
  // The handler is process-wide, so it also covers other Xlib connections the test opens.
  XSetErrorHandler(ignoreXError);
  x_ = XOpenDisplay(name_.c_str());
  if (x_ == nullptr) throw std::runtime_error("cannot connect to " + name_);
}

// The connection closes before the server is killed, because Xlib ends the whole process when it
// finds its connection broken.
XDisplay::~XDisplay() {
  if (x_ != nullptr) XCloseDisplay(x_);
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

// Returns the first non-empty property as raw bytes, without converting its encoding, or an empty
// string when neither is set.
std::string XDisplay::title(unsigned long window) {
  // WM_NAME, or the EWMH name alone, which is all that weston's output window has.
  for (const Atom property : {static_cast<Atom>(XA_WM_NAME), XInternAtom(x_, "_NET_WM_NAME", False)}) {
    XTextProperty name{};
    std::string result;
    if (XGetTextProperty(x_, window, &name, property) && name.value != nullptr)
      result.assign(reinterpret_cast<const char*>(name.value), name.nitems);
    if (name.value != nullptr) XFree(name.value);
    if (!result.empty()) return result;
  }
  return {};
}

// Matches `wanted` as a prefix of the title. At least one search runs, even with a limit of zero.
std::optional<unsigned long> XDisplay::waitForWindow(std::string_view wanted, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The top-level windows, and under a window manager the windows in its frames.
  const auto find = [&](Window parentWindow, int depth, const auto& self) -> std::optional<unsigned long> {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<unsigned long> found;
    if (XQueryTree(x_, parentWindow, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        // An unmapped window is skipped together with everything below it, as is one that vanished
        // since the query.
        if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable) continue;
        if (title(children[i]).starts_with(wanted)) found = children[i];
        else if (depth > 0) found = self(children[i], depth - 1, self);
      }
      if (children != nullptr) XFree(children);
    }
    return found;
  };
  do {
    // Depth 2 covers three levels: the root's children, their children and their grandchildren.
    // The lambda receives itself as an argument because it cannot name itself.
    if (auto found = find(DefaultRootWindow(x_), 2, find)) return found;
    std::this_thread::sleep_for(pollStep);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

Capture XDisplay::capture(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x_, window, &a)) return {};
  return capture(window, 0, 0, a.width, a.height);
}

// Pixels are stored row by row, so in a capture 10 wide, x 3 and y 2 land at index 23. XGetImage
// fails for an unmapped window or a rectangle reaching outside it, and the result is then a
// default Capture.
Capture XDisplay::capture(unsigned long window, int x0, int y0, int width, int height) {
  Capture c;
  XImage* image = XGetImage(x_, window, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return c;
  c.width = width;
  c.height = height;
  c.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      c.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return c;
}

void XDisplay::focus(unsigned long window) {
  XRaiseWindow(x_, window);
  XSetInputFocus(x_, window, RevertToParent, CurrentTime);
  XSync(x_, False);
}

// Each entry is one chord, released before the next begins. Shift is not added for you: "A" finds
// the same key as "a", so a capital needs "shift+a".
void XDisplay::keys(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // "ctrl+c": the modifiers go down first and up last.
    std::vector<KeyCode> chord;
    // For "ctrl+c", the first pass takes "ctrl" and moves `from` to 5, the second takes "c" and
    // moves it to 7, past the end. An empty part, as in "ctrl+", throws.
    for (std::size_t from = 0; from <= name.size();) {
      std::size_t plus = name.find('+', from + 1);
      if (plus == std::string::npos) plus = name.size();
      std::string part = name.substr(from, plus - from);
      if (part == "ctrl") part = "Control_L";
      else if (part == "shift") part = "Shift_L";
      else if (part == "alt") part = "Alt_L";
      const KeySym sym = XStringToKeysym(part.c_str());
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x_, sym);
      if (code == 0) throw std::runtime_error("no key for " + part);
      chord.push_back(code);
      from = plus + 1;
    }
    for (KeyCode code : chord) XTestFakeKeyEvent(x_, code, True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) XTestFakeKeyEvent(x_, *it, False, CurrentTime);
    XSync(x_, False);
  }
}

// Like keys(), but takes raw keycodes, so the physical key is fixed and the layout decides what it
// types.
void XDisplay::pressKeycodes(const std::vector<std::vector<int>>& chords) {
  for (const auto& chord : chords) {
    for (int code : chord) XTestFakeKeyEvent(x_, static_cast<unsigned>(code), True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
      XTestFakeKeyEvent(x_, static_cast<unsigned>(*it), False, CurrentTime);
    XSync(x_, False);
  }
}

void XDisplay::setLayout(const std::string& layout) {
  // The components the evdev rules give for "pc105" and the layout.
  std::string keycodes = "evdev+aliases(qwerty)", types = "complete", compat = "complete";
  std::string symbols = "pc+" + layout + "+inet(evdev)";
  XkbComponentNamesRec names{};
  names.keycodes = keycodes.data();
  names.types = types.data();
  names.compat = compat.data();
  names.symbols = symbols.data();
  // Geometry is requested but not required, so a layout without it still loads. The final True
  // makes the server adopt the result for its clients.
  XkbDescPtr loaded = XkbGetKeyboardByName(x_, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                           XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
  if (loaded == nullptr) throw std::runtime_error("cannot load the keyboard layout " + layout);
  XkbFreeKeyboard(loaded, XkbAllComponentsMask, True);
  XSync(x_, False);
}

// Also moves the window to its parent's top left corner.
void XDisplay::resize(unsigned long window, int width, int height) {
  XMoveResizeWindow(x_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x_, False);
}

void XDisplay::setMapped(unsigned long window, bool mapped) {
  if (mapped) XMapWindow(x_, window);
  else XUnmapWindow(x_, window);
  XSync(x_, False);
}

// Moves the pointer to the middle of the window first, since the server reports only the cursor
// currently shown. A failed query counts as not hidden.
bool XDisplay::pointerHiddenOver(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x_, window, &a)) return false;
  XWarpPointer(x_, None, window, 0, 0, 0, 0, a.width / 2, a.height / 2);
  XSync(x_, False);
  XFixesCursorImage* image = XFixesGetCursorImage(x_);
  if (image == nullptr) return false;
  bool hidden = true;
  // The top 8 bits of a pixel are its alpha, so a single pixel that is not fully transparent makes
  // the cursor visible.
  for (int i = 0; i < image->width * image->height; ++i)
    if ((image->pixels[i] >> 24) != 0) hidden = false;
  XFree(image);
  return hidden;
}

// Asks the program to close through the window manager protocol, so it may still prompt or refuse.
// The request is flushed without waiting for an answer.
void XDisplay::requestClose(unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, window, False, NoEventMask, &e);
  XFlush(x_);
}

// The process id in the socket name keeps parallel test processes apart, but two instances in one
// process need different runtime directories.
Weston::Weston(XDisplay& x, const std::string& runtimeDir, int width, int height)
    : socket_("wayland-test-" + std::to_string(getpid())) {
  ::chmod(runtimeDir.c_str(), 0700);  // what Wayland asks of XDG_RUNTIME_DIR
  server_ = fork();
  if (server_ == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    setenv("DISPLAY", x.name().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::string size[] = {"--width=" + std::to_string(width), "--height=" + std::to_string(height)};
    const std::string socket = "--socket=" + socket_;
    // Pixman draws without GL; the output never blanks.
    execlp("weston", "weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so", "--use-pixman", "--no-config",
           "--idle-time=0", socket.c_str(), size[0].c_str(), size[1].c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // One deadline covers both waits: if the window takes 15 seconds, the socket has about 5 left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto window = x.waitForWindow("Weston Compositor", std::chrono::seconds(20));
  // Its output window may come before its socket takes clients (seen on a loaded machine):
  // it has started once a client can connect.
  const std::string path = runtimeDir + "/" + socket_;
  const auto accepts = [&] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which comes from the zeroed address because
    // copy() adds none.
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  };
  while (window && !accepts() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(pollStep);
  if (!window || !accepts()) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    stop();
    throw std::runtime_error("weston did not start (is the weston package installed?)");
  }
  output_ = *window;
}

Weston::~Weston() { stop(); }

// Resetting the pid makes a second call harmless, and the guard matters because kill() with -1
// would signal every process it may.
void Weston::stop() {
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  server_ = -1;
}

}  // namespace tolvane::testing
