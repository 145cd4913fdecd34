// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "console/fatal_error.h"
#include "console/number_format.h"
#include "console/program_end.h"
#include "console/runtime.h"
#include "console/value_parse.h"

namespace tolvane {

// ---- the table ----

bool FileTable::isOpen(int number) const {
  return number >= 1 && number <= maxFileNumber && entries_[number].has_value();
}

FileTable::Entry* FileTable::find(int number) {
  return isOpen(number) ? &*entries_[number] : nullptr;
}

FileTable::Entry& FileTable::add(int number, Entry entry) {
  return entries_[number].emplace(std::move(entry));
}

void FileTable::remove(int number) {
  if (number >= 1 && number <= maxFileNumber) entries_[number].reset();
}

int FileTable::lowestFree() const {
  for (int n = 1; n <= maxFileNumber; ++n)
    if (!entries_[n]) return n;
  return 0;
}

std::vector<int> FileTable::openNumbers() const {
  std::vector<int> numbers;
  for (int n = 1; n <= maxFileNumber; ++n)
    if (entries_[n]) numbers.push_back(n);
  return numbers;
}

namespace {

using Entry = FileTable::Entry;

constexpr unsigned newFileMode = 0666;  // the user's umask decides the rest
constexpr unsigned tempFileMode = 0600;  // private while it is written; the target's mode follows
constexpr int tempNameTries = 100;
constexpr int maxLinkHops = 40;  // as the kernel's own limit: a longer chain is a loop
// A temporary file of ours is stale, left by a crash, when no process holds its lock and
// it has not changed for this long; a live rewrite takes milliseconds.
constexpr double staleTempSeconds = 60.0;
// How long a lock held by another game is waited for before that counts as a lock violation.
constexpr double lockWaitSeconds = 2.0;
constexpr double lockWaitSliceSeconds = 0.01;
// A FIFO with nothing to give yet is looked at again this often: nothing wakes a rest when
// it fills.
constexpr double emptyFifoPollSeconds = 0.008;
constexpr double secondsPerDay = 86400.0;
constexpr char tempPrefix[] = ".tolvane-";
constexpr char tempSuffix[] = ".tmp";
constexpr std::size_t tempTagDigits = 8;
constexpr char quoteByte = '"';
constexpr char lineEnd[] = "\r\n";

// A FIFO or a device standing where a file is expected must not block the program.
int baseFlags() { return openFlags::noControllingTerminal | openFlags::nonBlocking; }

// What an operating-system failure of an open means to the program.
int openErrorNumber(int error, FileMode mode) {
  switch (error) {
    case ENOENT: return mode == FileMode::forInput ? err::fileNotFound : err::pathNotFound;
    case ENOTDIR:
    case ELOOP: return err::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return err::pathFileAccessError;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN: return err::permissionDenied;  // held by a lease or in use: a sharing violation
    case EMFILE:
    case ENFILE:  // "too many files" is a writing failure; reading reports a missing file
      return mode == FileMode::forInput ? err::fileNotFound : err::tooManyFiles;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return err::badFileName;
    default: break;
  }
  if (mode == FileMode::forInput) return err::fileNotFound;
  if (error == ENOSPC || error == EDQUOT) return err::diskFull;
  if (error == EIO) return err::deviceIoError;
  return err::pathFileAccessError;
}

int writeErrorNumber(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? err::diskFull
                                                              : err::deviceIoError;
}

int readErrorNumber(int error) {
  return error == EISDIR ? err::pathFileAccessError : err::deviceIoError;
}

// Writes all `count` bytes, across short writes. 0 or -errno.
long writeAll(FileSystem& fs, int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const long n = fs.write(fd, data, count);
    if (n < 0) return n;
    if (n == 0) return -EIO;  // no progress: give up rather than spin
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string directoryOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

Entry& entryFor(Runtime& rt, int number, CallSite where) {
  Entry* entry = rt.files.find(number);
  if (!entry) raiseError(err::badFileNameOrNumber, where);
  return *entry;
}

// ---- locks ----

// Takes a lock, waiting up to lockWaitSeconds for another holder. False when it stays held;
// a file system without locks counts as taken.
bool lockWithin(Runtime& rt, int fd, FileLock kind) {
  const double start = rt.clock.timeOfDay();
  for (;;) {
    if (rt.fileSystem.lock(fd, kind) != -EWOULDBLOCK) return true;
    const double waited = std::fmod(rt.clock.timeOfDay() - start + secondsPerDay, secondsPerDay);
    if (waited >= lockWaitSeconds) return false;
    rt.clock.idleFor(lockWaitSliceSeconds);
  }
}

// ---- forOutput: the real file, the temporary file and its putting in place ----

// A folder that others may write and that is marked for sharing (sticky, or setgid as a
// group's folder is): another player can put any name there, a link or a hard link to a
// file of yours in place of the shared file too.
bool sharedFolder(const FileStatus& folder) {
  constexpr unsigned othersWrite = 0022, sharingMarks = 03000;  // group/other w; setgid, sticky
  return (folder.mode & othersWrite) != 0 && (folder.mode & sharingMarks) != 0;
}

// The kernel's protected-symlinks rule, widened from a sticky world-writable folder to every
// shared folder (the kernel leaves a group's setgid folder out, and may not apply the rule
// at all): a link there is followed only when it is the player's own or the folder owner's.
bool mayFollow(const FileStatus& link, const FileStatus& folder, long user) {
  return !sharedFolder(folder) || link.owner == user || link.owner == folder.owner;
}

std::string folderName(const std::string& directory) { return directory.empty() ? "." : directory; }

// The next hop of a link met at `name` in `folder` (whose path is `directory`): `path`
// becomes what it points to; 0 to go on, -EACCES for a link the rule refuses.
int followLink(FileSystem& fs, int folder, const std::string& directory, const std::string& name,
               std::string& path) {
  FileStatus link, where;
  const int looked = fs.linkStatus(folder, name, link);
  if (looked == -ENOENT || (looked == 0 && !link.symlink)) return 0;  // changed meanwhile: again
  if (looked < 0) return looked;
  if (fs.status(folder, where) < 0 || !mayFollow(link, where, fs.user())) return -EACCES;
  std::string target;
  const int read = fs.readLink(folder, name, target);
  if (read == -ENOENT) return 0;
  if (read < 0) return read;
  if (target.empty()) return -ENOENT;
  path = target.front() == '/' ? target : directory + target;
  return 0;
}

// Opens (creating it if missing) the file a forOutput name stands for, hop by hop through
// its links, each folder by descriptor and the last name never through a link (O_NOFOLLOW),
// so nothing can be swapped in between the look and the open. On success `entry` holds the
// folder and the name in it. The file's descriptor, or -errno.
int openTarget(FileSystem& fs, Entry& entry) {
  std::string path = entry.name;
  for (int hop = 0; hop <= maxLinkHops; ++hop) {
    const std::string directory = directoryOf(path), name = path.substr(directory.size());
    const int folder = fs.open(currentDirectory, folderName(directory),
                               openFlags::pathOnly | openFlags::directory, 0);
    if (folder < 0) return folder;
    if (name.empty()) {
      fs.close(folder);
      return -EISDIR;
    }
    const int fd = fs.open(folder, name,
                           openFlags::writeOnly | openFlags::create | openFlags::noFollow | baseFlags(),
                           newFileMode);
    if (fd >= 0) {
      entry.folder = folder;
      entry.target = name;
      return fd;
    }
    const int followed = fd == -ELOOP ? followLink(fs, folder, directory, name, path) : fd;
    fs.close(folder);
    if (followed < 0) return followed;
  }
  return -ELOOP;
}

bool isTempName(const std::string& name) {
  const std::size_t prefix = sizeof tempPrefix - 1, suffix = sizeof tempSuffix - 1;
  if (name.size() != prefix + tempTagDigits + suffix) return false;
  if (name.compare(0, prefix, tempPrefix) != 0) return false;
  if (name.compare(prefix + tempTagDigits, suffix, tempSuffix) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix),
                     name.begin() + static_cast<long>(prefix + tempTagDigits),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string nextTempName(Runtime& rt) {
  const auto salt = static_cast<std::uint32_t>(rt.clock.timeOfDay() * 100.0);
  const std::uint32_t tag = (rt.files.nextTempSerial() * 2654435761u) ^ salt;
  char name[32];
  std::snprintf(name, sizeof name, "%s%08X%s", tempPrefix, static_cast<unsigned>(tag),
                tempSuffix);
  return name;
}

// Temporary files that a crashed rewrite left in `folder`: old, and locked by nobody.
void removeStaleTemps(Runtime& rt, int folder) {
  FileSystem& fs = rt.fileSystem;
  std::vector<std::string> names;
  if (fs.listDirectory(folder, names) < 0) return;
  for (const std::string& name : names) {
    if (!isTempName(name)) continue;
    FileStatus status;
    if (fs.linkStatus(folder, name, status) < 0 || !status.regular ||
        status.ageSeconds < staleTempSeconds)
      continue;
    const int fd = fs.open(folder, name, openFlags::readOnly | openFlags::noFollow | baseFlags(), 0);
    if (fd < 0) continue;
    if (fs.lock(fd, FileLock::exclusive) == 0) fs.unlink(folder, name);
    fs.close(fd);
  }
}

// A new named temporary file in `folder`, locked; its descriptor or -errno.
int createNamedTemp(Runtime& rt, int folder, std::string& tempName) {
  int fd = -EEXIST;
  for (int attempt = 0; attempt < tempNameTries && fd == -EEXIST; ++attempt) {
    tempName = nextTempName(rt);
    fd = rt.fileSystem.open(folder, tempName,
                            openFlags::readWrite | openFlags::create | openFlags::exclusive |
                                openFlags::noFollow | baseFlags(),
                            tempFileMode);
  }
  if (fd < 0) {
    tempName.clear();
    return fd;
  }
  rt.fileSystem.lock(fd, FileLock::exclusive);  // a crash releases it: how a stale one is told
  return fd;
}

// The temporary file takes the real file's owner and group where the writer may, else the
// group alone where the writer may, its mode, and then its access control list (which sets
// the group bits as its mask). 0, or -errno when the list cannot be carried over.
int takeOwnership(FileSystem& fs, int fd, int of) {
  FileStatus status;
  if (fs.status(of, status) < 0) return 0;
  if (fs.changeOwner(fd, status.owner, status.group) < 0) fs.changeOwner(fd, -1, status.group);
  fs.changeMode(fd, status.mode);
  return fs.copyAccessControl(of, fd);
}

// Copies all of `from` (from its start) to `to` at its current position. 0 or -errno.
long copyFile(FileSystem& fs, int from, int to, std::int64_t& copied) {
  const long long at = fs.seek(from, 0, SEEK_SET);
  if (at < 0) return static_cast<long>(at);
  std::uint8_t block[textBufferSize];
  for (;;) {
    const long n = fs.read(from, block, sizeof block);
    if (n <= 0) return n;
    const long written = writeAll(fs, to, block, static_cast<std::size_t>(n));
    if (written < 0) return written;
    copied += n;
  }
}

// A sync where the file can be synced: a device or FIFO cannot, and has nothing to lose.
long syncIfAble(FileSystem& fs, int fd) {
  const int result = fs.fsync(fd);
  return result == -EINVAL ? 0 : result;
}

// The end of a rewrite in place: the new bytes (`length`, from offset 0) are synced, then
// the old tail is cut and that synced too. A crash at any point leaves the old file or one
// whose first two fields are the new ones, never an empty one.
long cutInPlace(FileSystem& fs, int fd, std::int64_t length) {
  long result = syncIfAble(fs, fd);
  if (result == 0) {
    result = fs.truncate(fd, length);
    if (result == -EINVAL) return 0;  // a device or FIFO has no length to cut
  }
  if (result == 0) result = syncIfAble(fs, fd);
  return result;
}

// Closes what an output entry holds beside its descriptor: the real file and its folder.
void releaseOutput(FileSystem& fs, Entry& entry) {
  if (entry.original >= 0 && entry.original != entry.fd) fs.close(entry.original);
  entry.original = -1;
  if (entry.folder >= 0) fs.close(entry.folder);
  entry.folder = -1;
}

// Drops the temporary file of an output file that cannot be completed; the old file stays
// (unless it was being written in place).
[[noreturn]] void abandonOutput(Runtime& rt, Entry& entry, int errorNumber, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  if (entry.fd >= 0) fs.close(entry.fd);
  if (entry.original == entry.fd) entry.original = -1;
  entry.fd = -1;
  if (!entry.tempName.empty()) fs.unlink(entry.folder, entry.tempName);
  releaseOutput(fs, entry);
  raiseError(errorNumber, where);
}

// The same for a failed call's -errno.
[[noreturn]] void abandonOnFailure(Runtime& rt, Entry& entry, long result, CallSite where) {
  abandonOutput(rt, entry, writeErrorNumber(static_cast<int>(-result)), where);
}

// The open of a forOutput file. The real file itself is opened (and created) first, to
// learn whether it may be written and what it is.
void openOutput(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  const int targetFd = openTarget(fs, entry);
  if (targetFd < 0) raiseError(openErrorNumber(-targetFd, FileMode::forOutput), where);
  entry.original = targetFd;
  FileStatus status, folder;
  const bool known = fs.status(targetFd, status) == 0;
  // Another name for the same file, in a folder where another player may have made it: the
  // file could be anyone's of yours, and writing through it is what such a name is for.
  if (known && status.links > 1 && fs.status(entry.folder, folder) == 0 && sharedFolder(folder))
    abandonOutput(rt, entry, err::pathFileAccessError, where);

  int fd = -EPERM;
  if (known && status.regular && status.links == 1) {
    removeStaleTemps(rt, entry.folder);
    fd = fs.openUnnamed(entry.folder, tempFileMode);
    if (fd >= 0)
      fs.lock(fd, FileLock::exclusive);
    else
      fd = createNamedTemp(rt, entry.folder, entry.tempName);
    // Rights the new file cannot carry (an ACL on a file system that takes none): in place.
    if (fd >= 0 && takeOwnership(fs, fd, targetFd) < 0) {
      fs.close(fd);
      if (!entry.tempName.empty()) fs.unlink(entry.folder, entry.tempName);
      entry.tempName.clear();
      fd = -EPERM;
    }
  }
  if (fd >= 0) {
    entry.fd = fd;
    return;
  }
  if (fd != -EACCES && fd != -EPERM) abandonOutput(rt, entry, openErrorNumber(-fd, FileMode::forOutput), where);
  // Hard links, a device, or a folder that refuses a new file: the file itself is rewritten.
  if (!lockWithin(rt, targetFd, FileLock::exclusive)) abandonOutput(rt, entry, err::permissionDenied, where);
  entry.fd = targetFd;
  entry.inPlace = true;
  entry.position = 0;
}

// Hands the buffered text to the file being written; on failure the entry is gone from the
// table.
void flushOutput(Runtime& rt, int number, Entry& entry, CallSite where) {
  const long result = writeAll(rt.fileSystem, entry.fd, entry.buffer.data(), entry.bufferFill);
  entry.position += static_cast<std::int64_t>(entry.bufferFill);
  entry.bufferFill = 0;
  if (result < 0) {
    Entry lost = std::move(entry);
    rt.files.remove(number);
    abandonOutput(rt, lost, writeErrorNumber(static_cast<int>(-result)), where);
  }
}

void appendOutput(Runtime& rt, int number, Entry& entry, std::string_view bytes,
                  CallSite where) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), textBufferSize - entry.bufferFill);
    std::memcpy(entry.buffer.data() + entry.bufferFill, bytes.data(), n);
    entry.bufferFill += n;
    bytes.remove_prefix(n);
    if (entry.bufferFill == textBufferSize) flushOutput(rt, number, entry, where);
  }
}

