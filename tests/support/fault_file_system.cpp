// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fault_file_system.h"

#include <algorithm>
#include <csignal>

namespace tolvane::testing {

// Every operation here follows one path: work out the path the call is about, let decide pick its
// fate, run the real call unless it must fail, then log the outcome with record and return it.
// Descriptor calls carry no path, so paths_ remembers the one each descriptor was opened with,
// from a successful open or openUnnamed until close. Failures are reported as negative errno
// values, whether a fault or the real layer produced them. An injected failure skips the real
// call, except in close.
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
    case FileOp::copyAccessControl: return "copyAccessControl";
    case FileOp::lock: return "lock";
    case FileOp::listDirectory: return "listDirectory";
  }
  return "?";
}

// An empty directory, "." and "./" give the bare name, so the path looks like that of any file
// named relative to the current directory; "saves" and "saves/" both give "saves/<unnamed>.tmp".
std::string unnamedPathIn(const std::string& directory) {
  if (directory.empty() || directory == "." || directory == "./") return "<unnamed>.tmp";
  return directory + (directory.back() == '/' ? "" : "/") + "<unnamed>.tmp";
}

// Counts attempts, so calls that a fault made fail are included.
int FaultFileSystem::count(FileOp op) const {
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [op](const LoggedCall& c) { return c.op == op; }));
}

// A descriptor not opened through this layer gives an empty path, which only a fault without a
// path filter can match.
std::string FaultFileSystem::pathOf(int fd) const {
  const auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

// Only for matching and logging: the real call still gets `at` and the name. An absolute name
// ignores the folder, as openat does. With `at` opened as "saves", "a.tmp" becomes "saves/a.tmp"
// and "." becomes "saves/".
std::string FaultFileSystem::pathIn(int at, const std::string& name) const {
  if (at == currentDirectory || (!name.empty() && name.front() == '/')) return name;
  std::string folder = pathOf(at);
  if (folder.empty() || folder == ".") return name;
  if (folder.back() != '/') folder += '/';
  return name == "." ? folder : folder + name;
}

// Hands the result back so that callers can log and return in one expression.
long FaultFileSystem::record(FileOp op, const std::string& path, long result) {
  log_.push_back({op, path, result});
  return result;
}

// Must run once per call and before the real one, because it advances the call count and the
// counters of the faults. Faults are tried in the order they were injected and the first that
// fails or shortens the call ends the search, so later ones do not count that call.
FaultFileSystem::Decision FaultFileSystem::decide(FileOp op, const std::string& path,
                                                  const std::string& otherPath,
                                                  std::size_t count) {
  // The count is raised before the comparison, so it starts at 1 and the default crashAt_ of 0
  // never matches. SIGKILL cannot be caught: no destructor or buffer flush runs.
  if (++calls_ == crashAt_) ::raise(SIGKILL);
  for (auto& armed : faults_) {
    const Fault& f = armed.fault;
    if (armed.spent || f.op != op) continue;
    // Either path may contain the text, which lets one fault match both the source and the target
    // of a rename.
    if (!f.path.empty() && path.find(f.path) == std::string::npos &&
        otherPath.find(f.path) == std::string::npos)
      continue;
    // With skipCalls = 2 the first two matching calls pass and the third goes on to the checks
    // below. Skipped calls use up none of the afterBytes allowance.
    if (armed.seenCalls < f.skipCalls) {
      ++armed.seenCalls;
      continue;
    }
    // With afterBytes = 10 and writes of 6 bytes, the first passes (6 seen), the second is cut to
    // the remaining 4, and the third finds no allowance left and meets the fault.
    if (f.afterBytes >= 0) {
      const long allowance = f.afterBytes - armed.seenBytes;
      if (allowance >= static_cast<long>(count)) {
        // Counts the bytes asked for, since the real transfer has not happened yet.
        armed.seenBytes += static_cast<long>(count);
        continue;
      }
      if (allowance > 0) {
        armed.seenBytes += allowance;
        return {false, 0, static_cast<std::size_t>(allowance)};
      }
    }
    // A spent fault stays in the list but is passed over from now on; only a persistent one can
    // apply again.
    armed.spent = !f.persistent;
    ++applied_;
    // A short transfer takes precedence over `error`. With shortBy = 3, a request for 10 bytes
    // becomes 7 and one for 2 becomes 1, because a result of 0 from read would mean end of file.
    if (f.shortBy > 0 && count > 0) {
      const long shortened = std::max(1L, static_cast<long>(count) - f.shortBy);
      return {false, 0, static_cast<std::size_t>(shortened)};
    }
    return {true, f.error, count};
  }
  return {false, 0, count};
}

int FaultFileSystem::open(int at, const std::string& name, int flags, unsigned mode) {
  const std::string path = pathIn(at, name);
  const Decision d = decide(FileOp::open, path, {}, 0);
  if (d.fail) return static_cast<int>(record(FileOp::open, path, -d.error));
  const int fd = real_.open(at, name, flags, mode);
  // Descriptor numbers are reused, so this overwrites whatever an earlier file left under the same
  // number.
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
  // The real call gets the possibly reduced count, so a short write really leaves only those bytes
  // in the file.
  return record(FileOp::write, path, real_.write(fd, buffer, d.count));
}

long long FaultFileSystem::seek(int fd, long long offset, int whence) {
  const std::string path = pathOf(fd);
  const Decision d = decide(FileOp::seek, path, {}, 0);
  if (d.fail) return record(FileOp::seek, path, -d.error);
  const long long result = real_.seek(fd, offset, whence);
  // The log holds a long, which can be narrower than the offset, so a successful seek is logged as
  // 0 while the caller still gets the full position.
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
  // Forgotten even when a fault reports failure, so that a later file given the same number does
  // not inherit this path.
  paths_.erase(fd);
  if (d.fail) return static_cast<int>(record(FileOp::close, path, -d.error));
  return static_cast<int>(record(FileOp::close, path, result));
}

int FaultFileSystem::rename(int at, const std::string& fromName, const std::string& toName) {
  // Faults see the two paths separately; the joined "from -> to" text is only for the log.
  const std::string from = pathIn(at, fromName), to = pathIn(at, toName);
  const Decision d = decide(FileOp::rename, from, to, 0);
  if (d.fail) return static_cast<int>(record(FileOp::rename, from + " -> " + to, -d.error));
  return static_cast<int>(
      record(FileOp::rename, from + " -> " + to, real_.rename(at, fromName, toName)));
}

int FaultFileSystem::unlink(int at, const std::string& name) {
  const std::string path = pathIn(at, name);
  const Decision d = decide(FileOp::unlink, path, {}, 0);
  if (d.fail) return static_cast<int>(record(FileOp::unlink, path, -d.error));
  return static_cast<int>(record(FileOp::unlink, path, real_.unlink(at, name)));
}

}  // namespace tolvane::testing

