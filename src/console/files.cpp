#include "console/files.h"

#include <algorithm>
#include <cerrno>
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
constexpr int tempNameTries = 100;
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

// ---- forOutput: the temporary file and its putting in place ----

int createTempFile(Runtime& rt, const std::string& name, std::string& tempName,
                   CallSite where) {
  const std::string directory = directoryOf(name);
  const auto salt = static_cast<std::uint32_t>(rt.clock.timeOfDay() * 100.0);
  int error = EEXIST;
  for (int attempt = 0; attempt < tempNameTries; ++attempt) {
    const std::uint32_t tag = (rt.files.nextTempSerial() * 2654435761u) ^ salt;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tolvane-%08X.tmp", static_cast<unsigned>(tag));
    tempName = directory + suffix;
    const int fd = rt.fileSystem.open(
        tempName, openFlags::writeOnly | openFlags::create | openFlags::exclusive | baseFlags(),
        newFileMode);
    if (fd >= 0) return fd;
    error = -fd;
    if (error != EEXIST) break;
  }
  raiseError(openErrorNumber(error, FileMode::forOutput), where);
}

// Drops the temporary file of an output file that cannot be completed; the old file stays.
[[noreturn]] void abandonOutput(Runtime& rt, Entry& entry, int errorNumber, CallSite where) {
  if (entry.fd >= 0) rt.fileSystem.close(entry.fd);
  entry.fd = -1;
  rt.fileSystem.unlink(entry.tempName);
  raiseError(errorNumber, where);
}

// Hands the buffered text to the temporary file; on failure the entry is gone from the table.
void flushOutput(Runtime& rt, int number, Entry& entry, CallSite where) {
  const long result = writeAll(rt.fileSystem, entry.fd, entry.buffer.data(), entry.bufferFill);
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

// Write out, sync, rename over the target, sync the directory. `entry` is already out of
// the table.
void putOutputInPlace(Runtime& rt, Entry& entry, CallSite where) {
  FileSystem& fs = rt.fileSystem;
  long result = writeAll(fs, entry.fd, entry.buffer.data(), entry.bufferFill);
  if (result < 0) abandonOutput(rt, entry, writeErrorNumber(static_cast<int>(-result)), where);
  result = fs.fsync(entry.fd);
  if (result < 0 && result != -EINVAL)  // EINVAL: the file system cannot sync; nothing to lose
    abandonOutput(rt, entry, writeErrorNumber(static_cast<int>(-result)), where);
  result = fs.close(entry.fd);
  entry.fd = -1;
  if (result < 0) abandonOutput(rt, entry, writeErrorNumber(static_cast<int>(-result)), where);
  result = fs.rename(entry.tempName, entry.name);
  if (result < 0) abandonOutput(rt, entry, writeErrorNumber(static_cast<int>(-result)), where);

  // The new name must survive a crash too. A directory we may not open cannot be synced;
  // the rename stands either way.
  const std::string directory = directoryOf(entry.name);
  const int dirFd = fs.open(directory.empty() ? "." : directory,
                            openFlags::readOnly | openFlags::directory | baseFlags(), 0);
  if (dirFd < 0) return;
  result = fs.fsync(dirFd);
  fs.close(dirFd);
  if (result < 0 && result != -EINVAL) raiseError(err::deviceIoError, where);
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
        rt_.waitStep(keyWaitSliceSeconds);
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
    case FileMode::forOutput: {
      // The file itself is opened (and created) only to learn whether it may be written;
      // the text goes to a temporary file that replaces it at the close.
      const int probe = rt.fileSystem.open(
          name, openFlags::writeOnly | openFlags::create | baseFlags(), newFileMode);
      if (probe < 0) raiseError(openErrorNumber(-probe, mode), where);
      rt.fileSystem.close(probe);
      entry.fd = createTempFile(rt, name, entry.tempName, where);
      break;
    }
  }
  if (entry.fd < 0) raiseError(openErrorNumber(-entry.fd, mode), where);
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
