// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/pulse_stream.h"

#include <dlfcn.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "sound/timeline.h"

namespace tolvane {

// The functions of libpulse used here, from the library loaded at the first open.
struct PulseStream::Library {
  // Each pointer takes its type from libpulse's own declaration; decltype does not evaluate its
  // operand, so naming the function here creates no link dependency.
  decltype(&pa_mainloop_new) mainloopNew;
  decltype(&pa_mainloop_get_api) mainloopApi;
  decltype(&pa_mainloop_iterate) iterate;
  decltype(&pa_mainloop_prepare) prepare;
  decltype(&pa_mainloop_poll) poll;
  decltype(&pa_mainloop_dispatch) dispatch;
  decltype(&pa_mainloop_wakeup) wakeup;
  decltype(&pa_mainloop_free) mainloopFree;
  decltype(&pa_context_new_with_proplist) contextNew;
  decltype(&pa_proplist_new) proplistNew;
  decltype(&pa_proplist_sets) proplistSets;
  decltype(&pa_proplist_free) proplistFree;
  decltype(&pa_context_connect) connect;
  decltype(&pa_context_get_state) contextState;
  decltype(&pa_context_disconnect) disconnect;
  decltype(&pa_context_unref) contextUnref;
  decltype(&pa_stream_new) streamNew;
  decltype(&pa_stream_set_write_callback) setWrite;
  decltype(&pa_stream_connect_playback) connectPlayback;
  decltype(&pa_stream_get_state) streamState;
  decltype(&pa_stream_write) write;
  decltype(&pa_stream_disconnect) streamDisconnect;
  decltype(&pa_stream_unref) streamUnref;
};

namespace {

// F is deduced from the field passed in, so the symbol gets that field's type. A missing symbol
// gives false.
template <class F>
bool find(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

// Loaded once and kept: libpulse does not expect to be unloaded under its own threads.
const PulseStream::Library* loadLibrary() {
  // The initialiser of a function's static runs once, even with several threads calling. A failure
  // is remembered too: after a null result, later opens fail without looking for the library
  // again.
  static const PulseStream::Library* loaded = [] () -> const PulseStream::Library* {
    void* l = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (l == nullptr) return nullptr;
    static PulseStream::Library lib;
    // One missing function rejects the whole library, so code holding a non-null Library can call
    // through any field without checking it.
    const bool all = find(l, "pa_mainloop_new", lib.mainloopNew) && find(l, "pa_mainloop_get_api", lib.mainloopApi) &&
                     find(l, "pa_mainloop_iterate", lib.iterate) && find(l, "pa_mainloop_prepare", lib.prepare) &&
                     find(l, "pa_mainloop_poll", lib.poll) && find(l, "pa_mainloop_dispatch", lib.dispatch) &&
                     find(l, "pa_mainloop_wakeup", lib.wakeup) && find(l, "pa_mainloop_free", lib.mainloopFree) &&
                     find(l, "pa_context_new_with_proplist", lib.contextNew) &&
                     find(l, "pa_proplist_new", lib.proplistNew) && find(l, "pa_proplist_sets", lib.proplistSets) &&
                     find(l, "pa_proplist_free", lib.proplistFree) && find(l, "pa_context_connect", lib.connect) &&
                     find(l, "pa_context_get_state", lib.contextState) && find(l, "pa_context_disconnect", lib.disconnect) &&
                     find(l, "pa_context_unref", lib.contextUnref) && find(l, "pa_stream_new", lib.streamNew) &&
                     find(l, "pa_stream_set_write_callback", lib.setWrite) &&
                     find(l, "pa_stream_connect_playback", lib.connectPlayback) &&
                     find(l, "pa_stream_get_state", lib.streamState) && find(l, "pa_stream_write", lib.write) &&
                     find(l, "pa_stream_disconnect", lib.streamDisconnect) && find(l, "pa_stream_unref", lib.streamUnref);
    if (!all) {
      dlclose(l);
      return nullptr;
    }
    return &lib;
  }();
  return loaded;
}

constexpr std::size_t frameBytes = sizeof(std::int16_t) * outputChannels;
constexpr auto connectLimit = std::chrono::seconds(1);

}  // namespace

// Connects on the caller's thread, turning the main loop by hand until the context and then the
// stream are ready, and only then gives the loop to the new thread. A failure after the library is
// loaded goes through close(), which releases whatever had been made by then.
bool PulseStream::open(int chunkFrames, Fill fill) {
  close();
  lib_ = loadLibrary();
  if (lib_ == nullptr) return false;
  chunkFrames_ = chunkFrames;
  fill_ = std::move(fill);
  auto* loop = lib_->mainloopNew();
  mainloop_ = loop;
  // Without shared memory the samples go in the socket's packets: the server then has no
  // block to hand back after each chunk, which would wake the thread a second time.
  pa_proplist* properties = lib_->proplistNew();
  lib_->proplistSets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
  auto* context = lib_->contextNew(lib_->mainloopApi(loop), "Tolvane", properties);
  lib_->proplistFree(properties);
  context_ = context;
  bool ready = context != nullptr && lib_->connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  // Each step waits at most until the deadline: a server that hangs holds up no start.
  const auto deadline = std::chrono::steady_clock::now() + connectLimit;
  // One turn of the main loop, split into its three parts because prepare accepts a timeout and
  // iterate does not. The test for time left also keeps a negative timeout, which would mean
  // waiting without limit, from reaching prepare. Both waiting loops share the one deadline.
  auto step = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    return lib_->prepare(loop, static_cast<int>(left.count())) >= 0 && lib_->poll(loop) >= 0 && lib_->dispatch(loop) >= 0;
  };
  // The state changes only while the loop dispatches, so it is read again after each step. A
  // failed or ended context stops the wait at once.
  while (ready && lib_->contextState(context) != PA_CONTEXT_READY)
    ready = PA_CONTEXT_IS_GOOD(lib_->contextState(context)) && step();
  pa_stream* stream = nullptr;
  if (ready) {
    const pa_sample_spec format{PA_SAMPLE_S16NE, outputSampleRate, outputChannels};
    stream = lib_->streamNew(context, "Tolvane", &format, nullptr);
    stream_ = stream;
  }
  if (stream != nullptr) {
    const auto chunk = static_cast<std::uint32_t>(chunkFrames * frameBytes);
    // In order: maximum length, target length, prebuffer, minimum request and fragment size; -1
    // leaves the choice to the server. With chunks of 480 frames the target is 576 frames and the
    // smallest request 480.
    const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), chunk + spareFrames * static_cast<std::uint32_t>(frameBytes),
                              static_cast<std::uint32_t>(-1), chunk, static_cast<std::uint32_t>(-1)};
    // Set before connecting, because the server can ask for samples before the stream is ready.
    // The callback keeps `this`, so the object has to stay where it is while the stream is open.
    lib_->setWrite(stream, [](pa_stream* s, std::size_t bytes, void* self) { onWrite(s, bytes, self); }, this);
    ready = lib_->connectPlayback(stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) >= 0;
    while (ready && lib_->streamState(stream) != PA_STREAM_READY)
      ready = PA_STREAM_IS_GOOD(lib_->streamState(stream)) && step();
  } else {
    ready = false;
  }
  if (!ready) {
    close();
    return false;
  }
  // Written before the thread exists, so it starts with all three in place. running_ needs no
  // atomic: it changes only here and in close() after the join.
  stopping_ = false;
  failed_ = false;
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Runs inside the main loop's dispatch: on the opening thread while connecting, when it writes
// silence, and on the stream's thread afterwards, when it calls fill_.
void PulseStream::onWrite(void* stream, std::size_t bytes, void* self) {
  auto& me = *static_cast<PulseStream*>(self);
  const std::size_t frames = bytes / frameBytes;
  if (frames == 0) return;
  me.buffer_.resize(frames * outputChannels);
  if (me.running_)
    me.fill_(me.buffer_.data(), frames);
  else
    std::fill(me.buffer_.begin(), me.buffer_.end(), std::int16_t{0});
  // With no free callback libpulse copies the samples, so buffer_ can be reused for the next
  // request.
  me.lib_->write(static_cast<pa_stream*>(stream), me.buffer_.data(), frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void PulseStream::run() {
  // Signals belong to the program's own threads.
  sigset_t blocked;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  auto* loop = static_cast<pa_mainloop*>(mainloop_);
  // iterate blocks until something happens, so stopping_ is seen only once close() wakes the loop.
  // After an error the thread ends but stays joinable: isOpen() remains true and healthy() turns
  // false until close() is called.
  while (!stopping_) {
    if (lib_->iterate(loop, 1, nullptr) < 0 ||
        !PA_STREAM_IS_GOOD(lib_->streamState(static_cast<pa_stream*>(stream_)))) {
      failed_ = true;
      break;
    }
  }
}

// Can be called repeatedly, and on a half-built stream. It must not be called from the Fill, since
// the thread would then be joining itself.
void PulseStream::close() {
  if (lib_ == nullptr) return;
  if (thread_.joinable()) {
    // Set before the wakeup, so the loop finds it when iterate returns. The join comes before
    // anything is released because the thread uses the loop and the stream until it ends.
    stopping_ = true;
    lib_->wakeup(static_cast<pa_mainloop*>(mainloop_));
    thread_.join();
  }
  // Released from the dependent up: the stream belongs to the context, and the context runs on the
  // main loop.
  if (stream_ != nullptr) {
    lib_->streamDisconnect(static_cast<pa_stream*>(stream_));
    lib_->streamUnref(static_cast<pa_stream*>(stream_));
  }
  if (context_ != nullptr) {
    lib_->disconnect(static_cast<pa_context*>(context_));
    lib_->contextUnref(static_cast<pa_context*>(context_));
  }
  if (mainloop_ != nullptr) lib_->mainloopFree(static_cast<pa_mainloop*>(mainloop_));
  stream_ = context_ = mainloop_ = nullptr;
  running_ = false;
}

}  // namespace tolvane
