// The space set aside for the new copy before its first block, with its
// failures injected in process: a file system that has no room, or holds no
// file that large, fails the run at once, before any block is written, and
// leaves the earlier copy and its digest file as they were; one that cannot
// set space aside, a source of unknown size and an empty source go on; a
// source shorter than its size keeps no space past the copy's end. The
// same cases run natively, under the sanitizers and as the Windows program
// under wine, but for those that only one system's calls give.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/system_error.h"
#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

const DWORD kWrite = GENERIC_WRITE;
// Three full blocks and one of 100 bytes.
const size_t kSourceSize = 3 * 4096 + 100;
// Above what a file of 32-bit sizes (FAT32) can hold.
const int64_t kBeyond4GiB = (int64_t{1} << 32) + 4096;

// Which system's calls can give a case's failure.
enum Systems { kBoth, kPosixOnly, kWindowsOnly };

bool OnPosix() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

struct ReserveCase {
  const char* name;
  size_t size;  // of the source
  std::vector<CnxFault> faults;
  DWORD code;  // the code of the error line, or 0: the copy goes on
  CnxFault::Errno error = CnxFault::kErrnoOfCode;  // of the line's text
  Systems systems = kBoth;
  size_t fired = 1;  // the first so many faults fire, the others are never reached
};

void PrintTo(const ReserveCase& c, std::ostream* os) { *os << c.name; }

int RunOnSrcAndDst(std::string* out) {
  char program[] = "dupsum", source[] = "src.bin", destination[] = "dst.bin";
  char* argv[] = {program, source, destination, nullptr};
  testing::internal::CaptureStdout();
  const int exitCode = RunDupsum(3, argv);
  *out = WithoutCR(testing::internal::GetCapturedStdout());
  return exitCode;
}

// What a message's function prints for text, as a file gets it.
std::string Printed(void (*message)(const char*), const char* text) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  message(text);
  fflush(stdout);
  return WithoutCR(testing::internal::GetCapturedStdout());
}

// The system's text for a code, as the command prints it: the host's for
// the fault's errno, else FormatMessageA's, else the command's own for a
// code the system has no text for (wine has none for ERROR_FILE_TOO_LARGE).
std::string SystemText(DWORD code, CnxFault::Errno error) {
  const std::string line = CnxFaultInjection::FailureText(code, error);
  return line.empty() ? kCnxUnknownSystemError : line;
}

std::set<std::string> NamesHere() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The bytes that the file system has allocated for a file; -1 where the
// system's stat does not say (Windows).
long long AllocatedBytes(const char* name) {
#ifdef _WIN32
  (void)name;
  return -1;
#else
  struct stat st;
  return stat(name, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
#endif
}

class Reserve : public testing::TestWithParam<ReserveCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.Dir().empty()); }
  ScratchFolder scratch{"dupsum-reserve-fault"};
};

TEST_P(Reserve, RefusedBeforeTheFirstBlockOrGoesOn) {
  const ReserveCase& c = GetParam();
  if ((c.systems == kPosixOnly && !OnPosix()) || (c.systems == kWindowsOnly && OnPosix())) {
    GTEST_SKIP() << "a failure that the other system's calls give";
  }
  const WorkingIn working(scratch.Dir());
  // An earlier copy of another source, with its digest file.
  std::string out;
  Make("src.bin", RandomBytes(kSourceSize, 53));
  ASSERT_EQ(0, RunOnSrcAndDst(&out)) << out;
  const std::string earlier = Contents("dst.bin"), earlierDigest = Contents("dst.bin.md5");
  const std::string data = RandomBytes(c.size, 59);
  Make("src.bin", data);

  // After the case's faults: the new copy's first write, which a refusal
  // must come before.
  std::vector<CnxFault> faults = c.faults;
  const bool refused = c.code != 0;
  if (refused) {
    faults.push_back({CnxFault::kWrite, CnxFault::kFail, "dst.bin", kWrite, 1, ERROR_IO_DEVICE, 0});
  }
  int exitCode = -1;
  {
    CnxFaultInjection armed(faults);
    exitCode = RunOnSrcAndDst(&out);
    for (size_t i = 0; i < c.faults.size(); ++i) {
      if (i < c.fired) {
        EXPECT_GE(armed.Seen(i), c.faults[i].nth) << "fault " << i << " never fired";
      } else {
        EXPECT_EQ(0, armed.Seen(i)) << "fault " << i << " was reached";
      }
    }
    if (refused) {
      EXPECT_EQ(0, armed.Seen(c.faults.size())) << "a block was written first";
    }
  }

  const std::string header = std::string("\n") + kTitleLine + "\n" +
                             Printed(PrintHeaderSource, "src.bin") +
                             Printed(PrintHeaderDestination, "dst.bin");
  EXPECT_EQ(data, Contents("src.bin"));
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin", "dst.bin.md5"}), NamesHere());
  if (refused) {
    EXPECT_EQ(1, exitCode);
    char code[32];
    snprintf(code, sizeof code, "[0x%08X] ", static_cast<unsigned>(c.code));
    EXPECT_EQ(header + "error: " + code + SystemText(c.code, c.error), out);
    EXPECT_TRUE(earlier == Contents("dst.bin")) << "the earlier copy was not kept";
    EXPECT_EQ(earlierDigest, Contents("dst.bin.md5"));
  } else {
    EXPECT_EQ(0, exitCode);
    ASSERT_EQ(0u, out.find(header)) << out;
    // The report's size is the bytes copied, whatever size was shown.
    CnxString size;
    FormatGroupedNumber(static_cast<int64_t>(data.size()), size);
    EXPECT_NE(std::string::npos, out.find(Printed(PrintReportSize, size.GetString()))) << out;
    EXPECT_EQ(out.size() - strlen(kReportDone), out.rfind(kReportDone)) << out;
    EXPECT_TRUE(data == Contents("dst.bin")) << "the copy is not the source";
    // Whatever was set aside, the copy holds no space past its end.
    if (const long long allocated = AllocatedBytes("dst.bin"); allocated >= 0) {
      EXPECT_LE(allocated, static_cast<long long>((data.size() + 4095) / 4096 * 4096));
    }
  }
}

