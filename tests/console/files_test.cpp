// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <variant>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "console/fatal_error.h"
#include "host/posix_file_system.h"
#include "host/real_clock.h"
#include "host/virtual_host.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::FaultFileSystem;
using testing::FileOp;
using testing::TempDir;

// The run-time error an action raises, or 0.
int errorOf(const std::function<void()>& action) {
  // Exceptions of other types pass through and fail the test in the framework, so a result of 0
  // really means that the action returned.
  try {
    action();
  } catch (const FatalError& e) {
    return e.number();
  }
  return 0;
}

// Names starting with a dot are listed too, so a leftover temporary file makes a comparison fail.
// The set makes the order of the directory irrelevant.
std::set<std::string> filesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// A runtime on the virtual host whose file calls go through a fault-injecting layer.
struct FileFixture : ::testing::Test {
  TempDir dir;
  VirtualMachine vm;
  FaultFileSystem fs;
  // Built from the members above, so it has to stay last: it is then destroyed first, while the
  // file layer and the directory still exist. Tests use this runtime and not the one inside vm,
  // whose calls do not pass through fs.
  Runtime rt{vm.clock, vm.display, fs, false};
};

// ---- reading fields ----

using FieldValue = std::variant<std::string, float>;
// One read from the open file. A step with an error ends its case, and its value is then a
// placeholder that is not compared.
struct Step {
  bool number;
  FieldValue value;  // the value read, when no error is expected
  int error = 0;
};
Step str(std::string s) { return {false, std::move(s)}; }
Step num(float v) { return {true, v}; }
Step strError(int e) { return {false, std::string(), e}; }
Step numError(int e) { return {true, 0.0f, e}; }

using FieldReading = FileFixture;

