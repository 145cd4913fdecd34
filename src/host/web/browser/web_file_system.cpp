/*
 * Adds saving to the POSIX calls: write() remembers which descriptors took data, and close(),
 * rename() and unlink() ask the page to persist after the base call.
 */
#include "host/web/browser/web_file_system.h"

#include <emscripten.h>

namespace tolvane {

namespace {
EM_JS(void, tolvane_persist, (), {
  if (Module.tolvanePersist) Module.tolvanePersist();
});
}  // namespace

void persistFiles() { tolvane_persist(); }

long WebFileSystem::write(int fd, const void* buffer, std::size_t count) {
  const long n = PosixFileSystem::write(fd, buffer, count);
  if (n > 0) written_.insert(fd);
  return n;
}

int WebFileSystem::close(int fd) {
  const int result = PosixFileSystem::close(fd);
  // The mark goes whatever close returned, so a reused descriptor number does not inherit it.
  if (written_.erase(fd) > 0) persistFiles();
  return result;
}

int WebFileSystem::rename(const std::string& from, const std::string& to) {
  const int result = PosixFileSystem::rename(from, to);
  if (result == 0) persistFiles();
  return result;
}

int WebFileSystem::unlink(const std::string& path) {
  const int result = PosixFileSystem::unlink(path);
  if (result == 0) persistFiles();
  return result;
}

}  // namespace tolvane
