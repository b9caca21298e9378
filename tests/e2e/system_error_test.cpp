// Failures of the system that real files make: a missing file or folder,
// a folder in a file's place, a full medium; each the host's error line.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

struct SystemErrorCase {
  const char* name;
  std::string source;
  std::string destination;
  const char* folder;  // a folder made in the sandbox first, or null
  unsigned code;
  int errnoValue;  // behind the code on Linux
  const char* failedFileName = "";  // named after the line: a third file
};

void PrintTo(const SystemErrorCase& c, std::ostream* os) { *os << c.name; }

class SystemError : public testing::TestWithParam<SystemErrorCase> {};

TEST_P(SystemError, HeaderThenTheSystemsErrorLine) {
  const SystemErrorCase& c = GetParam();
  Sandbox box;
  const std::string data = RandomBytes(10000, 13);
  Make(box.Host("src.bin"), data);
  if (c.folder != nullptr) {
    ASSERT_EQ(0, mkdir(box.Host(c.folder).c_str(), 0777));
  }
  const std::map<std::string, std::string> before = Snapshot(box.Dir());

  const Outcome run = Dupsum(box, {c.source, c.destination});
  ExpectSystemError(run, c.source, c.destination, c.code, c.errnoValue, c.failedFileName);
  // Nothing is made, and nothing that was there is changed.
  EXPECT_EQ(before, Snapshot(box.Dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemError,
    testing::Values(
        SystemErrorCase{"MissingSource", "missing.bin", "dst.bin", nullptr, 2, ENOENT},
        SystemErrorCase{"DestinationInAMissingFolder", "src.bin", "nowhere/dst.bin", nullptr, 3,
                        ENOENT},
        SystemErrorCase{"SourceIsAFolder", "folder", "dst.bin", "folder", 5, EISDIR},
        SystemErrorCase{"FolderInPlaceOfTheDestination", "src.bin", "dst.bin", "dst.bin", 5,
                        EISDIR},
        // Found before the copy is made: the folder stays, and no copy is put
        // in place without its digest file.
        SystemErrorCase{"FolderInPlaceOfTheDigestFile", "src.bin", "dst.bin", "dst.bin.md5", 5,
                        EISDIR, "dst.bin.md5"}),
    [](const testing::TestParamInfo<SystemErrorCase>& info) {
      return std::string(info.param.name);
    });

// A small medium of its own: a tmpfs of a given size mounted on a folder of
// the sandbox, unmounted at the end. Folder() is empty when none could be
// mounted (not root, or no right to mount here).
class SmallMedium {
 public:
  SmallMedium(const Sandbox& box, const char* size) : folder_(box.Host("medium")) {
    if (geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      folder_.clear();
      return;
    }
    if (mkdir(folder_.c_str(), 0777) != 0 ||
        mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              (std::string("size=") + size).c_str()) != 0) {
      why_ = std::string("mount -t tmpfs: ") + strerror(errno);
      folder_.clear();
    }
  }
  ~SmallMedium() {
    if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallMedium(const SmallMedium&) = delete;
  SmallMedium& operator=(const SmallMedium&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& WhyNone() const { return why_; }

 private:
  std::string folder_;
  std::string why_;
};

// A medium that fills up during the copy: the header and the host's line for
// a full disk; the new file is removed, and the older copy and its digest
// file stay as they were.
TEST(SmallMediumFull, HeaderThenTheDiskFullLine) {
  Sandbox box;
  const SmallMedium medium(box, "64k");
  if (medium.Folder().empty()) GTEST_SKIP() << medium.WhyNone();
  const std::string data = RandomBytes(256 * 1024, 67);
  Make(box.Host("src.bin"), data);
  Make(box.Host("medium/dst.bin"), "the older copy\n");
  Make(box.Host("medium/dst.bin.md5"), "the older digest\n");
  const std::map<std::string, std::string> before = Snapshot(medium.Folder());
  const std::string destination = UnderWine() ? "medium\\dst.bin" : "medium/dst.bin";
  const Outcome run = Dupsum(box, {"src.bin", destination});
  ExpectSystemError(run, "src.bin", destination, 0x70, ENOSPC);
  EXPECT_EQ("", Difference(data, Contents(box.Host("src.bin"))));
  EXPECT_EQ(before, Snapshot(medium.Folder()));
}

}  // namespace
