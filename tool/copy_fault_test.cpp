// The copy loop's failure points, injected in process: the chosen call fails
// (or stops short, or lies) with a chosen code, on real files, and the loop
// must report it and leave the files as it promises. The same cases run
// natively, under the sanitizers and as the Windows program under wine.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Make(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  return data;
}

std::string WithoutCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

enum DigestLeft { kNoDigest, kOlderDigest, kPartialDigest, kWholeDigest };

struct FaultCase {
  const char* name;
  CnxFault fault;
  int result;
  DWORD code;                   // GetLastError after result 2
  long long destinationLength;  // bytes of the source in the copy; -1: none created
  DigestLeft digest;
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

class CopyFault : public InScratch<testing::TestWithParam<FaultCase>> {};

const int kBlock = 4096;
const long long kSourceSize = 3 * kBlock + 100;

// A source of three full blocks and one of 100 bytes, copied to dst.bin.
TEST_P(CopyFault, EveryFailurePointOfTheCopy) {
  const FaultCase& c = GetParam();
  const std::string data = RandomBytes(kSourceSize, 17);
  const std::string older = "older digest of dst.bin\n";
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  const fs::path digest = dir / "dst.bin.md5";
  Make(source, data);
  if (c.digest == kOlderDigest) Make(digest, older);

  int result = -1;
  DWORD code = 0;
  testing::internal::CaptureStdout();
  {
    CnxFaultInjection faults({c.fault});
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
    code = GetLastError();
    EXPECT_GE(faults.Seen(0), c.fault.nth) << "the fault never fired";
  }
  const std::string out = WithoutCR(testing::internal::GetCapturedStdout());

  EXPECT_EQ(c.result, result);
  if (c.result == 2) {
    EXPECT_EQ(c.code, code);
    // Nothing but the header: the entry point prints the error.
    EXPECT_EQ(std::string::npos, out.find("error: ")) << out;
  }
  if (c.result == 1) {
    EXPECT_NE(std::string::npos, out.find("error: ")) << out;
  }
  EXPECT_EQ(std::string::npos, out.find("MD5:  ")) << "a report after a failure: " << out;
  EXPECT_EQ(data, Contents(source));
  if (c.destinationLength < 0) {
    EXPECT_FALSE(fs::exists(destination));
  } else {
    EXPECT_EQ(data.substr(0, static_cast<size_t>(c.destinationLength)), Contents(destination));
  }
  const std::string digestText = Contents(digest);
  const std::string tail = " " + destination.string() + "\n";
  switch (c.digest) {
    case kNoDigest:
      EXPECT_FALSE(fs::exists(digest));
      break;
    case kOlderDigest:
      EXPECT_EQ(older, digestText);
      break;
    case kPartialDigest:  // its first two lines
      EXPECT_EQ("//\n// Dupsum [Version 0.00.2 : Jan 28 2006]\n", digestText);
      break;
    case kWholeDigest:
      ASSERT_GT(digestText.size(), tail.size());
      EXPECT_EQ(tail, digestText.substr(digestText.size() - tail.size()));
      break;
  }
}

const DWORD kRead = GENERIC_READ, kWrite = GENERIC_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Points, CopyFault,
    testing::Values(
        FaultCase{"SourceOpenRefused",
                  {CnxFault::kOpen, CnxFault::kFailOnward, "src.bin", kRead, 1,
                   ERROR_ACCESS_DENIED, 0},
                  2, ERROR_ACCESS_DENIED, -1, kOlderDigest},
        FaultCase{"DestinationCreateRefused",
                  {CnxFault::kOpen, CnxFault::kFailOnward, "dst.bin", kWrite, 1,
                   ERROR_WRITE_PROTECT, 0},
                  2, ERROR_WRITE_PROTECT, -1, kNoDigest},
        FaultCase{"SecondOpenOfTheDestination",
                  {CnxFault::kOpen, CnxFault::kFailOnward, "dst.bin", kRead, 1,
                   ERROR_ACCESS_DENIED, 0},
                  2, ERROR_ACCESS_DENIED, 0, kOlderDigest},
        FaultCase{"SourceRead",
                  {CnxFault::kRead, CnxFault::kFail, "src.bin", kRead, 2, ERROR_IO_DEVICE, 0},
                  2, ERROR_IO_DEVICE, kBlock, kNoDigest},
        FaultCase{"WriteStopsPartWay",
                  {CnxFault::kWrite, CnxFault::kShort, "dst.bin", kWrite, 2, ERROR_DISK_FULL, 0},
                  2, ERROR_DISK_FULL, kBlock + kBlock / 2, kOlderDigest},
        FaultCase{"ReadBack",
                  {CnxFault::kRead, CnxFault::kFail, "dst.bin", kRead, 3, ERROR_IO_DEVICE, 0},
                  2, ERROR_IO_DEVICE, 3 * kBlock, kNoDigest},
        FaultCase{"ReadBackDiffers",
                  {CnxFault::kRead, CnxFault::kFlip, "dst.bin", kRead, 2, 0, 100},
                  1, 0, 2 * kBlock, kOlderDigest},
        FaultCase{"ReadBackDiffersInTheLastByte",
                  {CnxFault::kRead, CnxFault::kFlip, "dst.bin", kRead, 4, 0, kBlock - 1},
                  1, 0, kSourceSize, kNoDigest},
        FaultCase{"FlushOfTheCopyFails",
                  {CnxFault::kFlush, CnxFault::kFail, "dst.bin", 0, 1, ERROR_IO_DEVICE, 0},
                  2, ERROR_IO_DEVICE, kSourceSize, kOlderDigest},
        FaultCase{"FlushOfTheCopyFindsTheDiskFull",
                  {CnxFault::kFlush, CnxFault::kFail, "dst.bin", 0, 1, ERROR_DISK_FULL, 0},
                  2, ERROR_DISK_FULL, kSourceSize, kNoDigest},
        FaultCase{"DigestFileCreateRefused",
                  {CnxFault::kOpen, CnxFault::kFailOnward, "dst.bin.md5", kWrite, 1,
                   ERROR_ACCESS_DENIED, 0},
                  2, ERROR_ACCESS_DENIED, kSourceSize, kOlderDigest},
        FaultCase{"DigestFileFailsPartWay",
                  {CnxFault::kWrite, CnxFault::kFailOnward, "dst.bin.md5", kWrite, 3,
                   ERROR_DISK_FULL, 0},
                  2, ERROR_DISK_FULL, kSourceSize, kPartialDigest},
        FaultCase{"FlushOfTheDigestFileFails",
                  {CnxFault::kFlush, CnxFault::kFail, "dst.bin.md5", 0, 1, ERROR_IO_DEVICE, 0},
                  2, ERROR_IO_DEVICE, kSourceSize, kWholeDigest}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A name that turns to lead to another file between the checks of the names
// and an open, or between two opens: the handles show it. The file is then
// left exactly as it was, and the same-name line follows the header.
struct LateClashCase {
  const char* name;
  const char* opened;   // the open that the name's turn catches
  DWORD access;
  const char* instead;  // where the name leads from then on
  bool copied;          // the copy was made before the clash showed
  int nth = 1;          // which of the matching opens it catches
};

void PrintTo(const LateClashCase& c, std::ostream* os) { *os << c.name; }

class LateClash : public testing::TestWithParam<LateClashCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  ScratchFolder scratch{"dupsum-late-clash"};
  const fs::path& dir = scratch.Dir();
};

TEST_P(LateClash, IsTheSameNameErrorAndTouchesNothing) {
  const LateClashCase& c = GetParam();
  const std::string data = RandomBytes(kSourceSize, 23);
  const std::string older = "the older copy\n", olderDigest = "the older digest\n";
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  const fs::path digest = dir / "dst.bin.md5";
  Make(source, data);
  Make(destination, older);
  Make(digest, olderDigest);
  const std::string instead = (dir / c.instead).string();

  int result = -1;
  testing::internal::CaptureStdout();
  {
    CnxFault fault = {CnxFault::kOpen, CnxFault::kRedirect, c.opened, c.access, c.nth, 0, 0};
    fault.instead = instead.c_str();
    CnxFaultInjection faults({fault});
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
    EXPECT_EQ(c.nth, faults.Seen(0)) << "the open was not caught";
  }
  const std::string out = WithoutCR(testing::internal::GetCapturedStdout());

  EXPECT_EQ(1, result);
  const std::string line = kSameNameError;
  ASSERT_GT(out.size(), line.size()) << out;
  EXPECT_EQ(line, out.substr(out.size() - line.size())) << out;
  EXPECT_EQ(std::string::npos, out.find("MD5:  ")) << out;
  EXPECT_EQ(data, Contents(source));
  EXPECT_EQ(c.copied ? data : older, Contents(destination));
  EXPECT_EQ(olderDigest, Contents(digest));
}

INSTANTIATE_TEST_SUITE_P(
    Opens, LateClash,
    testing::Values(
        LateClashCase{"TheWriterGetsTheSource", "dst.bin", kWrite, "src.bin", false},
        LateClashCase{"TheCheckReaderGetsTheSource", "dst.bin", kRead, "src.bin", false},
        LateClashCase{"TheCheckReaderGetsAnotherFile", "dst.bin", kRead, "dst.bin.md5", false},
        // The medium's handle is the destination's second open for reading.
        LateClashCase{"TheMediumReadGetsAnotherFile", "dst.bin", kRead, "dst.bin.md5", true, 2},
        LateClashCase{"TheDigestFileIsTheSource", "dst.bin.md5", kWrite, "src.bin", true},
        LateClashCase{"TheDigestFileIsTheCopy", "dst.bin.md5", kWrite, "dst.bin", true}),
    [](const testing::TestParamInfo<LateClashCase>& info) {
      return std::string(info.param.name);
    });
// ---- The read of the whole copy from the medium, after its flush ---------

// Three whole chunks of the medium's read and a last one of 5000 bytes.
const long long kMediumSize = 3LL * kMediumChunkSize + 5000;
// The copy loop reads the source in blocks and once more to find its end;
// the medium pass then reads it again from its start, chunk by chunk.
const int kCopyReads = static_cast<int>((kMediumSize + kBlock - 1) / kBlock) + 1;

struct MediumCase {
  const char* name;
  std::vector<CnxFault> faults;  // the first must fire
  int result;
  DWORD code;        // GetLastError after result 2
  size_t unreached = 0;  // a fault that must never be reached, or 0
};

void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }

