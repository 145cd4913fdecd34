// SPDX-License-Identifier: GPL-2.0-or-later
// A score file of any bytes: the field reader never crashes, never grows a field past the
// longest string, and always comes to an end.
#include <cstdint>
#include <cstdlib>

#include "console/field_reader.h"

namespace {

class BytesSource : public tolvane::ByteSource {
 public:
  BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int nextByte() override { return next_ < size_ ? data_[next_++] : -1; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesSource source(data, size);
  tolvane::FieldReaderState state;
  // Alternate string and number fields, as the score file is read, until an error ends it.
  for (std::size_t field = 0; field <= size + 1; ++field) {
    const auto result = field % 2 == 0 ? tolvane::readStringFieldText(source, state)
                                       : tolvane::readNumberFieldText(source, state);
    if (result.text.size() > tolvane::maxStringBytes) std::abort();
    if (result.error != 0) return 0;
  }
  std::abort();  // every field consumes a byte or meets the end: this cannot be reached
}
