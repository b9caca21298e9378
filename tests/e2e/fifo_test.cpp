// Named pipes as the source, the destination or the digest file, and the
// command run with its standard descriptors closed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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

// Copies data, as src.bin, to destination while a FIFO at fifo has a reader
// that waits on it and reads nothing until the run has ended (its open, with
// O_NONBLOCK, does not wait for a writer); what that reader got is left in
// received.
Outcome CopyBesideAFifo(const Sandbox& box, const std::string& data,
                        const std::string& destination, const std::string& fifo,
                        std::string* received) {
  Make(box.Host("src.bin"), data);
  if (mkfifo(box.Host(fifo).c_str(), 0666) != 0) {
    ADD_FAILURE() << "mkfifo " << fifo << ": " << strerror(errno);
    return Outcome();
  }
  const int reader = open(box.Host(fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) {
    ADD_FAILURE() << "open " << fifo << ": " << strerror(errno);
    return Outcome();
  }
  const Outcome run = Dupsum(box, {"src.bin", destination}, 60);
  char buffer[4096];
  ssize_t n;
  while ((n = read(reader, buffer, sizeof buffer)) > 0) {
    received->append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  return run;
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

// A FIFO cannot be read back, so the copy cannot be proved there: with a
// reader waiting on it in place of the digest file, the run is refused
// before anything is written, and that reader gets nothing.
TEST(Fifo, InPlaceOfTheDigestFileTheRunIsRefused) {
  Sandbox box;
  const std::string data = RandomBytes(10000, 47);
  std::string text;
  const Outcome run = CopyBesideAFifo(box, data, "dst.bin", "dst.bin.md5", &text);
  ExpectNotSupported(run, "src.bin", "dst.bin");
  EXPECT_EQ("", text);
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin.md5"}), Listing(box.Dir()));
  EXPECT_EQ("", Difference(data, Contents(box.Host("src.bin"))));
}

// A FIFO as the destination, with a reader that waits on it: refused before
// anything is written to it, so the reader gets nothing and no digest file
// is made.
TEST(Fifo, AsTheDestinationTheRunIsRefused) {
  Sandbox box;
  const std::string data = RandomBytes(10000, 53);
  std::string received;
  const Outcome run = CopyBesideAFifo(box, data, "dst.fifo", "dst.fifo", &received);
  ExpectNotSupported(run, "src.bin", "dst.fifo");
  EXPECT_EQ("", received);
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.fifo"}), Listing(box.Dir()));
  EXPECT_EQ("", Difference(data, Contents(box.Host("src.bin"))));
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
