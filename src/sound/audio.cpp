// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/audio.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

void Mixer::addSource(AudioSource* source) {
  std::lock_guard lock(mutex_);
  sources_.push_back(source);
  source->setListener(this);
}

void Mixer::removeSource(AudioSource* source) {
  std::lock_guard lock(mutex_);
  source->setListener(nullptr);
  std::erase(sources_, source);
}

void Mixer::mix(std::int16_t* out, std::int64_t firstFrame, std::size_t frames) {
  std::lock_guard lock(mutex_);
  const std::size_t samples = frames * outputChannels;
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

TimelineRenderer::TimelineRenderer(Mixer& mixer, const Clock& clock, int latencyFrames, std::int64_t resync)
    : mixer_(mixer), clock_(clock), latency_(latencyFrames), resync_(resync) {}

std::int64_t TimelineRenderer::startOfNextPull(std::int64_t nowFrame) const {
  const std::int64_t due = nowFrame - latency_;
  if (!started_ || position_ < due - resync_) return due;
  // Behind, with nothing to play: skipping the silence costs nothing.
  if (position_ < due && resync_ != neverResync && mixer_.silentFrom(position_)) return due;
  return position_;
}

void TimelineRenderer::restartAt(std::int64_t frame) {
  position_ = frame;
  started_ = true;
}

void TimelineRenderer::pull(std::int16_t* out, std::size_t frames) {
  const std::int64_t now = frameAtNanoseconds(clock_.programNanoseconds());
  const std::int64_t start = startOfNextPull(now);
  const auto length = static_cast<std::int64_t>(frames);
  // A driver that asks far ahead of program time gets silence until the time line has
  // caught up, rather than devices run ahead of the program.
  if (start >= now + latency_ || mixer_.silentFrom(start)) {
    std::memset(out, 0, frames * outputChannels * sizeof(std::int16_t));
    mixer_.countSkipped(frames);
    if (start >= now + latency_) return;
  } else {
    mixer_.mix(out, start, frames);
  }
  started_ = true;
  position_ = start + length;
}

std::int64_t TimelineRenderer::nanosecondsUntilReady(std::size_t frames) const {
  const std::int64_t now = clock_.programNanoseconds();
  const std::int64_t end =
      startOfNextPull(frameAtNanoseconds(now)) + static_cast<std::int64_t>(frames) + outputLookaheadFrames;
  return std::max<std::int64_t>(0, nanosecondsAtFrame(end) - now);
}

bool TimelineRenderer::silentAhead() const {
  return mixer_.silentFrom(startOfNextPull(frameAtNanoseconds(clock_.programNanoseconds())));
}

}  // namespace tolvane
