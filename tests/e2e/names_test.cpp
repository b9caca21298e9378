// The names the command is given: fewer than two, a third, one file under
// two names, a digest file that is the source or the copy, and case.
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

TEST(Usage, FewerThanTwoNamesPrintTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {{}, {"only.bin"}};
  for (const std::vector<std::string>& names : cases) {
    SCOPED_TRACE(names.size());
    Sandbox box;
    Make(box.Host("only.bin"), "kept");
    const Outcome run = Dupsum(box, names);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(SameText(Console(kUsage), run.out));
    EXPECT_EQ(std::set<std::string>{"only.bin"}, Listing(box.Dir()));
    EXPECT_EQ("kept", Contents(box.Host("only.bin")));
  }
}

TEST(Names, AThirdNameIsIgnored) {
  Sandbox box;
  Make(box.Host("src.bin"), RandomBytes(1000, 3));
  Make(box.Host("third.bin"), "third");
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin", "third.bin", "fourth.bin"});
  ExpectCopied(box, run, "src.bin", "dst.bin", "1,000");
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin", "dst.bin.md5", "third.bin"}),
            Listing(box.Dir()));
  EXPECT_EQ("third", Contents(box.Host("third.bin")));
}

// One file under two names is refused before anything is printed or opened
// for writing, whether the names are equal or only lead to the same file.
TEST(Names, OneFileUnderTwoNamesIsRefused) {
  enum Link { kNoLink, kHardLink, kSymbolicLink };
  struct Case {
    const char* what;
    Link link;  // how other.bin is made to name a.bin
    std::string source;
    std::string destination;
  };
  const std::vector<Case> cases = {
      {"equal names", kNoLink, "a.bin", "a.bin"},
      {"equal names of a missing file", kNoLink, "none.bin", "none.bin"},
      {"hard link", kHardLink, "a.bin", "other.bin"},
      {"symbolic link as destination", kSymbolicLink, "a.bin", "other.bin"},
      {"symbolic link as source", kSymbolicLink, "other.bin", "a.bin"},
      {"./ before the name", kNoLink, "./a.bin", "a.bin"},
      {"absolute and relative", kNoLink, "", "a.bin"},  // the source made absolute below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(5000, 7);
    Make(box.Host("a.bin"), data);
    Make(box.Host("a.bin.md5"), "older digest\n");
    if (c.link == kHardLink) {
      ASSERT_EQ(0, link(box.Host("a.bin").c_str(), box.Host("other.bin").c_str()));
    }
    if (c.link == kSymbolicLink) {
      ASSERT_EQ(0, symlink("a.bin", box.Host("other.bin").c_str()));
    }
    const std::set<std::string> before = Listing(box.Dir());
    const std::string source = c.source.empty() ? box.Absolute("a.bin") : c.source;

    const Outcome run = Dupsum(box, {source, c.destination});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(SameText(Console(kSameName), run.out));
    EXPECT_EQ(before, Listing(box.Dir()));
    EXPECT_EQ("", Difference(data, Contents(box.Host("a.bin"))));
    EXPECT_EQ("older digest\n", Contents(box.Host("a.bin.md5")));
    if (c.link == kSymbolicLink) {
      EXPECT_TRUE(IsSymlink(box.Host("other.bin")));
    }
  }
}

// A digest file (the destination's name and ".md5") that is the source or
// the copy under another name would overwrite it. Where that shows before
// the copy it is refused as one file under two names is; a link that only
// leads to the copy once it exists is refused after the copy, before the
// digest file is opened.
TEST(Names, ADigestFileThatIsTheSourceOrTheCopyIsRefused) {
  enum Link { kNoLink, kHardLink, kSymbolicLink };
  struct Case {
    const char* what;
    std::string source;  // holds the data; dst.bin.md5 is the digest file
    bool destinationExists;
    Link link;  // how dst.bin.md5 is made to lead to target
    const char* target;
    bool refusedUpFront;
  };
  const std::vector<Case> cases = {
      {"the source is the digest file", "dst.bin.md5", false, kNoLink, "", true},
      {"the source is the digest file of an existing copy", "dst.bin.md5", true, kNoLink, "",
       true},
      {"hard link to the source", "src.bin", false, kHardLink, "src.bin", true},
      {"symbolic link to the source", "src.bin", false, kSymbolicLink, "src.bin", true},
      {"hard link to the existing destination", "src.bin", true, kHardLink, "dst.bin", true},
      {"symbolic link to the existing destination", "src.bin", true, kSymbolicLink, "dst.bin",
       true},
      {"dangling symbolic link to the destination", "src.bin", false, kSymbolicLink, "dst.bin",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(9000, 41);
    Make(box.Host(c.source), data);
    if (c.destinationExists) Make(box.Host("dst.bin"), "the older copy\n");
    if (c.link == kHardLink) {
      ASSERT_EQ(0, link(box.Host(c.target).c_str(), box.Host("dst.bin.md5").c_str()));
    }
    if (c.link == kSymbolicLink) {
      ASSERT_EQ(0, symlink(c.target, box.Host("dst.bin.md5").c_str()));
    }
    const std::map<std::string, std::string> before = Snapshot(box.Dir());

    const Outcome run = Dupsum(box, {c.source, "dst.bin"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    if (c.refusedUpFront) {
      EXPECT_TRUE(SameText(Console(kSameName), run.out));
      EXPECT_EQ(before, Snapshot(box.Dir()));
    } else {
      EXPECT_TRUE(SameText(Console(Header(c.source, "dst.bin") + kSameName), run.out));
      std::map<std::string, std::string> after = before;
      after["dst.bin"] = Fingerprint(data);
      EXPECT_EQ(after, Snapshot(box.Dir()));
    }
  }
}

TEST(Names, NamesDifferingOnlyInCaseAreTwoFilesOnLinux) {
  if (UnderWine()) GTEST_SKIP() << "wine folds the case of file names";
  Sandbox box;
  const std::string data = RandomBytes(4500, 11);
  Make(box.Host("case.bin"), data);
  const Outcome run = Dupsum(box, {"case.bin", "CASE.bin"});
  ExpectCopied(box, run, "case.bin", "CASE.bin", "4,500");
  EXPECT_EQ("", Difference(data, Contents(box.Host("case.bin"))));
}

}  // namespace