CnxFault Reservation(DWORD code, CnxFault::Errno error = CnxFault::kErrnoOfCode) {
  CnxFault fault = {CnxFault::kReserve, CnxFault::kFail, "dst.bin", kWrite, 1, code, 0};
  fault.error = error;
  return fault;
}

// The source shown as size bytes long, to every query of its size.
CnxFault SourceShownAs(int64_t size) {
  return {CnxFault::kSize, CnxFault::kShowSize, "src.bin", 0, 1, 0, size};
}

INSTANTIATE_TEST_SUITE_P(
    Points, Reserve,
    testing::Values(
        // No room: the disk-full line, before the first block.
        ReserveCase{"NoRoom", kSourceSize, {Reservation(ERROR_DISK_FULL)}, ERROR_DISK_FULL},
        ReserveCase{"OverQuota", kSourceSize,
                    {Reservation(ERROR_DISK_FULL, CnxFault::kEdquot)}, ERROR_DISK_FULL,
                    CnxFault::kEdquot, kPosixOnly},
        // A source above 4 GiB onto a file system of 32-bit file sizes: the
        // file-too-large line, before the first block.
        ReserveCase{"AboveWhatTheFileSystemHolds", kSourceSize,
                    {SourceShownAs(kBeyond4GiB), Reservation(ERROR_FILE_TOO_LARGE)},
                    ERROR_FILE_TOO_LARGE, CnxFault::kErrnoOfCode, kBoth, 2},
        // Any other failure of the call is a failed system call too.
        ReserveCase{"TheCallFails", kSourceSize, {Reservation(ERROR_IO_DEVICE)}, ERROR_IO_DEVICE},
        // A file system, or a system, that cannot set space aside: the copy
        // goes on without it. Our POSIX layer says ERROR_NOT_SUPPORTED for
        // EOPNOTSUPP and for a kernel without the call; Windows' volumes and
        // redirectors say one of these three, and wine says it has not
        // implemented the class.
        ReserveCase{"CannotReserve", kSourceSize, {Reservation(ERROR_NOT_SUPPORTED)}, 0},
        ReserveCase{"NoSuchCall", kSourceSize,
                    {Reservation(ERROR_NOT_SUPPORTED, CnxFault::kEnosys)}, 0,
                    CnxFault::kErrnoOfCode, kPosixOnly},
        ReserveCase{"InvalidFunction", kSourceSize, {Reservation(ERROR_INVALID_FUNCTION)}, 0,
                    CnxFault::kErrnoOfCode, kWindowsOnly},
        ReserveCase{"InvalidParameter", kSourceSize, {Reservation(ERROR_INVALID_PARAMETER)}, 0,
                    CnxFault::kErrnoOfCode, kWindowsOnly},
        ReserveCase{"NotImplemented", kSourceSize, {Reservation(ERROR_CALL_NOT_IMPLEMENTED)}, 0,
                    CnxFault::kErrnoOfCode, kWindowsOnly},
        // A source of unknown size (a pipe) and an empty one: nothing to
        // set aside, and no call is made.
        ReserveCase{"APipeSourceGoesOn", kSourceSize,
                    {{CnxFault::kType, CnxFault::kPipe, "src.bin", 0, 1, 0, 0},
                     Reservation(ERROR_DISK_FULL)},
                    0, CnxFault::kErrnoOfCode, kBoth, 1},
        ReserveCase{"AnEmptySourceGoesOn", 0, {Reservation(ERROR_DISK_FULL)}, 0,
                    CnxFault::kErrnoOfCode, kBoth, 0},
        // A source that has shrunk since its size was taken is copied as
        // far as it reads; the report counts the bytes copied.
        ReserveCase{"ASourceShorterThanItsSizeIsCopiedAsItReads", kSourceSize,
                    {SourceShownAs(kBeyond4GiB), Reservation(ERROR_NOT_SUPPORTED)}, 0,
                    CnxFault::kErrnoOfCode, kBoth, 2},
        // And the space set aside for the size shown is given back at the
        // copy's end.
        ReserveCase{"ASourceShorterThanItsSizeKeepsNoSpacePastTheCopy", kSourceSize,
                    {SourceShownAs(8 << 20)}, 0}),
    [](const testing::TestParamInfo<ReserveCase>& info) { return std::string(info.param.name); });

}  // namespace
