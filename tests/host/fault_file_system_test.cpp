// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fault_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

// Checks that an injected fault hits only the operation, path and call it names, while other calls
// reach real files in the temporary directory.
TEST(FaultFileSystem, FaultsApplyToTheChosenCallsOnly) {
  TempDir dir;
  FaultFileSystem fs;
  fs.inject({.op = FileOp::open, .error = EACCES, .path = "b", .skipCalls = 1});
  fs.inject({.op = FileOp::write, .error = ENOSPC, .path = "a", .afterBytes = 3,
             .persistent = true});
  const int a = fs.open(currentDirectory, "a", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(a, 0);
  const int b = fs.open(currentDirectory, "b", O_WRONLY | O_CREAT, 0644);  // the first open of b passes
  ASSERT_GE(b, 0);
  EXPECT_EQ(fs.open(currentDirectory, "b", O_RDONLY, 0), -EACCES);
  EXPECT_EQ(fs.write(b, "xyz12", 5), 5);   // not a's descriptor
  EXPECT_EQ(fs.write(a, "xy", 2), 2);
  // Two of the three allowed bytes are already used, so one is written and the call returns short
  // rather than failing.
  EXPECT_EQ(fs.write(a, "zzz", 3), 1);     // the rest of the allowance
  EXPECT_EQ(fs.write(a, "w", 1), -ENOSPC);
  EXPECT_EQ(fs.write(a, "w", 1), -ENOSPC);  // persistent
  fs.close(a);
  fs.close(b);
  EXPECT_EQ(dir.read("a"), "xyz");
  // One refused open and two refused writes; the short write is not counted, though it is among
  // the five writes.
  EXPECT_EQ(fs.faultsApplied(), 3);
  EXPECT_EQ(fs.count(FileOp::write), 5);
}

}  // namespace
}  // namespace tolvane::testing