// The steps of a case read one after another from the same open file, so what one field leaves
// behind is the next one's input. With "Ann"x" the quoted field ends at its second quote; the rest
// of that line, x", is then read as a number without digits, giving 0, and the 3 on the next line
// follows.
TEST_F(FieldReading, FilesReadAsTheirFieldsOrTheirError) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // Rows holding a zero byte need the s suffix, since a string built from a plain literal would
    // end there. The literal after \x1a is split because the hexadecimal escape would otherwise
    // take in the following 5 or B as another digit.
    std::string bytes;
    std::vector<Step> steps;
  } cases[] = {
      {"name with a comma", "\"Ann, Bo\"\r\n12.5\r\n", {str("Ann, Bo"), num(12.5f)}},
      {"empty name", "\"\"\r\n.75\r\n", {str(""), num(0.75f)}},
      {"name holding a quote", "\"Ann\"x\"\r\n3\r\n", {str("Ann"), num(0), num(3), strError(62)}},
      {"exponent form", "\"Ann\"\r\n1.234568E+07\r\n", {str("Ann"), num(12345680.0f)}},
      {"empty line", "\r\n5\r\n", {str(""), num(5)}},
      {"only a name", "\"Ann\"\r\n", {str("Ann"), numError(62)}},
      {"empty file", "", {strError(62)}},
      {"bytes 0 skipped", "\"A\0nn\"\r\n\0 7\r\n"s, {str("Ann"), num(7)}},
      {"byte 26 ends a number", "\"Ann\"\r\n4\x1a" "5\r\n", {str("Ann"), num(4), strError(62)}},
      {"byte 26 first", "\x1a\"Ann\"\r\n1\r\n", {strError(62)}},
      {"byte 26 in an unquoted name", "Ann\x1a" "Bo\r\n", {str("Ann"), numError(62)}},
      {"unquoted fields, commas and blanks", "  Bo Ek \t  ,  8 , 9\r\n",
       {str("Bo Ek \t"), num(8), num(9)}},
      {"quote then blanks then comma", "\"A\"   ,  5", {str("A"), num(5)}},
      {"lone line feeds", "Bo\nEk\r\n9\n", {str("BoEk"), num(9), numError(62)}},
      {"lone line feed inside a number", "\"Ann\"\r\n1\n2\r\n", {str("Ann"), num(12), numError(62)}},
      {"line feed before a quoted name", "\n \"Ann\"\r\n12\r\n", {str("Ann"), num(12)}},
      {"line feed then blanks before a number", "\"Ann\"\n 12\r\n", {str("Ann"), num(12)}},
      {"only line feeds after the name", "\"Ann\"\r\n\n\n", {str("Ann"), numError(62)}},
      {"quoted field spans line ends", "\"A,\r\nB\"\r\n2\r\n", {str("A,\r\nB"), num(2)}},
      {"carriage return without line feed", "\"Ann\"\rX\r\n", {str("Ann"), str("X")}},
      {"number ends at a blank", "12 34\r\n", {num(12), num(34)}},
      {"number field without digits", "abc,-,\r\n", {num(0), num(0), num(0), numError(62)}},
      {"hexadecimal", "&H10\r\n", {num(16)}},
      {"beyond the single range", "\"Ann\"\r\n1E39\r\n", {str("Ann"), numError(6)}},
      {"type suffix that does not fit", "1.5%\r\n", {numError(13)}},
      {"unclosed quote", "\"Ann", {str("Ann"), numError(62)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("f.dat", c.bytes);
    openFile(rt, "f.dat", 1, FileMode::forInput);
    for (const auto& step : c.steps) {
      FieldValue got;
      const int error = errorOf([&] {
        // Assigning selects the variant's alternative, and the comparison below covers it too: a
        // float is never equal to a string.
        if (step.number) got = readNumberField(rt, 1);
        else got = readStringField(rt, 1);
      });
      EXPECT_EQ(error, step.error);
      if (step.error == 0) {
        EXPECT_EQ(got, step.value);
      }
      // The position after a failed field is not part of what is checked, so the file is closed
      // and the next case starts afresh on number 1.
      if (error) break;
    }
    closeFile(rt, 1);
  }
}

// The limit applies to the field's own text: maxStringBytes characters pass and one more raises
// the error, quoted or not. Blanks after an unquoted field do not count towards it, so one letter
// followed by 100000 blanks is still readable.
TEST_F(FieldReading, LongFieldsStayBoundedAndTooLongOnesAreOutOfStringSpace) {
  const std::string longest(maxStringBytes, 'n');
  struct Case {
    const char* what;
    std::string bytes;
    int error;
  } cases[] = {
      {"quoted, at the limit", "\"" + longest + "\"\r\n", 0},
      {"quoted, one past", "\"" + longest + "n\"\r\n", err::outOfStringSpace},
      {"unquoted, one past", longest + "n\r\n", err::outOfStringSpace},
      {"unquoted, long trailing blanks", "n" + std::string(100000, ' ') + "\r\n", 0},
      {"megabytes without a line end", std::string(3 << 20, 'x'), err::outOfStringSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("f.dat", c.bytes);
    openFile(rt, "f.dat", 1, FileMode::forInput);
    std::string got;
    EXPECT_EQ(errorOf([&] { got = readStringField(rt, 1); }), c.error);
    if (c.error == 0) {
      EXPECT_LE(got.size(), maxStringBytes);
    }
    closeFile(rt, 1);
  }
  // 40000 digits are already too long as text, so this error comes before any conversion to a
  // number.
  dir.write("f.dat", std::string(40000, '7'));
  openFile(rt, "f.dat", 1, FileMode::forInput);
  EXPECT_EQ(errorOf([&] { readNumberField(rt, 1); }), err::outOfStringSpace);
  closeFile(rt, 1);
  // 300 digits fit as text, but the value is far beyond the largest single, about 3.4E38, so here
  // the conversion raises overflow.
  dir.write("f.dat", std::string(300, '7') + "\r\n");
  openFile(rt, "f.dat", 1, FileMode::forInput);
  EXPECT_EQ(errorOf([&] { readNumberField(rt, 1); }), err::overflow);
}

TEST_F(FieldReading, ArbitraryBytesEndInValuesOrTheNamedErrors) {
  std::uint32_t state = 12345;
  auto nextByte = [&] {
    // A linear congruential generator with a fixed seed gives the same bytes on each run, so a
    // failing sample can be repeated. Unsigned arithmetic wraps without undefined behaviour, and
    // the shift drops the low bits, which repeat after short periods.
    state = state * 1103515245u + 12345u;
    return static_cast<char>(state >> 16);
  };
  for (int sample = 0; sample < 20; ++sample) {
    // Sizes run from 1000 to 19943 bytes, so fields break at different offsets of the reader's
    // buffer.
    std::string bytes(1000 + sample * 997, '\0');
    for (char& b : bytes) b = nextByte();
    dir.write("f.dat", bytes);
    openFile(rt, "f.dat", 1, FileMode::forInput);
    for (int field = 0; field < 50; ++field) {
      const int error = errorOf([&] {
        if (field % 2) readNumberField(rt, 1);
        else readStringField(rt, 1);
      });
      if (error == 0) continue;
      EXPECT_TRUE(error == err::inputPastEndOfFile || error == err::overflow ||
                  error == err::typeMismatch)
          << "sample " << sample << " gave " << error;
      break;
    }
    closeFile(rt, 1);
  }
}

// Zero bytes without end, then nothing: what a link to /dev/zero or a generator gives.
struct EndlessZeros : ByteSource {
  // Serves the given start first and zeros from then on. It never reports an end, so a reader that
  // merely skips zero bytes would not return.
  explicit EndlessZeros(std::string start = {}) : start_(std::move(start)) {}
  int nextByte() override {
    // Counted before the comparison, so the byte served is at index served - 1. The cast below
    // keeps bytes above 127 from turning negative.
    ++served;
    return served <= start_.size() ? static_cast<unsigned char>(start_[served - 1]) : 0;
  }
  std::string start_;
  std::size_t served = 0;
};

// Zero bytes are skipped, so the number of bytes taken from the source has to be limited as well
// as the length of the text. When the limit is reached, text already collected is returned as the
// field; with nothing collected the result is the end-of-file error.
TEST(FieldReader, AFieldOfEndlessZeroBytesEndsWhereItsWorkIsBounded) {
  const struct {
    std::string start;
    bool number;
    FieldResult result;
  } cases[] = {
      {"", false, {err::inputPastEndOfFile, ""}},
      {"", true, {err::inputPastEndOfFile, ""}},
      {"\"Ann", false, {0, "Ann"}},
      {"Bo", false, {0, "Bo"}},
      {"12", true, {0, "12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EndlessZeros source(c.start);
    // The same state goes into both reads: it is what carries the end of the file from the first
    // field to the next.
    FieldReaderState state;
    const FieldResult got =
        c.number ? readNumberFieldText(source, state) : readStringFieldText(source, state);
    EXPECT_EQ(got.error, c.result.error);
    EXPECT_EQ(got.text, c.result.text);
    // The start bytes count towards the limit too, so the total is the same for all the rows.
    EXPECT_EQ(source.served, maxFieldSourceBytes);
    // The file counts as ended: the next field reads nothing more.
    EXPECT_EQ(readStringFieldText(source, state).error, err::inputPastEndOfFile);
    EXPECT_EQ(source.served, maxFieldSourceBytes);
  }
}

TEST_F(FieldReading, AScoreFileLinkedToDevZeroEndsAsAFileWithoutAField) {
  ASSERT_EQ(::symlink("/dev/zero", (dir.path() + "/zero.dat").c_str()), 0);
  openFile(rt, dir.path() + "/zero.dat", 1, FileMode::forInput);
  EXPECT_EQ(errorOf([&] { readStringField(rt, 1); }), err::inputPastEndOfFile);
  // One buffer is filled per read call, so the byte limit also bounds the calls; the extra one
  // allows for a last partial buffer.
  EXPECT_LE(fs.count(FileOp::read), static_cast<int>(maxFieldSourceBytes / textBufferSize) + 1);
}

// Ctrl+C while a field is read: the file layer notices it at its next buffer.
struct BreakAfterReads : FaultFileSystem {
  long read(int fd, void* buffer, std::size_t count) override {
    // The key is pressed before the read is passed on, so this read still delivers its data and
    // the break can be seen at the following buffer.
    if (++reads == pressAt && keyboard) keyboard->pressBreak();
    return FaultFileSystem::read(fd, buffer, count);
  }
  int reads = 0, pressAt = 0;
  Keyboard* keyboard = nullptr;
};

TEST(FieldReadingBreak, CtrlCStopsALongReadAtTheNextBuffer) {
  TempDir dir;
  ASSERT_EQ(::symlink("/dev/zero", (dir.path() + "/zero.dat").c_str()), 0);
  VirtualMachine vm;
  BreakAfterReads fs;
  Runtime rt{vm.clock, vm.display, fs, false};
  // The runtime needs the file layer at construction and the keyboard belongs to the runtime, so
  // the pointer can be set only now. Until then the null check in read keeps the layer passive.
  fs.keyboard = &rt.keyboard;
  fs.pressAt = 40;
  openFile(rt, dir.path() + "/zero.dat", 1, FileMode::forInput);
  EXPECT_THROW(readStringField(rt, 1), BreakStop);
  // With the key pressed during read 40, a count of 41 would mean that another buffer was fetched
  // first.
  EXPECT_EQ(fs.reads, fs.pressAt) << "read on after Ctrl+C";
}

// A FIFO whose writer has nothing to give yet is waited for, not a device error.
TEST_F(FieldReading, ReadingThatMustWaitForDataWaitsForIt) {
  dir.write("f.dat", "\"Ann\"\r\n12\r\n");
  // A fault that is not persistent is used up by one call, so two refusals are followed by a read
  // that succeeds. Both must be applied for the test to show any waiting.
  fs.inject({.op = FileOp::read, .error = EAGAIN});
  fs.inject({.op = FileOp::read, .error = EAGAIN});
  openFile(rt, "f.dat", 1, FileMode::forInput);
  EXPECT_EQ(readStringField(rt, 1), "Ann");
  EXPECT_EQ(readNumberField(rt, 1), 12.0f);
  EXPECT_EQ(fs.faultsApplied(), 2);
}

// ---- writing lines ----

using TextWriting = FileFixture;

TEST_F(TextWriting, LinesAreWrittenExactlyAndReadBack) {
  struct Case {
    std::string name;
    float score;
    std::string bytes;
    float readBack;  // the same to the seven digits of the text
  } cases[] = {
      {"Ann, Bo", 12.5f, "\"Ann, Bo\"\r\n12.5\r\n", 12.5f},
      {"", 0.75f, "\"\"\r\n.75\r\n", 0.75f},
      {"Zed", 12345678.0f, "\"Zed\"\r\n1.234568E+07\r\n", 12345680.0f},
      {"Neg", -3.0f, "\"Neg\"\r\n-3\r\n", -3.0f},
      {std::string(700, 'L'), 0.0f, "\"" + std::string(700, 'L') + "\"\r\n0\r\n", 0.0f},
  };
  // Writes, closes, compares the raw bytes and only then reads back, so that a mistake made alike
  // in writing and reading is still noticed. 12345678 is stored with seven digits as 1.234568E+07
  // and comes back as 12345680.
  for (const auto& c : cases) {
    openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
    writeQuotedLine(rt, 1, c.name);
    writeNumberLine(rt, 1, c.score);
    closeFile(rt, 1);
    EXPECT_EQ(dir.read("tolvscor.dat"), c.bytes);
    openFile(rt, "tolvscor.dat", 1, FileMode::forInput);
    EXPECT_EQ(readStringField(rt, 1), c.name);
    EXPECT_EQ(readNumberField(rt, 1), c.readBack);
    closeFile(rt, 1);
  }
  // After five rewrites of the same name no temporary file may be left beside it.
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"tolvscor.dat"});
}

TEST_F(TextWriting, TheOldFileStaysWholeUntilTheClose) {
  dir.write("tolvscor.dat", "\"Old\"\r\n5\r\n");
  openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
  writeQuotedLine(rt, 1, std::string(2000, 'N'));  // more than the buffer holds
  // Part of the new text has left the buffer by now, but it went to another file: the name still
  // leads to the old bytes.
  EXPECT_EQ(dir.read("tolvscor.dat"), "\"Old\"\r\n5\r\n");
  closeFile(rt, 1);
  EXPECT_EQ(dir.read("tolvscor.dat"), "\"" + std::string(2000, 'N') + "\"\r\n");
}

// Opening for output and closing is a complete rewrite with no content: it empties an existing
// file and creates a missing one.
TEST_F(TextWriting, AnOutputFileClosedUnwrittenIsEmpty) {
  dir.write("old.dat", "\"Old\"\r\n5\r\n");
  for (const char* name : {"old.dat", "new.dat"}) {
    openFile(rt, name, 1, FileMode::forOutput);
    closeFile(rt, 1);
    EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_EQ(dir.read(name), "") << name;
  }
}

TEST_F(TextWriting, ShortWritesAreContinued) {
  fs.inject({.op = FileOp::write, .shortBy = 5, .persistent = true});
  openFile(rt, "f.dat", 1, FileMode::forOutput);
  writeQuotedLine(rt, 1, "Ann");
  writeNumberLine(rt, 1, 7.0f);
  closeFile(rt, 1);
  EXPECT_EQ(dir.read("f.dat"), "\"Ann\"\r\n7\r\n");
  // The whole text is ten bytes and would fit in one call, so a count above one shows that the
  // remainder was written after a short write.
  EXPECT_GT(fs.count(FileOp::write), 1);
}

TEST_F(TextWriting, TheCloseSyncsTheFileThenRenamesItThenSyncsTheDirectory) {
  openFile(rt, "f.dat", 1, FileMode::forOutput);
  writeQuotedLine(rt, 1, "Ann");
  const std::size_t before = fs.log().size();
  closeFile(rt, 1);
  std::vector<std::string> ops;
  for (std::size_t i = before; i < fs.log().size(); ++i) {
    const auto& call = fs.log()[i];
    ops.push_back(std::string(testing::fileOpName(call.op)) + (call.path == "." ? " dir" : ""));
    EXPECT_GE(call.result, 0) << ops.back();
  }
  // The folder was held since the open, so the rename and its sync act on the same folder;
  // the real file (open since then too) and the folder are closed last.
  EXPECT_EQ(ops, (std::vector<std::string>{"write", "fsync", "linkUnnamed", "close", "rename",
                                           "open dir", "fsync dir", "close dir", "close",
                                           "close dir"}));
}

// The safe rewrite: whatever fails, the old file stays whole and no temporary file remains.
TEST_F(TextWriting, AFailedRewriteKeepsTheOldFileAndRaisesItsError) {
  const std::string old = "\"Old\"\r\n5\r\n";
  struct Case {
    const char* what;
    testing::Fault fault;
    int error;
  } cases[] = {
      {"disk full", {.op = FileOp::write, .error = ENOSPC}, err::diskFull},
      {"quota", {.op = FileOp::write, .error = EDQUOT}, err::diskFull},
      {"disk full part-way", {.op = FileOp::write, .error = ENOSPC, .afterBytes = 4}, err::diskFull},
      {"write I/O error", {.op = FileOp::write, .error = EIO}, err::deviceIoError},
      {"fsync I/O error", {.op = FileOp::fsync, .error = EIO}, err::deviceIoError},
      {"close I/O error", {.op = FileOp::close, .error = EIO, .path = ".tmp"}, err::deviceIoError},
      {"rename fails", {.op = FileOp::rename, .error = EIO}, err::deviceIoError},
  };
  // The faults are set before the open, yet the errors are expected from the close: both lines are
  // short enough to stay in the buffer until then. The close fault is limited to names with .tmp
  // so that it hits the file being written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("tolvscor.dat", old);
    fs.clearFaults();
    fs.inject(c.fault);
    openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
    writeQuotedLine(rt, 1, "New");
    writeNumberLine(rt, 1, 99.0f);
    EXPECT_EQ(errorOf([&] { closeFile(rt, 1); }), c.error);
    // Without this check a fault that no call ever met would go unnoticed.
    EXPECT_EQ(fs.faultsApplied() > 0, true);
    // The number is free again even though closing failed, so the program can open another file
    // under it.
    EXPECT_FALSE(rt.files.isOpen(1));
    EXPECT_EQ(dir.read("tolvscor.dat"), old);
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"tolvscor.dat"});
  }
}