class MediumFault : public InScratch<testing::TestWithParam<MediumCase>> {};
class MediumPass : public InScratch<testing::Test> {};

// The medium's handle on the copy is the destination's second open for
// reading (the check reader is the first).
const int kMediumOpen = 2;

// The copy is whole and verified block by block; only what comes back from
// the medium, or from the source read again, differs or fails. The run then
// fails as a read-back that differs or a failed system call does: no report,
// no digest file, an older one left as it was.
TEST_P(MediumFault, WhatTheMediumReturnsIsTheSource) {
  const MediumCase& c = GetParam();
  const std::string data = RandomBytes(kMediumSize, 23);
  const std::string older = "older digest of dst.bin\n";
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  Make(source, data);
  Make(dir / "dst.bin.md5", older);

  int result = -1;
  DWORD code = 0;
  testing::internal::CaptureStdout();
  {
    CnxFaultInjection faults(c.faults);
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
    code = GetLastError();
    EXPECT_GE(faults.Seen(0), c.faults[0].nth) << "the fault never fired";
    if (c.unreached != 0) {
      EXPECT_EQ(0, faults.Seen(c.unreached)) << "fault " << c.unreached << " was reached";
    }
  }
  const std::string out = WithoutCR(testing::internal::GetCapturedStdout());
  EXPECT_EQ(c.result, result);
  if (c.result == 2) {
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(std::string::npos, out.find("error: ")) << out;
  } else {
    EXPECT_NE(std::string::npos, out.find("error: ")) << out;
  }
  EXPECT_EQ(std::string::npos, out.find("MD5:  ")) << "a report after a failure: " << out;
  EXPECT_EQ(data, Contents(source));
  EXPECT_TRUE(data == Contents(destination)) << "the copy itself is not whole";
  EXPECT_EQ(older, Contents(dir / "dst.bin.md5"));
}

