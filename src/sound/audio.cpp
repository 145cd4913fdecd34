// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/band_limit.h"

namespace tolvane {

void Mixer::addSource(AudioSource* source) {
  std::lock_guard lock(mutex_);
  sources_.push_back(source);
  source->setListener(this);
}

// Waits for a mix in progress, so afterwards the mixer no longer calls the source.
void Mixer::removeSource(AudioSource* source) {
  std::lock_guard lock(mutex_);
  source->setListener(nullptr);
  std::erase(sources_, source);
}

void Mixer::mix(std::int16_t* out, std::int64_t firstFrame, std::size_t frames) {
  std::lock_guard lock(mutex_);
  const std::size_t samples = frames * outputChannels;
  // Summed in 32 bits and clipped once at the end: 30000 + 10000 - 20000 stays 20000.
  accumulator_.assign(samples, 0);
  for (AudioSource* source : sources_) source->render(accumulator_.data(), firstFrame, frames);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(accumulator_[i], -32768, 32767));
  framesMixed_ += frames;
}

bool Mixer::silentFrom(std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  return std::all_of(sources_.begin(), sources_.end(),
                     [frame](const AudioSource* source) { return source->silentFrom(frame); });
}

void Mixer::soundBegins() {
  if (SoundListener* listener = listener_.load()) listener->soundBegins();
}

namespace {

// The steering: the error smoothed over half a second, a proportional term that alone would
// take the error back in 2 s, and an integral term that learns the device's drift (damped
// at 0.8); at a pull of 512 frames the ratio moves by some 2e-5 at most.
constexpr double smoothingSeconds = 0.5;
constexpr double proportionalPerFrame = 1.0 / (2.0 * outputSampleRate);
constexpr double integralPerFrameSecond = 2.0e-6;

}  // namespace

TimelineRenderer::TimelineRenderer(Mixer& mixer, const Clock& clock, int latencyFrames, std::int64_t resync)
    : mixer_(mixer), clock_(clock), latency_(latencyFrames), resync_(resync), steered_(resync != neverResync) {}

bool TimelineRenderer::heardSilentFrom(std::int64_t frame) const {
  return soundUntil_ <= frame - reach && mixer_.silentFrom(std::max(frame, mixedEnd_.load()));
}

std::int64_t TimelineRenderer::startOfNextPull(std::int64_t nowFrame) const {
  const std::int64_t due = nowFrame - latency_;
  if (!started_ || position_ < due - resync_) return due;
  // Behind, with nothing to play: skipping the silence costs nothing.
  if (position_ < due && resync_ != neverResync && heardSilentFrom(position_)) return due;
  return position_;
}

void TimelineRenderer::jumpTo(std::int64_t frame) {
  if (started_ && !heardSilentFrom(position_)) ++skips_;
  position_ = frame;
  fraction_ = 0;
  error_ = 0;
  // What the interpolator reaches back to is taken as silent.
  mixedFrom_ = frame - reach;
  mixedEnd_ = frame - reach;
  mixed_.clear();
  started_ = true;
}

void TimelineRenderer::restartAt(std::int64_t frame) { jumpTo(frame); }

void TimelineRenderer::steer(std::int64_t nowNs, std::size_t frames) {
  if (!steered_) return;
  const double target = static_cast<double>(nowNs) * outputSampleRate / nanosecondsPerSecond - latency_;
  const double error = target - exactPosition();
  lastError_ = error;
  const double seconds = static_cast<double>(frames) / outputSampleRate;
  error_ += std::min(1.0, seconds / smoothingSeconds) * (error - error_);
  integral_ = std::clamp(integral_ + integralPerFrameSecond * error_ * seconds, -largestRateChange, largestRateChange);
  ratio_ = 1 + std::clamp(proportionalPerFrame * error_ + integral_, -largestRateChange, largestRateChange);
}

void TimelineRenderer::mixUpTo(std::int64_t end) {
  const std::int64_t from = mixedEnd_;
  if (end <= from) return;
  const auto frames = static_cast<std::size_t>(end - from);
  const std::size_t at = mixed_.size();
  mixed_.resize(at + frames * outputChannels);
  std::int16_t* out = mixed_.data() + at;
  if (mixer_.silentFrom(from)) {
    std::fill(out, out + frames * outputChannels, std::int16_t{0});
    mixer_.countSkipped(frames);
  } else {
    mixer_.mix(out, from, frames);
    for (std::size_t f = frames; f > 0; --f)
      if (out[2 * f - 2] != 0 || out[2 * f - 1] != 0) {
        soundUntil_ = from + static_cast<std::int64_t>(f);
        break;
      }
  }
  mixedEnd_ = end;
}

