// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fault_file_system.h"

#include <algorithm>

namespace tolvane::testing {

const char* fileOpName(FileOp op) {
  switch (op) {
    case FileOp::open: return "open";
    case FileOp::read: return "read";
    case FileOp::write: return "write";
    case FileOp::seek: return "seek";
    case FileOp::truncate: return "truncate";
    case FileOp::fsync: return "fsync";
    case FileOp::close: return "close";
    case FileOp::rename: return "rename";
    case FileOp::unlink: return "unlink";
    case FileOp::status: return "status";
    case FileOp::linkStatus: return "linkStatus";
    case FileOp::readLink: return "readLink";
    case FileOp::openUnnamed: return "openUnnamed";
    case FileOp::linkUnnamed: return "linkUnnamed";
    case FileOp::changeMode: return "changeMode";
    case FileOp::changeOwner: return "changeOwner";
    case FileOp::lock: return "lock";
    case FileOp::listDirectory: return "listDirectory";
  }
  return "?";
}

std::string unnamedPathIn(const std::string& directory) {
  return (directory.empty() || directory == "." ? std::string() : directory + "/") +
         "<unnamed>.tmp";
}

int FaultFileSystem::count(FileOp op) const {
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [op](const LoggedCall& c) { return c.op == op; }));
}

std::string FaultFileSystem::pathOf(int fd) const {
  const auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

long FaultFileSystem::record(FileOp op, const std::string& path, long result) {
  log_.push_back({op, path, result});
  return result;
}

FaultFileSystem::Decision FaultFileSystem::decide(FileOp op, const std::string& path,
                                                  const std::string& otherPath,
                                                  std::size_t count) {
  for (auto& armed : faults_) {
    const Fault& f = armed.fault;
    if (armed.spent || f.op != op) continue;
    if (!f.path.empty() && path.find(f.path) == std::string::npos &&
        otherPath.find(f.path) == std::string::npos)
      continue;
    if (armed.seenCalls < f.skipCalls) {
      ++armed.seenCalls;
      continue;
    }
    if (f.afterBytes >= 0) {
      const long allowance = f.afterBytes - armed.seenBytes;
      if (allowance >= static_cast<long>(count)) {
        armed.seenBytes += static_cast<long>(count);
        continue;
      }
      if (allowance > 0) {
        armed.seenBytes += allowance;
        return {false, 0, static_cast<std::size_t>(allowance)};
      }
    }
    armed.spent = !f.persistent;
    ++applied_;
    if (f.shortBy > 0 && count > 0) {
      const long shortened = std::max(1L, static_cast<long>(count) - f.shortBy);
      return {false, 0, static_cast<std::size_t>(shortened)};
    }
    return {true, f.error, count};
  }
  return {false, 0, count};
}

int FaultFileSystem::open(const std::string& path, int flags, unsigned mode) {
  const Decision d = decide(FileOp::open, path, {}, 0);
  if (d.fail) return static_cast<int>(record(FileOp::open, path, -d.error));
  const int fd = real_.open(path, flags, mode);
  if (fd >= 0) paths_[fd] = path;
  return static_cast<int>(record(FileOp::open, path, fd));
}

long FaultFileSystem::read(int fd, void* buffer, std::size_t count) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::read, path, {}, count);
  if (d.fail) return record(FileOp::read, path, -d.error);
  return record(FileOp::read, path, real_.read(fd, buffer, d.count));
}

long FaultFileSystem::write(int fd, const void* buffer, std::size_t count) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::write, path, {}, count);
  if (d.fail) return record(FileOp::write, path, -d.error);
  return record(FileOp::write, path, real_.write(fd, buffer, d.count));
}

long long FaultFileSystem::seek(int fd, long long offset, int whence) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::seek, path, {}, 0);
  if (d.fail) return record(FileOp::seek, path, -d.error);
  const long long result = real_.seek(fd, offset, whence);
  record(FileOp::seek, path, result < 0 ? static_cast<long>(result) : 0);
  return result;
}

int FaultFileSystem::truncate(int fd, long long length) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::truncate, path, {}, 0);
  if (d.fail) return static_cast<int>(record(FileOp::truncate, path, -d.error));
  return static_cast<int>(record(FileOp::truncate, path, real_.truncate(fd, length)));
}

