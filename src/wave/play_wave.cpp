// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/play_wave.h"

#include <algorithm>

#include "console/checked.h"
#include "console/files.h"
#include "console/runtime.h"
#include "wave/blaster_settings.h"
#include "wave/dma_block.h"
#include "wave/dsp.h"
#include "wave/wave_header.h"
#include "wave/wave_messages.h"

namespace tolvane {

namespace {

// One block: read from the file into a fresh buffer in DMA memory, played, released.
void playBlock(WaveContext& ctx, int fileNumber, std::int16_t length, const WaveInfo& info,
               std::int16_t blockNumber, std::source_location where) {
  if (length < 0) raiseError(err::illegalFunctionCall, where);  // a buffer of negative length
  std::string buffer(static_cast<std::size_t>(length), ' ');
  readBytes(ctx.rt, fileNumber, buffer, where);

  const std::optional<DmaBlock> block = ctx.memory.allocate(buffer.size());
  if (!block) raiseError(err::outOfStringSpace, where);
  const DmaBlockHold hold(ctx.memory, *block);
  std::copy(buffer.begin(), buffer.end(), block->bytes.begin());
  playDmaBlock(ctx, *block, length, info.sampleRate, info.byteRate, info.channelCount,
               blockNumber, where);
}

}  // namespace

void playWave(WaveContext& ctx, std::string& fileName, std::source_location where) {
  SoundBlasterSettings& settings = ctx.settings;
  settings.repeatCount = 1;

  const std::int16_t settingsResult = readBlasterSettings(ctx, where);
  settings.basePort = settingsResult;
  if (settingsResult == settingsBadChannel) stopWithMessage(ctx, wave_text::badDmaChannel);
  if (settingsResult == settingsNoPort) stopWithMessage(ctx, wave_text::noPortBase);
  if (settingsResult == settingsNoVariable) stopWithMessage(ctx, wave_text::noBlasterVariable);
  // Channels 4 to 7 belong to the second controller, which moves 16-bit words: no 8-bit
  // block can be played through them, so they are refused before any port is touched.
  if (settings.dmaChannel > highestByteDmaChannel)
    stopWithMessage(ctx, wave_text::highDmaChannel);

  if (resetDsp(ctx) != truthTrue) stopWithMessage(ctx, wave_text::cardWouldNotReset);
  // No name-and-count request exists in this program (no command line, no configuration),
  // so the file name and repeatCount stay as they are here.

  WaveInfo info;
  readWaveHeader(ctx.rt, fileName, info, where);
  if (info.formatValid != truthTrue) stopWithMessage(ctx, wave_text::badWaveFormat);

  writeDsp(ctx, dspSpeakerOn);
  for (std::int16_t playing = 1; playing <= settings.repeatCount; ++playing) {
    const int fileNumber = freeFileNumber(ctx.rt, where);
    openFile(ctx.rt, fileName, fileNumber, FileMode::forBinary, where);
    std::int16_t blockNumber = 0;
    seekFile(ctx.rt, fileNumber, add16(info.dataStart, 1, where), where);
    std::int32_t remainingBytes = info.dataLength;
    // An empty data chunk plays nothing: a zero-length block would make the controller
    // move 65536 bytes.
    if (remainingBytes != 0) {
      do {
        blockNumber = add16(blockNumber, 1, where);
        const std::int16_t length = waveBlockSize < remainingBytes
                                        ? static_cast<std::int16_t>(waveBlockSize)
                                        : narrow16(remainingBytes, where);
        remainingBytes -= length;
        playBlock(ctx, fileNumber, length, info, blockNumber, where);
      } while (remainingBytes > 0);
    }
    outPort(ctx, picCommandPort, picEndOfInterrupt);
    closeFile(ctx.rt, fileNumber, where);
  }
  writeDsp(ctx, dspSpeakerOff);
}

}  // namespace tolvane
