// SPDX-License-Identifier: GPL-2.0-or-later
// Every text the wave player prints, each on a line of its own before the program ends.
#pragma once

namespace tolvane::wave_text {

inline constexpr const char* badDmaChannel = "Bad DMA Channel specified!";
inline constexpr const char* noPortBase = "No Port Base Address Given!";
inline constexpr const char* noBlasterVariable = "No BLASTER Environment Variable Set!";
inline constexpr const char* cardWouldNotReset = "SoundBlaster Card Would Not Reset!";
inline constexpr const char* badWaveFormat = "Bad Wave File Format";
// The program's own additions, for conditions that would otherwise hang or misplay.
inline constexpr const char* highDmaChannel = "8-bit Sound Needs DMA Channel 0 to 3!";
inline constexpr const char* dmaTimedOut = "SoundBlaster DMA Transfer Timed Out!";
inline constexpr const char* dspNotResponding = "SoundBlaster DSP Not Responding!";

inline constexpr const char* waveFileName = "doe.wav";

}  // namespace tolvane::wave_text
