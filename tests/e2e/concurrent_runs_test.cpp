// Runs at once onto one destination, or onto one folder: they put their files
// in place in turn, and a later run removes what a killed one left but
// nothing of a live one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// The MD5 that the digest file at path records for destination, or "" when
// its last line is no digest line of that name.
std::string Recorded(const std::string& path, const std::string& destination) {
  const std::string text = Contents(path);
  const std::string tail = " " + destination + "\n";
  const size_t at = text.size() >= tail.size() + 32 ? text.size() - tail.size() - 32 : 0;
  if (text.size() < tail.size() + 32 || text.compare(at + 32, std::string::npos, tail) != 0 ||
      (at > 0 && text[at - 1] != '\n')) {
    return "";
  }
  return text.substr(at, 32);
}

// Two runs started together, each to its end.
std::pair<Outcome, Outcome> Together(const Sandbox& box, const std::vector<std::string>& first,
                                     const std::vector<std::string>& second) {
  std::future<Outcome> other = std::async(std::launch::async, [&] { return Dupsum(box, second); });
  Outcome one = Dupsum(box, first);
  return {one, other.get()};
}

// Pairs of runs of two sources onto one destination: each pair leaves the
// copy of one source and the digest file of that same copy.
TEST(ConcurrentRuns, TwoRunsOntoOneDestinationLeaveTheFilesOfOne) {
  Sandbox box;
  const std::string a = RandomBytes(9000, 101), b = RandomBytes(7000, 103);
  Make(box.Host("a.bin"), a);
  Make(box.Host("b.bin"), b);
  const std::string md5a = Md5sum(box.Host("a.bin")), md5b = Md5sum(box.Host("b.bin"));
  const int pairs = UnderWine() ? 20 : 300;
  int wrong = 0;
  for (int i = 0; i < pairs && wrong < 3; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    const auto [one, two] = Together(box, {"a.bin", "dst.bin"}, {"b.bin", "dst.bin"});
    EXPECT_EQ(0, one.exitCode) << Readable(one.out);
    EXPECT_EQ(0, two.exitCode) << Readable(two.out);
    const std::string copy = Contents(box.Host("dst.bin"));
    EXPECT_TRUE(copy == a || copy == b) << "dst.bin is neither source";
    const std::string recorded = Recorded(box.Host("dst.bin.md5"), "dst.bin");
    const std::string& md5 = copy == a ? md5a : md5b;
    if (recorded != md5) {
      ++wrong;
      ADD_FAILURE() << "dst.bin.md5 records " << recorded << ", dst.bin is " << md5
                    << (copy == a ? " (a.bin)" : " (b.bin)");
    }
  }
  ExpectNoNewFileLeft(box.Dir());
}

// One run's digest file is the other's destination (dupsum a x beside
// dupsum b x.md5): whichever goes second, the files are those of the two
// runs one after the other, never a mixture.
TEST(ConcurrentRuns, ADigestFileThatIsAnotherRunsDestination) {
  Sandbox box;
  const std::string a = RandomBytes(9000, 107), b = RandomBytes(7000, 109);
  Make(box.Host("a.bin"), a);
  Make(box.Host("b.bin"), b);
  const std::string md5a = Md5sum(box.Host("a.bin")), md5b = Md5sum(box.Host("b.bin"));
  const int pairs = UnderWine() ? 10 : 60;
  int firstThenSecond = 0, secondThenFirst = 0;
  for (int i = 0; i < pairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    const auto [one, two] = Together(box, {"a.bin", "x"}, {"b.bin", "x.md5"});
    EXPECT_EQ(0, one.exitCode) << Readable(one.out);
    EXPECT_EQ(0, two.exitCode) << Readable(two.out);
    EXPECT_EQ("", Difference(a, Contents(box.Host("x"))));
    const std::string digestOfB = Recorded(box.Host("x.md5.md5"), "x.md5");
    EXPECT_EQ(md5b, digestOfB) << "x.md5.md5 records no copy of b.bin";
    if (Contents(box.Host("x.md5")) == b) {
      ++firstThenSecond;  // and x.md5.md5 describes the x.md5 beside it
    } else {
      ++secondThenFirst;
      EXPECT_EQ(md5a, Recorded(box.Host("x.md5"), "x"))
          << "x.md5 is neither b.bin's copy nor the digest file of x";
    }
  }
  printf("%d pairs: %d with a.bin's run first, %d with b.bin's\n", pairs, firstThenSecond,
         secondThenFirst);
  ExpectNoNewFileLeft(box.Dir());
}

}  // namespace
