// Destinations and digest files that are no regular file: FIFOs and
// devices, refused before anything is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// A loop device over an image in the sandbox, detached at the end; Name()
// is empty when none could be set up (not root, or no loop devices).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    if (geteuid() != 0) {
      why_ = "a loop device needs root";
      return;
    }
    const Outcome run = Spawn({"losetup", "-f", "--show", image}, "/");
    if (run.exitCode != 0 || run.out.empty()) {
      why_ = "losetup: " + run.err;
      return;
    }
    name_ = run.out.substr(0, run.out.find('\n'));
  }
  ~LoopDevice() {
    if (!name_.empty()) Spawn({"losetup", "-d", name_}, "/");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& WhyNone() const { return why_; }

 private:
  std::string name_;
  std::string why_;
};

// The command writes regular files on a medium only: a destination, or a
// digest file already there, that is a FIFO (with or without a reader), a
// character device or a block device is refused at once, before anything is
// written or created, as a failed system call.
TEST(NoRegularFile, IsRefusedBeforeAnythingIsWritten) {
  enum Kind { kFifo, kFifoWithReader, kDevice, kLoop };
  struct Case {
    const char* what;
    Kind kind;
    std::string special;  // the name that is no regular file: in the sandbox, or absolute
    bool digestFile;      // it is the digest file of dst.bin, not the destination
  };
  const std::vector<Case> cases = {
      {"FIFO without a reader", kFifo, "dst.fifo", false},
      {"FIFO with a reader", kFifoWithReader, "dst.fifo", false},
      {"FIFO without a reader as the digest file", kFifo, "dst.bin.md5", true},
      {"FIFO with a reader as the digest file", kFifoWithReader, "dst.bin.md5", true},
      {"/dev/null", kDevice, "/dev/null", false},
      {"/dev/full", kDevice, "/dev/full", false},
      // Standard output is the pipe of the test.
      {"/dev/stdout on a pipe", kDevice, "/dev/stdout", false},
      {"a loop device", kLoop, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(10000, 61);
    Make(box.Host("src.bin"), data);
    std::string special = c.special;
    int reader = -1;
    if (c.kind == kFifo || c.kind == kFifoWithReader) {
      ASSERT_EQ(0, mkfifo(box.Host(special).c_str(), 0666)) << strerror(errno);
    }
    if (c.kind == kFifoWithReader) {
      reader = open(box.Host(special).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0) << strerror(errno);
    }
    std::unique_ptr<LoopDevice> loop;
    if (c.kind == kLoop) {
      Make(box.Host("image"), std::string(1 << 20, '\0'));
      loop.reset(new LoopDevice(box.Host("image")));
      if (loop->Name().empty()) {
        printf("skipped: %s: %s\n", c.what, loop->WhyNone().c_str());
        continue;
      }
      special = loop->Name();
    }
    std::string destination = c.digestFile ? "dst.bin" : special;
    if (UnderWine() && destination[0] == '/') destination = WindowsName(destination);
    const std::map<std::string, std::string> before = Snapshot(box.Dir());
    const std::string digest = box.Host(destination) + ".md5";
    const bool digestThere = Exists(digest);

    const Outcome run = Dupsum(box, {"src.bin", destination}, 20);
    ExpectNotSupported(run, "src.bin", destination, c.digestFile ? destination + ".md5" : "");
    EXPECT_EQ(before, Snapshot(box.Dir()));
    EXPECT_EQ(digestThere, Exists(digest)) << digest;
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(0, read(reader, &byte, 1)) << "the reader got bytes";
      close(reader);
    }
    if (c.kind == kLoop) {
      const Outcome cmp = Spawn({"cmp", box.Host("image"), loop->Name()}, "/");
      EXPECT_EQ(0, cmp.exitCode) << "the device was written to: " << cmp.out;
    }
  }
}

}  // namespace
