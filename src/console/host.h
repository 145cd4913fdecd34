// SPDX-License-Identifier: GPL-2.0-or-later
// The seams between the program and the machine it runs on. The real host (terminal,
// monotonic clock, POSIX files) and the virtual host of the tests both implement them.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/steady_now.h"

namespace tolvane {

// A rest with no end of its own: only wake() (a key, a signal) ends it.
inline constexpr double untilWoken = std::numeric_limits<double>::infinity();

// Time of day, and the rest every waiting loop takes once per pass.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since local midnight, in [0, 86400), at least hundredths. Never decreases
  // except at midnight.
  virtual double timeOfDay() = 0;
  // One pass of a wait that cannot know when its condition changes (a hardware poll): the
  // real host rests a moment, the virtual host advances simulated time by one step and
  // renders the audio of that step.
  virtual void idle() = 0;
  // One pass of a wait whose condition cannot change before `seconds` from now unless
  // wake() is called: the real host sleeps the whole span (`untilWoken`: until woken) or
  // until woken, whichever comes first; 0 or less is one idle(). By default one idle(), so
  // the virtual host keeps its exact time line.
  virtual void idleFor(double seconds) {
    (void)seconds;
    idle();
  }
  // Ends the rest under way, or else the next one, at once. Called by whatever can change a
  // waiting loop's condition: the keyboard hook, the signal handlers, the audio side. Safe
  // from any thread and, on the real host, from a signal handler.
  virtual void wake() {}
  // The program's own time line, in nanoseconds from an origin of the clock's choosing: it
  // never steps back, not even at midnight. The sound devices schedule on it, and any
  // thread may read it. By default the machine's monotonic clock.
  virtual std::int64_t programNanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               steadyNow().time_since_epoch())
        .count();
  }
};

// Shows the console's cells. present() is called at the program's sync points; a display
// may skip a call that comes too soon after the last one unless `force` is set.
class Display {
 public:
  virtual ~Display() = default;
  virtual void present(const Screen& screen, bool force) = 0;
  // The same, told which rows can differ from what this Screen held when it was last
  // handed over (a display that keeps what it has shown need compare only those).
  virtual void presentRows(const Screen& screen, bool force, RowSet /*changed*/) {
    present(screen, force);
  }
  // The console's own bell sound (the terminal's BEL).
  virtual void bell() = 0;
};

// The flags FileSystem::open takes are the host's own O_* values; these name them, so the
// layers above need no OS header. Defined by the POSIX host.
namespace openFlags {
extern const int readOnly, writeOnly, readWrite, create, exclusive, noControllingTerminal,
    nonBlocking, directory, noFollow,
    pathOnly;  // O_PATH: a folder held to look names up in, needing no right to read it
}  // namespace openFlags

// What the file layer needs to know of a file (fstat, lstat).
struct FileStatus {
  bool regular = false;  // a regular file: not a device, FIFO, directory or symlink
  bool symlink = false;  // only linkStatus can see one
  unsigned mode = 0;     // the permission bits, 07777
  long owner = -1, group = -1;
  unsigned long links = 0;
  double ageSeconds = 0;  // since its content last changed
};

enum class FileLock { shared, exclusive, unlock };

// The directory descriptor that stands for the current directory (AT_FDCWD) where a call
// takes a folder's descriptor `at`.
extern const int currentDirectory;

// The operating-system calls of the file layer. Each returns what the POSIX call returns
// on success and -errno on failure, so a test can inject ENOSPC, EIO, EACCES or a short
// write. A name is looked up in the folder open as `at` (openat, renameat ...), so the
// folder a check was made in is the folder acted on, whatever is renamed meanwhile.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(int at, const std::string& path, int flags, unsigned mode) = 0;
  virtual long read(int fd, void* buffer, std::size_t count) = 0;
  virtual long write(int fd, const void* buffer, std::size_t count) = 0;
  virtual long long seek(int fd, long long offset, int whence) = 0;
  virtual int truncate(int fd, long long length) = 0;
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  // Both names in the folder `at`.
  virtual int rename(int at, const std::string& from, const std::string& to) = 0;
  virtual int unlink(int at, const std::string& path) = 0;
  virtual int status(int fd, FileStatus& status) = 0;
  // Does not follow a symlink in the last component.
  virtual int linkStatus(int at, const std::string& path, FileStatus& status) = 0;
  virtual int readLink(int at, const std::string& path, std::string& target) = 0;
  // A file without a name in the folder `at`, open for reading and writing (O_TMPFILE): it
  // vanishes with its descriptor unless linkUnnamed gives it a name. -EOPNOTSUPP (or
  // -EISDIR, -EINVAL) where the file system has none.
  virtual int openUnnamed(int at, unsigned mode) = 0;
  // Gives an unnamed file the name `path` in the folder `at`; -EEXIST when it is taken.
  virtual int linkUnnamed(int fd, int at, const std::string& path) = 0;
  virtual int changeMode(int fd, unsigned mode) = 0;
  // -1 keeps the owner or the group.
  virtual int changeOwner(int fd, long owner, long group) = 0;
  // Gives `to` the access rights beyond the mode that `from` carries (a POSIX ACL): 0 when
  // done or when `from` has none, -errno when `to` cannot take them.
  virtual int copyAccessControl(int from, int to) = 0;
  // An advisory whole-file lock (flock). Never waits: -EWOULDBLOCK while another holds it.
  virtual int lock(int fd, FileLock kind) = 0;
  // The names in the folder `at`, without "." and "..".
  virtual int listDirectory(int at, std::vector<std::string>& names) = 0;
  // The user the process acts as (its effective user id).
  virtual long user() = 0;
};

}  // namespace tolvane
