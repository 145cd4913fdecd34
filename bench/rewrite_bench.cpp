// How a rewrite of the score file stands up to SIGKILL at any moment: a child rewrites the
// file again and again (two contents in turn) through a file layer that rests a moment
// before each call, so that every call is as likely a place to die as any other; the parent
// kills it after a random delay and then reads the file as the game's start does. Each kill
// leaves the old score, the new one, an empty file or a torn one (anything else); the goal
// is no empty and no torn file. The paths: in place (the file has a second name) and
// replaced by a rename (a plain file). Prints one table.
//   rewrite_bench [--rows] [--kills N]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "bench_rows.h"
#include "console/fatal_error.h"
#include "console/files.h"
#include "console/runtime.h"
#include "host/posix_file_system.h"
#include "host/virtual_host.h"

using namespace tolvane;

namespace {

constexpr auto restBeforeCall = std::chrono::microseconds(200);

// The real calls, each after a short rest (as strace's stops slow them).
class RestingFileSystem : public PosixFileSystem {
 public:
  int open(int at, const std::string& path, int flags, unsigned mode) override {
    rest();
    return PosixFileSystem::open(at, path, flags, mode);
  }
  long read(int fd, void* buffer, std::size_t count) override {
    rest();
    return PosixFileSystem::read(fd, buffer, count);
  }
  long write(int fd, const void* buffer, std::size_t count) override {
    rest();
    return PosixFileSystem::write(fd, buffer, count);
  }
  long long seek(int fd, long long offset, int whence) override {
    rest();
    return PosixFileSystem::seek(fd, offset, whence);
  }
  int truncate(int fd, long long length) override {
    rest();
    return PosixFileSystem::truncate(fd, length);
  }
  int fsync(int fd) override {
    rest();
    return PosixFileSystem::fsync(fd);
  }
  int close(int fd) override {
    rest();
    return PosixFileSystem::close(fd);
  }
  int rename(int at, const std::string& from, const std::string& to) override {
    rest();
    return PosixFileSystem::rename(at, from, to);
  }
  int unlink(int at, const std::string& path) override {
    rest();
    return PosixFileSystem::unlink(at, path);
  }
  int openUnnamed(int at, unsigned mode) override {
    rest();
    return PosixFileSystem::openUnnamed(at, mode);
  }
  int linkUnnamed(int fd, int at, const std::string& path) override {
    rest();
    return PosixFileSystem::linkUnnamed(fd, at, path);
  }

 private:
  static void rest() { std::this_thread::sleep_for(restBeforeCall); }
};

const std::string contents[2] = {"\"Ann\"\r\n12.5\r\n", "\"A much longer name, Bo\"\r\n1234.5\r\n"};

// Rewrites tolvscor.dat forever, the two contents in turn.
[[noreturn]] void rewriteForever() {
  VirtualMachine vm;
  RestingFileSystem fs;
  Runtime rt{vm.clock, vm.display, fs, false};
  for (int i = 0;; ++i) {
    try {
      const bool longer = i % 2 == 0;
      openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
      writeQuotedLine(rt, 1, longer ? "A much longer name, Bo" : "Ann");
      writeNumberLine(rt, 1, longer ? 1234.5f : 12.5f);
      closeFile(rt, 1);
    } catch (const FatalError& e) {
      std::fprintf(stderr, "rewrite_bench: error %d\n", e.number());
      _exit(1);
    }
  }
}

struct Tally {
  int whole = 0, empty = 0, torn = 0;
};

// Kills `kills` children, each after a random delay, and reads the file each leaves.
Tally killRepeatedly(const std::string& dir, bool inPlace, int kills, std::mt19937& random) {
  Tally tally;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  const std::string file = dir + "/tolvscor.dat";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs(contents[0].c_str(), f);
    std::fclose(f);
  }
  if (inPlace) std::filesystem::create_hard_link(file, dir + "/alias.dat");
  std::uniform_int_distribution<int> delayUs(0, 20000);
  for (int k = 0; k < kills; ++k) {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(2);
      rewriteForever();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string bytes;
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
      char buffer[256];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      std::fclose(f);
    }
    // The game reads the first two fields: what follows them (an old tail not yet cut) is
    // never read.
    const bool whole = bytes.rfind(contents[0], 0) == 0 || bytes.rfind(contents[1], 0) == 0;
    if (bytes.empty()) ++tally.empty;
    else if (!whole) ++tally.torn;
    else ++tally.whole;
    // A crash after the temporary file took its name leaves it; the next rewrite removes
    // only those a minute old, so they go here.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().rfind(".tolvane-", 0) == 0) std::filesystem::remove(entry.path());
  }
  std::filesystem::remove_all(dir);
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = bench::hasFlag(argc, argv, "--rows");
  const int kills = static_cast<int>(bench::flagValue(argc, argv, "--kills", 1000));
  const std::string base = bench::flagText(argc, argv, "--dir", std::filesystem::temp_directory_path().c_str());
  std::mt19937 random(29);
  struct Path {
    const char* key;
    const char* label;
    bool inPlace;
  } paths[] = {{"rewrite.kill.in_place", "in place (a second name)", true},
               {"rewrite.kill.renamed", "replaced by a rename", false}};
  if (!rows) std::printf("%-40s %6s %6s %6s %6s\n", "SIGKILL at a random moment, rewrite", "kills", "whole", "empty", "torn");
  for (const Path& path : paths) {
    const Tally t = killRepeatedly(base + "/tolvane-rewrite-bench." + std::to_string(getpid()), path.inPlace, kills, random);
    if (rows) {
      const std::string label = "Score rewrite: " + std::string(path.label) + ", of " + std::to_string(kills) +
                                " SIGKILLs at random moments,";
      bench::printRow((std::string(path.key) + ".empty").c_str(), t.empty, "files", "<=0", (label + " empty files").c_str());
      bench::printRow((std::string(path.key) + ".torn").c_str(), t.torn, "files", "<=0", (label + " torn files").c_str());
    } else {
      std::printf("%-40s %6d %6d %6d %6d\n", path.label, kills, t.whole, t.empty, t.torn);
    }
  }
  return 0;
}
