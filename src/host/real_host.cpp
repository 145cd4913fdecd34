#include "host/real_host.h"

#include "console/runtime.h"
#include "sound/audio_output.h"
#include "host/terminal/terminal_session.h"
#include "wave/wave_context.h"

namespace tolvane {

std::unique_ptr<RealHost> RealHost::open(std::string& error) {
  auto session = TerminalSession::open(error);
  if (!session) return nullptr;
  std::unique_ptr<RealHost> host(new RealHost(std::move(session)));
  return host;
}

RealHost::RealHost(std::unique_ptr<TerminalSession> session) : session_(std::move(session)) {
  runtime_ = std::make_unique<Runtime>(clock_, session_->display(), files_, true);
  wave_ = std::make_unique<WaveContext>(*runtime_, pc_, pc_);
  mixer_.addSource(&runtime_->speaker);
  mixer_.addSource(&pc_.audio());
  audio_ = std::make_unique<AudioOutput>(mixer_);
  audio_->start();
  session_->startKeyReader(runtime_->keyboard);
}

RealHost::~RealHost() { close(); }

void RealHost::close() {
  if (closed_) return;
  closed_ = true;
  runtime_->speaker.stop();
  audio_->stop();
  mixer_.removeSource(&pc_.audio());
  mixer_.removeSource(&runtime_->speaker);
  session_->close(&runtime_->console.screen());
}

}  // namespace tolvane
