// The read of the whole copy from the medium, after its flush, with faults
// injected in process: what the medium returns differs, stops short or
// fails, its open is refused, and the source is never read again, whatever
// it is (a FIFO too); beyond 2^32 as well, with --slow. The rows run as the
// copy's failure points do (copy_fault_test.cpp), natively, under the
// sanitizers and as the Windows program under wine.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/captured_stdout.h"
#include "tests/scratch_folder.h"
#include "tests/slow_tests.h"
#include "tests/test_files.h"
#include "tool/fault_cases.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

using F = CnxFault;

// The handle that reads the medium once its first read under way was
// refused: on Windows the tool's own, opened without FILE_FLAG_OVERLAPPED
// after the refused one; on POSIX the same handle, whose reads the layer
// makes at once from then on.
CnxFault TheMediumAfterARefusal() {
#ifdef _WIN32
  return F::Read("dst.bin", kRead).OnOpening(kMediumOpen + 1);
#else
  return OnTheMedium();
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Medium, Fault,
    testing::Values(
        // A copy that is one partial chunk.
        FaultCase{"MediumDiffersInItsOnlyChunk", kSourceSize, {OnTheMedium().Flips(12000)},
                  kMismatch, 0, kAsTheyWere},
        // A source of three whole chunks and a part. The copy is whole and
        // verified block by block; only what comes back from the medium, or
        // from the source read again, differs or fails.
        FaultCase{"MiddleChunkDiffers", kMediumSize, {OnTheMedium().Nth(2).Flips(12345)},
                  kMismatch, 0, kAsTheyWere},
        FaultCase{"LastPartialChunkDiffers", kMediumSize, {OnTheMedium().Nth(4).Flips(4999)},
                  kMismatch, 0, kAsTheyWere},
        // A read of the medium that returns less in the middle of the file
        // (FUSE with direct_io does) is read on, not taken for its end.
        FaultCase{"AShortReadOfTheMediumIsReadOn", kMediumSize,
                  {OnTheMedium().Nth(3).StopsShort()}, kReport, 0, kNewCopyAndDigest},
        // A medium that holds less than was copied, its end inside a
        // segment: what it lacks is a difference, not a shorter copy.
        FaultCase{"TheMediumEndsBeforeTheCopy", kMediumSize, {OnTheMedium().Nth(3).EndsHere()},
                  kMismatch, 0, kAsTheyWere},
        // The first read of the medium refused as a read under way (EINVAL:
        // a file system that takes O_DIRECT at the open and refuses its
        // reads; on Windows a handle that takes no overlapped read): the
        // copy is read without, and proven all the same.
        FaultCase{"AReadUnderWayRefusedIsMadeWithout", kMediumSize,
                  {OnTheMedium().Fails(ERROR_INVALID_PARAMETER)}, kReport, 0, kNewCopyAndDigest},
        // ... and a byte that the medium returns changed after it still fails
        // the run.
        FaultCase{"AReadUnderWayRefusedThenTheMediumDiffers", kMediumSize,
                  {OnTheMedium().Fails(ERROR_INVALID_PARAMETER),
                   TheMediumAfterARefusal().FlipsFileByte(3 * kMediumChunkSize + 100)},
                  kMismatch, 0, kAsTheyWere, 2},
        FaultCase{"MediumOpenRefused", kMediumSize,
                  {F::Open("dst.bin", kRead).Nth(kMediumOpen).Fails(ERROR_ACCESS_DENIED)},
                  kSystemError, ERROR_ACCESS_DENIED, kAsTheyWere},
        FaultCase{"MediumReadFails", kMediumSize, {OnTheMedium().Nth(2).Fails(ERROR_IO_DEVICE)},
                  kSystemError, ERROR_IO_DEVICE, kAsTheyWere},
        // The source is read once, whatever it is: the medium is compared
        // with what was read, and the source is never sought.
        FaultCase{"TheSourceIsNeverSought", kMediumSize,
                  {F::Seek("src.bin", kRead).Fails(ERROR_IO_DEVICE)}, kReport, 0,
                  kNewCopyAndDigest, 0}),
    FaultCaseName);

class MediumPass : public InScratchFolder<> {};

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
    std::vector<CnxFault> faults = {F::Seek("src.fifo", kRead).Fails(ERROR_IO_DEVICE)};
    if (flipped) faults.push_back(OnTheMedium().Nth(4).Flips(4999));
    int result = -1;
    const std::string out = StdoutOf([&] {
      CnxFaultInjection armed(faults);
      result = CopyFileWithDigest(fifo.string().c_str(), destination.string().c_str());
      EXPECT_EQ(0, armed.Seen(0)) << "the FIFO was sought";
    });
    writer.join();
    EXPECT_EQ(flipped ? 1 : 0, result) << out;
    EXPECT_TRUE(data == Contents(destination));
    EXPECT_EQ(!flipped, fs::exists(dir / "dst.bin.md5"));
  }
}
#endif

// The read of the whole copy from the medium reaches beyond 2^32 too: a byte
// there that the medium returns changed fails the run, after a copy that was
// whole and verified.
TEST_F(MediumPass, AByteBeyond4GiBThatDiffersFailsTheRun) {
  DUPSUM_SLOW_TEST_ONLY();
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
    CnxFaultInjection faults({OnTheMedium().FlipsFileByte(beyond)});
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