// A rename the folder refuses (another's file in a sticky folder): the real file itself is
// rewritten from the complete temporary file, which then goes.
void copyInPlace(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  const int from = fs.open(entry.folder, entry.tempName,
                           openFlags::readOnly | openFlags::noFollow | baseFlags(), 0);
  if (from < 0) abandonOnFailure(rt, entry, static_cast<long>(from), where);
  const int to = entry.original;
  if (!lockWithin(rt, to, FileLock::exclusive)) {
    fs.close(from);
    abandonOutput(rt, entry, err::permissionDenied, where);
  }
  std::int64_t copied = 0;
  long result = copyFile(fs, from, to, copied);
  if (result == 0) result = cutInPlace(fs, to, copied);
  fs.close(from);
  entry.original = -1;
  const int closed = fs.close(to);
  if (result == 0) result = closed;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  fs.unlink(entry.folder, entry.tempName);
  releaseOutput(fs, entry);
}

// A file written in place: the rest of the text, synced, the old tail cut.
void finishInPlace(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  long result = writeAll(fs, entry.fd, entry.buffer.data(), entry.bufferFill);
  entry.position += static_cast<std::int64_t>(entry.bufferFill);
  if (result == 0) result = cutInPlace(fs, entry.fd, entry.position);
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  result = fs.close(entry.fd);
  entry.fd = entry.original = -1;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  releaseOutput(fs, entry);
}