// ---- the rewrite of a shared file ----

constexpr char oldScore[] = "\"Old\"\r\n5\r\n";
constexpr char newScore[] = "\"New\"\r\n99\r\n";
// The other player when the tests run as root: nobody, in a group it shares with the owner.
constexpr uid_t otherUser = 65534;
constexpr gid_t otherUsersGroup = 65534;
constexpr gid_t sharedGroup = 60;

// Changing user and group needs root. Run by anyone else, the tests still work but the second
// player is the same user.
bool runAsRoot() { return geteuid() == 0; }

// Uses lstat, which does not follow a symbolic link, so that a link can be told from the file it
// leads to. A failure is recorded and gives a zeroed result; it does not stop the test.
struct stat statOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Looks for names that begin with the prefix of the temporary files. The names come from a set, so
// the result is sorted and can be compared with a fixed list.
std::vector<std::string> tempFilesIn(const std::string& directory) {
  std::vector<std::string> temps;
  for (const std::string& name : filesIn(directory))
    if (name.rfind(".tolvane-", 0) == 0) temps.push_back(name);
  return temps;
}

// Every way a score file is rewritten, with old content longer and shorter than the new:
// the exact bytes, no temporary file left, and the order that makes it safe. Every file
// written is locked before its first byte; the file that holds the new bytes is synced
// after its last write and before the name stands for them (the rename over the target,
// or, where the target itself is written, its close).
TEST_F(TextWriting, EveryRewritePathLeavesExactlyTheNewBytesInASafeOrder) {
  struct Path {
    const char* what;
    std::vector<testing::Fault> faults;
    bool hardLinked;  // a second name: the file itself is rewritten
    FileOp namedBy;
  };
  const Path paths[] = {
      {"an unnamed temporary file", {}, false, FileOp::rename},
      {"a named temporary file", {{.op = FileOp::openUnnamed, .error = EOPNOTSUPP}}, false, FileOp::rename},
      {"an unnamed temporary file copied to a named one (no link can be made)",
       {{.op = FileOp::linkUnnamed, .error = EPERM}}, false, FileOp::rename},
      {"in place", {}, true, FileOp::close},
      {"copied in place (the folder refuses the rename)", {{.op = FileOp::rename, .error = EPERM}}, false,
       FileOp::close},
  };
  const std::string name = "Ann";
  const std::string bytes = "\"Ann\"\r\n42\r\n";
  for (const Path& path : paths) {
    for (const std::string& old : {std::string("\"A much longer old name\"\r\n123456\r\n"), std::string("\"\"\r\n1\r\n")}) {
      SCOPED_TRACE(std::string(path.what) + ", old file of " + std::to_string(old.size()) + " bytes");
      TempDir here;
      FaultFileSystem files;
      Runtime run{vm.clock, vm.display, files, false};
      here.write("tolvscor.dat", old);
      if (path.hardLinked) std::filesystem::create_hard_link(here.file("tolvscor.dat"), here.file("alias.dat"));
      for (const auto& fault : path.faults) files.inject(fault);
      openFile(run, "tolvscor.dat", 1, FileMode::forOutput);
      writeQuotedLine(run, 1, name);
      writeNumberLine(run, 1, 42.0f);
      closeFile(run, 1);

      EXPECT_EQ(here.read("tolvscor.dat"), bytes);
      if (path.hardLinked) {
        EXPECT_EQ(here.read("alias.dat"), bytes);
      }
      EXPECT_EQ(tempFilesIn(here.path()), std::vector<std::string>{});

      const auto& log = files.log();
      auto first = [&](FileOp op, const std::string& on, std::size_t from = 0) {
        for (std::size_t i = from; i < log.size(); ++i)
          if (log[i].op == op && log[i].path == on && log[i].result >= 0) return i;
        return log.size();
      };
      auto last = [&](FileOp op, const std::string& on) {
        for (std::size_t i = log.size(); i-- > 0;)
          if (log[i].op == op && log[i].path == on && log[i].result >= 0) return i;
        return log.size();
      };
      std::set<std::string> written;
      for (const auto& call : log)
        if (call.op == FileOp::write) written.insert(call.path);
      for (const std::string& file : written)
        EXPECT_LT(first(FileOp::lock, file), first(FileOp::write, file)) << file << " written unlocked";
      std::string holder;  // the file whose writes came last
      for (const auto& call : log)
        if (call.op == FileOp::write) holder = call.path;
      const std::size_t synced = first(FileOp::fsync, holder, last(FileOp::write, holder));
      ASSERT_LT(synced, log.size()) << holder << " never synced after its last write";
      std::size_t named = log.size();
      for (std::size_t i = synced; i < log.size() && named == log.size(); ++i) {
        const auto& call = log[i];
        const bool renamed = call.op == FileOp::rename && call.path.ends_with(" -> tolvscor.dat");
        if (call.result >= 0 && call.op == path.namedBy && (renamed || call.path == holder)) named = i;
      }
      EXPECT_LT(named, log.size()) << "the name is taken only after the sync";
      if (path.namedBy == FileOp::close) {
        EXPECT_EQ(holder, "tolvscor.dat");
      }
    }
  }
}

