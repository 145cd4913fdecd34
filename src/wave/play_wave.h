// SPDX-License-Identifier: GPL-2.0-or-later
// The wave player's entry: playWave reads BLASTER, resets the card, reads the header of
// "doe.wav" and plays its samples block by block by DMA, once per call. Every condition it
// cannot go on from prints a one-line message and ends the program (EndProgram is thrown);
// run-time errors are FatalErrors. The caller's name variable holds "doe.wav" afterwards.
//
// Wiring, with the simulated PC (host/pc/simulated_pc.h) as bus and memory:
//   SimulatedPc pc;  mixer.addSource(&pc.audio());
//   WaveContext wave{rt, pc, pc};       // environment defaults to the process environment
//   std::string name = "c:\\windows\\sound\\boot.wav";
//   playWave(wave, name);
#pragma once
#include <cstdint>
#include <source_location>
#include <string>

#include "wave/port_bus.h"
#include "wave/wave_context.h"

namespace tolvane {

inline constexpr std::int32_t waveBlockSize = 7053;  // bytes; the largest block played at once
inline constexpr std::uint16_t picCommandPort = 0x20;
inline constexpr std::uint8_t picEndOfInterrupt = 0x20;
inline constexpr std::uint8_t dspSpeakerOn = 0xD1;
inline constexpr std::uint8_t dspSpeakerOff = 0xD3;

void playWave(WaveContext& ctx, std::string& fileName,
              std::source_location where = std::source_location::current());

}  // namespace tolvane
