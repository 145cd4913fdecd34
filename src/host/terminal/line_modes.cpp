// The kernel's termios, not the C library's (their layouts differ): this file includes no
// <termios.h>.
#include "host/terminal/line_modes.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvane {

static_assert(sizeof(termios) <= 64, "the kernel's termios fits the bytes kept");

bool LineModes::capture(int fd) {
  captured_ = ::syscall(SYS_ioctl, fd, TCGETS, reinterpret_cast<termios*>(bytes_)) == 0;
  return captured_;
}

bool LineModes::apply(int fd) const {
  return captured_ && ::syscall(SYS_ioctl, fd, TCSETS, reinterpret_cast<const termios*>(bytes_)) == 0;
}

}  // namespace tolvane