// Runs `body` in a child process, as `user` (with `group`, and a member of sharedGroup)
// when that is not 0 and the tests run as root; its result is the child's exit status, or
// minus the signal that ended it.
int inChildAs(uid_t user, gid_t group, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (user != 0 && runAsRoot()) {
      const gid_t groups[] = {sharedGroup};
      if (setgroups(1, groups) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The same, as the other player where asked.
int inChild(bool asOtherUser, const std::function<int()>& body) {
  return inChildAs(asOtherUser ? otherUser : 0, otherUsersGroup, body);
}

// Writes the score file the way the end of a game does: through a file layer that fails
// the calls `faults` name, and killed between the two lines where asked. The run-time error
// number, 0 when the rewrite went through.
int rewriteScore(Clock& clock, Display& display, const std::vector<testing::Fault>& faults,
                 bool crash, const std::string& name = "New", float score = 99.0f,
                 int crashBeforeCall = 0) {
  FaultFileSystem fs;
  for (const auto& f : faults) fs.inject(f);
  fs.crashBeforeCall(crashBeforeCall);
  Runtime rt{clock, display, fs, false};
  try {
    openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
    writeQuotedLine(rt, 1, name);
    if (crash) raise(SIGKILL);
    writeNumberLine(rt, 1, score);
    closeFile(rt, 1);
  } catch (const FatalError& e) {
    return e.number();
  }
  return 0;
}

// One rewrite in a child process; a crash counts as done when SIGKILL ended it.
int rewriteInChild(bool asOtherUser, const std::vector<testing::Fault>& faults, bool crash) {
  const int ended = inChild(asOtherUser, [&] {
    VirtualMachine vm;
    return rewriteScore(vm.clock, vm.display, faults, crash);
  });
  // When a crash was asked for, a child that exits normally is the failure: -SIGKILL becomes 0 and
  // everything else -1.
  return crash ? (ended == -SIGKILL ? 0 : -1) : ended;
}

TEST(SharedScoreFile, TheRewriteKeepsWhatASharedFileNeeds) {
  struct Shape {
    const char* what;
    // Makes tolvscor.dat and what stands around it in the (current) directory.
    std::function<void(TempDir&)> setUp;
    std::string real;  // the file whose bytes, mode and group are checked
    bool asOtherUser = false;
    std::vector<testing::Fault> faults = {};
    bool crash = false;
    bool sameFile = false;  // written in place: the very file (inode, owner) stays
  } shapes[] = {
      {"plain", [](TempDir& d) { d.write("tolvscor.dat", oldScore); }, "tolvscor.dat"},
      {"symlink to a shared folder",
       [](TempDir& d) {
         std::filesystem::create_directory(d.file("shared"));
         d.write("shared/real.dat", oldScore);
         std::filesystem::create_symlink("shared/real.dat", d.file("tolvscor.dat"));
       },
       "shared/real.dat"},
      {"hard link",
       [](TempDir& d) {
         d.write("tolvscor.dat", oldScore);
         std::filesystem::create_hard_link(d.file("tolvscor.dat"), d.file("alias.dat"));
       },
       "alias.dat", false, {}, false, true},
      {"mode 600",
       [](TempDir& d) {
         d.write("tolvscor.dat", oldScore);
         chmod(d.file("tolvscor.dat").c_str(), 0600);
       },
       "tolvscor.dat"},
      {"mode 664 with a group, written by another member",
       [](TempDir& d) {
         d.write("tolvscor.dat", oldScore);
         if (runAsRoot()) {
           EXPECT_EQ(chown(d.file("tolvscor.dat").c_str(), 0, sharedGroup), 0);
           EXPECT_EQ(chown(d.path().c_str(), 0, sharedGroup), 0);
         }
         chmod(d.file("tolvscor.dat").c_str(), 0664);
         chmod(d.path().c_str(), 0775);
       },
       "tolvscor.dat", true},
      {"writable file in a folder that is not",
       [](TempDir& d) {
         d.write("tolvscor.dat", oldScore);
         chmod(d.file("tolvscor.dat").c_str(), 0666);
         chmod(d.path().c_str(), 0555);
       },
       "tolvscor.dat", true, {}, false, true},
      {"writable file in a folder the writer may only pass through",
       [](TempDir& d) {
         d.write("tolvscor.dat", oldScore);
         chmod(d.file("tolvscor.dat").c_str(), 0666);
         chmod(d.path().c_str(), 0711);
       },
       "tolvscor.dat", true, {}, false, true},
      {"a folder that refuses the rename (sticky, another's file)",
       [](TempDir& d) { d.write("tolvscor.dat", oldScore); }, "tolvscor.dat", false,
       {{.op = FileOp::rename, .error = EPERM}}, false, true},
      {"no unnamed files on this file system",
       [](TempDir& d) { d.write("tolvscor.dat", oldScore); }, "tolvscor.dat", false,
       {{.op = FileOp::openUnnamed, .error = EOPNOTSUPP}}},
      {"no way to name an unnamed file",
       [](TempDir& d) { d.write("tolvscor.dat", oldScore); }, "tolvscor.dat", false,
       {{.op = FileOp::linkUnnamed, .error = ENOENT}}},
      {"a crash between the writes", [](TempDir& d) { d.write("tolvscor.dat", oldScore); },
       "tolvscor.dat", false, {}, true},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    TempDir dir;
    chmod(dir.path().c_str(), 0755);  // the other user must reach it
    shape.setUp(dir);
    const std::string real = dir.file(shape.real);
    const struct stat before = statOf(real);

    const int ended = rewriteInChild(shape.asOtherUser, shape.faults, shape.crash);
    EXPECT_EQ(ended, 0) << "the run-time error of the rewrite";
    if (ended != 0) continue;

    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(dir.read(shape.real), shape.crash ? oldScore : newScore);
    const struct stat after = statOf(real);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (shape.sameFile) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
    }
    if (shape.real != "tolvscor.dat" && !shape.sameFile) {
      EXPECT_TRUE(S_ISLNK(statOf(dir.file("tolvscor.dat")).st_mode)) << "the link stays a link";
    }
    EXPECT_EQ(dir.read("tolvscor.dat"), dir.read(shape.real));
    EXPECT_EQ(tempFilesIn(dir.path()), std::vector<std::string>{});
    if (std::filesystem::exists(dir.file("shared"))) {
      EXPECT_EQ(tempFilesIn(dir.file("shared")), std::vector<std::string>{});
    }
  }
}

// The score file as the game reads it at its start: "name|score", or the run-time error.
std::string scoreAsRead() {
  VirtualMachine vm;
  PosixFileSystem posix;
  Runtime rt{vm.clock, vm.display, posix, false};
  std::string read;
  const int error = errorOf([&] {
    openFile(rt, "tolvscor.dat", 1, FileMode::forInput);
    read = readStringField(rt, 1);
    read += "|" + std::to_string(readNumberField(rt, 1));
  });
  closeAllFiles(rt);
  return error ? "error " + std::to_string(error) : read;
}

// Killed just before each call of a rewrite that writes the file itself, one call after
// another, with old contents longer and shorter than the new: the file reads as the old
// score or the new one every time, never empty, never half of each.
TEST(SharedScoreFile, ARewriteInPlaceKilledAtAnyCallLeavesTheOldScoreOrTheNew) {
  struct Path {
    const char* what;
    bool hardLinked;  // a second name: written in place from the start
    std::vector<testing::Fault> faults;
  } paths[] = {
      {"in place", true, {}},
      {"copied in place (the folder refuses the rename)", false, {{.op = FileOp::rename, .error = EPERM}}},
  };
  const std::string olds[] = {"\"A much longer old name\"\r\n123456\r\n", "\"O\"\r\n5\r\n"};
  for (const Path& path : paths) {
    for (const std::string& old : olds) {
      SCOPED_TRACE(std::string(path.what) + ", old file of " + std::to_string(old.size()) + " bytes");
      TempDir dir;
      const auto setUp = [&] {
        // A crash after the temporary file got its name leaves it (the next rewrite a minute
        // on removes it): here it would shift the calls of the next try.
        for (const std::string& temp : tempFilesIn(dir.path())) std::filesystem::remove(dir.file(temp));
        std::filesystem::remove(dir.file("alias.dat"));
        dir.write("tolvscor.dat", old);
        if (path.hardLinked) std::filesystem::create_hard_link(dir.file("tolvscor.dat"), dir.file("alias.dat"));
      };
      setUp();
      const std::string oldRead = scoreAsRead();
      // How many calls a whole rewrite makes.
      VirtualMachine vm;
      FaultFileSystem counted;
      for (const auto& f : path.faults) counted.inject(f);
      Runtime rt{vm.clock, vm.display, counted, false};
      openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
      writeQuotedLine(rt, 1, "New");
      writeNumberLine(rt, 1, 99.0f);
      closeFile(rt, 1);
      const int calls = static_cast<int>(counted.log().size());
      const std::string newRead = scoreAsRead();
      ASSERT_EQ(newRead, "New|99.000000");

      int readOld = 0, readNew = 0;
      for (int call = 1; call <= calls; ++call) {
        SCOPED_TRACE("killed before call " + std::to_string(call) + " of " + std::to_string(calls));
        setUp();
        const int ended = inChild(false, [&] {
          VirtualMachine child;
          return rewriteScore(child.clock, child.display, path.faults, false, "New", 99.0f, call);
        });
        EXPECT_EQ(ended, -SIGKILL);
        const std::string read = scoreAsRead();
        readOld += read == oldRead;
        readNew += read == newRead;
        EXPECT_TRUE(read == oldRead || read == newRead) << read;
      }
      EXPECT_GT(readOld, 0);
      EXPECT_GT(readNew, 0) << "the bytes are in place before the last calls";
    }
  }
}

// A group's shared folder (mode 2775) where another member turns the score file against a
// player: every link there that is neither the player's own nor the folder owner's is
// refused, and so is a file with another name, so the player's own file stays as it was,
// the rewrite ends in "Path/File access error" and the score file's name is left as the
// member made it. The player's own link in the same folder is followed.
TEST(SharedScoreFile, ANameAnotherMemberPutInASharedFolderWritesNoFileOfThePlayers) {
  if (!runAsRoot()) GTEST_SKIP() << "needs two users";
  constexpr uid_t player = 40001, member = 40002;
  const std::string privateText = "mine alone\n";
  struct Attack {
    const char* what;
    // The names the member makes, run as the member (nullptr: none); then those made as
    // root (what a system that lets anyone hard-link lets the member do).
    std::function<void(const TempDir&)> byMember, byRoot = nullptr;
    const char* playsIn = "shared";  // where the player's game runs
    bool followed = false;           // the player's own link: written through
  };
  // The shared name replaced by a link to `target` (a path in the test's folder when
  // `absolute`, else the link's text as it stands).
  const auto swapIn = [](const std::string& target, bool absolute = false) {
    return [=](const TempDir& d) {
      unlink(d.file("shared/tolvscor.dat").c_str());
      const std::string to = absolute ? d.file(target) : target;
      if (symlink(to.c_str(), d.file("shared/tolvscor.dat").c_str()) != 0) _exit(90);
    };
  };
  const Attack attacks[] = {
      {"a link swapped in for the file", swapIn("player/notes.txt", true)},
      {"a relative link", swapIn("../player/notes.txt")},
      {"a chain of two: the player's own link to the shared name, swapped for a link",
       swapIn("../player/notes.txt"), nullptr, "player"},
      {"a link to a FIFO", swapIn("../player/fifo")},
      {"a hard link", nullptr,
       [](const TempDir& d) {
         unlink(d.file("shared/tolvscor.dat").c_str());
         ASSERT_EQ(link(d.file("player/notes.txt").c_str(), d.file("shared/tolvscor.dat").c_str()), 0);
       }},
      {"the player's own link in the shared folder", nullptr, nullptr, "shared", true},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(d.file("shared").c_str(), 0), 0);
    ASSERT_EQ(chown(d.file("shared").c_str(), 0, sharedGroup), 0);
    ASSERT_EQ(chmod(d.file("shared").c_str(), 02775), 0);
    d.write("shared/tolvscor.dat", oldScore);
    ASSERT_EQ(chown(d.file("shared/tolvscor.dat").c_str(), 0, sharedGroup), 0);
    ASSERT_EQ(chmod(d.file("shared/tolvscor.dat").c_str(), 0664), 0);
    ASSERT_EQ(mkdir(d.file("player").c_str(), 0700), 0);
    d.write("player/notes.txt", privateText);
    ASSERT_EQ(chmod(d.file("player/notes.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(d.file("player/fifo").c_str(), 0600), 0);
    for (const char* name : {"player", "player/notes.txt", "player/fifo"})
      ASSERT_EQ(chown(d.file(name).c_str(), player, player), 0) << name;
    // The player shares the score through a link of their own (in their home, or in the
    // shared folder itself).
    const bool ownLinkInShared = attack.followed;
    ASSERT_EQ(inChildAs(player, player, [&] {
                if (ownLinkInShared) {
                  if (rename(d.file("shared/tolvscor.dat").c_str(), d.file("shared/real.dat").c_str()) != 0 ||
                      symlink("real.dat", d.file("shared/tolvscor.dat").c_str()) != 0)
                    return 1;
                }
                return symlink("../shared/tolvscor.dat", d.file("player/tolvscor.dat").c_str()) == 0 ? 0 : 1;
              }),
              0);
    if (attack.byMember) {
      ASSERT_EQ(inChildAs(member, member, [&] {
                  attack.byMember(d);
                  return 0;
                }),
                0);
    }
    if (attack.byRoot) attack.byRoot(d);
    struct stat before {};
    ASSERT_EQ(lstat(d.file("shared/tolvscor.dat").c_str(), &before), 0);
    // A program of the player's reads the FIFO: whatever is written to it would arrive.
    const int reader = open(d.file("player/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const int error = inChildAs(player, player, [&] {
      if (chdir(d.file(attack.playsIn).c_str()) != 0) return 101;
      VirtualMachine vm;
      return rewriteScore(vm.clock, vm.display, {}, false);
    });
    char arrived[64];
    const ssize_t fromFifo = read(reader, arrived, sizeof arrived);
    close(reader);

    EXPECT_EQ(fromFifo <= 0 ? 0 : fromFifo, 0) << "bytes reached the player's FIFO";
    EXPECT_EQ(d.read("player/notes.txt"), privateText);
    EXPECT_EQ(statOf(d.file("player/notes.txt")).st_mode & 07777, 0600u);
    if (attack.followed) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(d.read("shared/real.dat"), newScore);
      continue;
    }
    EXPECT_EQ(error, err::pathFileAccessError);
    const struct stat after = statOf(d.file("shared/tolvscor.dat"));
    EXPECT_EQ(after.st_ino, before.st_ino) << "the name is left as it was";
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(tempFilesIn(d.file("shared")), std::vector<std::string>{});
  }
}

// An access control list as the kernel keeps it (system.posix_acl_access): a version, then
// (tag, permissions, id) entries in tag order.
std::string accessList(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return bytes;
}

std::string accessListOf(const std::string& path) {
  std::string value(256, '\0');
  const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
  return n < 0 ? "none" : value.substr(0, static_cast<std::size_t>(n));
}

// A score file shared through an access control list (as setfacl -m u:40002:rw makes it)
// keeps its named entry and mask through a hundred rewrites, so the player it names can
// still write it. Where the new file cannot take the list, the file is written in place,
// which keeps it too.
TEST(SharedScoreFile, AnAccessControlListStaysThroughAHundredRewrites) {
  if (!runAsRoot()) GTEST_SKIP() << "needs the user the list names";
  constexpr std::uint32_t named = 40002, anyId = 0xFFFFFFFF;
  constexpr std::uint32_t userObj = 1, user = 2, groupObj = 4, mask = 0x10, other = 0x20;
  const std::string list = accessList(
      {{userObj, 6, anyId}, {user, 6, named}, {groupObj, 4, anyId}, {mask, 6, anyId}, {other, 4, anyId}});
  for (const bool newFileTakesIt : {true, false}) {
    SCOPED_TRACE(newFileTakesIt ? "renamed over" : "the new file cannot take it: in place");
    TempDir dir;
    chmod(dir.path().c_str(), 0755);  // the named player may write the file, not the folder
    dir.write("tolvscor.dat", oldScore);
    if (setxattr(dir.file("tolvscor.dat").c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
      GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
    const std::string before = accessListOf(dir.file("tolvscor.dat"));
    const struct stat first = statOf(dir.file("tolvscor.dat"));
    std::vector<testing::Fault> faults;
    if (!newFileTakesIt)
      faults.push_back({.op = FileOp::copyAccessControl, .error = EOPNOTSUPP, .persistent = true});
    VirtualMachine vm;
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(rewriteScore(vm.clock, vm.display, faults, false), 0) << i;
      // The first new file is made while the old one still holds its inode.
      if (i == 0) {
        EXPECT_EQ(statOf(dir.file("tolvscor.dat")).st_ino == first.st_ino, !newFileTakesIt);
      }
    }
    EXPECT_EQ(accessListOf(dir.file("tolvscor.dat")), before);
    const struct stat last = statOf(dir.file("tolvscor.dat"));
    EXPECT_EQ(last.st_mode & 07777, first.st_mode & 07777) << "the group bits are the mask";
    EXPECT_EQ(inChildAs(named, named, [] {
                VirtualMachine child;
                return rewriteScore(child.clock, child.display, {}, false, "Named", 7.0f);
              }),
              0);
    EXPECT_EQ(dir.read("tolvscor.dat"), "\"Named\"\r\n7\r\n");
  }
}

// Where no unnamed file can be made, a crash leaves a named one: the next rewrite removes
// it once it is old and nobody holds its lock, and leaves alone what may still be in use.
TEST(SharedScoreFile, AStaleTemporaryFileGoesAtTheNextRewrite) {
  TempDir dir;
  dir.write("tolvscor.dat", oldScore);
  // Persistent, so that no later attempt gets an unnamed file, which would vanish with its process
  // and leave nothing to clean up.
  const testing::Fault noUnnamed{.op = FileOp::openUnnamed, .error = EOPNOTSUPP, .persistent = true};
  ASSERT_EQ(rewriteInChild(false, {noUnnamed}, true), 0);
  const std::vector<std::string> left = tempFilesIn(dir.path());
  ASSERT_EQ(left.size(), 1u);
  const std::string crashed = left.front();

  const auto backdate = [&](const std::string& name) {
    // The first entry is the access time, left alone by UTIME_OMIT; the second sets the last
    // change two minutes back, to make the file count as old.
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
  };
  backdate(crashed);
  dir.write(".tolvane-0000000A.tmp", "held");  // old, but a live rewrite holds its lock
  backdate(".tolvane-0000000A.tmp");
  // flock does not need write access. The lock belongs to this open file, so the rewrite in the
  // child process, which opens the name itself, finds it taken.
  const int holder = open(dir.file(".tolvane-0000000A.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  dir.write(".tolvane-0000000B.tmp", "young");  // unlocked, but changed a moment ago
  dir.write(".tolvane-notours.tmp", "x");       // not a name of ours
  backdate(".tolvane-notours.tmp");

  ASSERT_EQ(rewriteInChild(false, {noUnnamed}, false), 0);
  // Kept open until the rewrite has ended, since closing the descriptor releases the lock and
  // would make the file removable.
  close(holder);
  EXPECT_EQ(dir.read("tolvscor.dat"), newScore);
  // The crashed rewrite's file alone has gone. The three kept ones each miss one condition:
  // locked, too young, or a name of another form.
  EXPECT_EQ(tempFilesIn(dir.path()), (std::vector<std::string>{".tolvane-0000000A.tmp",
                                                                ".tolvane-0000000B.tmp",
                                                                ".tolvane-notours.tmp"}));
}

// Two games that finish at the same moment, again and again, with a third reading: the
// file always reads as one whole rewrite, never as bytes of both or as a half-written one.
TEST(SharedScoreFile, GamesRewritingAtOnceNeverMixTheirBytes) {
  constexpr int rewrites = 60;
  // Longer than the text buffer, so a rewrite is more than one write.
  const std::string names[] = {std::string(700, 'a'), std::string(700, 'b')};
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "renamed");
    TempDir dir;
    dir.write("tolvscor.dat", oldScore);
    chmod(dir.file("tolvscor.dat").c_str(), 0666);
    // The folder's mode selects the path under test: with 0777 the writers can create and rename a
    // file, with 0555 they have to rewrite in place under the lock.
    chmod(dir.path().c_str(), inPlace ? 0555 : 0777);  // 0555: no new file for the writers
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
      const pid_t pid = fork();
      if (pid == 0) {
        // inChild waits for its child, so calling it directly would run the writers one after the
        // other. The outer fork gives each its own waiting process, and both rewrite at the same
        // time.
        _exit(inChild(true, [&] {
          // The writers may wait for each other's lock, and that takes time that really passes, so
          // the virtual machine supplies the display but not the clock.
          RealClock clock;
          VirtualMachine vm;
          for (int i = 0; i < rewrites; ++i)
            if (const int error = rewriteScore(clock, vm.display, {}, false, names[w],
                                               static_cast<float>(w + 1)))
              return error;
          return 0;
        }));
      }
      writers.push_back(pid);
    }
    RealClock clock;
    VirtualMachine vm;
    PosixFileSystem posix;
    Runtime rt{clock, vm.display, posix, false};
    int reads = 0, mixed = 0;
    for (bool running = true; running; ++reads) {
      // The writers are looked at before the read, so the round that finds both finished still
      // reads the file once more. The |= does not stop early: both are asked in each round.
      running = false;
      for (pid_t pid : writers) running |= waitpid(pid, nullptr, WNOHANG) == 0;
      const int error = errorOf([&] {
        openFile(rt, "tolvscor.dat", 1, FileMode::forInput);
        const std::string name = readStringField(rt, 1);
        const float score = readNumberField(rt, 1);
        closeFile(rt, 1);
        // Name and score belong together: 700 times a goes with 1, 700 times b with 2. A name of
        // one game with the score of the other, or a name of mixed letters, counts as mixed.
        const bool whole = (name == "Old" && score == 5.0f) ||
                           (name == names[0] && score == 1.0f) ||
                           (name == names[1] && score == 2.0f);
        if (!whole) ++mixed;
      });
      EXPECT_EQ(error, 0) << "read " << reads;
      // An error after the open leaves number 1 in use, and the next open would then fail as
      // already open. Closing a number that is not open raises nothing.
      if (error) closeFile(rt, 1);
    }
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    for (pid_t pid : writers) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    chmod(dir.path().c_str(), 0755);
    // Which game finishes last is not fixed, so either text is right as long as it is whole.
    EXPECT_TRUE(dir.read("tolvscor.dat") == "\"" + names[0] + "\"\r\n1\r\n" ||
                dir.read("tolvscor.dat") == "\"" + names[1] + "\"\r\n2\r\n");
    EXPECT_EQ(tempFilesIn(dir.path()), std::vector<std::string>{});
  }
}

// The score is in place once the rename is done: a directory that cannot be synced after it
// (or opened to be synced) is no lost score.
TEST_F(TextWriting, AFailingDirectorySyncAfterTheRenameIsNoError) {
  const testing::Fault faults[] = {
      // The file's sync passes; the folder's fails, or its file system cannot sync one.
      {.op = FileOp::fsync, .error = EIO, .skipCalls = 1},
      {.op = FileOp::fsync, .error = EINVAL, .skipCalls = 1},
      // The folder cannot be opened to be synced (held since the open, not readable).
      {.op = FileOp::open, .error = EACCES},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.error);
    dir.write("tolvscor.dat", oldScore);
    fs.clearFaults();
    openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
    writeQuotedLine(rt, 1, "New");
    writeNumberLine(rt, 1, 99.0f);
    const int appliedBefore = fs.faultsApplied();
    fs.inject(fault);
    EXPECT_EQ(errorOf([&] { closeFile(rt, 1); }), 0);
    EXPECT_EQ(fs.faultsApplied() - appliedBefore, 1) << "the directory was tried";
    const auto tried = std::find_if(fs.log().rbegin(), fs.log().rend(),
                                    [&](const auto& call) { return call.op == fault.op; });
    ASSERT_NE(tried, fs.log().rend());
    EXPECT_EQ(tried->path, ".") << "the directory was tried last";
    EXPECT_EQ(tried->result, -fault.error);
    EXPECT_EQ(dir.read("tolvscor.dat"), newScore);
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"tolvscor.dat"});
  }
}