CnxFault OnTheMedium(CnxFault::Action action, int nth, DWORD code, int offset) {
  return {CnxFault::kRead, action, "dst.bin", kRead, nth, code, offset, kMediumOpen};
}

INSTANTIATE_TEST_SUITE_P(
    Points, MediumFault,
    testing::Values(
        MediumCase{"MiddleChunkDiffers", {OnTheMedium(CnxFault::kFlip, 2, 0, 12345)}, 1, 0},
        MediumCase{"LastPartialChunkDiffers", {OnTheMedium(CnxFault::kFlip, 4, 0, 4999)}, 1, 0},
        MediumCase{"MediumStopsShort", {OnTheMedium(CnxFault::kShort, 3, 0, 0)}, 1, 0},
        MediumCase{"MediumOpenRefused",
                   {{CnxFault::kOpen, CnxFault::kFail, "dst.bin", kRead, kMediumOpen,
                     ERROR_ACCESS_DENIED, 0}},
                   2, ERROR_ACCESS_DENIED},
        MediumCase{"MediumReadFails", {OnTheMedium(CnxFault::kFail, 2, ERROR_IO_DEVICE, 0)}, 2,
                   ERROR_IO_DEVICE},
        MediumCase{"SourceSeekFails",
                   {{CnxFault::kSeek, CnxFault::kFail, "src.bin", kRead, 1, ERROR_IO_DEVICE, 0}}, 2,
                   ERROR_IO_DEVICE},
        MediumCase{"SourceReadAgainFails",
                   {{CnxFault::kRead, CnxFault::kFail, "src.bin", kRead, kCopyReads + 2,
                     ERROR_IO_DEVICE, 0}},
                   2, ERROR_IO_DEVICE},
        // What a source changed since the copy read it gives back.
        MediumCase{"SourceChangedSinceItWasCopied",
                   {{CnxFault::kRead, CnxFault::kFlip, "src.bin", kRead, kCopyReads + 3, 0, 77}}, 1,
                   0},
        // A source that cannot be read again is compared through the digest,
        // and never sought.
        MediumCase{"PipeSourceDiffersFromTheDigest",
                   {OnTheMedium(CnxFault::kFlip, 3, 0, 1),
                    {CnxFault::kType, CnxFault::kPipe, "src.bin", kRead, 1, 0, 0},
                    {CnxFault::kSeek, CnxFault::kFail, "src.bin", kRead, 1, ERROR_IO_DEVICE, 0}},
                   1, 0, 2}),
    [](const testing::TestParamInfo<MediumCase>& info) { return std::string(info.param.name); });