// Gives an unnamed temporary file a name beside the target, so it can be renamed over it.
// Where no link can be made, its bytes go to a named one.
void nameTemp(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  long result = -EEXIST;
  for (int attempt = 0; attempt < tempNameTries && result == -EEXIST; ++attempt) {
    entry.tempName = nextTempName(rt);
    result = fs.linkUnnamed(entry.fd, entry.folder, entry.tempName);
  }
  if (result == 0) return;
  entry.tempName.clear();
  std::string named;
  const int to = createNamedTemp(rt, entry.folder, named);
  if (to < 0) abandonOnFailure(rt, entry, static_cast<long>(to), where);
  result = takeOwnership(fs, to, entry.fd);
  std::int64_t copied = 0;
  if (result == 0) result = copyFile(fs, entry.fd, to, copied);
  if (result == 0) result = syncIfAble(fs, to);
  fs.close(entry.fd);
  entry.fd = to;
  entry.tempName = named;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
}

// Write out, sync, rename over the target, sync the folder. `entry` is already out of the
// table.
void putOutputInPlace(Runtime& rt, Entry& entry, CallSite where) {
  if (entry.inPlace) {
    finishInPlace(rt, entry, where);
    return;
  }
  FileSystem& fs = rt.fileSystem;
  long result = writeAll(fs, entry.fd, entry.buffer.data(), entry.bufferFill);
  if (result == 0) result = syncIfAble(fs, entry.fd);
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  if (entry.tempName.empty()) nameTemp(rt, entry, where);
  result = fs.close(entry.fd);
  entry.fd = -1;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  result = fs.rename(entry.folder, entry.tempName, entry.target);
  if (result == -EACCES || result == -EPERM) {
    copyInPlace(rt, entry, where);
    return;
  }
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  // The new name should survive a crash too, but the score is in place and reads back
  // already: a folder that cannot be opened or synced is no lost score.
  const int readable = fs.open(entry.folder, ".", openFlags::readOnly | openFlags::directory | baseFlags(), 0);
  if (readable >= 0) {
    fs.fsync(readable);
    fs.close(readable);
  }
  releaseOutput(fs, entry);
}