// Two games never mix their bytes: a rewrite in place holds the file's lock from the open
// to the close, and a reader waits for it. A lock held longer is a lock violation.
TEST_F(TextWriting, ARewriteInPlaceAndAReaderWaitForAnotherGamesLock) {
  dir.write("tolvscor.dat", oldScore);
  const int other = open(dir.file("tolvscor.dat").c_str(), O_RDONLY);
  struct Case {
    const char* what;
    FileMode mode;
    int otherLock;
    int error;
  } cases[] = {
      {"rewrite in place, another writes", FileMode::forOutput, LOCK_EX, err::permissionDenied},
      {"rewrite in place, another reads", FileMode::forOutput, LOCK_SH, err::permissionDenied},
      {"read, another writes in place", FileMode::forInput, LOCK_EX, err::permissionDenied},
      {"read, another reads", FileMode::forInput, LOCK_SH, 0},
      {"rewrite in place, nobody else", FileMode::forOutput, LOCK_UN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.clearFaults();
    // The folder refuses every new file, so the rewrite goes in place.
    fs.inject({.op = FileOp::openUnnamed, .error = EACCES});
    fs.inject({.op = FileOp::open, .error = EACCES, .path = ".tmp"});
    ASSERT_EQ(flock(other, c.otherLock), 0);
    const double start = vm.clock.elapsedSeconds();
    EXPECT_EQ(errorOf([&] { openFile(rt, "tolvscor.dat", 1, c.mode); }), c.error);
    if (c.error) {
      // The limit's 2 s, looked at every 10 ms: not less, and not past the look after it.
      const double waited = vm.clock.elapsedSeconds() - start;
      EXPECT_GE(waited, 2.0) << "it waited";
      EXPECT_LE(waited, 2.01 + 1e-6) << "no longer than the limit";
    }
    EXPECT_EQ(rt.files.isOpen(1), c.error == 0);
    closeFile(rt, 1);
    flock(other, LOCK_UN);
    EXPECT_EQ(dir.read("tolvscor.dat"), c.mode == FileMode::forOutput && !c.error ? "" : oldScore);
    dir.write("tolvscor.dat", oldScore);
  }
  // Another game that lets go within the limit: the open goes on at the next look.
  fs.clearFaults();
  fs.inject({.op = FileOp::openUnnamed, .error = EACCES});
  fs.inject({.op = FileOp::open, .error = EACCES, .path = ".tmp"});
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  const double start = vm.clock.elapsedSeconds();
  vm.clock.at(start + 0.5, [&] { flock(other, LOCK_UN); });
  EXPECT_EQ(errorOf([&] { openFile(rt, "tolvscor.dat", 1, FileMode::forOutput); }), 0);
  const double waited = vm.clock.elapsedSeconds() - start;
  EXPECT_GE(waited, 0.5);
  EXPECT_LE(waited, 0.51 + 1e-6);
  closeFile(rt, 1);
  close(other);
}

TEST_F(TextWriting, AFullDiskWhileTheBufferEmptiesFailsTheWrite) {
  dir.write("tolvscor.dat", "\"Old\"\r\n5\r\n");
  fs.inject({.op = FileOp::write, .error = ENOSPC});
  openFile(rt, "tolvscor.dat", 1, FileMode::forOutput);
  // 600 characters are more than the buffer holds, so the disk error already comes from the write
  // and not from the close. The rewrite is given up at once: the number is free and the temporary
  // file is gone.
  EXPECT_EQ(errorOf([&] { writeQuotedLine(rt, 1, std::string(600, 'N')); }), err::diskFull);
  EXPECT_FALSE(rt.files.isOpen(1));
  EXPECT_EQ(dir.read("tolvscor.dat"), "\"Old\"\r\n5\r\n");
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"tolvscor.dat"});
}

