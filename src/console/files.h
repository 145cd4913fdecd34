// Files by number 1..255 in three modes, with the program's text-field and binary
// operations. Every failure is a FatalError with the error number the operating system's
// cause maps to. Names go to the operating system as given: no shell, no expansion.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    std::vector<std::uint8_t> buffer;  // text buffer (512 bytes at most)
    std::size_t bufferFill = 0;
    std::size_t bufferRead = 0;
    std::optional<std::uint8_t> putBack;  // one character the field reader gave back
    bool atEnd = false;                   // byte 26 or the physical end was met
    bool emptyPending = false;            // forOutput: empty the file at the first write
    std::int64_t position = 0;            // forBinary: bytes before the next byte to read
  };

  bool isOpen(int number) const;
  Entry* find(int number);
  Entry& add(int number, Entry entry);
  void remove(int number);
  // The lowest number from 1 up that is not open.
  int lowestFree() const;
  // Every open number, lowest first.
  std::vector<int> openNumbers() const;

 private:
  std::array<std::optional<Entry>, maxFileNumber + 1> entries_;
};

void openFile(Runtime& rt, const std::string& name, int number, FileMode mode);
void closeFile(Runtime& rt, int number);
void closeAllFiles(Runtime& rt);
int freeFileNumber(Runtime& rt);

std::string readStringField(Runtime& rt, int number);
float readNumberField(Runtime& rt, int number);
void writeQuotedLine(Runtime& rt, int number, const std::string& text);
void writeNumberLine(Runtime& rt, int number, float value);

void readBytes(Runtime& rt, int number, std::string& target);
std::int16_t readInt16(Runtime& rt, int number);
std::int32_t readInt32(Runtime& rt, int number);
void seekFile(Runtime& rt, int number, std::int32_t position);
std::int32_t filePosition(Runtime& rt, int number);

}  // namespace tolvane
