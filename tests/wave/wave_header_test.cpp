// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/wave_header.h"

#include <gtest/gtest.h>

#include "console/fatal_error.h"
#include "host/virtual_host.h"
#include "support/temp_dir.h"
#include "wave/wave_test_support.h"

namespace tolvane {
namespace {

using testing::WaveLayout;

// Checks how a WAVE header is parsed, both from a file on disk and straight from bytes in memory.
// The table test builds layouts that differ from a plain one in a few fields, writes them out as
// doe.wav and compares the fields read back. The other tests cover an absent file, a header cut at
// each length from 0 to 44, and lengths that do not fit sixteen bits. A format that passes is
// marked with -1 in formatValid.
constexpr std::int16_t callersValue = 0;

struct HeaderCase {
  const char* name;
  WaveLayout layout;
  bool valid;
  // Offset of the first sample: 12 bytes of RIFF header, 8 of chunk header, 16 of format and 8 of
  // data header make 44.
  std::int16_t dataStart;
  // The default matches the ten sample bytes that withSamples adds, so only rows where the reader
  // picks up another length set it.
  std::int32_t dataLength = 10;
};

WaveLayout withSamples(WaveLayout layout) {
  layout.samples = std::string(10, '\x80');
  return layout;
}

TEST(ReadWaveHeader, HeaderCases) {
  WaveLayout plain = withSamples({});
  WaveLayout extended = plain;
  extended.fmtLength = 18;
  extended.extraFormat = std::string(2, '\0');
  WaveLayout fact = extended;
  // The chunk adds an 8-byte header and a 4-byte body ahead of the data, which moves the start
  // from 46 to 58.
  fact.chunk = "fact";
  WaveLayout longFact = fact;
  // The reader steps over four body bytes whatever the chunk's length says. It then takes the last
  // four zeros for the data id, and the real id at offset 54 for the length.
  longFact.chunkLength = 8;
  longFact.chunkBody = std::string(8, '\0');
  WaveLayout list = plain;
  list.chunk = "LIST";
  WaveLayout sixteenBits = plain;
  sixteenBits.bitsPerSample = 16;
  WaveLayout lowerCase = plain;
  lowerCase.riff = "riff";
  lowerCase.wave = "wave";
  lowerCase.data = "DaTa";
  lowerCase.chunk = "FaCt";
  WaveLayout notPcm = plain;
  notPcm.formatTag = 3;
  WaveLayout shortFormat = plain;
  shortFormat.fmtLength = 2;  // skips nothing: the 16 plain bytes are read all the same
  WaveLayout longFormat = plain;
  // Skipping the 984 extra bytes runs off the 54-byte file, so the position stays at 54 and the
  // length reads as 0.
  longFormat.fmtLength = 1000;
  WaveLayout badRiff = plain;
  badRiff.riff = "RIFX";
  WaveLayout badWave = plain;
  badWave.wave = "AVI ";
  WaveLayout badFmt = plain;
  badFmt.fmt = "fmt_";

  const HeaderCase cases[] = {
      {"plain 44-byte header", plain, true, 44},
      {"18-byte format chunk", extended, true, 46},
      {"with a fact chunk", fact, true, 58},
      {"fact chunk of 8 bytes", longFact, false, 58, 0x61746164},  // the "data" id
      {"LIST chunk", list, false, 44, 4},  // its length field
      {"16 bits", sixteenBits, false, 44},
      {"ids in mixed case", lowerCase, true, 56},
      {"format code 3", notPcm, true, 44},
      {"format length below 16", shortFormat, true, 44},
      {"format chunk longer than the file", longFormat, false, 54, 0},  // stops at the end
      {"RIFX", badRiff, false, 44},
      {"not WAVE", badWave, false, 44},
      {"not fmt", badFmt, false, 44},
  };
  for (const HeaderCase& c : cases) {
    testing::TempDir dir;
    VirtualMachine vm;
    dir.write("doe.wav", testing::makeWave(c.layout));
    std::string name = "c:\\windows\\sound\\boot.wav";
    WaveInfo info;
    // Rows that are not valid expect to find this value again after the call.
    info.formatValid = callersValue;
    readWaveHeader(vm.rt, name, info);
    EXPECT_EQ(name, "doe.wav") << c.name;
    EXPECT_EQ(info.formatValid, c.valid ? -1 : callersValue) << c.name;
    EXPECT_EQ(info.dataStart, c.dataStart) << c.name;
    EXPECT_EQ(info.dataLength, c.dataLength) << c.name;
    EXPECT_EQ(info.channelCount, 1) << c.name;
    EXPECT_EQ(info.sampleRate, 11025) << c.name;
    EXPECT_EQ(info.byteRate, 11025) << c.name;
    EXPECT_TRUE(vm.rt.files.openNumbers().empty()) << c.name;
  }
}

TEST(ReadWaveHeader, AMissingFileIsCreatedEmptyAndFails) {
  testing::TempDir dir;
  VirtualMachine vm;
  std::string name;
  WaveInfo info;
  // A nonzero start value shows that reading past the end stores 0 instead of leaving the field
  // alone.
  info.sampleRate = 99;
  readWaveHeader(vm.rt, name, info);
  EXPECT_EQ(info.formatValid, callersValue);
  EXPECT_EQ(info.sampleRate, 0);
  EXPECT_EQ(info.dataStart, 0);
  ASSERT_TRUE(dir.exists("doe.wav"));
  EXPECT_EQ(dir.read("doe.wav"), "");
}

TEST(ReadWaveHeader, ATruncatedHeaderReadsZerosAndPassesOnlyWithAllTestedFields) {
  const std::string file = testing::makeWave(withSamples({}));
  for (std::size_t size = 0; size <= 44; ++size) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    ByteFieldSource source({bytes, size});
    WaveInfo info;
    readWaveFields(source, info);
    // The data id fills bytes 36 to 39, so 40 bytes are enough to pass; the data length after it
    // is not tested.
    EXPECT_EQ(info.formatValid, size >= 40 ? -1 : 0) << size;
    EXPECT_EQ(info.dataStart, static_cast<std::int16_t>(size)) << size;
    // The sample rate sits in bytes 24 to 27. Sizes 25 to 27 cut through it, so no value is
    // expected for them.
    if (size <= 24 || size >= 28) {
      EXPECT_EQ(info.sampleRate, size >= 28 ? 11025 : 0) << size;
    }
  }
}

TEST(ReadWaveHeader, LengthsOutsideSixteenBitsRaiseOverflow) {
  WaveLayout hugeFormat;
  // The extra length is 32768, one more than a signed sixteen-bit number holds.
  hugeFormat.fmtLength = 16 + 32768;
  WaveLayout negativeFormat;
  negativeFormat.fmtLength = static_cast<std::int32_t>(0x80000000u);
  WaveLayout lateData;  // the data would start at 36 + 32767 + 8
  // Here the extra length of 32767 still fits, and it is the data start of 32811 that does not.
  lateData.fmtLength = 16 + 32767;
  lateData.extraFormat = std::string(32767, '\0');
  for (const WaveLayout& layout : {hugeFormat, negativeFormat, lateData}) {
    testing::TempDir dir;
    VirtualMachine vm;
    dir.write("doe.wav", testing::makeWave(layout));
    std::string name;
    WaveInfo info;
    try {
      readWaveHeader(vm.rt, name, info);
      // Reached only when nothing was thrown; it records the failure and lets the remaining
      // layouts run.
      ADD_FAILURE() << layout.fmtLength;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), err::overflow) << layout.fmtLength;
    }
  }
  // A negative extra length skips nothing.
  WaveLayout negativeExtra = withSamples({});
  // The extra length becomes -21, which fits sixteen bits and so raises no overflow.
  negativeExtra.fmtLength = -5;
  const std::string file = testing::makeWave(negativeExtra);
  ByteFieldSource source({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  WaveInfo info;
  readWaveFields(source, info);
  EXPECT_EQ(info.formatValid, -1);
  EXPECT_EQ(info.dataStart, 44);
}

}  // namespace
}  // namespace tolvane
