// The command's failure points, injected in process: the chosen call fails
// (or stops short, or lies) with a chosen code, on real files, and the
// command must print its line, end with its exit code and leave the files as
// it promises. The same cases run natively, under the sanitizers and as the
// Windows program under wine, but for the few that only POSIX has. The test
// of a row is here, and the copy loop's, the flushes' and the digest file's
// rows; the read of the copy from the medium has its own file
// (medium_pass_fault_test.cpp).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/captured_stdout.h"
#include "tests/md5_of.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"
#include "tool/fault_cases.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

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
  bool stopRequested = false;
  for (const CnxFault& f : c.faults) stopRequested |= f.action == CnxFault::kInterrupt;
  {
    CnxFaultInjection faults(c.faults);
    exitCode = RunOnSrcAndDst(&out);
    EXPECT_EQ(stopRequested, CnxInterrupted() != 0);
    CnxForgetInterrupt();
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
    case kSystemError:
    case kSystemErrorOfTheDigestFile: {
      EXPECT_EQ(1, exitCode);
      char code[32];
      snprintf(code, sizeof code, "[0x%08X] ", static_cast<unsigned>(c.code));
      const CnxFault::Errno error = c.faults[0].error;
      const std::string named =
          c.ending == kSystemErrorOfTheDigestFile ? Printed(PrintFailedFileName, "dst.bin.md5") : "";
      EXPECT_EQ(Header() + "error: " + code + SystemText(c.code, error) + named, out);
      break;
    }
    case kStopped:
      EXPECT_EQ(1, exitCode);
      EXPECT_EQ(Header(), out);
      break;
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

using F = CnxFault;

INSTANTIATE_TEST_SUITE_P(
    Points, Fault,
    testing::Values(
        // The copy loop, on a source of three full blocks and one of 100 bytes.
        // The new file is dst.bin's, made under a name of its own; its
        // readers are opened from its writer, as dst.bin's.
        FaultCase{"SourceOpenRefused", kSourceSize,
                  {F::Open("src.bin", kRead).FailsOnward(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"NewFileRefused", kSourceSize,
                  {F::Open("dst.bin", kWrite).FailsOnward(ERROR_WRITE_PROTECT)},
                  kSystemError, ERROR_WRITE_PROTECT, kAsTheyWere},
        FaultCase{"CheckReaderRefused", kSourceSize,
                  {F::Open("dst.bin", kRead).FailsOnward(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"SourceRead", kSourceSize,
                  {F::Read("src.bin", kRead).Nth(2).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"WriteStopsPartWay", kSourceSize,
                  {F::Write("dst.bin", kWrite).Nth(2).StopsShort(ERROR_DISK_FULL)},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        FaultCase{"ReadBack", kSourceSize,
                  {F::Read("dst.bin", kRead).Nth(3).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"ReadBackDiffers", kSourceSize,
                  {F::Read("dst.bin", kRead).Nth(2).Flips(100)}, kMismatch, 0, kAsTheyWere},
        FaultCase{"ReadBackDiffersInTheLastByte", kSourceSize,
                  {F::Read("dst.bin", kRead).Nth(4).Flips(kBlock - 1)}, kMismatch, 0,
                  kAsTheyWere},
        // The flush of the copy, and the sync of the folder that holds the
        // new copy (".", the command's working directory), for its name.
        FaultCase{"FlushOfTheCopyFails", kSourceSize,
                  {F::Flush("dst.bin").Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        // The write-back of a piece of the copy, waited for while the copy
        // goes on, fails (on POSIX; Windows has no such wait, and its flush at
        // the end fails): the run fails with it, as the flush would no longer
        // hear of it, and goes no further.
        FaultCase{"WriteBackOfAPieceDuringTheCopy", kWriteBehindSize,
                  {F::Flush("dst.bin").Fails(ERROR_IO_DEVICE),
                   F::Open("dst.bin.md5", kWrite).Fails(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"FlushOfTheCopyFindsTheDiskFull", kSourceSize,
                  {F::Flush("dst.bin").Fails(ERROR_DISK_FULL)},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        // Another errno of the same code: the line gives the host's text for
        // it, though the new file is removed after the failure.
        FaultCase{"FlushOfTheCopyOverQuota", kSourceSize,
                  {F::Flush("dst.bin").Fails(ERROR_DISK_FULL).WithErrno(F::kEdquot)},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        // EINVAL from a file's own flush fails the run; from a folder's, not.
        FaultCase{"FlushOfTheCopyRefusedOnAFile", kSourceSize,
                  {F::Flush("dst.bin").Fails(ERROR_INVALID_PARAMETER).WithErrno(F::kEinval)},
                  kSystemError, ERROR_INVALID_PARAMETER, kAsTheyWere},
        FaultCase{"FoldersThatCannotBeSynchronisedAreNoFailure", kSourceSize,
                  {F::Flush(".", kRead).Fails(ERROR_INVALID_PARAMETER).WithErrno(F::kEinval),
                   F::Flush(".", kRead).Nth(5).Fails(ERROR_INVALID_PARAMETER).WithErrno(F::kEinval)},
                  kReport, 0, kNewCopyAndDigest, 2},
        // The folder's syncs: for the new copy's name, the new digest file's,
        // and after each rename.
        FaultCase{"FolderOfTheCopy", kSourceSize,
                  {F::Flush(".", kRead).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        FaultCase{"FolderOfTheDigestFile", kSourceSize,
                  {F::Flush(".", kRead).Nth(2).Fails(ERROR_IO_DEVICE)},
                  kSystemErrorOfTheDigestFile, ERROR_IO_DEVICE, kAsTheyWere},
        // The older digest file moved aside, the move not shown to be on the
        // medium: it is put back.
        FaultCase{"FolderAfterTheOlderDigestFileIsMovedAside", kSourceSize,
                  {F::Flush(".", kRead).Nth(3).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        // A rename that is made but not shown to be on the medium: the copy is
        // in place, its old digest file gone, the new one not yet put there.
        FaultCase{"FolderAfterTheCopysRename", kSourceSize,
                  {F::Flush(".", kRead).Nth(4).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kNewCopyAlone},
        FaultCase{"FolderAfterTheDigestFilesRename", kSourceSize,
                  {F::Flush(".", kRead).Nth(5).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kNewCopyAndDigest},
        // What the user protected, as the system shows it (on Windows the
        // read-only attribute, which not every system's MoveFileEx honours):
        // refused before anything is made; the new copy's open is never
        // reached.
        FaultCase{"ADestinationTheUserMayNotWrite", kSourceSize,
                  {F::ReadOnly("dst.bin"), F::Open("dst.bin", kWrite).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"ADigestFileTheUserMayNotWrite", kSourceSize,
                  {F::ReadOnly("dst.bin.md5"), F::Open("dst.bin", kWrite).Fails(ERROR_IO_DEVICE)},
                  kSystemErrorOfTheDigestFile, ERROR_ACCESS_DENIED, kAsTheyWere},
        // The new files given what the old ones carry, before either old
        // file is touched: a failure leaves both as they were.
        FaultCase{"CarryOverToTheCopy", kSourceSize,
                  {F::Carry("dst.bin").Fails(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"CarryOverToTheDigestFile", kSourceSize,
                  {F::Carry("dst.bin.md5").Fails(ERROR_DISK_FULL)},
                  kSystemError, ERROR_DISK_FULL, kAsTheyWere},
        // The renames refused: the older digest file's move aside, the copy's
        // rename over the destination (an immutable file, a file mounted
        // over it), the new digest file's rename. Until the copy is in place
        // the older files stay as they were; after, the older digest file
        // describes no file there. Refused at every attempt: on Windows a
        // rename that meets a file held open is tried again.
        FaultCase{"OlderDigestFileCannotBeMovedAside", kSourceSize,
                  {F::Rename("dst.bin.md5").FailsOnward(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"RenameOfTheCopyRefused", kSourceSize,
                  {F::Rename("dst.bin").FailsOnward(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"RenameOfTheCopyOntoAFileInUse", kSourceSize,
                  {F::Rename("dst.bin").FailsOnward(ERROR_SHARING_VIOLATION)},
                  kSystemError, ERROR_SHARING_VIOLATION, kAsTheyWere},
        FaultCase{"RenameOfTheDigestFileRefused", kSourceSize,
                  {F::Rename("dst.bin.md5").Nth(2).FailsOnward(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kNewCopyAlone},
        // The digest file, after the copy.
        FaultCase{"DigestFileCreateRefused", kSourceSize,
                  {F::Open("dst.bin.md5", kWrite).FailsOnward(ERROR_ACCESS_DENIED)},
                  kSystemErrorOfTheDigestFile, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"DigestFileFailsPartWay", kSourceSize,
                  {F::Write("dst.bin.md5", kWrite).Nth(3).FailsOnward(ERROR_DISK_FULL)},
                  kSystemErrorOfTheDigestFile, ERROR_DISK_FULL, kAsTheyWere},
        FaultCase{"FlushOfTheDigestFileFails", kSourceSize,
                  {F::Flush("dst.bin.md5").Fails(ERROR_IO_DEVICE)},
                  kSystemErrorOfTheDigestFile, ERROR_IO_DEVICE, kAsTheyWere},
        // Faults for a name that only ends like a file's, or for another
        // access, are never reached.
        FaultCase{"RulesForOtherNamesOrModesLeaveTheCopyAlone", kSourceSize,
                  {F::Read("st.bin").Fails(ERROR_IO_DEVICE),
                   F::Write("dst.bin", kRead).Fails(ERROR_IO_DEVICE),
                   F::Read("src.bin", kWrite).Flips(0),
                   F::Open("bin.md5").Fails(ERROR_ACCESS_DENIED),
                   F::Flush("dst.bin", kRead).Fails(ERROR_IO_DEVICE),
                   F::Flush("st.bin").Fails(ERROR_IO_DEVICE),
                   F::Rename("bin.md5").Fails(ERROR_ACCESS_DENIED)},
                  kReport, 0, kNewCopyAndDigest, 0},
        // A short read back is read on, as a short read of the medium is.
        FaultCase{"AShortReadBackIsReadOn", kSourceSize,
                  {F::Read("dst.bin", kRead).Nth(2).StopsShort()}, kReport, 0,
                  kNewCopyAndDigest},
        // The user's request to stop (Ctrl+C, a closed terminal, SIGTERM),
        // delivered just before a call: heeded at the next block, at the
        // next chunk of the medium's read, after a flush (a long wait on a
        // slow medium), or before the first rename; the new files removed.
        // The second fault is of the step after, which is never reached.
        FaultCase{"StoppedBetweenBlocks", kSourceSize,
                  {F::Read("src.bin", kRead).Nth(2).Interrupts(),
                   F::Flush("dst.bin").Fails(ERROR_IO_DEVICE)},
                  kStopped, 0, kAsTheyWere},
        FaultCase{"StoppedDuringTheFlushOfTheCopy", kSourceSize,
                  {F::Flush("dst.bin").Interrupts(), OnTheMedium().Fails(ERROR_IO_DEVICE)},
                  kStopped, 0, kAsTheyWere},
        FaultCase{"StoppedDuringTheReadFromTheMedium", kMediumSize,
                  {OnTheMedium().Nth(2).Interrupts(),
                   F::Open("dst.bin.md5", kWrite).Fails(ERROR_ACCESS_DENIED)},
                  kStopped, 0, kAsTheyWere},
        FaultCase{"StoppedWhileTheDigestFileIsWritten", kSourceSize,
                  {F::Flush("dst.bin.md5").Interrupts()}, kStopped, 0, kAsTheyWere},
        // Once the first rename is made, the renames are finished.
        FaultCase{"NotStoppedOnceTheRenamesHaveBegun", kSourceSize,
                  {F::Flush(".", kRead).Nth(3).Interrupts()}, kReport, 0, kNewCopyAndDigest}),
    FaultCaseName);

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

class Redirect : public InScratchFolder<testing::TestWithParam<RedirectCase>> {};

TEST_P(Redirect, NoTurnOfANameReachesTheSource) {
  const RedirectCase& c = GetParam();
  const std::string data = RandomBytes(kSourceSize, 23);
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  Make(source, data);
  Make(destination, "the older copy\n");
  Make(dir / "dst.bin.md5", "the older digest\n");
  const std::string instead = source.string();

  int result = -1;
  const std::string out = StdoutOf([&] {
    CnxFaultInjection faults({F::Open(c.opened, c.access).RedirectsTo(instead.c_str())});
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
    EXPECT_EQ(c.seen, faults.Seen(0));
  });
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

// Another program's change to the folder while the copy is made: what
// stands at the destination, or at the digest file, turned into no regular
// file, or a folder on the destination's path turned into a link. Every
// step in the folder goes through the handle that the run opened at its
// start, and what stands at a name is asked again on it just before the
// rename: nothing is replaced but a regular file, and nothing goes
// elsewhere.
#ifndef _WIN32
struct TurnCase {
  const char* name;
  const char* destination;  // in the working folder: dst.bin or out/dst.bin
  const char* at;           // the file whose first flush the change comes before
  void (*change)();
  bool copied;     // the run succeeds in the folder it opened; else it is
                   // refused (ERROR_NOT_SUPPORTED) and the older files stay
  bool needsRoot;  // a device node
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class Turned : public InScratchFolder<testing::TestWithParam<TurnCase>> {};

// The kind of what stands at name, a link not followed.
mode_t KindAt(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 ? st.st_mode & S_IFMT : 0;
}

int RunOn(const char* destination, std::string* out) {
  char program[] = "dupsum", source[] = "src.bin";
  std::string typed = destination;
  char* argv[] = {program, source, &typed[0], nullptr};
  int exitCode = -1;
  *out = StdoutOf([&] { exitCode = RunDupsum(3, argv); });
  return exitCode;
}

TEST_P(Turned, NothingButARegularFileIsReplacedAndNothingGoesElsewhere) {
  const TurnCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "a device node is made by root only";
  const WorkingIn working(dir);
  ASSERT_EQ(0, mkdir("out", 0777));
  ASSERT_EQ(0, mkdir("elsewhere", 0777));
  std::string out;
  Make("src.bin", RandomBytes(kSourceSize, 41));
  ASSERT_EQ(0, RunOn(c.destination, &out)) << out;
  const std::string digestName = std::string(c.destination) + ".md5";
  const std::string earlier = Contents(c.destination), earlierDigest = Contents(digestName);
  const std::string data = RandomBytes(kSourceSize, 43);
  Make("src.bin", data);
  const mode_t kindBefore[] = {KindAt(c.destination), KindAt(digestName.c_str())};
  int exitCode = -1;
  {
    CnxFaultInjection faults({F::Flush(c.at, kWrite).Runs(c.change)});
    exitCode = RunOn(c.destination, &out);
    EXPECT_EQ(1, faults.Seen(0)) << "the change was never made";
  }
  const std::string header = std::string("\n") + kTitleLine + "\n" +
                             Printed(PrintHeaderSource, "src.bin") +
                             Printed(PrintHeaderDestination, c.destination);
  EXPECT_EQ(std::set<std::string>{}, [] {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("elsewhere")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }()) << "files went elsewhere";
  if (c.copied) {
    EXPECT_EQ(0, exitCode) << out;
    EXPECT_EQ(0u, out.find(header)) << out;
    EXPECT_EQ(out.size() - strlen(kReportDone), out.rfind(kReportDone)) << out;
    // The folder that the run opened is now out.moved.
    EXPECT_TRUE(data == Contents("out.moved/dst.bin")) << "the copy is not in its folder";
    const std::string line = Md5Of(data) + " " + c.destination + "\n";
    const std::string digestText = Contents("out.moved/dst.bin.md5");
    ASSERT_GT(digestText.size(), line.size());
    EXPECT_EQ(line, digestText.substr(digestText.size() - line.size()));
    EXPECT_EQ((std::set<std::string>{"dst.bin", "dst.bin.md5"}), [] {
      std::set<std::string> names;
      for (const fs::directory_entry& entry : fs::directory_iterator("out.moved")) {
        names.insert(entry.path().filename().string());
      }
      return names;
    }());
    return;
  }
  EXPECT_EQ(1, exitCode);
  char code[32];
  snprintf(code, sizeof code, "[0x%08X] ", static_cast<unsigned>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(header + "error: " + code + SystemText(ERROR_NOT_SUPPORTED, CnxFault::kErrnoOfCode),
            out);
  // What was changed stays as the change left it; the other file as it was.
  const bool destinationChanged = KindAt(c.destination) != kindBefore[0];
  EXPECT_NE(destinationChanged, KindAt(digestName.c_str()) != kindBefore[1]);
  if (destinationChanged) {
    EXPECT_EQ(earlierDigest, Contents(digestName)) << "the older digest file was not kept";
  } else {
    EXPECT_TRUE(earlier == Contents(c.destination)) << "the earlier copy was not kept";
  }
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin", "dst.bin.md5", "out", "elsewhere"}),
            names);
}

void FifoAtTheDestination() {
  unlink("dst.bin");
  mkfifo("dst.bin", 0666);
}
void FolderAtTheDestination() {
  unlink("dst.bin");
  mkdir("dst.bin", 0777);
}
void DeviceAtTheDestination() {
  unlink("dst.bin");
  mknod("dst.bin", S_IFCHR | 0666, makedev(1, 3));  // as /dev/null
}
void FifoAtTheDigestFile() {
  unlink("dst.bin.md5");
  mkfifo("dst.bin.md5", 0666);
}
void FolderOnThePathTurnedIntoALink() {
  rename("out", "out.moved");
  symlink("elsewhere", "out");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Turned,
    testing::Values(
        // After the first checks, just before the renames (the new digest
        // file's flush).
        TurnCase{"AFifoAtTheDestination", "dst.bin", "dst.bin.md5", FifoAtTheDestination, false,
                 false},
        TurnCase{"AFolderAtTheDestination", "dst.bin", "dst.bin.md5", FolderAtTheDestination,
                 false, false},
        TurnCase{"ADeviceAtTheDestination", "dst.bin", "dst.bin.md5", DeviceAtTheDestination,
                 false, true},
        TurnCase{"AFifoAtTheDigestFile", "dst.bin", "dst.bin.md5", FifoAtTheDigestFile, false,
                 false},
        // During the copy, before the digest file is made (the copy's flush).
        TurnCase{"AFolderOnThePathTurnedIntoALink", "out/dst.bin", "dst.bin",
                 FolderOnThePathTurnedIntoALink, true, false}),
    [](const testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });
#else
TEST(Turned, NothingButARegularFileIsReplacedAndNothingGoesElsewhere) {
  GTEST_SKIP() << "FIFOs, device nodes and folders turned into links are POSIX's";
}
#endif

// A digest file that turns out, once the copy is made, to be the source
// under another name is refused before anything is removed or replaced.
class LateClash : public InScratchFolder<> {};

TEST_F(LateClash, ADigestFileThatIsTheSourceReplacesNothing) {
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
  const std::string out = StdoutOf([&] {
    const CnxIdentityLie lie(real, shown);
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
  });
  EXPECT_EQ(1, result);
  const std::string line = kSameNameError;
  ASSERT_GT(out.size(), line.size()) << out;
  EXPECT_EQ(line, out.substr(out.size() - line.size())) << out;
  EXPECT_EQ(data, Contents(source));
  EXPECT_EQ("the older copy\n", Contents(destination));
  EXPECT_EQ("the older digest\n", Contents(digest));
  EXPECT_EQ(3, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace
