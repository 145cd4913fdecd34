// SPDX-License-Identifier: GPL-2.0-or-later
// A fresh temporary directory per test, made the current directory while it lives (the
// program names its files relative to the current directory).
#pragma once
#include <string>

namespace tolvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace tolvane::testing
