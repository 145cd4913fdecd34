#include "host/posix_file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane {

namespace openFlags {
const int readOnly = O_RDONLY, writeOnly = O_WRONLY, readWrite = O_RDWR, create = O_CREAT,
          exclusive = O_EXCL, noControllingTerminal = O_NOCTTY, nonBlocking = O_NONBLOCK,
          directory = O_DIRECTORY;
}  // namespace openFlags

namespace {
template <typename T>
T result(T value) {
  return value < 0 ? static_cast<T>(-errno) : value;
}
}  // namespace

int PosixFileSystem::open(const std::string& path, int flags, unsigned mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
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
  do n = ::write(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return result(n);
}

long long PosixFileSystem::seek(int fd, long long offset, int whence) {
  return result(static_cast<long long>(::lseek(fd, offset, whence)));
}

int PosixFileSystem::truncate(int fd, long long length) { return result(::ftruncate(fd, length)); }
int PosixFileSystem::fsync(int fd) { return result(::fsync(fd)); }
int PosixFileSystem::close(int fd) { return result(::close(fd)); }
int PosixFileSystem::rename(const std::string& from, const std::string& to) {
  return result(std::rename(from.c_str(), to.c_str()));
}
int PosixFileSystem::unlink(const std::string& path) { return result(::unlink(path.c_str())); }

}  // namespace tolvane
