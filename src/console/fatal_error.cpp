// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/fatal_error.h"

#include <cstdio>
#include <cstring>

namespace tolvane {

namespace {

// Turns an error number and a place in the source into the exception that carries both to the code
// that reports them. raiseError hashes its caller's location into an ErrorSite, and the FatalError
// constructor looks up the message in a fixed table.
struct MessageRow {
  int number;
  const char* text;
};

constexpr MessageRow messageTable[] = {
    {5, "Illegal function call"},  {6, "Overflow"},
    {11, "Division by zero"},      {13, "Type mismatch"},
    {14, "Out of string space"},   {52, "Bad file name or number"},
    {53, "File not found"},        {54, "Bad file mode"},
    {55, "File already open"},     {57, "Device I/O error"},
    {61, "Disk full"},             {62, "Input past end of file"},
    {63, "Bad record number"},     {64, "Bad file name"},
    {67, "Too many files"},        {70, "Permission denied"},
    {75, "Path/File access error"}, {76, "Path not found"},
};

// The running hash goes in and comes out, so successive calls chain several pieces of data into
// one value.
std::uint32_t fnv1a(std::uint32_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

}  // namespace

ErrorSite ErrorSite::of(const std::source_location& where) {
  // Hash the file's base name, so the pair does not depend on where the tree was built.
  const char* file = where.file_name();
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  std::uint32_t hash = fnv1a(2166136261u, file, std::strlen(file));
  const std::uint32_t line = where.line(), column = where.column();
  // The line number is part of the hash, so moving a call to another line changes its printed
  // address.
  hash = fnv1a(hash, &line, sizeof line);
  hash = fnv1a(hash, &column, sizeof column);
  // A hash of 0x12AB34CD gives segment 12AB and offset 34CD, printed as "12AB:34CD".
  return ErrorSite{static_cast<std::uint16_t>(hash >> 16), static_cast<std::uint16_t>(hash)};
}

std::string ErrorSite::text() const {
  // The text takes nine characters and a terminator, so it always fits.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04X:%04X", segment, offset);
  return buffer;
}

const char* errorMessage(int number) {
  for (const auto& row : messageTable)
    if (row.number == number) return row.text;
  return nullptr;
}

FatalError::FatalError(int number, ErrorSite site) : number_(number), site_(site) {
  const char* text = errorMessage(number);
  message_ = text ? text : "Unprintable error";
}

FatalError FatalError::outOfStackSpace(ErrorSite site) {
  // Number 0 has no row in the table, so the constructor sets the fallback text, which the next
  // line replaces.
  FatalError error(0, site);
  error.message_ = "Out of stack space";
  return error;
}

void raiseError(int number, std::source_location where) {
  throw FatalError(number, ErrorSite::of(where));
}

}  // namespace tolvane
