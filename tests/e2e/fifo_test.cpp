// Named pipes: a FIFO as the source, fed by a writer, and a FIFO as the
// destination behind a missing source. A FIFO as the destination or the
// digest file is a row of no_regular_file_test.cpp's table.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// A writer process for a FIFO: it waits for a reader in its open and then
// writes the data at once, as a shell's "cat data > fifo" would but without
// the exec in between, so that a reader that comes and goes is soon seen.
// It dies of SIGPIPE when no reader is left while it writes.
pid_t StartFifoWriter(const std::string& data, const std::string& fifo) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(126);
    for (size_t at = 0; at < data.size();) {
      const ssize_t n = write(fd, data.data() + at, data.size() - at);
      if (n < 0 && errno != EINTR) _exit(125);
      if (n > 0) at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  return pid;
}

// Each run must take everything the writer sent, or fail: a run that loses
// the writer's only reader (the writer then dies of SIGPIPE, or what it wrote
// is dropped) must never end in a successful short copy.
TEST(Fifo, ASourceFedByAWriterIsCopiedWholeOrNotAtAll) {
  if (UnderWine()) {
    GTEST_SKIP() << "wine's server opens a FIFO with O_RDONLY | O_NONBLOCK for any access, a "
                    "query-only one too, so the identity check takes the writer's reader there";
  }
  Sandbox box;
  const std::string data = RandomBytes(4 << 20, 43);
  Make(box.Host("data.bin"), data);
  const std::string md5 = Md5sum(box.Host("data.bin"));
  ASSERT_EQ(0, mkfifo(box.Host("fifo").c_str(), 0666)) << strerror(errno);
  int copied = 0;
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    remove(box.Host("copy.bin").c_str());
    remove(box.Host("copy.bin.md5").c_str());
    const pid_t writer = StartFifoWriter(data, box.Host("fifo"));
    ASSERT_GT(writer, 0) << strerror(errno);
    const Outcome run = Dupsum(box, {"fifo", "copy.bin"}, 60);
    // A run that failed may have left the writer waiting for a reader.
    if (run.exitCode != 0) kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    if (run.exitCode != 0) {
      EXPECT_EQ(1, run.exitCode) << Readable(run.out);
      if (HasFailure()) break;
      continue;
    }
    ++copied;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    EXPECT_EQ("", Difference(data, Contents(box.Host("copy.bin"))));
    ExpectReport(run, "fifo", "copy.bin", "4,194,304", md5, static_cast<long long>(data.size()));
    ExpectDigestFile(box.Host("copy.bin.md5"), md5, "copy.bin", run);
    if (HasFailure()) break;
  }
  EXPECT_GT(copied, 0) << "no run copied the FIFO at all";
}

// The source is opened before anything is asked of the destination: a
// missing source is what the run says, whatever the destination is.
TEST(Fifo, AMissingSourceIsSaidBeforeTheDestinationIsAsked) {
  Sandbox box;
  ASSERT_EQ(0, mkfifo(box.Host("dst.fifo").c_str(), 0666)) << strerror(errno);
  const Outcome run = Dupsum(box, {"missing.bin", "dst.fifo"}, 20);
  ExpectSystemError(run, "missing.bin", "dst.fifo", 2, ENOENT);
  EXPECT_EQ(std::set<std::string>{"dst.fifo"}, Listing(box.Dir()));
}

}  // namespace
