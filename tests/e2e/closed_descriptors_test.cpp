// The command run with its standard descriptors closed: the files it opens
// must not take their numbers; and with standard output a pipe that nobody
// reads any more: what it prints is lost, its run is not.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// With standard output closed, the first file the command opens must not
// become descriptor 1, or the report would be written into the verified copy.
// Natively standard output is made unbuffered (stdbuf -o0), so that each
// line is written while the files are open rather than at exit.
TEST(Standard, ClosedInputAndOutputLeaveTheCopyAndItsDigestAlone) {
  Sandbox box;
  const std::string data = RandomBytes(3 * 4096 + 5, 59);
  Make(box.Host("src.bin"), data);
  std::vector<std::string> args = {options.dupsum, "src.bin", "dst.bin"};
  std::vector<std::string> env;
  Standard standard = Standard::kInputAndOutputClosed;
  if (UnderWine()) {
    args.insert(args.begin(), options.wine);
    // Standard input stays open: with 0 and 1 both closed, wine's loader puts
    // its own server socket on descriptor 1, takes that for the program's
    // standard output, and its server ends the process at the first line
    // printed, before the program can do anything about it.
    standard = Standard::kOutputClosed;
  } else {
    args.insert(args.begin(), {"stdbuf", "-o0"});
    const char* asan = getenv("ASAN_OPTIONS");  // stdbuf preloads a library
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
  }
  const Outcome run = Spawn(args, box.Dir(), env, 300, standard);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("", Difference(data, Contents(box.Host("dst.bin"))));
  ExpectDigestFile(box.Host("dst.bin.md5"), Md5sum(box.Host("src.bin")), "dst.bin", run);
  ExpectMd5sumCheck(box, "dst.bin");
}

// Standard output a pipe whose reader has gone: every write to it fails,
// and the run still ends as it would have, with its exit code, its files in
// place and nothing on standard error. Natively each line is written at
// once (stdbuf -o0), so the first fails before the copy begins.
struct BrokenPipeCase {
  const char* name;
  std::vector<std::string> names;  // given to the command
  int exitCode;
  bool copies;  // the copy and its digest file made
};

void PrintTo(const BrokenPipeCase& c, std::ostream* os) { *os << c.name; }

class BrokenPipe : public testing::TestWithParam<BrokenPipeCase> {};

TEST_P(BrokenPipe, TheRunEndsAsItWouldHave) {
  const BrokenPipeCase& c = GetParam();
  Sandbox box;
  const std::string data = RandomBytes(3 * 4096 + 5, 61);
  Make(box.Host("src.bin"), data);
  std::vector<std::string> args = {options.dupsum};
  std::vector<std::string> env;
  if (UnderWine()) {
    args.insert(args.begin(), options.wine);
  } else {
    args.insert(args.begin(), {"stdbuf", "-o0"});
    const char* asan = getenv("ASAN_OPTIONS");  // stdbuf preloads a library
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
  }
  args.insert(args.end(), c.names.begin(), c.names.end());
  const Outcome run = Spawn(args, box.Dir(), env, 300, Standard::kOutputABrokenPipe);
  EXPECT_EQ(c.exitCode, run.exitCode);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(data, Contents(box.Host("src.bin")));
  if (c.copies) {
    EXPECT_EQ("", Difference(data, Contents(box.Host("dst.bin"))));
    ExpectDigestFile(box.Host("dst.bin.md5"), Md5sum(box.Host("src.bin")), "dst.bin", run);
    ExpectMd5sumCheck(box, "dst.bin");
  } else {
    EXPECT_FALSE(Exists(box.Host("dst.bin")));
    EXPECT_FALSE(Exists(box.Host("dst.bin.md5")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Standard, BrokenPipe,
    testing::Values(BrokenPipeCase{"ACopy", {"src.bin", "dst.bin"}, 0, true},
                    BrokenPipeCase{"TheUsageText", {}, 0, false},
                    BrokenPipeCase{"ARefusal", {"src.bin", "src.bin"}, 1, false},
                    BrokenPipeCase{"AFailure", {"missing.bin", "dst.bin"}, 1, false}),
    [](const testing::TestParamInfo<BrokenPipeCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