TEST_F(TextWriting, ClosingAllFilesClosesTheRestAfterAFailure) {
  // Limited to a.dat, so that the rename of b.dat goes through.
  fs.inject({.op = FileOp::rename, .error = EIO, .path = "a.dat"});
  openFile(rt, "a.dat", 1, FileMode::forOutput);
  openFile(rt, "b.dat", 2, FileMode::forOutput);
  writeQuotedLine(rt, 2, "B");
  dir.write("c.dat", "x");
  openFile(rt, "c.dat", 3, FileMode::forInput);
  // The error of the first file is kept and raised at the end, after the other two are closed:
  // b.dat has its full text.
  EXPECT_EQ(errorOf([&] { closeAllFiles(rt); }), err::deviceIoError);
  EXPECT_TRUE(rt.files.openNumbers().empty());
  EXPECT_EQ(dir.read("b.dat"), "\"B\"\r\n");
  // a.dat is listed although its rename failed, so the name of a new output file does not depend
  // on the rename.
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"a.dat", "b.dat", "c.dat"}));
}

// ---- opening ----

using Opening = FileFixture;

// The same failure can raise different errors by mode. A missing directory is "file not found" for
// input but "path not found" for output and binary, and running out of handles is "too many files"
// for output but "file not found" for input.
TEST_F(Opening, OperatingSystemFailuresMapToTheirErrors) {
  dir.write("plain", "x");
  dir.write("locked.dat", "\"Old\"\r\n5\r\n");
  std::filesystem::create_directory(dir.file("sub"));
  // The length is refused as a bad name in both modes, before the question whether such a file
  // exists.
  const std::string tooLong(40000, 'n');
  struct Case {
    const char* what;
    std::string name;
    FileMode mode;
    std::vector<testing::Fault> faults;
    int error;
  } cases[] = {
      {"missing file", "none.dat", FileMode::forInput, {}, err::fileNotFound},
      {"missing directory, input", "nodir/f.dat", FileMode::forInput, {}, err::fileNotFound},
      {"missing directory, output", "nodir/f.dat", FileMode::forOutput, {}, err::pathNotFound},
      {"missing directory, binary", "nodir/f.dat", FileMode::forBinary, {}, err::pathNotFound},
      {"a file used as a directory", "plain/f.dat", FileMode::forInput, {}, err::pathNotFound},
      {"a directory as output", "sub", FileMode::forOutput, {}, err::pathFileAccessError},
      {"empty name", "", FileMode::forInput, {}, err::badFileNameOrNumber},
      {"name holding a NUL", std::string("a\0b", 3), FileMode::forOutput, {}, err::badFileName},
      {"name too long", tooLong, FileMode::forInput, {}, err::badFileName},
      {"name too long, output", tooLong, FileMode::forOutput, {}, err::badFileName},
      {"access denied", "plain", FileMode::forInput,
       {{.op = FileOp::open, .error = EACCES}}, err::pathFileAccessError},
      {"read-only file system", "locked.dat", FileMode::forOutput,
       {{.op = FileOp::open, .error = EROFS}}, err::pathFileAccessError},
      {"a lease held elsewhere", "plain", FileMode::forInput,
       {{.op = FileOp::open, .error = EAGAIN}}, err::permissionDenied},
      {"no free handle", "locked.dat", FileMode::forOutput,
       {{.op = FileOp::open, .error = EMFILE}}, err::tooManyFiles},
      {"no free handle, input", "plain", FileMode::forInput,
       {{.op = FileOp::open, .error = EMFILE}}, err::fileNotFound},
      {"other input failure", "plain", FileMode::forInput,
       {{.op = FileOp::open, .error = EIO}}, err::fileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs.clearFaults();
    for (const auto& f : c.faults) fs.inject(f);
    EXPECT_EQ(errorOf([&] { openFile(rt, c.name, 1, c.mode); }), c.error);
    EXPECT_FALSE(rt.files.isOpen(1));
    // Checked after each case, since some of them try to open this very file for output and fail.
    EXPECT_EQ(dir.read("locked.dat"), "\"Old\"\r\n5\r\n");
  }
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"plain", "locked.dat", "sub"}));
}

