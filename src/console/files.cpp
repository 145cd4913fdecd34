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

// The file a name stands for: every symlink in its last component followed, so the rewrite
// replaces the shared file and not the link. A name that does not exist is itself.
std::string followLinks(FileSystem& fs, const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < maxLinkHops; ++hop) {
    FileStatus status;
    std::string target;
    if (fs.linkStatus(path, status) < 0 || !status.symlink || fs.readLink(path, target) < 0 ||
        target.empty())
      return path;
    path = target.front() == '/' ? target : directoryOf(path) + target;
  }
  return path;  // the open that follows reports the loop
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

std::string nextTempName(Runtime& rt, const std::string& directory) {
  const auto salt = static_cast<std::uint32_t>(rt.clock.timeOfDay() * 100.0);
  const std::uint32_t tag = (rt.files.nextTempSerial() * 2654435761u) ^ salt;
  char name[32];
  std::snprintf(name, sizeof name, "%s%08X%s", tempPrefix, static_cast<unsigned>(tag),
                tempSuffix);
  return directory + name;
}

// Temporary files that a crashed rewrite left in `directory`: old, and locked by nobody.
void removeStaleTemps(Runtime& rt, const std::string& directory) {
  FileSystem& fs = rt.fileSystem;
  std::vector<std::string> names;
  if (fs.listDirectory(directory.empty() ? "." : directory, names) < 0) return;
  for (const std::string& name : names) {
    if (!isTempName(name)) continue;
    const std::string path = directory + name;
    FileStatus status;
    if (fs.linkStatus(path, status) < 0 || !status.regular ||
        status.ageSeconds < staleTempSeconds)
      continue;
    const int fd = fs.open(path, openFlags::readOnly | openFlags::noFollow | baseFlags(), 0);
    if (fd < 0) continue;
    if (fs.lock(fd, FileLock::exclusive) == 0) fs.unlink(path);
    fs.close(fd);
  }
}