int FaultFileSystem::fsync(int fd) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::fsync, path, {}, 0);
  if (d.fail) return static_cast<int>(record(FileOp::fsync, path, -d.error));
  return static_cast<int>(record(FileOp::fsync, path, real_.fsync(fd)));
}

int FaultFileSystem::close(int fd) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::close, path, {}, 0);
  // A failing close still releases the descriptor, as close(2) does on Linux.
  const int result = real_.close(fd);
  paths_.erase(fd);
  if (d.fail) return static_cast<int>(record(FileOp::close, path, -d.error));
  return static_cast<int>(record(FileOp::close, path, result));
}

int FaultFileSystem::rename(const std::string& from, const std::string& to) {
  const Decision d = decide(FileOp::rename, from, to, 0);
  if (d.fail) return static_cast<int>(record(FileOp::rename, from + " -> " + to, -d.error));
  return static_cast<int>(record(FileOp::rename, from + " -> " + to, real_.rename(from, to)));
}

int FaultFileSystem::unlink(const std::string& path) {
  const Decision d = decide(FileOp::unlink, path, {}, 0);
  if (d.fail) return static_cast<int>(record(FileOp::unlink, path, -d.error));
  return static_cast<int>(record(FileOp::unlink, path, real_.unlink(path)));
}

}  // namespace tolvane::testing

namespace tolvane::testing {

template <typename Call>
int FaultFileSystem::onDescriptor(FileOp op, int fd, Call call) {
  const std::string path = pathOf(fd);
  const Decision d = decide(op, path, {}, 0);
  if (d.fail) return static_cast<int>(record(op, path, -d.error));
  return static_cast<int>(record(op, path, call()));
}

template <typename Call>
int FaultFileSystem::onPath(FileOp op, const std::string& path, Call call) {
  const Decision d = decide(op, path, {}, 0);
  if (d.fail) return static_cast<int>(record(op, path, -d.error));
  return static_cast<int>(record(op, path, call()));
}

int FaultFileSystem::status(int fd, FileStatus& status) {
  return onDescriptor(FileOp::status, fd, [&] { return real_.status(fd, status); });
}

int FaultFileSystem::linkStatus(const std::string& path, FileStatus& status) {
  return onPath(FileOp::linkStatus, path, [&] { return real_.linkStatus(path, status); });
}

int FaultFileSystem::readLink(const std::string& path, std::string& target) {
  return onPath(FileOp::readLink, path, [&] { return real_.readLink(path, target); });
}

int FaultFileSystem::openUnnamed(const std::string& directory, unsigned mode) {
  const std::string path = unnamedPathIn(directory);
  const int fd = onPath(FileOp::openUnnamed, path, [&] { return real_.openUnnamed(directory, mode); });
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

int FaultFileSystem::linkUnnamed(int fd, const std::string& path) {
  const std::string from = pathOf(fd);
  const Decision d = decide(FileOp::linkUnnamed, from, path, 0);
  if (d.fail) return static_cast<int>(record(FileOp::linkUnnamed, from + " -> " + path, -d.error));
  const int result = real_.linkUnnamed(fd, path);
  if (result >= 0) paths_[fd] = path;  // from now on the descriptor's file has this name
  return static_cast<int>(record(FileOp::linkUnnamed, from + " -> " + path, result));
}

int FaultFileSystem::changeMode(int fd, unsigned mode) {
  return onDescriptor(FileOp::changeMode, fd, [&] { return real_.changeMode(fd, mode); });
}

int FaultFileSystem::changeOwner(int fd, long owner, long group) {
  return onDescriptor(FileOp::changeOwner, fd, [&] { return real_.changeOwner(fd, owner, group); });
}

int FaultFileSystem::lock(int fd, FileLock kind) {
  return onDescriptor(FileOp::lock, fd, [&] { return real_.lock(fd, kind); });
}

int FaultFileSystem::listDirectory(const std::string& directory, std::vector<std::string>& names) {
  return onPath(FileOp::listDirectory, directory,
                [&] { return real_.listDirectory(directory, names); });
}

}  // namespace tolvane::testing
