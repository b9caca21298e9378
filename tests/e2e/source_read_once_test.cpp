// The source is read once: the copy on the medium is compared with what was
// read, so a source that changes afterwards, or gives other bytes each time
// it is read, is copied as it was read.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// A process of its own that waits until the new copy in the sandbox has
// size bytes, then changes the source's byte at offset, once.
pid_t ChangeTheSourceOnceCopied(const Sandbox& box, const std::string& source, long long size,
                                long long offset) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const time_t until = time(nullptr) + 60;
  while (time(nullptr) < until) {
    for (const std::string& name : Listing(box.Dir())) {
      if (name.compare(0, 9, ".dst.bin.") == 0 && name.find(".md5") == std::string::npos &&
          SizeOf(box.Host(name)) == size) {
        const int fd = open(box.Host(source).c_str(), O_RDWR | O_CLOEXEC);
        char byte = 0;
        if (fd < 0 || pread(fd, &byte, 1, offset) != 1) _exit(2);
        byte = static_cast<char>(~byte);
        const bool written = pwrite(fd, &byte, 1, offset) == 1;
        close(fd);
        _exit(written ? 0 : 3);
      }
    }
  }
  _exit(1);
}

TEST(SourceReadOnce, ASourceChangedAfterItWasReadIsCopiedAsItWasRead) {
  Sandbox box;
  const long long size = 48LL << 20;
  const std::string data = RandomBytes(static_cast<size_t>(size), 101);
  Make(box.Host("src.bin"), data);
  Make(box.Host("original.bin"), data);
  const pid_t writer = ChangeTheSourceOnceCopied(box, "src.bin", size, size / 2);
  ASSERT_GT(writer, 0);
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
  int status = -1;
  waitpid(writer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    GTEST_SKIP() << "the writer did not see the copy reach its size (" << status << ")";
  }
  EXPECT_NE(data, Contents(box.Host("src.bin"))) << "the source was not changed";
  EXPECT_EQ(0, run.exitCode) << Readable(run.out);
  const std::string md5 = Md5sum(box.Host("original.bin"));
  ExpectReport(run, "src.bin", "dst.bin", "50,331,648", md5, size);
  ExpectDigestFile(box.Host("dst.bin.md5"), md5, "dst.bin", run);
  EXPECT_TRUE(SameContent(box.Host("original.bin"), box.Host("dst.bin")));
}

// Files of /proc give other bytes at each read; they are copied as read.
TEST(SourceReadOnce, PseudoFilesThatChangeAtEachReadAreCopied) {
  if (UnderWine()) GTEST_SKIP() << "Linux's /proc";
  for (const char* source : {"/proc/meminfo", "/proc/uptime", "/proc/self/status"}) {
    SCOPED_TRACE(source);
    Sandbox box;
    const Outcome run = Dupsum(box, {source, "dst.bin"});
    EXPECT_EQ(0, run.exitCode) << Readable(run.out);
    const std::string copy = Contents(box.Host("dst.bin"));
    EXPECT_GT(copy.size(), 0u);
    ExpectDigestFile(box.Host("dst.bin.md5"), Md5sum(box.Host("dst.bin")), "dst.bin", run);
  }
}

}  // namespace
