// The number and string rules of line input, shared with the file layer's field reader.
// Pure functions over bytes: no I/O, so tests and fuzzers feed them directly.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// One number read by the number rules from the start of `text`.
struct NumberScan {
  double value = 0;        // before rounding to single precision
  std::size_t end = 0;     // index just after the number and its type suffix
  bool overflow = false;   // beyond the single-precision range
  bool typeMismatch = false;  // a type suffix that does not fit the value
};
NumberScan scanNumber(std::string_view text);

// A typed answer read as a number: nullopt means "Redo from start".
std::optional<float> parseNumberAnswer(std::string_view line);
// A typed answer read as a string: nullopt means "Redo from start".
std::optional<std::string> parseStringAnswer(std::string_view line);

}  // namespace tolvane
