// A terminal's modes kept in the kernel's own form, so a change is one ioctl: tcsetattr
// converts and reads back, three calls, and the program changes modes twice a frame.
// Async-signal-safe apart from capture().
#pragma once

namespace tolvane {

class LineModes {
 public:
  // Takes the modes `fd` has now; false when they cannot be read.
  bool capture(int fd);
  // Sets them at once (TCSANOW); false when that fails or nothing was captured.
  bool apply(int fd) const;

 private:
  alignas(8) unsigned char bytes_[64] = {};
  bool captured_ = false;
};

}  // namespace tolvane