namespace tolvane::testing {

// Shared course of the descriptor calls that transfer no bytes. `call` runs only if no fault fails
// it, so output arguments stay untouched after an injected failure.
template <typename Call>
int FaultFileSystem::onDescriptor(FileOp op, int fd, Call call) {
  const std::string path = pathOf(fd);
  const Decision d = decide(op, path, {}, 0);
  if (d.fail) return static_cast<int>(record(op, path, -d.error));
  return static_cast<int>(record(op, path, call()));
}

// As onDescriptor, for callers that have already resolved the path with pathIn or unnamedPathIn.
template <typename Call>
int FaultFileSystem::onPath(FileOp op, const std::string& path, Call call) {
  const Decision d = decide(op, path, {}, 0);
  if (d.fail) return static_cast<int>(record(op, path, -d.error));
  return static_cast<int>(record(op, path, call()));
}

int FaultFileSystem::status(int fd, FileStatus& status) {
  return onDescriptor(FileOp::status, fd, [&] { return real_.status(fd, status); });
}

int FaultFileSystem::linkStatus(int at, const std::string& name, FileStatus& status) {
  return onPath(FileOp::linkStatus, pathIn(at, name), [&] { return real_.linkStatus(at, name, status); });
}

int FaultFileSystem::readLink(int at, const std::string& name, std::string& target) {
  return onPath(FileOp::readLink, pathIn(at, name), [&] { return real_.readLink(at, name, target); });
}

int FaultFileSystem::openUnnamed(int at, unsigned mode) {
  // currentDirectory is no opened descriptor and has no entry in paths_, so it is translated to
  // "." first.
  const std::string path = unnamedPathIn(at == currentDirectory ? "." : pathOf(at));
  const int fd = onPath(FileOp::openUnnamed, path, [&] { return real_.openUnnamed(at, mode); });
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

int FaultFileSystem::linkUnnamed(int fd, int at, const std::string& name) {
  const std::string from = pathOf(fd), path = pathIn(at, name);
  // Both names are passed, so a fault on ".tmp" and one on the final name can each stop the link.
  const Decision d = decide(FileOp::linkUnnamed, from, path, 0);
  if (d.fail) return static_cast<int>(record(FileOp::linkUnnamed, from + " -> " + path, -d.error));
  const int result = real_.linkUnnamed(fd, at, name);
  if (result >= 0) paths_[fd] = path;  // from now on the descriptor's file has this name
  return static_cast<int>(record(FileOp::linkUnnamed, from + " -> " + path, result));
}

int FaultFileSystem::changeMode(int fd, unsigned mode) {
  return onDescriptor(FileOp::changeMode, fd, [&] { return real_.changeMode(fd, mode); });
}

int FaultFileSystem::changeOwner(int fd, long owner, long group) {
  return onDescriptor(FileOp::changeOwner, fd, [&] { return real_.changeOwner(fd, owner, group); });
}

// Logged and matched under the path of the destination `to`; a fault cannot select the call by its
// source.
int FaultFileSystem::copyAccessControl(int from, int to) {
  return onDescriptor(FileOp::copyAccessControl, to, [&] { return real_.copyAccessControl(from, to); });
}

int FaultFileSystem::lock(int fd, FileLock kind) {
  return onDescriptor(FileOp::lock, fd, [&] { return real_.lock(fd, kind); });
}

int FaultFileSystem::listDirectory(int at, std::vector<std::string>& names) {
  // The name "." makes the logged path the folder itself with a closing slash, or "." for the
  // current directory.
  return onPath(FileOp::listDirectory, pathIn(at, "."), [&] { return real_.listDirectory(at, names); });
}

}  // namespace tolvane::testing
