// SPDX-License-Identifier: GPL-2.0-or-later
// Run-time errors and the two other ways out of the program. None of them returns: they
// are thrown and caught once, by the program runner (program_runner.h), which prints the
// report, waits where it must, restores the host and picks the exit status.
#pragma once
#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

namespace tolvane {

namespace err {
inline constexpr int illegalFunctionCall = 5;
inline constexpr int overflow = 6;
inline constexpr int divisionByZero = 11;
inline constexpr int typeMismatch = 13;
inline constexpr int outOfStringSpace = 14;
inline constexpr int badFileNameOrNumber = 52;
inline constexpr int fileNotFound = 53;
inline constexpr int badFileMode = 54;
inline constexpr int fileAlreadyOpen = 55;
inline constexpr int deviceIoError = 57;
inline constexpr int diskFull = 61;
inline constexpr int inputPastEndOfFile = 62;
inline constexpr int badRecordNumber = 63;
inline constexpr int badFileName = 64;
inline constexpr int tooManyFiles = 67;
inline constexpr int permissionDenied = 70;
inline constexpr int pathFileAccessError = 75;
inline constexpr int pathNotFound = 76;
}  // namespace err

// The place of the failing call, printed as "SSSS:OOOO" after " at address ". Derived from
// the call site, so it is the same pair for the same site in every run.
struct ErrorSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  static ErrorSite of(const std::source_location& where);
  std::string text() const;  // four upper-case hex digits, ':', four more
};

// The message of a numbered error, or nullptr when the table has no text for it.
const char* errorMessage(int number);

class FatalError : public std::exception {
 public:
  FatalError(int number, ErrorSite site);
  static FatalError outOfStackSpace(ErrorSite site);

  int number() const { return number_; }  // 0 for "Out of stack space"
  const std::string& message() const { return message_; }  // "Unprintable error" if none
  ErrorSite site() const { return site_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int number_;
  std::string message_;
  ErrorSite site_;
};

[[noreturn]] void raiseError(int number,
                             std::source_location where = std::source_location::current());

// Thrown by endProgram (the normal end) and breakStop (Ctrl+Break).
struct EndProgram {};
struct BreakStop {};

}  // namespace tolvane