// ---- text input ----

// The bytes of a forInput file through its 512-byte buffer. Each refill is a statement's
// boundary: Ctrl+C stops a long read (a file of zeros) and the pause key holds it. A FIFO
// or device with nothing to give yet is waited for, as a blocking read would, but Ctrl+C
// still acts.
class EntrySource : public ByteSource {
 public:
  EntrySource(Runtime& rt, Entry& entry, CallSite where) : rt_(rt), entry_(entry), where_(where) {}
  int nextByte() override {
    if (entry_.bufferRead == entry_.bufferFill) {
      lineStart(rt_);
      long n;
      while ((n = rt_.fileSystem.read(entry_.fd, entry_.buffer.data(), textBufferSize)) == -EAGAIN)
        rt_.waitStep(emptyFifoPollSeconds);
      if (n < 0) raiseError(readErrorNumber(static_cast<int>(-n)), where_);
      if (n == 0) return -1;
      entry_.bufferFill = static_cast<std::size_t>(n);
      entry_.bufferRead = 0;
    }
    return entry_.buffer[entry_.bufferRead++];
  }

 private:
  Runtime& rt_;
  Entry& entry_;
  CallSite where_;
};

Entry& inputEntry(Runtime& rt, int number, CallSite where) {
  Entry& entry = entryFor(rt, number, where);
  if (entry.mode == FileMode::forOutput) raiseError(err::inputPastEndOfFile, where);
  if (entry.mode == FileMode::forBinary) raiseError(err::badFileMode, where);
  return entry;
}

