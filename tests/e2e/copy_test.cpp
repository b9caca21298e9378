// Copies that succeed: files of many sizes, in folders and by absolute
// names, over an existing copy, and a file above 4 GiB.
#include <sys/stat.h>

#include <set>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/slow_tests.h"

namespace {

// Runs the command on freshly made files in a sandbox and leaves judging the result to
// ExpectCopied, which looks at the exit code, the report, the copy and its digest file. The table
// of cases drives one parameterised test over sizes, folders and absolute names; two separate
// tests cover files already in place and a size beyond 32 bits.
struct CopyCase {
  // Becomes the end of the test's name, so it has to be unique in the table and made of letters
  // and digits.
  const char* name;
  size_t size;
  // Expected in the report as it stands, not worked out from size: change both together.
  const char* groupedSize;
  bool absoluteSource;
  bool absoluteDestination;
  bool inFolders;  // in/src.bin to out/dst.bin instead of the sandbox itself
};

// Found by googletest through the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class Copy : public testing::TestWithParam<CopyCase> {};

TEST_P(Copy, CopiesVerifiesAndRecordsTheDigest) {
  const CopyCase& c = GetParam();
  Sandbox box;
  std::string source = c.inFolders ? "in/src.bin" : "src.bin";
  std::string destination = c.inFolders ? "out/dst.bin" : "dst.bin";
  if (c.inFolders) {
    ASSERT_EQ(0, mkdir(box.Host("in").c_str(), 0777));
    ASSERT_EQ(0, mkdir(box.Host("out").c_str(), 0777));
  }
  const std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
  Make(box.Host(source), data);
  if (c.absoluteSource) source = box.Absolute(source);
  if (c.absoluteDestination) destination = box.Absolute(destination);

  const Outcome run = Dupsum(box, {source, destination});
  ExpectCopied(box, run, source, destination, c.groupedSize);
  // ExpectCopied only compares the two files with each other, so a source changed along with its
  // copy would pass there.
  EXPECT_EQ("", Difference(data, Contents(box.Host(source))));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Copy,
    testing::Values(CopyCase{"Empty", 0, "0", false, false, false},
                    CopyCase{"OneByte", 1, "1", false, false, false},
                    CopyCase{"OneBlock", 4096, "4,096", false, false, false},
                    CopyCase{"BlockAndAByte", 4097, "4,097", false, false, false},
                    CopyCase{"OddSizeInFolders", 10007, "10,007", false, false, true},
                    CopyCase{"AbsoluteNames", 69631, "69,631", true, true, false},
                    CopyCase{"AbsoluteSourceOnly", 123457, "123,457", true, false, true},
                    // Around one chunk of the read from the medium (256 KiB):
                    // one read of what the file holds, or reads under way.
                    CopyCase{"ByteShortOfAMediumChunk", 262143, "262,143", false, false, false},
                    CopyCase{"OneMediumChunk", 262144, "262,144", false, false, false},
                    CopyCase{"MediumChunkAndAByte", 262145, "262,145", false, false, false},
                    CopyCase{"SomeMiB", 3158073, "3,158,073", false, false, false}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(Overwrite, AnExistingDestinationAndDigestFileAreReplaced) {
  Sandbox box;
  const std::string data = RandomBytes(5000, 5);
  Make(box.Host("src.bin"), data);
  // Both old files are longer than a short rewrite, so bytes left past the new end would show.
  Make(box.Host("dst.bin"), RandomBytes(20000, 6));
  Make(box.Host("dst.bin.md5"), std::string(3000, 'x') + "\n");
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
  ExpectCopied(box, run, "src.bin", "dst.bin", "5,000");
  EXPECT_EQ(5000, SizeOf(box.Host("dst.bin")));
}

TEST(LargeFile, CopiesAFileAbove4GiBExactly) {
  DUPSUM_SLOW_TEST_ONLY();
  Sandbox box;
  std::string skip;
  MakeLargeSource(box, "big.bin", &skip);
  // A fatal assertion inside a helper ends only the helper, so the test has to stop itself.
  ASSERT_FALSE(HasFailure());
  if (!skip.empty()) GTEST_SKIP() << skip;

  const Outcome run = Dupsum(box, {"big.bin", "copy.bin"}, 3600);
  // Cut to 32 bits, this size would be reported as 1,049,810.
  ExpectCopied(box, run, "big.bin", "copy.bin", "4,296,017,106");
}

}  // namespace
