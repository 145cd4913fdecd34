#include "host/posix_file_system.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace tolvane {
namespace {

std::atomic<int> signalsHandled{0};

// The state letter of thread `tid` of this process (R running, S sleeping, ...).
char threadState(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A signal whose handler returns (no SA_RESTART) cuts a blocked write short with EINTR; the
// file layer goes on writing, so a score is not lost to a resize or a job-control signal.
TEST(PosixFileSystem, AWriteCutShortByASignalGoesOn) {
  struct sigaction action {}, previous{};
  action.sa_handler = [](int) { signalsHandled.fetch_add(1); };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe, so the next write blocks until the test reads.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string chunk(4096, 'f');
  while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);

  PosixFileSystem files;
  std::atomic<long> tid{0}, written{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    tid = ::syscall(SYS_gettid);
    written = files.write(fds[1], "x", 1);
    done = true;
  });
  while (tid.load() == 0) std::this_thread::yield();
  // Each signal once the writer sleeps in the write: three interruptions.
  for (int i = 1; i <= 3 && !done; ++i) {
    while (threadState(tid) != 'S' && !done) std::this_thread::yield();
    pthread_kill(writer.native_handle(), SIGUSR1);
    while (signalsHandled.load() < i) std::this_thread::yield();
  }
  EXPECT_FALSE(done.load()) << "the write returned " << written.load() << " at a signal";
  char drained[8192];
  ASSERT_GT(::read(fds[0], drained, sizeof drained), 0);
  writer.join();
  EXPECT_EQ(written.load(), 1);
  ::close(fds[0]);
  ::close(fds[1]);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace tolvane
