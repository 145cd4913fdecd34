// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/browser/web_host.h"

#include <emscripten.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "console/runtime.h"
#include "wave/wave_context.h"

namespace tolvane {

namespace {

constexpr const char* starterFiles[] = {"tolvscor.dat", "doe.wav"};

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  // Inserting no characters sets failbit on `out`, so an empty source counts as a failure, as a
  // missing one does.
  out << in.rdbuf();
  return in && out.good();
}

// Saves the play directory's changes to the browser's storage and rests until they are
// stored: 0, or -EIO when the save failed, aborted or took too long. (emscripten's own
// fsync would report such a failure as success.)
EM_ASYNC_JS(int, tolvane_store_files, (), {
  if (!Module.tolvaneSave) return 0;
  try {
    await Module.tolvaneSave();
    return 0;
  } catch (e) {
    return -1;
  }
});

int storeFiles() { return tolvane_store_files() == 0 ? 0 : -EIO; }

// The page's store brings in the stored copy of a file (resolved against the current
// directory); a storage that fails leaves the copy in memory as it is.
EM_ASYNC_JS(void, tolvane_refresh_file, (const char* path), {
  if (Module.tolvaneRefresh) await Module.tolvaneRefresh(UTF8ToString(path)).catch(() => {});
});

}  // namespace

int WebFileSystem::fsync(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) return -errno;
  return storeFiles();
}

int WebFileSystem::open(int at, const std::string& path, int flags, unsigned mode) {
  // A name in another folder's descriptor is a temporary file of the rewrite: never stored.
  const bool named = at == currentDirectory || (!path.empty() && path.front() == '/');
  if (named && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY)) tolvane_refresh_file(path.c_str());
  return PosixFileSystem::open(at, path, flags, mode);
}

bool preparePlayDirectory(std::string& error) {
  if (::chdir(webPlayDirectory) != 0) {
    error = std::string("cannot enter ") + webPlayDirectory + ": " + std::strerror(errno);
    return false;
  }
  bool seeded = false;
  for (const char* name : starterFiles) {
    if (exists(name)) continue;
    if (!copyFile(std::string(webStarterDirectory) + "/" + name, name)) {
      error = std::string("cannot make ") + name;
      return false;
    }
    seeded = true;
  }
  if (seeded) storeFiles();
  ::setenv("BLASTER", webBlasterSetting, 0);
  return true;
}

// beforeRest() uses keys_, so nothing may rest on this clock until the constructor has made it.
WebHost::WebHost() : clock_([this] { return beforeRest(); }) {
  runtime_ = std::make_unique<Runtime>(clock_, display_, files_, true);
  wave_ = std::make_unique<WaveContext>(*runtime_, pc_, pc_);
  keys_ = std::make_unique<WebKeyFeed>(runtime_->keyboard);
  // A keystroke kept back for room goes in as soon as the program takes one.
  runtime_->keyboard.onRoom([this] { keys_->deliver(WebClock::monotonicSeconds()); });
  mixer_.addSource(&runtime_->speaker);
  mixer_.addSource(&pc_.audio());
  mixer_.addSource(&bell_);
}

WebHost::~WebHost() { close(); }

// The keyboard wakes the clock for the keys the program waits for.
void WebHost::key(std::string_view key, unsigned modifiers) {
  if (closed_) return;
  keys_->press(key, modifiers, WebClock::monotonicSeconds());
}

bool WebHost::takingKeys() const { return !closed_ && runtime_->keyboard.taking(); }

void WebHost::hold(bool on) {
  if (!closed_) runtime_->keyboard.holdPause(on);
}

double WebHost::beforeRest() {
  keys_->deliver(WebClock::monotonicSeconds());
  display_.flush();
  return display_.secondsToNextBlink();
}

void WebHost::drainSound() {
  if (closed_) return;
  const std::int64_t end = clock_.programNanoseconds();
  const double giveUp = WebClock::monotonicSeconds() + drainLimitSeconds;
  while (audio_.pulling() && !audio_.playedTo(end) && WebClock::monotonicSeconds() < giveUp)
    clock_.idleFor(WebAudioOutput::nodeFrames / static_cast<double>(outputSampleRate));
}

void WebHost::close() {
  if (closed_) return;
  closed_ = true;
  // The callback reaches keys_, which is destroyed before the keyboard's runtime_, so it is taken
  // out here.
  runtime_->keyboard.onRoom({});
  runtime_->speaker.stop();
  mixer_.removeSource(&bell_);
  mixer_.removeSource(&pc_.audio());
  mixer_.removeSource(&runtime_->speaker);
  runtime_->console.present(true);
  display_.flush();
}

}  // namespace tolvane
