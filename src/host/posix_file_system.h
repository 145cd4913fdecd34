// SPDX-License-Identifier: GPL-2.0-or-later
// The file seam over the real POSIX calls.
#pragma once
#include "console/host.h"

namespace tolvane {

// Implements the FileSystem interface with direct operating system calls. Operations that can fail
// return a negative errno value; on success they give a descriptor, a byte count, a position or
// zero, and results such as a status or a link's target go into the reference arguments. It has no
// fields, so descriptors stay the caller's to close, and paths are taken relative to the directory
// descriptor `at`.
class PosixFileSystem : public FileSystem {
 public:
  int open(int at, const std::string& path, int flags, unsigned mode) override;
  long read(int fd, void* buffer, std::size_t count) override;
  long write(int fd, const void* buffer, std::size_t count) override;
  long long seek(int fd, long long offset, int whence) override;
  int truncate(int fd, long long length) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int rename(int at, const std::string& from, const std::string& to) override;
  int unlink(int at, const std::string& path) override;
  int status(int fd, FileStatus& status) override;
  int linkStatus(int at, const std::string& path, FileStatus& status) override;
  int readLink(int at, const std::string& path, std::string& target) override;
  int openUnnamed(int at, unsigned mode) override;
  int linkUnnamed(int fd, int at, const std::string& path) override;
  int changeMode(int fd, unsigned mode) override;
  int changeOwner(int fd, long owner, long group) override;
  int copyAccessControl(int from, int to) override;
  int lock(int fd, FileLock kind) override;
  int listDirectory(int at, std::vector<std::string>& names) override;
  long user() override;
};

}  // namespace tolvane
