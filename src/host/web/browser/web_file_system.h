// The files of the page: the POSIX calls over emscripten's file system, whose play
// directory is kept in the browser's storage (IndexedDB). Whatever changes a file there
// (a written file closed, a rename, an unlink) asks the page to save the directory, so a
// rewritten score file outlives the visit.
#pragma once
#include <set>
#include <string>

#include "host/posix_file_system.h"

namespace tolvane {

class WebFileSystem : public PosixFileSystem {
 public:
  long write(int fd, const void* buffer, std::size_t count) override;
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;

 private:
  std::set<int> written_;
};

// The page saves the play directory to its storage (soon, not now; calls coalesce).
void persistFiles();

}  // namespace tolvane
