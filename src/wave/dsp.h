// SPDX-License-Identifier: GPL-2.0-or-later
// The lowest layer of the wave player: every port access goes through inPort and outPort;
// on them stand the timed wait, the DSP reset and the DSP write. Every polling loop makes
// one waitStep per pass, so the break key works, resting as long as nothing can change.
#pragma once
#include <cstdint>
#include <source_location>

namespace tolvane {

struct WaveContext;
struct Runtime;

// The card's ports, as offsets from basePort.
inline constexpr std::uint16_t mixerAddressOffset = 0x04;
inline constexpr std::uint16_t mixerDataOffset = 0x05;
inline constexpr std::uint16_t dspResetOffset = 0x06;
inline constexpr std::uint16_t dspReadDataOffset = 0x0A;
inline constexpr std::uint16_t dspWriteOffset = 0x0C;
inline constexpr std::uint16_t dspReadStatusOffset = 0x0E;

inline constexpr std::uint8_t dspReadyByte = 0xAA;
inline constexpr std::uint8_t dspBusyBit = 0x80;       // at the write port: not ready yet
inline constexpr std::uint8_t dspDataReadyBit = 0x80;  // at the read-status port: a byte waits
inline constexpr double resetHoldSeconds = 0.1;
inline constexpr double resetTimeoutSeconds = 1.0;
// A DSP that stays busy this long is taken for dead: the program says so and ends.
inline constexpr double dspWriteTimeoutSeconds = 2.0;

inline constexpr std::int16_t truthTrue = -1;
inline constexpr std::int16_t truthFalse = 0;

std::uint16_t cardPort(const WaveContext& ctx, std::uint16_t offset);

std::uint8_t inPort(WaveContext& ctx, std::uint16_t port);
void outPort(WaveContext& ctx, std::uint16_t port, std::uint8_t value);

// Seconds from `start` to `now`, two time-of-day readings, across midnight as well.
double secondsSince(float start, float now);

// Busy wait on the time of day; ends early when the time of day returns to 0 at midnight.
void waitSeconds(Runtime& rt, float seconds);
// -1 when the DSP answered its reset with the ready byte, 0 otherwise (also after a time-out
// of a little more than a second, counted across midnight too).
std::int16_t resetDsp(WaveContext& ctx);
// Sends the low 8 bits once the DSP takes them. A DSP busy for dspWriteTimeoutSeconds ends
// the program with a message.
void writeDsp(WaveContext& ctx, int value);

// One pass of a polling loop on the card that gives up `secondsToDeadline` from now: it
// rests until the devices can next change what the ports read, or until the deadline.
void waitOnCard(WaveContext& ctx, double secondsToDeadline);

// Prints `message` on a line of its own and ends the program.
[[noreturn]] void stopWithMessage(WaveContext& ctx, const char* message);

}  // namespace tolvane
