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

// The command started in the sandbox as a process of its own, its output
// thrown away.
pid_t Start(const Sandbox& box, const std::vector<std::string>& names) {
  std::vector<std::string> args;
  if (UnderWine()) args.push_back(options.wine);
  args.push_back(options.dupsum);
  args.insert(args.end(), names.begin(), names.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(box.Dir().c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The names in the folder of a run's new files (".dst.bin.dupsum-XXXXXX"
// and ".dst.bin.md5.dupsum-XXXXXX").
std::set<std::string> NewFiles(const std::string& folder) {
  std::set<std::string> found;
  for (const std::string& name : Listing(folder)) {
    if (name.find(".dupsum-") != std::string::npos) found.insert(name);
  }
  return found;
}

// Waits until a run has made its copy's new file and written into it (it
// has then made its files and let go of the folder's lock), or has ended.
// The new file's name, or "" when the run ended first.
std::string WhenWriting(const Sandbox& box, pid_t pid) {
  const time_t until = time(nullptr) + 120;
  while (time(nullptr) < until) {
    for (const std::string& name : NewFiles(box.Dir())) {
      if (name.compare(0, 16, ".dst.bin.dupsum-") == 0 && SizeOf(box.Host(name)) > 0) {
        return name;
      }
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return "";
    usleep(1000);
  }
  return "";
}

// Waits until no process has a file of the folder open: under wine the
// server closes a killed program's files only after it has gone.
void Settle(const std::string& folder) {
  const time_t until = time(nullptr) + 120;
  for (bool held = true; held && time(nullptr) < until;) {
    held = false;
    for (const std::string& pid : Listing("/proc")) {
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string fds = "/proc/" + pid + "/fd";
      for (const std::string& fd : Listing(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) == 0) {
          held = true;
        }
      }
    }
    if (held) usleep(10000);
  }
}

// A run killed during its copy leaves its new file; the next run onto that
// destination removes it before it makes its own. A run that is alive (held
// stopped) keeps its new file through another run's, and then puts its copy
// in place.
TEST(ConcurrentRuns, ALaterRunRemovesWhatAKilledRunLeftButNothingOfALiveOne) {
  const struct {
    const char* what;
    bool killed;
  } cases[] = {{"a killed run", true}, {"a live run", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string big = RandomBytes(64 << 20, 113), small = RandomBytes(5000, 127);
    Make(box.Host("big.bin"), big);
    Make(box.Host("small.bin"), small);
    const pid_t first = Start(box, {"big.bin", "dst.bin"});
    ASSERT_GT(first, 0) << strerror(errno);
    const std::string left = WhenWriting(box, first);
    if (left.empty()) {
      ADD_FAILURE() << "the first run ended before it was seen writing its copy";
      continue;
    }
    ASSERT_EQ(0, kill(first, c.killed ? SIGKILL : SIGSTOP)) << strerror(errno);
    if (c.killed) {
      waitpid(first, nullptr, 0);
      Settle(box.Dir());
    }
    EXPECT_EQ(1u, NewFiles(box.Dir()).count(left));

    const Outcome second = Dupsum(box, {"small.bin", "dst.bin"});
    if (c.killed) {
      ExpectCopied(box, second, "small.bin", "dst.bin", "5,000");  // and no new file left
      continue;
    }
    EXPECT_EQ(0, second.exitCode) << Readable(second.out);
    EXPECT_EQ(small, Contents(box.Host("dst.bin")));
    EXPECT_EQ(Md5sum(box.Host("small.bin")), Recorded(box.Host("dst.bin.md5"), "dst.bin"));
    EXPECT_EQ(std::set<std::string>{left}, NewFiles(box.Dir()))
        << "the live run's new file was not kept";
    ASSERT_EQ(0, kill(first, SIGCONT)) << strerror(errno);
    int status = 0;
    ASSERT_EQ(first, waitpid(first, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(big == Contents(box.Host("dst.bin"))) << "the live run's copy is not in place";
    EXPECT_EQ(Md5sum(box.Host("big.bin")), Recorded(box.Host("dst.bin.md5"), "dst.bin"));
    EXPECT_EQ(std::set<std::string>{}, NewFiles(box.Dir()));
  }
}

}  // namespace
