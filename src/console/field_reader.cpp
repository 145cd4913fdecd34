// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/field_reader.h"

#include "console/fatal_error.h"

namespace tolvane {

namespace {

constexpr int endOfFile = -1;
constexpr std::uint8_t endOfFileMark = 26;  // Ctrl+Z: the logical end of a text file
constexpr char quote = '"';

class FieldScanner {
 public:
  FieldScanner(ByteSource& source, FieldReaderState& state) : source_(source), state_(state) {}

  // The next character of the file: bytes 0 skipped, byte 26 and everything after it gone.
  int get() {
    if (state_.putBack) {
      const int c = *state_.putBack;
      state_.putBack.reset();
      return c;
    }
    while (!state_.atEnd) {
      if (taken_++ == maxFieldSourceBytes) {
        state_.atEnd = true;  // a field that never ends: the file ends here
        break;
      }
      const int b = source_.nextByte();
      if (b < 0 || b == endOfFileMark) {
        state_.atEnd = true;
        break;
      }
      if (b != 0) return b;
    }
    return endOfFile;
  }

  void unget(int c) {
    if (c != endOfFile) state_.putBack = static_cast<std::uint8_t>(c);
  }

  int skipSpaces() {
    int c;
    do c = get();
    while (c == ' ');
    return c;
  }

  // Before a field: spaces, and lone line feeds, which never belong to a field, so the
  // field's kind and the end of the file are judged at its first real character.
  int skipLeading() {
    int c;
    do c = get();
    while (c == ' ' || c == '\n');
    return c;
  }

  // After a carriage return: its line feed belongs to it, anything else to the next field.
  void takeLineFeed() {
    const int c = get();
    if (c != '\n') unget(c);
  }

  // The separator after a closed quote or a blank: one comma, or CR with its LF, is consumed.
  void takeSeparator() {
    const int c = skipSpaces();
    if (c == '\r') takeLineFeed();
    else if (c != ',') unget(c);
  }

 private:
  ByteSource& source_;
  FieldReaderState& state_;
  std::size_t taken_ = 0;  // bytes this field took from the source
};

FieldResult tooLong() { return FieldResult{err::outOfStringSpace, {}}; }

FieldResult readQuoted(FieldScanner& in) {
  FieldResult result;
  for (int c = in.get(); c != endOfFile && c != quote; c = in.get()) {
    if (result.text.size() == maxStringBytes) return tooLong();
    result.text += static_cast<char>(c);
  }
  in.takeSeparator();
  return result;
}

FieldResult readUnquoted(FieldScanner& in, int c) {
  // Trailing spaces are counted, not stored, so a long run of them costs no memory and is
  // dropped if the field ends after it.
  FieldResult result;
  std::size_t pendingSpaces = 0;
  for (;; c = in.get()) {
    if (c == endOfFile || c == ',') break;
    if (c == '\r') {
      in.takeLineFeed();
      break;
    }
    if (c == '\n') continue;  // a lone line feed is neither an end nor a character
    const bool blank = c == ' ' || c == '\t';
    if (blank && result.text.empty() && pendingSpaces == 0) continue;  // leading blanks
    if (c == ' ') {
      ++pendingSpaces;
      continue;
    }
    if (result.text.size() + pendingSpaces + 1 > maxStringBytes) return tooLong();
    result.text.append(pendingSpaces, ' ');
    pendingSpaces = 0;
    result.text += static_cast<char>(c);
  }
  return result;
}

}  // namespace

FieldResult readStringFieldText(ByteSource& source, FieldReaderState& state) {
  FieldScanner in(source, state);
  const int c = in.skipLeading();
  if (c == endOfFile) return FieldResult{err::inputPastEndOfFile, {}};
  if (c == quote) return readQuoted(in);
  return readUnquoted(in, c);
}

FieldResult readNumberFieldText(ByteSource& source, FieldReaderState& state) {
  FieldScanner in(source, state);
  int c = in.skipLeading();
  if (c == endOfFile) return FieldResult{err::inputPastEndOfFile, {}};
  FieldResult result;
  for (;; c = in.get()) {
    if (c == endOfFile || c == ',') break;
    if (c == '\r') {
      in.takeLineFeed();
      break;
    }
    if (c == ' ') {
      in.takeSeparator();
      break;
    }
    if (c == '\n') continue;
    if (result.text.size() == maxStringBytes) return tooLong();
    result.text += static_cast<char>(c);
  }
  return result;
}

}  // namespace tolvane