TEST_F(Opening, NumbersAndNamesInUseAreAlreadyOpen) {
  dir.write("a.dat", "1\r\n");
  openFile(rt, "a.dat", 1, FileMode::forInput);
  // Here the number is taken, below it is the name: a file open for input may be opened again for
  // input, but not for output.
  EXPECT_EQ(errorOf([&] { openFile(rt, "b.dat", 1, FileMode::forOutput); }), err::fileAlreadyOpen);
  EXPECT_EQ(errorOf([&] { openFile(rt, "a.dat", 2, FileMode::forOutput); }), err::fileAlreadyOpen);
  EXPECT_EQ(errorOf([&] { openFile(rt, "a.dat", 2, FileMode::forInput); }), 0);
  for (int bad : {0, -1, 256})
    EXPECT_EQ(errorOf([&] { openFile(rt, "a.dat", bad, FileMode::forInput); }),
              err::badFileNameOrNumber)
        << bad;
}

TEST_F(Opening, BinaryFallsBackToWriteOnlyThenReadOnly) {
  dir.write("w.bin", "AB");
  // One refusal uses up the attempt to read and write, so the file opens write-only.
  fs.inject({.op = FileOp::open, .error = EACCES});  // read and write refused
  openFile(rt, "w.bin", 1, FileMode::forBinary);
  fs.inject({.op = FileOp::open, .error = EACCES});
  // With two refusals the third attempt, read-only, succeeds. The read below proves it: A is 0x41
  // and B is 0x42, and the low byte comes first.
  fs.inject({.op = FileOp::open, .error = EACCES});  // write-only refused too
  openFile(rt, "w.bin", 2, FileMode::forBinary);
  EXPECT_EQ(readInt16(rt, 2), 0x4241);
  // Persistent, so all three attempts are refused and the open itself fails.
  fs.inject({.op = FileOp::open, .error = EACCES, .persistent = true});
  EXPECT_EQ(errorOf([&] { openFile(rt, "w.bin", 3, FileMode::forBinary); }),
            err::pathFileAccessError);
}