std::string readFieldText(Runtime& rt, int number, bool asNumber, CallSite where) {
  Entry& entry = inputEntry(rt, number, where);
  EntrySource source(rt, entry, where);
  FieldResult field = asNumber ? readNumberFieldText(source, entry.fields)
                               : readStringFieldText(source, entry.fields);
  if (field.error) raiseError(field.error, where);
  return std::move(field.text);
}

Entry& outputEntry(Runtime& rt, int number, CallSite where) {
  Entry& entry = entryFor(rt, number, where);
  if (entry.mode != FileMode::forOutput) raiseError(err::badFileMode, where);
  return entry;
}

// ---- binary input ----

Entry& binaryEntry(Runtime& rt, int number, CallSite where) {
  Entry& entry = entryFor(rt, number, where);
  if (entry.mode != FileMode::forBinary) raiseError(err::badFileMode, where);
  return entry;
}

// Fills `count` bytes from the current position, zeros past the end; advances the position
// by the bytes really read.
void readAtPosition(Runtime& rt, Entry& entry, std::uint8_t* target, std::size_t count,
                    CallSite where) {
  std::size_t total = 0;
  if (count > 0) {
    const long long at = rt.fileSystem.seek(entry.fd, entry.position, SEEK_SET);
    if (at < 0) raiseError(readErrorNumber(static_cast<int>(-at)), where);
    while (total < count) {
      const long n = rt.fileSystem.read(entry.fd, target + total, count - total);
      if (n < 0) raiseError(readErrorNumber(static_cast<int>(-n)), where);
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
    }
  }
  std::fill(target + total, target + count, std::uint8_t{0});
  entry.position += static_cast<std::int64_t>(total);
}

