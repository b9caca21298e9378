// Faults injected into the real command by the preloaded fault_shim library
// (natively only): every failure point of the copy, the shim's own rules, the
// flush of folders, a failed copy beside an older digest file, and a changed
// byte beyond 4 GiB.
#include <cerrno>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

const char* SkipFaultsBecause() {
  if (UnderWine()) return "fault injection preloads a Linux library: native runs only";
  if (options.shim.empty()) return "fault injection needs --shim PATH (the fault_shim library)";
  return nullptr;
}

// What is left under the digest file's name: nothing, the older file, the
// first two lines, or the whole new text (which did not reach the medium).
enum DigestLeft { kNoDigest, kOlderDigest, kPartialDigest, kWholeDigest };

struct FaultCase {
  const char* name;
  const char* fault;  // DUPSUM_FAULT, see fault_shim.c
  unsigned code;      // 0: the read-back differs
  int errnoValue;
  long long destinationLength;  // bytes of the source in the destination; -1: none created
  DigestLeft digest;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Fault : public testing::TestWithParam<FaultCase> {};

// A source of three full blocks and one of 100 bytes, copied to dst.bin.
TEST_P(Fault, EveryFailurePointOfTheCopy) {
  if (const char* why = SkipFaultsBecause()) GTEST_SKIP() << why;
  const FaultCase& c = GetParam();
  Sandbox box;
  const std::string data = RandomBytes(3 * 4096 + 100, 17);
  const std::string older = "older digest of dst.bin\n";
  Make(box.Host("src.bin"), data);
  if (c.digest == kOlderDigest) Make(box.Host("dst.bin.md5"), older);

  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"}, c.fault);
  if (c.code == 0) {
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(SameText(Console(Header("src.bin", "dst.bin")) + Sjis(kMismatch), run.out));
  } else {
    ExpectSystemError(run, "src.bin", "dst.bin", c.code, c.errnoValue);
  }
  EXPECT_EQ("", Difference(data, Contents(box.Host("src.bin"))));
  if (c.destinationLength < 0) {
    EXPECT_FALSE(Exists(box.Host("dst.bin")));
  } else {
    const std::string written = data.substr(0, static_cast<size_t>(c.destinationLength));
    EXPECT_EQ("", Difference(written, Contents(box.Host("dst.bin"))));
  }
  switch (c.digest) {
    case kNoDigest:
      EXPECT_FALSE(Exists(box.Host("dst.bin.md5")));
      break;
    case kOlderDigest:
      EXPECT_EQ(older, Contents(box.Host("dst.bin.md5")));
      break;
    case kPartialDigest:  // the first two of its lines were written
      EXPECT_TRUE(SameText(Sjis("//\n// " + kTitle + "\n"), Contents(box.Host("dst.bin.md5"))));
      break;
    case kWholeDigest:
      ExpectDigestFile(box.Host("dst.bin.md5"), Md5sum(box.Host("src.bin")), "dst.bin", run);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, Fault,
    testing::Values(
        FaultCase{"SourceOpenRefused", "open:src.bin:r:1:EACCES", 5, EACCES, -1, kOlderDigest},
        FaultCase{"DestinationCreateRefused", "open:dst.bin:w:1:EROFS", 0x13, EROFS, -1, kNoDigest},
        FaultCase{"SecondOpenOfTheDestination", "open:dst.bin:r:1:EACCES", 5, EACCES, 0,
                  kOlderDigest},
        FaultCase{"SourceRead", "read:src.bin:r:2:EIO", 0x45D, EIO, 4096, kNoDigest},
        FaultCase{"WriteStopsPartWay", "short:dst.bin:w:2:ENOSPC", 0x70, ENOSPC, 4096 + 2048,
                  kOlderDigest},
        FaultCase{"ReadBack", "read:dst.bin:r:3:EIO", 0x45D, EIO, 3 * 4096, kNoDigest},
        FaultCase{"ReadBackDiffers", "flip:dst.bin:r:2:100", 0, 0, 2 * 4096, kOlderDigest},
        FaultCase{"ReadBackDiffersInTheLastByte", "flip:dst.bin:r:4:4095", 0, 0, 3 * 4096 + 100,
                  kNoDigest},
        // The copy's fourth block is its last; the fifth read of dst.bin is
        // the first of the whole copy from the medium, after the flush.
        FaultCase{"MediumDiffers", "flip:dst.bin:r:5:12000", 0, 0, 3 * 4096 + 100, kOlderDigest},
        FaultCase{"MediumReadFails", "read:dst.bin:r:5:EIO", 0x45D, EIO, 3 * 4096 + 100, kNoDigest},
        FaultCase{"DigestFileFailsPartWay", "write:dst.bin.md5:w:3:ENOSPC", 0x70, ENOSPC,
                  3 * 4096 + 100, kPartialDigest},
        // The flush of the copy; "." is the folder of the new copy, synchronised
        // for its name, and then of the new digest file.
        FaultCase{"FlushOfTheCopy", "sync:dst.bin:w:1:EIO", 0x45D, EIO, 3 * 4096 + 100, kNoDigest},
        FaultCase{"FlushOfTheCopyFindsTheDiskFull", "sync:dst.bin:w:1:ENOSPC", 0x70, ENOSPC,
                  3 * 4096 + 100, kOlderDigest},
        FaultCase{"FlushOfTheCopyRefusedOnAFile", "sync:dst.bin:w:1:EINVAL", 0x57, EINVAL,
                  3 * 4096 + 100, kNoDigest},
        // Another errno of the same code: the line gives the host's text for it.
        FaultCase{"FlushOfTheCopyOverQuota", "sync:dst.bin:w:1:EDQUOT", 0x70, EDQUOT,
                  3 * 4096 + 100, kNoDigest},
        FaultCase{"FolderOfTheCopy", "sync:.:r:1:EIO", 0x45D, EIO, 3 * 4096 + 100, kNoDigest},
        FaultCase{"FlushOfTheDigestFile", "sync:dst.bin.md5:w:1:EIO", 0x45D, EIO, 3 * 4096 + 100,
                  kWholeDigest},
        FaultCase{"FolderOfTheDigestFile", "sync:.:r:2:EIO", 0x45D, EIO, 3 * 4096 + 100,
                  kWholeDigest}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Rules for a name that only ends like a file's, or for another access mode,
// do not touch it.
TEST(FaultShim, RulesForOtherNamesOrModesLeaveTheCopyAlone) {
  if (const char* why = SkipFaultsBecause()) GTEST_SKIP() << why;
  Sandbox box;
  Make(box.Host("src.bin"), RandomBytes(9000, 19));
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"},
                             "read:st.bin:*:1:EIO;write:dst.bin:r:1:EIO;flip:src.bin:w:1:0;"
                             "open:bin.md5:*:1:EACCES;sync:dst.bin:r:1:EIO;sync:st.bin:*:1:EIO");
  ExpectCopied(box, run, "src.bin", "dst.bin", "9,000");
}

// A file system that cannot synchronise folders (EINVAL from their fsync)
// has nothing more to do for a new name: the run succeeds.
TEST(Flush, FoldersThatCannotBeSynchronisedAreNoFailure) {
  if (const char* why = SkipFaultsBecause()) GTEST_SKIP() << why;
  Sandbox box;
  Make(box.Host("src.bin"), RandomBytes(6000, 29));
  const Outcome run =
      Dupsum(box, {"src.bin", "dst.bin"}, "sync:.:r:1:EINVAL;sync:.:r:2:EINVAL");
  ExpectCopied(box, run, "src.bin", "dst.bin", "6,000");
}

// A copy that fails part-way leaves the destination as far as it got, and
// the digest file of an earlier copy beside it then says so.
TEST(FailedCopy, AnOlderDigestFileNoLongerMatches) {
  if (const char* why = SkipFaultsBecause()) GTEST_SKIP() << why;
  Sandbox box;
  Make(box.Host("src.bin"), RandomBytes(9000, 31));
  ExpectCopied(box, Dupsum(box, {"src.bin", "dst.bin"}), "src.bin", "dst.bin", "9,000");
  const std::string newer = RandomBytes(9000, 37);
  Make(box.Host("src.bin"), newer);

  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"}, "short:dst.bin:w:2:ENOSPC");
  ExpectSystemError(run, "src.bin", "dst.bin", 0x70, ENOSPC);
  EXPECT_EQ("", Difference(newer.substr(0, 4096 + 2048), Contents(box.Host("dst.bin"))));
  const Outcome check = Spawn({"md5sum", "-c", "dst.bin.md5"}, box.Dir());
  EXPECT_EQ(1, check.exitCode);
  EXPECT_EQ("dst.bin: FAILED\n", check.out);
}

// A byte beyond 2^32 that the medium returns changed fails the run: the
// read of the whole copy from the medium reaches there too. The first read
// that covers it is the check reader's during the copy, the second the
// medium's.
TEST(LargeFile, AByteBeyond4GiBChangedOnTheMediumFailsTheRun) {
  if (!options.slow) GTEST_SKIP() << "the copy of a file above 4 GiB runs with --slow only";
  if (const char* why = SkipFaultsBecause()) GTEST_SKIP() << why;
  Sandbox box;
  std::string skip;
  MakeLargeSource(box, "big.bin", &skip);
  ASSERT_FALSE(HasFailure());
  if (!skip.empty()) GTEST_SKIP() << skip;

  const long long beyond = (1LL << 32) + 5;
  const Outcome flipped = Dupsum(box, {"big.bin", "copy.bin"},
                                 "flipat:copy.bin:r:2:" + std::to_string(beyond), 3600);
  EXPECT_EQ(1, flipped.exitCode);
  EXPECT_TRUE(SameText(Console(Header("big.bin", "copy.bin")) + Sjis(kMismatch), flipped.out));
  EXPECT_FALSE(Exists(box.Host("copy.bin.md5")));
}

}  // namespace
