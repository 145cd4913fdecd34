// SPDX-License-Identifier: GPL-2.0-or-later
// A FileSystem for tests that forwards every call to the real POSIX one and fails the calls a
// test picks (a name looked up in a folder's descriptor is seen as "folder/name"): a chosen -errno on a chosen operation, optionally only for paths containing a
// given text, only after some calls or bytes have passed, or as a short write. It also logs
// every call, so a test can check what the file layer did (a temporary file removed, ...).
//
//   FaultFileSystem fs;
//   fs.inject({.op = FileOp::write, .error = ENOSPC});                  // first write fails
//   fs.inject({.op = FileOp::rename, .error = EIO, .path = "tolvscor"});  // renames to/from it
//   fs.inject({.op = FileOp::write, .error = ENOSPC, .afterBytes = 10});  // 10 bytes, then full
//   fs.inject({.op = FileOp::write, .shortBy = 3});                     // 3 bytes fewer, once
//   Runtime rt(clock, display, fs, false);
#pragma once
#include <map>
#include <string>
#include <vector>

#include "console/host.h"
#include "host/posix_file_system.h"

namespace tolvane::testing {

enum class FileOp {
  open, read, write, seek, truncate, fsync, close, rename, unlink,
  status, linkStatus, readLink, openUnnamed, linkUnnamed, changeMode, changeOwner,
  copyAccessControl, lock, listDirectory
};

// The path under which an unnamed temporary file of `directory` is logged and matched, so
// a fault on ".tmp" reaches it as it reaches a named one.
std::string unnamedPathIn(const std::string& directory);

const char* fileOpName(FileOp op);

struct Fault {
  FileOp op = FileOp::open;
  // The errno the call returns (as -error). 0 with `shortBy` set: a short transfer only.
  int error = 0;
  // Only calls whose path contains this text (open, rename from or to, unlink) or whose
  // descriptor was opened with such a path (read, write, seek, truncate, fsync, close).
  // Empty: every call of `op`.
  std::string path = {};
  // Matching calls that pass untouched before the fault applies.
  int skipCalls = 0;
  // read/write: bytes that pass (over all matching calls) before the fault applies; the call
  // that reaches the limit transfers the rest of the allowance, the next one fails.
  long afterBytes = -1;
  // read/write: the call transfers this many bytes fewer than asked (at least one byte),
  // and returns the short count instead of failing.
  long shortBy = 0;
  // Keeps applying after it applied once.
  bool persistent = false;
};

struct LoggedCall {
  FileOp op;
  std::string path;  // the path, or the path the descriptor was opened with
  long result;
};

class FaultFileSystem : public FileSystem {
 public:
  void inject(Fault fault) { faults_.push_back(Armed{std::move(fault)}); }
  void clearFaults() { faults_.clear(); }
  // The process ends by SIGKILL just before its `call`-th call (from 1) through this layer,
  // as a crash at that moment would end it.
  void crashBeforeCall(int call) { crashAt_ = call; }

  // Every call so far, in order, with what it returned.
  const std::vector<LoggedCall>& log() const { return log_; }
  int count(FileOp op) const;
  // How many faults have applied so far.
  int faultsApplied() const { return applied_; }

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
  long user() override { return real_.user(); }

 private:
  struct Armed {
    Fault fault;
    int seenCalls = 0;
    long seenBytes = 0;
    bool spent = false;
  };
  // What a matching fault decides for a call: pass, fail with -error, or shorten to `count`.
  struct Decision {
    bool fail = false;
    int error = 0;
    std::size_t count = 0;
  };
  Decision decide(FileOp op, const std::string& path, const std::string& otherPath,
                  std::size_t count);
  std::string pathOf(int fd) const;
  // A name in the folder `at` as the log and the faults see it: "name", "folder/name".
  std::string pathIn(int at, const std::string& name) const;
  long record(FileOp op, const std::string& path, long result);
  // A call on a descriptor: the fault decides, or the real call runs.
  template <typename Call>
  int onDescriptor(FileOp op, int fd, Call call);
  template <typename Call>
  int onPath(FileOp op, const std::string& path, Call call);

  PosixFileSystem real_;
  std::vector<Armed> faults_;
  std::map<int, std::string> paths_;
  std::vector<LoggedCall> log_;
  int applied_ = 0;
  int calls_ = 0;
  int crashAt_ = 0;
};

}  // namespace tolvane::testing