int openForBinary(Runtime& rt, const std::string& name) {
  // Read and write where allowed; a file we may only write or only read still opens.
  const int creating = openFlags::create | baseFlags();
  int fd = rt.fileSystem.open(currentDirectory, name, openFlags::readWrite | creating, newFileMode);
  if (fd >= 0) return fd;
  const int firstError = fd;
  if (firstError != -EACCES && firstError != -EPERM && firstError != -EROFS &&
      firstError != -ETXTBSY)
    return firstError;
  fd = rt.fileSystem.open(currentDirectory, name, openFlags::writeOnly | creating, newFileMode);
  if (fd >= 0) return fd;
  fd = rt.fileSystem.open(currentDirectory, name, openFlags::readOnly | baseFlags(), 0);
  return fd >= 0 ? fd : firstError;
}

}  // namespace

// ---- the operations ----

void openFile(Runtime& rt, const std::string& name, int number, FileMode mode,
              CallSite where) {
  if (name.empty()) raiseError(err::badFileNameOrNumber, where);
  if (name.find('\0') != std::string::npos) raiseError(err::badFileName, where);
  if (number < 1 || number > maxFileNumber) raiseError(err::badFileNameOrNumber, where);
  if (rt.files.isOpen(number)) raiseError(err::fileAlreadyOpen, where);
  if (mode == FileMode::forOutput)
    for (int n : rt.files.openNumbers())
      if (rt.files.find(n)->name == name) raiseError(err::fileAlreadyOpen, where);

  Entry entry;
  entry.name = name;
  entry.mode = mode;
  switch (mode) {
    case FileMode::forInput:
      entry.fd = rt.fileSystem.open(currentDirectory, name, openFlags::readOnly | baseFlags(), 0);
      break;
    case FileMode::forBinary:
      entry.fd = openForBinary(rt, name);
      break;
    case FileMode::forOutput:
      openOutput(rt, entry, where);
      break;
  }
  if (entry.fd < 0) raiseError(openErrorNumber(-entry.fd, mode), where);
  // A reader waits out a game that is rewriting the file in place.
  if (mode == FileMode::forInput && !lockWithin(rt, entry.fd, FileLock::shared)) {
    rt.fileSystem.close(entry.fd);
    raiseError(err::permissionDenied, where);
  }
  rt.files.add(number, std::move(entry));
}

