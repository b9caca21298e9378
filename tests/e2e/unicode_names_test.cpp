// Names typed in characters beyond the ANSI code page, under wine: the
// Windows program takes its names from the command line as typed (UTF-16).
// A name the code page cannot hold is refused before anything is printed; it
// must not reach the command best fitted to another file's name (ł as l, a
// full-width Ａ as A). A name the code page holds is copied under its bytes
// in that code page.
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

const char kNotWindows[] = "natively a name is bytes, passed on as they are";

// Wine reads a program's Unix arguments in the locale's character set and
// takes the ANSI code page from the locale: in C.UTF-8 the names given here
// reach the program as they are typed, and the code page is 1252.
const char kCodePage[] = "CP1252";

Outcome DupsumInUtf8(const Sandbox& box, const std::string& program,
                     const std::vector<std::string>& names) {
  std::vector<std::string> args = {options.wine, program};
  args.insert(args.end(), names.begin(), names.end());
  return Spawn(args, box.Dir(), {"LC_ALL=C.UTF-8"});
}

TEST(UnicodeNames, ANameTheCodePageCannotHoldIsRefused) {
  if (!UnderWine()) GTEST_SKIP() << kNotWindows;
  struct Case {
    const char* what;
    std::string source;
    std::string destination;
    std::string bestFit;  // another file, which the name would be best fitted to
  };
  const std::vector<Case> cases = {
      {"destination with a Polish letter", "src.bin", "łodź.txt", "lodz.txt"},
      {"destination with a full-width letter", "src.bin", "Ａ.txt", "A.txt"},
      {"source with a Polish letter", "łodź.txt", "dst.bin", "lodz.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Make(box.Host(c.source), RandomBytes(3000, 17));
    Make(box.Host(c.bestFit), "another file\n");
    const std::map<std::string, std::string> before = Snapshot(box.Dir());

    const Outcome run = DupsumInUtf8(box, options.dupsum, {c.source, c.destination});
    ExpectSystemErrorOnly(run, 0x459, EILSEQ);  // ERROR_NO_UNICODE_TRANSLATION
    EXPECT_EQ(before, Snapshot(box.Dir()));
  }
}

// The names the command uses are the first two: neither a third name nor the
// program's own may stop the run, though the code page cannot hold them.
TEST(UnicodeNames, NamesTheCodePageHoldsAreCopiedUnderItsBytes) {
  if (!UnderWine()) GTEST_SKIP() << kNotWindows;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* programFolder;  // a folder of the sandbox that the program is run from, or null
  };
  const std::string source = "café.txt";
  const std::string destination = "crème brûlée.txt";
  const std::vector<Case> cases = {
      {"two names", {source, destination}, nullptr},
      {"a third name the code page cannot hold", {source, destination, "łodź.txt"}, nullptr},
      {"the program in a folder the code page cannot hold", {source, destination}, "bin ł"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Make(box.Host(source), RandomBytes(3000, 19));
    std::string program = options.dupsum;
    std::set<std::string> listing = {source, destination, destination + ".md5"};
    if (c.programFolder != nullptr) {
      program = box.Host(c.programFolder) + "/dupsum.exe";
      ASSERT_EQ(0, mkdir(box.Host(c.programFolder).c_str(), 0777));
      Make(program, Contents(options.dupsum));
      ASSERT_EQ(0, chmod(program.c_str(), 0755));
      listing.insert(c.programFolder);
    }

    const Outcome run = DupsumInUtf8(box, program, c.names);
    ExpectCopiedAs(box, run, source, destination, Encode(source, kCodePage),
                   Encode(destination, kCodePage), "3,000");
    EXPECT_EQ(listing, Listing(box.Dir()));
  }
}

}  // namespace
