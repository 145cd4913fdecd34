// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

namespace tolvane {

namespace openFlags {
// Wraps the POSIX file calls so that failures come back as negative errno values in the return
// value itself, mostly through result(), and callers need not look at errno. The object keeps no
// state: descriptors belong to the caller, and paths are resolved against the directory descriptor
// `at`. A file can be made without a name by openUnnamed(), filled and given its rights through
// its descriptor, and then be named by linkUnnamed().
const int readOnly = O_RDONLY, writeOnly = O_WRONLY, readWrite = O_RDWR, create = O_CREAT,
          exclusive = O_EXCL, noControllingTerminal = O_NOCTTY, nonBlocking = O_NONBLOCK,
          directory = O_DIRECTORY, noFollow = O_NOFOLLOW, pathOnly = O_PATH;
}  // namespace openFlags

const int currentDirectory = AT_FDCWD;

namespace {
// Must be applied directly to the call's return value, before anything else can change errno. A -1
// with errno ENOENT (2) becomes -2; zero and positive values pass through.
template <typename T>
T result(T value) {
  return value < 0 ? static_cast<T>(-errno) : value;
}

// The age is taken from the modification time and is negative when that lies in the future.
// Seconds and nanoseconds are subtracted separately, before the conversion to double, to keep
// precision: 10.2 s now and 8.7 s then give 2 + (-0.5) = 1.5.
void fill(const struct stat& st, FileStatus& out) {
  out.regular = S_ISREG(st.st_mode);
  out.symlink = S_ISLNK(st.st_mode);
  out.mode = st.st_mode & 07777;
  out.owner = static_cast<long>(st.st_uid);
  out.group = static_cast<long>(st.st_gid);
  out.links = static_cast<unsigned long>(st.st_nlink);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  out.ageSeconds = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                   static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) * 1e-9;
}
}  // namespace

int PosixFileSystem::open(int at, const std::string& path, int flags, unsigned mode) {
  int fd;
  // Close-on-exec is added to the caller's flags in the same call, so no program started by
  // another thread can inherit the descriptor in between.
  do fd = ::openat(at, path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return result(fd);
}

long PosixFileSystem::read(int fd, void* buffer, std::size_t count) {
  long n;
  do n = ::read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return result(n);
}

long PosixFileSystem::write(int fd, const void* buffer, std::size_t count) {
  long n;
  // Only a call interrupted before it moved any byte is repeated. A short count is returned as it
  // is, so the caller has to write the rest.
  do n = ::write(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return result(n);
}

long long PosixFileSystem::seek(int fd, long long offset, int whence) {
  return result(static_cast<long long>(::lseek(fd, offset, whence)));
}

int PosixFileSystem::truncate(int fd, long long length) { return result(::ftruncate(fd, length)); }
int PosixFileSystem::fsync(int fd) { return result(::fsync(fd)); }
// Not repeated on EINTR, unlike read and write: Linux has released the descriptor by then, and a
// second close could hit one that another thread has just been given.
int PosixFileSystem::close(int fd) { return result(::close(fd)); }
int PosixFileSystem::rename(int at, const std::string& from, const std::string& to) {
  return result(::renameat(at, from.c_str(), at, to.c_str()));
}
int PosixFileSystem::unlink(int at, const std::string& path) {
  return result(::unlinkat(at, path.c_str(), 0));
}

int PosixFileSystem::status(int fd, FileStatus& out) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return -errno;
  fill(st, out);
  return 0;
}

int PosixFileSystem::linkStatus(int at, const std::string& path, FileStatus& out) {
  struct stat st{};
  // Describes a symbolic link itself instead of its target, so `out.symlink` can be true here.
  if (::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  fill(st, out);
  return 0;
}

int PosixFileSystem::readLink(int at, const std::string& path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(at, path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return -errno;
    // readlinkat neither ends the text with a zero nor reports a cut, so only a count below the
    // buffer's size proves the target complete. One of exactly 256 bytes fills the first buffer
    // and is read again with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);  // it may have been cut off: read it again, larger
  }
}

int PosixFileSystem::openUnnamed(int at, unsigned mode) {
  // The file has no name and vanishes with its last descriptor unless linkUnnamed() names it
  // first. O_EXCL must stay out of these flags, as it would forbid that link.
  return open(at, ".", O_TMPFILE | O_RDWR | O_NOCTTY, mode);
}

int PosixFileSystem::linkUnnamed(int fd, int at, const std::string& path) {
  // Through /proc, since linking by the descriptor itself (AT_EMPTY_PATH) needs a privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link, so it has to be followed to reach the open file. An
  // existing `path` is not replaced: the call fails with EEXIST.
  return result(::linkat(AT_FDCWD, self.c_str(), at, path.c_str(), AT_SYMLINK_FOLLOW));
}

int PosixFileSystem::changeMode(int fd, unsigned mode) {
  return result(::fchmod(fd, static_cast<mode_t>(mode)));
}

int PosixFileSystem::changeOwner(int fd, long owner, long group) {
  // An owner or group of -1 leaves that one unchanged.
  return result(::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)));
}

// The extended attributes that carry access rights beyond the mode bits.
constexpr const char* accessAttributes[] = {"system.posix_acl_access", "system.nfs4_acl"};

int PosixFileSystem::copyAccessControl(int from, int to) {
#ifdef __EMSCRIPTEN__
  (void)from;
  (void)to;
  return 0;
#else
  for (const char* name : accessAttributes) {
    std::string value(64, '\0');
    ssize_t n;
    // ERANGE means the value does not fit, so its size is asked for and 64 bytes are added in case
    // it grows before the next try: 100 bytes give a buffer of 164. If asking fails, `n` is still
    // negative and the check below judges the newer errno.
    while ((n = ::fgetxattr(from, name, value.data(), value.size())) < 0 && errno == ERANGE) {
      const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size) + 64);
    }
    if (n < 0) {
      if (errno == ENODATA || errno == ENOTSUP) continue;  // none, or no such rights here
      return -errno;
    }
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0) != 0) return -errno;
  }
  return 0;
#endif
}

long PosixFileSystem::user() { return static_cast<long>(::geteuid()); }

int PosixFileSystem::lock(int fd, FileLock kind) {
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of blocking the
  // thread.
  const int operation = kind == FileLock::shared      ? LOCK_SH | LOCK_NB
                        : kind == FileLock::exclusive ? LOCK_EX | LOCK_NB
                                                      : LOCK_UN;
  int r;
  do r = ::flock(fd, operation);
  while (r < 0 && errno == EINTR);
  return result(r);
}

int PosixFileSystem::listDirectory(int at, std::vector<std::string>& names) {
  // A descriptor of its own: closedir closes the one it reads.
  const int own = open(at, ".", O_RDONLY | O_DIRECTORY, 0);
  if (own < 0) return own;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
  if (!dir) {
    // Saved first, since close may change errno. The descriptor is still ours to close, because a
    // failed fdopendir does not take it over.
    const int error = -errno;
    ::close(own);
    return error;
  }
  // Cleared only once the directory is open, so a failure above leaves the caller's list as it
  // was.
  names.clear();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return 0;
}

}  // namespace tolvane
