// A name turned between files while the command runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// A process of its own that keeps turning a symbolic link at name between
// two targets (each turn an atomic rename of a fresh link) until killed.
pid_t StartLinkSwapper(const Sandbox& box, const std::string& name, const std::string& first,
                       const std::string& second) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string link = box.Host(name), fresh = box.Host(name + ".swap");
    for (unsigned i = 0;; ++i) {
      unlink(fresh.c_str());
      if (symlink((i % 2 == 0 ? first : second).c_str(), fresh.c_str()) != 0) _exit(1);
      if (rename(fresh.c_str(), link.c_str()) != 0) _exit(2);
    }
  }
  return pid;
}

// Whatever the moment at which a name turns from another file to the source,
// the source keeps its bytes: every identity is settled on open handles, and
// a file is emptied only after its handle has shown which file it is. The
// race runs a few seconds, on the destination's name and on the digest
// file's.
TEST(RenameRace, TheSourceKeepsItsBytes) {
  const struct {
    const char* what;
    const char* name;  // the link that turns
    const char* other;
  } races[] = {
      {"the destination", "dst.bin", "other.bin"},
      {"the digest file", "dst.bin.md5", "other.bin"},
  };
  for (const auto& race : races) {
    SCOPED_TRACE(race.what);
    Sandbox box;
    const std::string data = RandomBytes(3 * 4096 + 7, 79);
    Make(box.Host("src.bin"), data);
    Make(box.Host("other.bin"), "another file\n");
    const std::string md5 = Md5sum(box.Host("src.bin"));
    const pid_t swapper = StartLinkSwapper(box, race.name, "src.bin", race.other);
    ASSERT_GT(swapper, 0) << strerror(errno);
    int runs = 0, copied = 0;
    const time_t until = time(nullptr) + 4;
    while (runs < 300 && time(nullptr) < until) {
      ++runs;
      const Outcome run = Dupsum(box, {"src.bin", "dst.bin"}, 30);
      const std::string now = Contents(box.Host("src.bin"));
      if (now != data) {
        ADD_FAILURE() << "run " << runs << " (exit " << run.exitCode << ") changed the source: "
                      << Difference(data, now) << Readable(run.out);
        break;
      }
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
      if (run.exitCode == 0) {
        ++copied;
        EXPECT_NE(std::string::npos, run.out.find(md5)) << Readable(run.out);
      }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    printf("%s: %d runs, %d copied\n", race.what, runs, copied);
  }
}

}  // namespace
