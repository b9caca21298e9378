// Standard output redirected by a shell: onto one of the files, refused;
// onto another file, which takes the report.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// Runs the command with standard output redirected by a shell: natively sh,
// under wine cmd inside wine (a Unix redirection gives a handle whose file
// wine cannot name).
Outcome DupsumRedirected(const Sandbox& box, const std::vector<std::string>& names,
                         const std::string& redirection) {
  if (UnderWine()) {
    std::string line = WindowsName(options.dupsum);
    for (const std::string& name : names) line += " " + name;
    return Spawn({options.wine, "cmd", "/c", line + " " + redirection}, box.Dir(), {}, 60);
  }
  std::vector<std::string> args = {"sh", "-c", "exec \"$0\" \"$@\" " + redirection,
                                   options.dupsum};
  args.insert(args.end(), names.begin(), names.end());
  return Spawn(args, box.Dir(), {}, 60);
}

// Standard output that is the copy, the digest file or the source would
// take the report into that file: refused before anything is printed to it
// or opened for writing, with the same-name line on standard error, and
// every file left as the shell left it.
TEST(StandardOutput, ThatIsOneOfTheFilesIsRefused) {
  struct Case {
    const char* what;
    const char* redirection;
    bool destinationThere;  // dst.bin and dst.bin.md5 exist before the run
  };
  const std::vector<Case> cases = {
      {"> the copy", "> dst.bin", false},
      {"> the existing copy", "> dst.bin", true},
      {">> the existing copy", ">> dst.bin", true},
      {"> the digest file", "> dst.bin.md5", false},
      {">> the existing digest file", ">> dst.bin.md5", true},
      {">> the source", ">> src.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Make(box.Host("src.bin"), RandomBytes(9000, 71));
    if (c.destinationThere) {
      Make(box.Host("dst.bin"), "the older copy\n");
      Make(box.Host("dst.bin.md5"), "the older digest\n");
    }
    // What the shell leaves: '>' empties or makes the file, '>>' keeps it.
    std::map<std::string, std::string> expected = Snapshot(box.Dir());
    const std::string target = std::string(c.redirection).substr(c.redirection[1] == '>' ? 3 : 2);
    if (c.redirection[1] != '>') expected[target] = "";

    const Outcome run = DupsumRedirected(box, {"src.bin", "dst.bin"}, c.redirection);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(SameText(Console(kSameName), run.err));
    EXPECT_EQ("", run.out);
    EXPECT_EQ(expected, Snapshot(box.Dir()));
  }
}

// One file under two names, with standard output appended to it: the line
// goes to standard error, and the file keeps its bytes.
TEST(StandardOutput, OnTheOneFileOfTwoNamesTakesNothing) {
  for (const char* second : {"src.bin", "./src.bin"}) {
    SCOPED_TRACE(second);
    Sandbox box;
    const std::string data = RandomBytes(9000, 75);
    Make(box.Host("src.bin"), data);
    const Outcome run = DupsumRedirected(box, {"src.bin", second}, ">> src.bin");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(SameText(Console(kSameName), run.err));
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", Difference(data, Contents(box.Host("src.bin"))));
    EXPECT_EQ(std::set<std::string>{"src.bin"}, Listing(box.Dir()));
  }
}

// Standard output on another file is no clash: the report goes there.
TEST(StandardOutput, OnAnotherFileTakesTheReport) {
  Sandbox box;
  Make(box.Host("src.bin"), RandomBytes(9000, 73));
  const Outcome run = DupsumRedirected(box, {"src.bin", "dst.bin"}, "> report.txt");
  EXPECT_EQ(0, run.exitCode) << Readable(run.err);
  const std::string md5 = Md5sum(box.Host("src.bin"));
  Outcome asRun = run;
  asRun.out = Contents(box.Host("report.txt"));
  ExpectReport(asRun, "src.bin", "dst.bin", "9,000", md5, 9000);
  EXPECT_TRUE(SameContent(box.Host("src.bin"), box.Host("dst.bin")));
}

}  // namespace