void TimelineRenderer::pull(std::int16_t* out, std::size_t frames) {
  const std::int64_t nowNs = clock_.programNanoseconds();
  const std::int64_t now = frameAtNanoseconds(nowNs);
  const std::int64_t start = startOfNextPull(now);
  if (!started_ || start != position_) jumpTo(start);
  // A driver that asks far ahead of program time gets silence until the time line has
  // caught up, rather than devices run ahead of the program.
  if (start >= now + latency_) {
    std::memset(out, 0, frames * outputChannels * sizeof(std::int16_t));
    ++ahead_;
    return;
  }
  steer(nowNs, frames);
  const double ratio = ratio_;
  const double advance = static_cast<double>(frames) * ratio;
  const auto whole = static_cast<std::int64_t>(std::floor(fraction_ + advance));
  const std::int64_t end = start + whole + reach + 1;
  if (end > now) ++ahead_;
  mixUpTo(end);
  const std::int16_t* line = mixed_.data() + (start - mixedFrom_) * outputChannels;
  if (soundUntil_ <= start - reach) {
    // Nothing but silence within the interpolator's reach: no need to interpolate it.
    std::memset(out, 0, frames * outputChannels * sizeof(std::int16_t));
  } else if (ratio == 1 && fraction_ == 0) {
    std::memcpy(out, line, frames * outputChannels * sizeof(std::int16_t));
  } else {
    // The taps of each channel as floats, apart, so that each frame is two short dot products.
    const SincTable& filter = outputInterpolation();
    const std::size_t span = frames + 2 * reach + 2;
    left_.resize(span);
    right_.resize(span);
    const std::int16_t* from = line - (reach - 1) * outputChannels;
    const auto available = static_cast<std::size_t>(mixedEnd_ - (start - reach + 1));
    bool mono = true;
    for (std::size_t f = 0; f < span; ++f) {
      left_[f] = f < available ? static_cast<float>(from[2 * f]) : 0.0f;
      right_[f] = f < available ? static_cast<float>(from[2 * f + 1]) : 0.0f;
      mono = mono && left_[f] == right_[f];
    }
    double place = fraction_;
    std::size_t tap = 0;  // frames past `start`
    for (std::size_t i = 0; i < frames; ++i) {
      const float* w = filter.weights(place);
      const float* l = left_.data() + tap;
      float left = 0;
      for (int k = 0; k < 2 * reach; ++k) left += w[k] * l[k];
      out[2 * i] = static_cast<std::int16_t>(std::clamp(std::lrint(left), -32768L, 32767L));
      // The speaker alone sounds the same on both sides: one channel's sum serves for both.
      if (mono) {
        out[2 * i + 1] = out[2 * i];
      } else {
        const float* r = right_.data() + tap;
        float right = 0;
        for (int k = 0; k < 2 * reach; ++k) right += w[k] * r[k];
        out[2 * i + 1] = static_cast<std::int16_t>(std::clamp(std::lrint(right), -32768L, 32767L));
      }
      place += ratio;
      const double step = std::floor(place);
      tap += static_cast<std::size_t>(step);
      place -= step;
    }
  }
  fraction_ = fraction_ + advance - static_cast<double>(whole);
  position_ = start + whole;
  // Keep only what the next pull's interpolator reaches back to.
  const std::int64_t keepFrom = position_ - reach;
  if (keepFrom > mixedFrom_) {
    mixed_.erase(mixed_.begin(), mixed_.begin() + (keepFrom - mixedFrom_) * outputChannels);
    mixedFrom_ = keepFrom;
  }
}

std::int64_t TimelineRenderer::nanosecondsUntilReady(std::size_t frames) const {
  const std::int64_t now = clock_.programNanoseconds();
  const std::int64_t start = startOfNextPull(frameAtNanoseconds(now));
  const auto whole = static_cast<std::int64_t>(std::floor(fraction_ + static_cast<double>(frames) * ratio_.load()));
  const std::int64_t end = start + whole + reach + 1 + outputLookaheadFrames;
  return std::max<std::int64_t>(0, nanosecondsAtFrame(end) - now);
}

bool TimelineRenderer::silentAhead() const {
  const std::int64_t start = startOfNextPull(frameAtNanoseconds(clock_.programNanoseconds()));
  return start != position_ ? mixer_.silentFrom(start) : heardSilentFrom(start);
}

}  // namespace tolvane
