// SPDX-License-Identifier: GPL-2.0-or-later
// The text-field reader of sequential input files, as pure logic over a byte source: byte 26
// ends the file, bytes 0 are skipped, one character can be given back for the next field.
// It owns no I/O (a test or fuzzer feeds it directly) and keeps memory and work bounded: a
// field's value never grows past the longest string the program can hold, and a field takes
// at most maxFieldSourceBytes from the file (a file of zero bytes without end, such as a
// link to /dev/zero, then reads as ending there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// The longest string value, in bytes.
inline constexpr std::size_t maxStringBytes = 32767;
// The most bytes one field reads from its file, skipped ones included: far more than any
// field of the program's files needs, and read in a few milliseconds.
inline constexpr std::size_t maxFieldSourceBytes = std::size_t{1} << 20;

// The raw bytes of a file, in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte (0..255), or a negative value at the physical end. May throw.
  virtual int nextByte() = 0;
};

// What survives between two fields of one file.
struct FieldReaderState {
  std::optional<std::uint8_t> putBack;  // the character the last field left unread
  bool atEnd = false;                   // byte 26 or the physical end was met
};

struct FieldResult {
  int error = 0;     // 0, or the run-time error number (62 at the end, 14 for a long field)
  std::string text;  // the string's value, or the number field's text before conversion
};

FieldResult readStringFieldText(ByteSource& source, FieldReaderState& state);
// The number field's characters (up to a comma, a blank or a carriage return), unconverted.
FieldResult readNumberFieldText(ByteSource& source, FieldReaderState& state);

}  // namespace tolvane
