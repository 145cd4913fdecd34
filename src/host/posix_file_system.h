// The file seam over the real POSIX calls.
#pragma once
#include "console/host.h"

namespace tolvane {

class PosixFileSystem : public FileSystem {
 public:
  int open(const std::string& path, int flags, unsigned mode) override;
  long read(int fd, void* buffer, std::size_t count) override;
  long write(int fd, const void* buffer, std::size_t count) override;
  long long seek(int fd, long long offset, int whence) override;
  int truncate(int fd, long long length) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
};

}  // namespace tolvane