// A source that cannot be read again passes a good copy through the digest,
// and is never sought. A destination that is no file on a disk is refused
// before anything is written to it, so no medium is read there either.
TEST_F(MediumPass, APipeSourcePassesAGoodCopyAndAPipeDestinationIsRefused) {
  const std::string data = RandomBytes(kMediumSize, 29);
  const fs::path source = dir / "src.bin", destination = dir / "dst.bin";
  Make(source, data);
  const struct {
    const char* what;
    std::vector<CnxFault> faults;  // the first makes a file look like a pipe
    int result;
    DWORD code;  // GetLastError after result 2
  } cases[] = {
      {"pipe source",
       {{CnxFault::kType, CnxFault::kPipe, "src.bin", kRead, 1, 0, 0},
        {CnxFault::kSeek, CnxFault::kFail, "src.bin", kRead, 1, ERROR_IO_DEVICE, 0}},
       0, 0},
      {"pipe destination",
       {{CnxFault::kType, CnxFault::kPipe, "dst.bin", 0, 1, 0, 0},
        {CnxFault::kOpen, CnxFault::kFail, "dst.bin", kRead, 1, ERROR_ACCESS_DENIED, 0}},
       2, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(destination);
    fs::remove(dir / "dst.bin.md5");
    int result = -1;
    DWORD code = 0;
    testing::internal::CaptureStdout();
    {
      CnxFaultInjection armed(c.faults);
      result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
      code = GetLastError();
      EXPECT_GE(armed.Seen(0), 1);
      // No seek of the source; no open of the destination for reading.
      EXPECT_EQ(0, armed.Seen(1));
    }
    const std::string out = WithoutCR(testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.result, result) << out;
    if (c.result == 0) {
      EXPECT_TRUE(data == Contents(destination));
      EXPECT_TRUE(fs::exists(dir / "dst.bin.md5"));
    } else {
      EXPECT_EQ(c.code, code);
      EXPECT_EQ("", Contents(destination));
      EXPECT_FALSE(fs::exists(dir / "dst.bin.md5"));
    }
  }
}

#ifndef _WIN32
// A real FIFO as the source (natively: a Windows program cannot make one):
// its bytes cannot be read again, so what the medium returns must have the
// copy's digest. A writer thread feeds it once.
TEST_F(MediumPass, AFifoSourceIsComparedThroughTheDigest) {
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

}  // namespace