TEST_F(Opening, FreeNumbersAndClosingUnopenedNumbers) {
  EXPECT_EQ(freeFileNumber(rt), 1);
  dir.write("a.dat", "");
  openFile(rt, "a.dat", 1, FileMode::forInput);
  EXPECT_EQ(freeFileNumber(rt), 2);
  openFile(rt, "a.dat", 3, FileMode::forBinary);
  // The lowest free number is returned, not the one after the highest: with 1 and 3 open that is
  // 2.
  EXPECT_EQ(freeFileNumber(rt), 2);
  // Closing accepts numbers that openFile would refuse, so cleanup code need not check them first.
  for (int number : {2, 0, 256, -5}) EXPECT_EQ(errorOf([&] { closeFile(rt, number); }), 0);
  closeFile(rt, 1);
  EXPECT_EQ(freeFileNumber(rt), 1);
  for (int n = 1; n <= maxFileNumber; ++n)
    if (!rt.files.isOpen(n)) openFile(rt, "a.dat", n, FileMode::forInput);
  EXPECT_EQ(errorOf([&] { freeFileNumber(rt); }), err::tooManyFiles);
  closeAllFiles(rt);
}

TEST_F(Opening, EachOperationWantsItsMode) {
  dir.write("a.dat", "1\r\n");
  openFile(rt, "a.dat", 1, FileMode::forInput);
  openFile(rt, "o.dat", 2, FileMode::forOutput);
  openFile(rt, "a.dat", 3, FileMode::forBinary);
  std::string bytes(2, ' ');
  struct Case {
    const char* what;
    std::function<void(int)> op;
    // The error expected with the number not open and with a file open for input, output and
    // binary; 0 means the operation is allowed. Reading a field from an output file gives 62, end
    // of input, and not the 54 for a wrong mode.
    int notOpen, input, output, binary;
  } cases[] = {
      {"readStringField", [&](int n) { readStringField(rt, n); }, 52, 0, 62, 54},
      {"readNumberField", [&](int n) { readNumberField(rt, n); }, 52, 62, 62, 54},
      {"writeQuotedLine", [&](int n) { writeQuotedLine(rt, n, "x"); }, 52, 54, 0, 54},
      {"writeNumberLine", [&](int n) { writeNumberLine(rt, n, 1); }, 52, 54, 0, 54},
      {"readBytes", [&](int n) { readBytes(rt, n, bytes); }, 52, 54, 54, 0},
      {"readInt16", [&](int n) { readInt16(rt, n); }, 52, 54, 54, 0},
      {"readInt32", [&](int n) { readInt32(rt, n); }, 52, 54, 54, 0},
      {"seekFile", [&](int n) { seekFile(rt, n, 1); }, 52, 54, 54, 0},
      {"filePosition", [&](int n) { filePosition(rt, n); }, 52, 54, 54, 0},
  };
  // The order of the rows matters for number 1: readStringField takes the file's single field, so
  // readNumberField after it finds the end and gives 62.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf([&] { c.op(4); }), c.notOpen);
    // 300 lies outside the valid numbers and is treated like one that is not open.
    EXPECT_EQ(errorOf([&] { c.op(300); }), c.notOpen);
    EXPECT_EQ(errorOf([&] { c.op(1); }), c.input);
    EXPECT_EQ(errorOf([&] { c.op(2); }), c.output);
    EXPECT_EQ(errorOf([&] { c.op(3); }), c.binary);
  }
}

TEST_F(Opening, ErrorsNameTheCallersSite) {
  dir.write("a.dat", "");
  openFile(rt, "a.dat", 1, FileMode::forInput);
  openFile(rt, "o.dat", 2, FileMode::forOutput);
  openFile(rt, "b.bin", 3, FileMode::forBinary);
  // Infinity has no form as a number in the file, so writing it raises the error this row needs.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(CallSite)> op;
  } cases[] = {
      {"openFile", [&](CallSite at) { openFile(rt, "none.dat", 4, FileMode::forInput, at); }},
      {"readStringField", [&](CallSite at) { readStringField(rt, 1, at); }},
      {"readNumberField", [&](CallSite at) { readNumberField(rt, 1, at); }},
      {"writeQuotedLine", [&](CallSite at) { writeQuotedLine(rt, 1, "x", at); }},
      {"writeNumberLine", [&](CallSite at) { writeNumberLine(rt, 2, inf, at); }},
      {"readInt16", [&](CallSite at) { readInt16(rt, 2, at); }},
      {"seekFile", [&](CallSite at) { seekFile(rt, 3, 0, at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CallSite site = CallSite::current();
    try {
      c.op(site);
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      // The site is captured in the test and handed through, so equal texts show that the error
      // names the caller and not a line inside the file functions.
      EXPECT_EQ(e.site().text(), ErrorSite::of(site).text());
    }
  }
  closeAllFiles(rt);
}

// ---- binary reading ----

using BinaryReading = FileFixture;

TEST_F(BinaryReading, ReadsPastTheEndAreZeroAndThePositionCountsOnlyRealBytes) {
  // The length is given, so the string holds exactly these six bytes: one 32-bit value and one
  // 16-bit value, low byte first.
  dir.write("w.bin", std::string("\x01\x02\x03\x04\xff\xff", 6));
  openFile(rt, "w.bin", 1, FileMode::forBinary);
  EXPECT_EQ(filePosition(rt, 1), 0);
  EXPECT_EQ(readInt32(rt, 1), 0x04030201);
  EXPECT_EQ(readInt16(rt, 1), -1);
  EXPECT_EQ(filePosition(rt, 1), 6);
  // Past the end the missing bytes are zero and the position does not move.
  EXPECT_EQ(readInt32(rt, 1), 0);
  EXPECT_EQ(filePosition(rt, 1), 6);

  // Seeking counts from 1 but the position from 0, so 5 gives 4. The two remaining ff bytes fill
  // the low half and zeros the high half.
  seekFile(rt, 1, 5);  // two bytes before the end
  EXPECT_EQ(filePosition(rt, 1), 4);
  EXPECT_EQ(readInt32(rt, 1), 0x0000ffff);
  EXPECT_EQ(filePosition(rt, 1), 6);

  seekFile(rt, 1, 3);
  std::string bytes(5, '?');
  readBytes(rt, 1, bytes);
  // From offset 2 four real bytes are left; the fifth is overwritten with zero, so no old content
  // stays in the caller's buffer.
  EXPECT_EQ(bytes, std::string("\x03\x04\xff\xff\0", 5));
  EXPECT_EQ(filePosition(rt, 1), 6);
  std::string none;
  readBytes(rt, 1, none);
  EXPECT_EQ(filePosition(rt, 1), 6);

  seekFile(rt, 1, 1000);  // beyond the end is allowed
  // Nothing can be read there, so the value is zero and the position stays at 999, without going
  // back to the real end.
  EXPECT_EQ(readInt16(rt, 1), 0);
  EXPECT_EQ(filePosition(rt, 1), 999);
}

TEST_F(BinaryReading, SeekingCountsFromOne) {
  dir.write("w.bin", "AB");
  openFile(rt, "w.bin", 1, FileMode::forBinary);
  EXPECT_EQ(errorOf([&] { seekFile(rt, 1, 0); }), err::badRecordNumber);
  EXPECT_EQ(errorOf([&] { seekFile(rt, 1, -7); }), err::badRecordNumber);
  seekFile(rt, 1, 2);
  seekFile(rt, 1, 1);
  // The second seek replaces the first: both count from the start of the file, not from the
  // current position.
  EXPECT_EQ(filePosition(rt, 1), 0);
  EXPECT_EQ(readInt16(rt, 1), 0x4241);
}

TEST_F(BinaryReading, AMissingBinaryFileIsCreatedEmpty) {
  openFile(rt, "new.bin", 1, FileMode::forBinary);
  EXPECT_TRUE(dir.exists("new.bin"));
  EXPECT_EQ(readInt32(rt, 1), 0);
  EXPECT_EQ(filePosition(rt, 1), 0);
  closeFile(rt, 1);
  // Reading past the end does not lengthen the file.
  EXPECT_EQ(dir.read("new.bin"), "");
}

TEST_F(BinaryReading, AReadFailureIsADeviceError) {
  dir.write("w.bin", "ABCD");
  openFile(rt, "w.bin", 1, FileMode::forBinary);
  fs.inject({.op = FileOp::read, .error = EIO});
  EXPECT_EQ(errorOf([&] { readInt32(rt, 1); }), err::deviceIoError);
  dir.write("t.dat", "\"Ann\"\r\n");
  openFile(rt, "t.dat", 2, FileMode::forInput);
  // Set after the open, so the error has to come from reading the field and not from opening the
  // file.
  fs.inject({.op = FileOp::read, .error = EIO});
  EXPECT_EQ(errorOf([&] { readStringField(rt, 2); }), err::deviceIoError);
}

}  // namespace
}  // namespace tolvane
