// SPDX-License-Identifier: GPL-2.0-or-later
// Files by number 1..255 in three modes, with the program's text-field and binary
// operations. Every failure is a FatalError with the error number the operating system's
// cause maps to. Names go to the operating system as given: no shell, no expansion.
// A file opened forOutput is written to a temporary file beside the real file (a symlink
// followed where that is safe) and renamed over it only at closeFile, keeping its mode, its
// access control list and, where the writer may, its owner and group, so a write that fails
// part-way leaves the old file whole. A file with other hard links, a device, or a file in a
// folder that refuses a new file is written in place instead, under an exclusive lock: the
// new bytes over the old from the start, synced, then the file cut to their length.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "console/field_reader.h"

namespace tolvane {

struct Runtime;

enum class FileMode { forInput, forOutput, forBinary };

inline constexpr int maxFileNumber = 255;
inline constexpr std::size_t textBufferSize = 512;

class FileTable {
 public:
  struct Entry {
    std::string name;
    FileMode mode = FileMode::forInput;
    int fd = -1;
    std::array<std::uint8_t, textBufferSize> buffer{};  // text buffer
    std::size_t bufferFill = 0;
    std::size_t bufferRead = 0;
    FieldReaderState fields;  // forInput: the put-back character and the end seen
    // forOutput: where the text goes until closeFile puts it in place.
    int folder = -1;            // the real file's folder, open: every name below is in it
    std::string target;         // the real file's name in `folder`, symlinks followed
    int original = -1;          // the real file, open for writing since the open
    std::string tempName;       // the temporary file's name; empty while it has none
    bool inPlace = false;       // `fd` is the real file itself, written in place
    // forBinary: bytes before the next byte to read; in place: bytes written so far.
    std::int64_t position = 0;
  };

  bool isOpen(int number) const;
  Entry* find(int number);
  Entry& add(int number, Entry entry);
  void remove(int number);
  // The lowest number from 1 up that is not open, or 0 when all are.
  int lowestFree() const;
  // Every open number, lowest first.
  std::vector<int> openNumbers() const;
  // Counts the temporary files made, so each try gets a new name.
  std::uint32_t nextTempSerial() { return tempSerial_++; }

 private:
  std::array<std::optional<Entry>, maxFileNumber + 1> entries_;
  std::uint32_t tempSerial_ = 0;
};

// Every operation takes the program's call site, for the address in the error report.
using CallSite = std::source_location;

void openFile(Runtime& rt, const std::string& name, int number, FileMode mode,
              CallSite where = CallSite::current());
// A forOutput file is put in place here; a number that is not open is ignored.
void closeFile(Runtime& rt, int number, CallSite where = CallSite::current());
// Closes every open file, even when one close fails; then raises the first failure.
void closeAllFiles(Runtime& rt, CallSite where = CallSite::current());
int freeFileNumber(Runtime& rt, CallSite where = CallSite::current());

std::string readStringField(Runtime& rt, int number, CallSite where = CallSite::current());
float readNumberField(Runtime& rt, int number, CallSite where = CallSite::current());
void writeQuotedLine(Runtime& rt, int number, const std::string& text,
                     CallSite where = CallSite::current());
void writeNumberLine(Runtime& rt, int number, float value,
                     CallSite where = CallSite::current());

// Bytes past the end of the file read as 0; the position advances by the bytes really read.
void readBytes(Runtime& rt, int number, std::string& target,
               CallSite where = CallSite::current());
std::int16_t readInt16(Runtime& rt, int number, CallSite where = CallSite::current());
std::int32_t readInt32(Runtime& rt, int number, CallSite where = CallSite::current());
// Position counted from 1; below 1 is error 63.
void seekFile(Runtime& rt, int number, std::int32_t position,
              CallSite where = CallSite::current());
std::int32_t filePosition(Runtime& rt, int number, CallSite where = CallSite::current());

}  // namespace tolvane
