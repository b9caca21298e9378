// The command's failure points, injected in process: the chosen call fails
// (or stops short, or lies) with a chosen code, on real files, and the
// command must print its line, end with its exit code and leave the files as
// it promises. The same cases run natively, under the sanitizers and as the
// Windows program under wine, but for the few that only POSIX has.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/md5_of.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

// What the run leaves under the destination's and the digest file's names:
// the earlier copy and its digest file as they were; the new copy with no
// digest file (a rename's flush failed after the copy was put in place);
// or the new copy and its digest file.
enum Left { kAsTheyWere, kNewCopyAlone, kNewCopyAndDigest };

// How the run ends: the completion report (exit code 0), the line of a block
// that differs, or the line of a failed system call (exit code 1).
enum Ending { kReport, kMismatch, kSystemError };

const int kBlock = 4096;
// Three full blocks and one of 100 bytes.
const long long kSourceSize = 3 * kBlock + 100;
// Three whole chunks of the medium's read and a last one of 5000 bytes.
const long long kMediumSize = 3LL * kMediumChunkSize + 5000;
// The medium's handle on the copy is the destination's second open for
// reading (the check reader is the first).
const int kMediumOpen = 2;

struct FaultCase {
  const char* name;
  long long size;  // of the source: kSourceSize or kMediumSize
  std::vector<CnxFault> faults;
  Ending ending;
  DWORD code;  // kSystemError: the code of the line
  Left left;
  size_t fired = 1;  // the first so many faults fire, the others are never reached
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A test in a scratch folder of its own.
template <class Base>
class InScratch : public Base {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  ScratchFolder scratch{"dupsum-copy-fault"};
  const fs::path& dir = scratch.Dir();
};

// The whole command on src.bin and dst.bin, with standard output captured.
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

// The header of a run on src.bin and dst.bin.
std::string Header() {
  return std::string("\n") + kTitleLine + "\n" + Printed(PrintHeaderSource, "src.bin") +
         Printed(PrintHeaderDestination, "dst.bin");
}

// The system's text for a fault's failure.
std::string SystemText(DWORD code, CnxFault::Errno error) {
  const std::string line = CnxFaultInjection::FailureText(code, error);
  EXPECT_NE("", line) << "the system has no text for " << code;
  return line;
}

// Why this platform's hooks cannot reach a case's faults, or null.
const char* Unreachable(const FaultCase& c) {
  for (const CnxFault& f : c.faults) {
    if (f.call == CnxFault::kRead && f.action == CnxFault::kShort &&
        !CnxFaultInjection::ReadsGoOnAfterAShortRead()) {
      return "a file's read that returns less in its middle: kernel32's ReadFile of a file "
             "returns less only at its end";
    }
    if (f.error != CnxFault::kErrnoOfCode && CnxFaultInjection::HostErrno(f.error) == 0) {
      return "a fault with an errno of the host's: kernel32's calls fail with Win32 codes";
    }
    if (strcmp(f.name, ".") == 0 && !CnxFaultInjection::SyncsFolders()) {
      return "the sync of a new file's folder, which this system does not make";
    }
  }
  return nullptr;
}

class Fault : public InScratch<testing::TestWithParam<FaultCase>> {};

// The command on src.bin and dst.bin, run in process with the faults armed:
// the printed lines, the exit code, and the files as it promises to leave
// them. The same cases run natively, under the sanitizers and as the Windows
// program under wine, but for those that only POSIX's hooks reach.
TEST_P(Fault, TheLinesTheExitCodeAndTheFilesLeft) {
  const FaultCase& c = GetParam();
  if (const char* why = Unreachable(c)) GTEST_SKIP() << why;
  const WorkingIn working(dir);
  // An earlier copy of another source, with its digest file.
  std::string out;
  Make("src.bin", RandomBytes(static_cast<size_t>(c.size), 37));
  ASSERT_EQ(0, RunOnSrcAndDst(&out)) << out;
  const std::string earlier = Contents("dst.bin"), earlierDigest = Contents("dst.bin.md5");
  const std::string data = RandomBytes(static_cast<size_t>(c.size), 17);
  Make("src.bin", data);

  int exitCode = -1;
  {
    CnxFaultInjection faults(c.faults);
    exitCode = RunOnSrcAndDst(&out);
    for (size_t i = 0; i < c.faults.size(); ++i) {
      if (i < c.fired) {
        EXPECT_GE(faults.Seen(i), c.faults[i].nth) << "fault " << i << " never fired";
      } else {
        EXPECT_EQ(0, faults.Seen(i)) << "fault " << i << " was reached";
      }
    }
  }

  const std::string md5 = Md5Of(data);
  switch (c.ending) {
    case kReport:
      EXPECT_EQ(0, exitCode);
      ASSERT_EQ(0u, out.find(Header())) << out;
      EXPECT_NE(std::string::npos, out.find(Printed(PrintReportMd5, md5.c_str()))) << out;
      EXPECT_EQ(out.size() - strlen(kReportDone), out.rfind(kReportDone)) << out;
      break;
    case kMismatch:
      EXPECT_EQ(1, exitCode);
      EXPECT_EQ(Header() + kVerifyError, out);
      break;
    case kSystemError: {
      EXPECT_EQ(1, exitCode);
      char code[32];
      snprintf(code, sizeof code, "[0x%08X] ", static_cast<unsigned>(c.code));
      const CnxFault::Errno error = c.faults[0].error;
      EXPECT_EQ(Header() + "error: " + code + SystemText(c.code, error), out);
      break;
    }
  }
  EXPECT_EQ(data, Contents("src.bin"));
  // No new file is left under its own name, whatever the end.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  const std::string line = md5 + " dst.bin\n";
  switch (c.left) {
    case kAsTheyWere:
      EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin", "dst.bin.md5"}), names);
      EXPECT_TRUE(earlier == Contents("dst.bin")) << "the earlier copy was not kept";
      EXPECT_EQ(earlierDigest, Contents("dst.bin.md5"));
      break;
    case kNewCopyAlone:
      EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin"}), names);
      EXPECT_TRUE(data == Contents("dst.bin")) << "the copy is not the source";
      break;
    case kNewCopyAndDigest: {
      EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin", "dst.bin.md5"}), names);
      EXPECT_TRUE(data == Contents("dst.bin")) << "the copy is not the source";
      const std::string digestText = Contents("dst.bin.md5");
      ASSERT_GT(digestText.size(), line.size());
      EXPECT_EQ(line, digestText.substr(digestText.size() - line.size()));
      break;
    }
  }
}

const DWORD kRead = GENERIC_READ, kWrite = GENERIC_WRITE;

CnxFault OnTheMedium(CnxFault::Action action, int nth, DWORD code, int offset) {
  return {CnxFault::kRead, action, "dst.bin", kRead, nth, code, offset, kMediumOpen};
}

// A fault that fails with an errno of the host's, whose code is code.
CnxFault WithErrno(CnxFault fault, CnxFault::Errno error) {
  fault.error = error;
  return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Points, Fault,
    testing::Values(
        // The copy loop, on a source of three full blocks and one of 100 bytes.
        // The new file is dst.bin's, made under a name of its own; its
        // readers are opened from its writer, as dst.bin's.
        FaultCase{"SourceOpenRefused", kSourceSize,
                  {{CnxFault::kOpen, CnxFault::kFailOnward, "src.bin", kRead, 1,
                    ERROR_ACCESS_DENIED, 0}},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"NewFileRefused", kSourceSize,
                  {{CnxFault::kOpen, CnxFault::kFailOnward, "dst.bin", kWrite, 1,
                    ERROR_WRITE_PROTECT, 0}},
                  kSystemError, ERROR_WRITE_PROTECT, kAsTheyWere},
        FaultCase{"CheckReaderRefused", kSourceSize,
                  {{CnxFault::kOpen, CnxFault::kFailOnward, "dst.bin", kRead, 1,
                    ERROR_ACCESS_DENIED, 0}},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"SourceRead", kSourceSize,
                  {{CnxFault::kRead, CnxFault::kFail, "src.bin", kRead, 2, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"WriteStopsPartWay", kSourceSize,
                  {{CnxFault::kWrite, CnxFault::kShort, "dst.bin", kWrite, 2, ERROR_DISK_FULL,
                    0}},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        FaultCase{"ReadBack", kSourceSize,
                  {{CnxFault::kRead, CnxFault::kFail, "dst.bin", kRead, 3, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"ReadBackDiffers", kSourceSize,
                  {{CnxFault::kRead, CnxFault::kFlip, "dst.bin", kRead, 2, 0, 100}}, kMismatch, 0,
                  kAsTheyWere},
        FaultCase{"ReadBackDiffersInTheLastByte", kSourceSize,
                  {{CnxFault::kRead, CnxFault::kFlip, "dst.bin", kRead, 4, 0, kBlock - 1}},
                  kMismatch, 0, kAsTheyWere},
        // The flush of the copy, and the sync of the folder that holds the
        // new copy (".", the command's working directory), for its name.
        FaultCase{"FlushOfTheCopyFails", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, "dst.bin", 0, 1, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"FlushOfTheCopyFindsTheDiskFull", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, "dst.bin", 0, 1, ERROR_DISK_FULL, 0}},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        // Another errno of the same code: the line gives the host's text for
        // it, though the new file is removed after the failure.
        FaultCase{"FlushOfTheCopyOverQuota", kSourceSize,
                  {WithErrno({CnxFault::kFlush, CnxFault::kFail, "dst.bin", 0, 1,
                              ERROR_DISK_FULL, 0},
                             CnxFault::kEdquot)},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        // EINVAL from a file's own flush fails the run; from a folder's, not.
        FaultCase{"FlushOfTheCopyRefusedOnAFile", kSourceSize,
                  {WithErrno({CnxFault::kFlush, CnxFault::kFail, "dst.bin", 0, 1,
                              ERROR_INVALID_PARAMETER, 0},
                             CnxFault::kEinval)},
                  kSystemError, ERROR_INVALID_PARAMETER, kAsTheyWere},
        FaultCase{"FoldersThatCannotBeSynchronisedAreNoFailure", kSourceSize,
                  {WithErrno({CnxFault::kFlush, CnxFault::kFail, ".", kRead, 1,
                              ERROR_INVALID_PARAMETER, 0},
                             CnxFault::kEinval),
                   WithErrno({CnxFault::kFlush, CnxFault::kFail, ".", kRead, 4,
                              ERROR_INVALID_PARAMETER, 0},
                             CnxFault::kEinval)},
                  kReport, 0, kNewCopyAndDigest, 2},
        // The folder's syncs: for the new copy's name, the new digest file's,
        // and after each rename.
        FaultCase{"FolderOfTheCopy", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, ".", kRead, 1, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"FolderOfTheDigestFile", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, ".", kRead, 2, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        // A rename that is made but not shown to be on the medium: the copy is
        // in place, its old digest file gone, the new one not yet put there.
        FaultCase{"FolderAfterTheCopysRename", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, ".", kRead, 3, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kNewCopyAlone},
        FaultCase{"FolderAfterTheDigestFilesRename", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, ".", kRead, 4, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kNewCopyAndDigest},
        // The medium's read of a copy that is one partial chunk.
        FaultCase{"MediumDiffersInItsOnlyChunk", kSourceSize,
                  {OnTheMedium(CnxFault::kFlip, 1, 0, 12000)}, kMismatch, 0, kAsTheyWere},
        // The digest file, after the copy.
        FaultCase{"DigestFileCreateRefused", kSourceSize,
                  {{CnxFault::kOpen, CnxFault::kFailOnward, "dst.bin.md5", kWrite, 1,
                    ERROR_ACCESS_DENIED, 0}},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"DigestFileFailsPartWay", kSourceSize,
                  {{CnxFault::kWrite, CnxFault::kFailOnward, "dst.bin.md5", kWrite, 3,
                    ERROR_DISK_FULL, 0}},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        FaultCase{"FlushOfTheDigestFileFails", kSourceSize,
                  {{CnxFault::kFlush, CnxFault::kFail, "dst.bin.md5", 0, 1, ERROR_IO_DEVICE, 0}},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        // Faults for a name that only ends like a file's, or for another
        // access, are never reached.
        FaultCase{"RulesForOtherNamesOrModesLeaveTheCopyAlone", kSourceSize,
                  {{CnxFault::kRead, CnxFault::kFail, "st.bin", 0, 1, ERROR_IO_DEVICE, 0},
                   {CnxFault::kWrite, CnxFault::kFail, "dst.bin", kRead, 1, ERROR_IO_DEVICE, 0},
                   {CnxFault::kRead, CnxFault::kFlip, "src.bin", kWrite, 1, 0, 0},
                   {CnxFault::kOpen, CnxFault::kFail, "bin.md5", 0, 1, ERROR_ACCESS_DENIED, 0},
                   {CnxFault::kFlush, CnxFault::kFail, "dst.bin", kRead, 1, ERROR_IO_DEVICE, 0},
                   {CnxFault::kFlush, CnxFault::kFail, "st.bin", 0, 1, ERROR_IO_DEVICE, 0}},
                  kReport, 0, kNewCopyAndDigest, 0},
        // The read of the whole copy from the medium, after its flush, on a
        // source of three whole chunks and a part. The copy is whole and
        // verified block by block; only what comes back from the medium, or
        // from the source read again, differs or fails.
        FaultCase{"MiddleChunkDiffers", kMediumSize, {OnTheMedium(CnxFault::kFlip, 2, 0, 12345)},
                  kMismatch, 0, kAsTheyWere},
        FaultCase{"LastPartialChunkDiffers", kMediumSize,
                  {OnTheMedium(CnxFault::kFlip, 4, 0, 4999)}, kMismatch, 0, kAsTheyWere},
        // A read of the medium that returns less in the middle of the file
        // (FUSE with direct_io does) is read on, not taken for its end.
        FaultCase{"AShortReadOfTheMediumIsReadOn", kMediumSize,
                  {OnTheMedium(CnxFault::kShort, 3, 0, 0)}, kReport, 0, kNewCopyAndDigest},
        FaultCase{"AShortReadBackIsReadOn", kSourceSize,
                  {{CnxFault::kRead, CnxFault::kShort, "dst.bin", kRead, 2, 0, 0}}, kReport, 0,
                  kNewCopyAndDigest},
        FaultCase{"MediumOpenRefused", kMediumSize,
                  {{CnxFault::kOpen, CnxFault::kFail, "dst.bin", kRead, kMediumOpen,
                    ERROR_ACCESS_DENIED, 0}},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"MediumReadFails", kMediumSize,
                  {OnTheMedium(CnxFault::kFail, 2, ERROR_IO_DEVICE, 0)}, kSystemError,
                  ERROR_IO_DEVICE, kAsTheyWere},
        // The source is read once, whatever it is: the medium is compared
        // with what was read, and the source is never sought.
        FaultCase{"TheSourceIsNeverSought", kMediumSize,
                  {{CnxFault::kSeek, CnxFault::kFail, "src.bin", kRead, 1, ERROR_IO_DEVICE, 0}},
                  kReport, 0, kNewCopyAndDigest, 0}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A name that turns to lead to another file, at any open: the new files are
// made where nothing is, and their readers are opened from the writer's
// handle by no name, so no turn of a name reaches the source or an older
// file. A redirect that meets an open by name sends it to the source.
struct RedirectCase {
  const char* name;
  const char* opened;  // the name of the opens that the turn is armed for
  DWORD access;
  int seen;  // how many of those opens there are by name
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class Redirect : public InScratch<testing::TestWithParam<RedirectCase>> {};

TEST_P(Redirect, NoTurnOfANameReachesTheSource) {
  const RedirectCase& c = GetParam();
  const std::string data = RandomBytes(kSourceSize, 23);
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  Make(source, data);
  Make(destination, "the older copy\n");
  Make(dir / "dst.bin.md5", "the older digest\n");
  const std::string instead = source.string();

  int result = -1;
  testing::internal::CaptureStdout();
  {
    CnxFault fault = {CnxFault::kOpen, CnxFault::kRedirect, c.opened, c.access, 1, 0, 0};
    fault.instead = instead.c_str();
    CnxFaultInjection faults({fault});
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
    EXPECT_EQ(c.seen, faults.Seen(0));
  }
  const std::string out = WithoutCR(testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, result) << out;
  EXPECT_EQ(data, Contents(source));
  EXPECT_EQ(data, Contents(destination));
  const std::string line = Md5Of(data) + " " + destination.string() + "\n";
  const std::string digest = Contents(dir / "dst.bin.md5");
  ASSERT_GT(digest.size(), line.size());
  EXPECT_EQ(line, digest.substr(digest.size() - line.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Opens, Redirect,
    testing::Values(
        // The check reader and the medium's handle: no open by name at all.
        RedirectCase{"TheReadersOfTheCopyTakeNoName", "dst.bin", kRead, 0},
        // The new copy and the new digest file: the source is there, so the
        // turned open fails, and the file is made under another name.
        RedirectCase{"TheNewCopyIsMadeWhereNothingIs", "dst.bin", kWrite, 2},
        RedirectCase{"TheNewDigestFileIsMadeWhereNothingIs", "dst.bin.md5", kWrite, 2}),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// A digest file that turns out, once the copy is made, to be the source
// under another name is refused before anything is removed or replaced.
TEST(LateClash, ADigestFileThatIsTheSourceReplacesNothing) {
  const ScratchFolder scratch("dupsum-late-clash");
  const fs::path& dir = scratch.Dir();
  ASSERT_FALSE(dir.empty());
  const std::string data = RandomBytes(kSourceSize, 29);
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  const fs::path digest = dir / "dst.bin.md5";
  Make(source, data);
  Make(destination, "the older copy\n");
  Make(digest, "the older digest\n");
  CnxFileIdentity real = {0, 0, 0}, shown = {0, 0, 0};
  for (auto [path, identity] : {std::pair{digest, &real}, std::pair{source, &shown}}) {
    CnxWinFileQuery file;
    ASSERT_EQ(1, file.Open(path.string().c_str()));
    BY_HANDLE_FILE_INFORMATION information;
    ASSERT_TRUE(GetFileInformationByHandle(file.GetHandle(), &information));
    *identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                 information.nFileIndexLow};
  }
  int result = -1;
  testing::internal::CaptureStdout();
  {
    const CnxIdentityLie lie(real, shown);
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
  }
  const std::string out = WithoutCR(testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, result);
  const std::string line = kSameNameError;
  ASSERT_GT(out.size(), line.size()) << out;
  EXPECT_EQ(line, out.substr(out.size() - line.size())) << out;
  EXPECT_EQ(data, Contents(source));
  EXPECT_EQ("the older copy\n", Contents(destination));
  EXPECT_EQ("the older digest\n", Contents(digest));
  EXPECT_EQ(3, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// ---- The read of the whole copy from the medium, after its flush ---------

class MediumPass : public InScratch<testing::Test> {};

#ifndef _WIN32
// A real FIFO as the source (natively: a Windows program cannot make one):
// its bytes cannot be read again, and need not be: what the medium returns
// is compared with the hashes of what was read. A writer thread feeds it
// once.
TEST_F(MediumPass, AFifoSourceIsComparedWithWhatWasRead) {
  const std::string data = RandomBytes(kMediumSize, 31);
  const fs::path fifo = dir / "src.fifo", destination = dir / "dst.bin";
  ASSERT_EQ(0, mkfifo(fifo.string().c_str(), 0666));
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped ? "a byte differs on the medium" : "the medium holds the copy");
    fs::remove(dir / "dst.bin.md5");
    std::thread writer([&] {
      const int fd = open(fifo.string().c_str(), O_WRONLY | O_CLOEXEC);
      for (size_t at = 0; fd >= 0 && at < data.size();) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      if (fd >= 0) close(fd);
    });
    std::vector<CnxFault> faults = {
        {CnxFault::kSeek, CnxFault::kFail, "src.fifo", kRead, 1, ERROR_IO_DEVICE, 0}};
    if (flipped) faults.push_back(OnTheMedium(CnxFault::kFlip, 4, 0, 4999));
    int result = -1;
    testing::internal::CaptureStdout();
    {
      CnxFaultInjection armed(faults);
      result = CopyFileWithDigest(fifo.string().c_str(), destination.string().c_str());
      EXPECT_EQ(0, armed.Seen(0)) << "the FIFO was sought";
    }
    writer.join();
    const std::string out = WithoutCR(testing::internal::GetCapturedStdout());
    EXPECT_EQ(flipped ? 1 : 0, result) << out;
    EXPECT_TRUE(data == Contents(destination));
    EXPECT_EQ(!flipped, fs::exists(dir / "dst.bin.md5"));
  }
}
#endif

// ---- Above 4 GiB -----------------------------------------------------------

bool Slow() {
  for (const std::string& arg : testing::internal::GetArgvs()) {
    if (arg == "--slow") return true;
  }
  return false;
}

// The read of the whole copy from the medium reaches beyond 2^32 too: a byte
// there that the medium returns changed fails the run, after a copy that was
// whole and verified.
TEST_F(MediumPass, AByteBeyond4GiBThatDiffersFailsTheRun) {
  if (!Slow()) GTEST_SKIP() << "the copy of a file above 4 GiB runs with --slow only";
  const long long size = (1LL << 32) + (1LL << 20) + 1234;
  const std::uintmax_t needed = static_cast<std::uintmax_t>(size) + (64u << 20);
  std::error_code ec;
  const fs::space_info space = fs::space(dir, ec);
  if (ec || space.available < needed) {
    GTEST_SKIP() << "the copy needs " << needed << " bytes free in " << dir.string();
  }
  const WorkingIn working(dir);
  // A sparse source, with data around the byte beyond 2^32 that the medium
  // gives back changed.
  const long long beyond = (1LL << 32) + 5;
  Make("src.bin", "");
  fs::resize_file("src.bin", static_cast<std::uintmax_t>(size));
  {
    std::fstream source("src.bin", std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes = RandomBytes(64 << 10, 41);
    source.seekp(beyond - (32 << 10));
    source.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(source.good());
  }
  std::string out;
  int exitCode = -1;
  {
    CnxFaultInjection faults(
        {{CnxFault::kRead, CnxFault::kFlipAt, "dst.bin", kRead, 1, 0, beyond, kMediumOpen}});
    exitCode = RunOnSrcAndDst(&out);
    EXPECT_EQ(1, faults.Seen(0)) << "no read of the medium returned the byte";
  }
  EXPECT_EQ(1, exitCode);
  EXPECT_EQ(Header() + kVerifyError, out);
  // The new file is removed: nothing is put in place.
  EXPECT_EQ(1, std::distance(fs::directory_iterator("."), fs::directory_iterator()));
  EXPECT_FALSE(fs::exists("dst.bin"));
}

}  // namespace