// A new named temporary file in `directory`, locked; its descriptor or -errno.
int createNamedTemp(Runtime& rt, const std::string& directory, std::string& tempName) {
  int fd = -EEXIST;
  for (int attempt = 0; attempt < tempNameTries && fd == -EEXIST; ++attempt) {
    tempName = nextTempName(rt, directory);
    fd = rt.fileSystem.open(tempName,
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
// group alone where the writer may, and always its mode.
void takeOwnership(FileSystem& fs, int fd, const FileStatus& of) {
  if (fs.changeOwner(fd, of.owner, of.group) < 0) fs.changeOwner(fd, -1, of.group);
  fs.changeMode(fd, of.mode);
}

// Copies all of `from` (from its start) to `to` at its current position. 0 or -errno.
long copyFile(FileSystem& fs, int from, int to) {
  const long long at = fs.seek(from, 0, SEEK_SET);
  if (at < 0) return static_cast<long>(at);
  std::uint8_t block[textBufferSize];
  for (;;) {
    const long n = fs.read(from, block, sizeof block);
    if (n <= 0) return n;
    const long written = writeAll(fs, to, block, static_cast<std::size_t>(n));
    if (written < 0) return written;
  }
}

// Drops the temporary file of an output file that cannot be completed; the old file stays
// (unless it was being written in place).
[[noreturn]] void abandonOutput(Runtime& rt, Entry& entry, int errorNumber, CallSite where) {
  if (entry.fd >= 0) rt.fileSystem.close(entry.fd);
  entry.fd = -1;
  if (!entry.tempName.empty()) rt.fileSystem.unlink(entry.tempName);
  raiseError(errorNumber, where);
}

// The same for a failed call's -errno.
[[noreturn]] void abandonOnFailure(Runtime& rt, Entry& entry, long result, CallSite where) {
  abandonOutput(rt, entry, writeErrorNumber(static_cast<int>(-result)), where);
}

// A file written in place is emptied just before its first byte, or at the close.
long emptyIfPending(Runtime& rt, Entry& entry) {
  if (!entry.inPlace || !entry.emptyPending) return 0;
  entry.emptyPending = false;
  const int result = rt.fileSystem.truncate(entry.fd, 0);
  return result < 0 ? result : 0;
}

// The open of a forOutput file. The target itself is opened (and created) first, to learn
// whether it may be written and what it is.
void openOutput(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  entry.target = followLinks(fs, entry.name);
  const int targetFd =
      fs.open(entry.target, openFlags::writeOnly | openFlags::create | baseFlags(), newFileMode);
  if (targetFd < 0) raiseError(openErrorNumber(-targetFd, FileMode::forOutput), where);
  FileStatus status;
  const bool replaceable = fs.status(targetFd, status) == 0 && status.regular && status.links == 1;

  int fd = -EPERM;
  if (replaceable) {
    const std::string directory = directoryOf(entry.target);
    removeStaleTemps(rt, directory);
    fd = fs.openUnnamed(directory.empty() ? "." : directory, tempFileMode);
    if (fd >= 0)
      fs.lock(fd, FileLock::exclusive);
    else
      fd = createNamedTemp(rt, directory, entry.tempName);
  }
  if (fd >= 0) {
    fs.close(targetFd);  // nothing was written through it
    takeOwnership(fs, fd, status);
    entry.fd = fd;
    return;
  }
  if (fd != -EACCES && fd != -EPERM) {
    fs.close(targetFd);
    raiseError(openErrorNumber(-fd, FileMode::forOutput), where);
  }
  // Hard links, a device, or a folder that refuses a new file: the file itself is rewritten.
  if (!lockWithin(rt, targetFd, FileLock::exclusive)) {
    fs.close(targetFd);
    raiseError(err::permissionDenied, where);
  }
  entry.fd = targetFd;
  entry.inPlace = true;
  entry.emptyPending = true;
}

// Hands the buffered text to the temporary file; on failure the entry is gone from the table.
void flushOutput(Runtime& rt, int number, Entry& entry, CallSite where) {
  long result = emptyIfPending(rt, entry);
  if (result == 0) result = writeAll(rt.fileSystem, entry.fd, entry.buffer.data(), entry.bufferFill);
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

// A rename the folder refuses (another's file in a sticky folder): the file itself is
// rewritten from the complete temporary file, which then goes.
void copyInPlace(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  const int from = fs.open(entry.tempName, openFlags::readOnly | openFlags::noFollow | baseFlags(), 0);
  if (from < 0) abandonOnFailure(rt, entry, static_cast<long>(from), where);
  const int to = fs.open(entry.target, openFlags::writeOnly | baseFlags(), 0);
  if (to < 0) {
    fs.close(from);
    abandonOutput(rt, entry, openErrorNumber(-to, FileMode::forOutput), where);
  }
  if (!lockWithin(rt, to, FileLock::exclusive)) {
    fs.close(from);
    fs.close(to);
    abandonOutput(rt, entry, err::permissionDenied, where);
  }
  long result = fs.truncate(to, 0);
  if (result == 0) result = copyFile(fs, from, to);
  if (result == 0) result = fs.fsync(to);
  if (result == -EINVAL) result = 0;
  fs.close(from);
  const int closed = fs.close(to);
  if (result == 0) result = closed;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  fs.unlink(entry.tempName);
}

// A file written in place: the rest of the text, emptied if nothing came yet, synced.
void finishInPlace(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  long result = emptyIfPending(rt, entry);
  if (result == 0) result = writeAll(fs, entry.fd, entry.buffer.data(), entry.bufferFill);
  if (result == 0) result = fs.fsync(entry.fd);
  if (result == -EINVAL) result = 0;  // the file cannot be synced (a device): nothing to lose
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  result = fs.close(entry.fd);
  entry.fd = -1;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
}

// Gives an unnamed temporary file a name beside the target, so it can be renamed over it.
// Where no link can be made, its bytes go to a named one.
void nameTemp(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  const std::string directory = directoryOf(entry.target);
  long result = -EEXIST;
  for (int attempt = 0; attempt < tempNameTries && result == -EEXIST; ++attempt) {
    entry.tempName = nextTempName(rt, directory);
    result = fs.linkUnnamed(entry.fd, entry.tempName);
  }
  if (result == 0) return;
  entry.tempName.clear();
  std::string named;
  const int to = createNamedTemp(rt, directory, named);
  if (to < 0) abandonOnFailure(rt, entry, static_cast<long>(to), where);
  FileStatus status;
  if (fs.status(entry.fd, status) == 0) takeOwnership(fs, to, status);
  result = copyFile(fs, entry.fd, to);
  if (result == 0) result = fs.fsync(to);
  if (result == -EINVAL) result = 0;
  fs.close(entry.fd);
  entry.fd = to;
  entry.tempName = named;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
}

// Write out, sync, rename over the target, sync the directory. `entry` is already out of
// the table.
void putOutputInPlace(Runtime& rt, Entry& entry, CallSite where) {
  if (entry.inPlace) {
    finishInPlace(rt, entry, where);
    return;
  }
  FileSystem& fs = rt.fileSystem;
  long result = writeAll(fs, entry.fd, entry.buffer.data(), entry.bufferFill);
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  result = fs.fsync(entry.fd);
  if (result < 0 && result != -EINVAL)  // EINVAL: the file system cannot sync; nothing to lose
    abandonOnFailure(rt, entry, result, where);
  if (entry.tempName.empty()) nameTemp(rt, entry, where);
  result = fs.close(entry.fd);
  entry.fd = -1;
  if (result < 0) abandonOnFailure(rt, entry, result, where);
  result = fs.rename(entry.tempName, entry.target);
  if (result == -EACCES || result == -EPERM) {
    copyInPlace(rt, entry, where);
    return;
  }
  if (result < 0) abandonOnFailure(rt, entry, result, where);

  // The new name should survive a crash too, but the score is in place and reads back
  // already: a directory that cannot be opened or synced is no lost score.
  const std::string directory = directoryOf(entry.target);
  const int dirFd = fs.open(directory.empty() ? "." : directory,
                            openFlags::readOnly | openFlags::directory | baseFlags(), 0);
  if (dirFd < 0) return;
  fs.fsync(dirFd);
  fs.close(dirFd);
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
  int fd = rt.fileSystem.open(name, openFlags::readWrite | creating, newFileMode);
  if (fd >= 0) return fd;
  const int firstError = fd;
  if (firstError != -EACCES && firstError != -EPERM && firstError != -EROFS &&
      firstError != -ETXTBSY)
    return firstError;
  fd = rt.fileSystem.open(name, openFlags::writeOnly | creating, newFileMode);
  if (fd >= 0) return fd;
  fd = rt.fileSystem.open(name, openFlags::readOnly | baseFlags(), 0);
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
      entry.fd = rt.fileSystem.open(name, openFlags::readOnly | baseFlags(), 0);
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
