// The command run with its standard descriptors closed: the files it opens
// must not take their numbers.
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

}  // namespace
