#include "host/web/web_audio.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Counts the frames it is asked for and plays a constant level.
class CountingSource : public AudioSource {
 public:
  void render(std::int32_t* mix, std::size_t frames) override {
    for (std::size_t i = 0; i < frames * outputChannels; ++i) mix[i] += 1000;
    rendered += frames;
  }
  std::uint64_t rendered = 0;
};

struct Rig {
  Rig() { mixer.addSource(&source); }
  ~Rig() { mixer.removeSource(&source); }
  CountingSource source;
  Mixer mixer;
  WebAudioOutput output{mixer};
};

TEST(WebAudioOutput, WithoutANodeTheClockPacesTheMixerFrameForFrame) {
  Rig r;
  r.output.pace(10.0);
  EXPECT_EQ(r.source.rendered, 0u);
  r.output.pace(10.1);
  EXPECT_EQ(r.source.rendered, 4800u);
  r.output.pace(10.25);
  EXPECT_EQ(r.source.rendered, 12000u);
  // A page held back for seconds starts afresh rather than racing through them.
  r.output.pace(15.0);
  r.output.pace(15.01);
  EXPECT_EQ(r.source.rendered, 12480u);
}

TEST(WebAudioOutput, ThePullingNodeDrivesAloneAndThePacerTakesOverWhenItStops) {
  Rig r;
  r.output.pace(0.0);
  r.output.pace(0.05);
  EXPECT_EQ(r.source.rendered, 2400u);
  const std::int16_t* frames = r.output.pull(1024, 0.06);
  EXPECT_EQ(frames[0], 1000);
  EXPECT_EQ(frames[2047], 1000);
  EXPECT_EQ(r.source.rendered, 3424u);
  EXPECT_EQ(r.output.framesPulled(), 1024u);
  EXPECT_EQ(r.output.peakPulled(), 1000);
  // While the node pulls, pacing mixes nothing: no frame is mixed twice.
  r.output.pace(0.2);
  EXPECT_EQ(r.source.rendered, 3424u);
  // The node stops: after the stall limit the clock paces again, from then on.
  r.output.pace(0.06 + WebAudioOutput::stallSeconds + 0.01);
  r.output.pace(0.06 + WebAudioOutput::stallSeconds + 0.11);
  EXPECT_EQ(r.source.rendered, 3424u + 4800u);
}

}  // namespace
}  // namespace tolvane
