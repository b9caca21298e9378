// The copy loop's failure points, injected in process: the chosen call fails
// (or stops short, or lies) with a chosen code, on real files, and the loop
// must report it and leave the files as it promises. The same cases run
// natively, under the sanitizers and as the Windows program under wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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

class CopyFault : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  ScratchFolder scratch{"dupsum-copy-fault"};
  const fs::path& dir = scratch.Dir();
};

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
    CnxFault fault = {CnxFault::kOpen, CnxFault::kRedirect, c.opened, c.access, 1, 0, 0};
    fault.instead = instead.c_str();
    CnxFaultInjection faults({fault});
    result = CopyFileWithDigest(source.string().c_str(), destination.string().c_str());
    EXPECT_EQ(1, faults.Seen(0)) << "the open was not caught";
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
        LateClashCase{"TheDigestFileIsTheSource", "dst.bin.md5", kWrite, "src.bin", true},
        LateClashCase{"TheDigestFileIsTheCopy", "dst.bin.md5", kWrite, "dst.bin", true}),
    [](const testing::TestParamInfo<LateClashCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