void closeFile(Runtime& rt, int number, CallSite where) {
  Entry* found = rt.files.find(number);
  if (!found) return;
  Entry entry = std::move(*found);
  rt.files.remove(number);
  if (entry.mode == FileMode::forOutput) {
    putOutputInPlace(rt, entry, where);
    return;
  }
  rt.fileSystem.close(entry.fd);  // nothing was written through it: nothing to lose
}

void closeAllFiles(Runtime& rt, CallSite where) {
  std::optional<FatalError> first;
  for (int number : rt.files.openNumbers()) {
    try {
      closeFile(rt, number, where);
    } catch (const FatalError& error) {
      if (!first) first = error;
    }
  }
  if (first) throw *first;
}

int freeFileNumber(Runtime& rt, CallSite where) {
  const int number = rt.files.lowestFree();
  if (number == 0) raiseError(err::tooManyFiles, where);
  return number;
}

std::string readStringField(Runtime& rt, int number, CallSite where) {
  return readFieldText(rt, number, false, where);
}

float readNumberField(Runtime& rt, int number, CallSite where) {
  const std::string text = readFieldText(rt, number, true, where);
  const NumberScan scan = scanNumber(text);
  if (scan.overflow) raiseError(err::overflow, where);
  if (scan.typeMismatch) raiseError(err::typeMismatch, where);
  return scan.single;
}

void writeQuotedLine(Runtime& rt, int number, const std::string& text, CallSite where) {
  Entry& entry = outputEntry(rt, number, where);
  std::string line;
  line.reserve(text.size() + 4);
  line += quoteByte;
  line += text;
  line += quoteByte;
  line += lineEnd;
  appendOutput(rt, number, entry, line, where);
}

void writeNumberLine(Runtime& rt, int number, float value, CallSite where) {
  Entry& entry = outputEntry(rt, number, where);
  std::string line = freeFormat(value, where);
  if (!line.empty() && line.front() == ' ') line.erase(0, 1);  // the sign position of a value >= 0
  line += lineEnd;
  appendOutput(rt, number, entry, line, where);
}

void readBytes(Runtime& rt, int number, std::string& target, CallSite where) {
  Entry& entry = binaryEntry(rt, number, where);
  readAtPosition(rt, entry, reinterpret_cast<std::uint8_t*>(target.data()), target.size(), where);
}

std::int16_t readInt16(Runtime& rt, int number, CallSite where) {
  Entry& entry = binaryEntry(rt, number, where);
  std::uint8_t b[2];
  readAtPosition(rt, entry, b, sizeof b, where);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
}

std::int32_t readInt32(Runtime& rt, int number, CallSite where) {
  Entry& entry = binaryEntry(rt, number, where);
  std::uint8_t b[4];
  readAtPosition(rt, entry, b, sizeof b, where);
  const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                          static_cast<std::uint32_t>(b[2]) << 16 |
                          static_cast<std::uint32_t>(b[3]) << 24;
  return static_cast<std::int32_t>(u);
}

void seekFile(Runtime& rt, int number, std::int32_t position, CallSite where) {
  Entry& entry = binaryEntry(rt, number, where);
  if (position < 1) raiseError(err::badRecordNumber, where);
  entry.position = static_cast<std::int64_t>(position) - 1;
}

std::int32_t filePosition(Runtime& rt, int number, CallSite where) {
  const Entry& entry = binaryEntry(rt, number, where);
  if (entry.position > INT32_MAX) raiseError(err::overflow, where);
  return static_cast<std::int32_t>(entry.position);
}

}  // namespace tolvane
