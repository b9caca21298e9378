// The copy is made as a new file and put in place of the destination once it
// is proven: what that keeps of the older destination, where it goes for a
// symbolic link, and names near the longest a folder holds.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// The new copy takes the older destination's permission bits; a hard link
// to the older destination keeps the older content, since the name is given
// a new file rather than the older file new bytes.
TEST(PutInPlace, ThePermissionBitsStayAndAHardLinkKeepsTheOlderCopy) {
  if (UnderWine()) GTEST_SKIP() << "permission bits are the POSIX layer's";
  Sandbox box;
  const std::string data = RandomBytes(12345, 83);
  Make(box.Host("src.bin"), data);
  Make(box.Host("dst.bin"), "the older copy\n");
  ASSERT_EQ(0, chmod(box.Host("dst.bin").c_str(), 0604));
  ASSERT_EQ(0, link(box.Host("dst.bin").c_str(), box.Host("older.bin").c_str()));
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
  ExpectCopied(box, run, "src.bin", "dst.bin", "12,345");
  struct stat st;
  ASSERT_EQ(0, stat(box.Host("dst.bin").c_str(), &st));
  EXPECT_EQ(0604u, st.st_mode & 07777);
  EXPECT_EQ("the older copy\n", Contents(box.Host("older.bin")));
}

// A destination that is a symbolic link stays one: the file it leads to is
// replaced (the new file made in that file's folder), and the digest file
// is made beside the link, under the name typed.
TEST(PutInPlace, ASymbolicLinkStaysAndItsTargetTakesTheCopy) {
  if (UnderWine()) GTEST_SKIP() << "the Windows program replaces what a name names";
  const struct {
    const char* what;
    bool targetThere;
  } cases[] = {{"to an existing file", true}, {"dangling", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(7000, 89);
    Make(box.Host("src.bin"), data);
    ASSERT_EQ(0, mkdir(box.Host("store").c_str(), 0777));
    if (c.targetThere) Make(box.Host("store/real.bin"), "the older copy\n");
    ASSERT_EQ(0, symlink("store/real.bin", box.Host("dst.bin").c_str()));
    const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
    ExpectCopied(box, run, "src.bin", "dst.bin", "7,000");
    EXPECT_TRUE(IsSymlink(box.Host("dst.bin")));
    EXPECT_EQ("", Difference(data, Contents(box.Host("store/real.bin"))));
    EXPECT_FALSE(IsSymlink(box.Host("dst.bin.md5")));
    EXPECT_EQ(std::set<std::string>{"real.bin"}, Listing(box.Host("store")));
  }
}

// What a killed run left beside a destination typed with its folder (the
// new files of the copy and of the digest file) is removed by the next run
// onto it.
TEST(PutInPlace, TheNextRunRemovesWhatAKilledRunLeftInTheDestinationsFolder) {
  Sandbox box;
  const std::string data = RandomBytes(5000, 97);
  Make(box.Host("src.bin"), data);
  ASSERT_EQ(0, mkdir(box.Host("sub").c_str(), 0777));
  for (const char* left : {".dst.bin.dupsum-abc123", ".dst.bin.md5.dupsum-0z9y8x"}) {
    Make(box.Host(std::string("sub/") + left), "left by a killed run\n");
  }
  const Outcome run = Dupsum(box, {"src.bin", "sub/dst.bin"});
  ExpectCopied(box, run, "src.bin", "sub/dst.bin", "5,000");
  EXPECT_EQ((std::set<std::string>{"dst.bin", "dst.bin.md5"}), Listing(box.Host("sub")));
}

// Names near the longest a folder holds (255 bytes): the new file's own name
// is made shorter, so a destination of any length that the folder holds is
// copied; a destination whose digest file's name would be too long is
// refused before anything is made, the older files left as they were.
TEST(PutInPlace, NamesNearTheLongestAFolderHolds) {
  const struct {
    size_t length;
    bool copied;
  } cases[] = {{240, true}, {251, true}, {252, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Wine reports a name longer than a folder holds as a file that is not
    // there, so the Windows program learns of it only at the last rename.
    if (!c.copied && UnderWine()) continue;
    Sandbox box;
    const std::string data = RandomBytes(5000, 97);
    Make(box.Host("src.bin"), data);
    const std::string name(c.length, 'n');
    Make(box.Host(name), "the older copy\n");
    const std::map<std::string, std::string> before = Snapshot(box.Dir());
    const Outcome run = Dupsum(box, {"src.bin", name});
    if (c.copied) {
      ExpectCopied(box, run, "src.bin", name, "5,000");
    } else {
      ExpectSystemError(run, "src.bin", name, 0xCE, ENAMETOOLONG, name + ".md5");
      EXPECT_EQ(before, Snapshot(box.Dir()));
    }
  }
}

// A copy or a digest file without write permission (under wine, with the
// read-only attribute that such a file shows) is refused before anything is
// made, as the overwrite in place was, and as Windows refuses to replace a
// read-only file. Root's native run may write it, as cp may: the copy is
// made, and keeps the bits.
TEST(PutInPlace, AReadOnlyCopyOrDigestFileIsRefusedBeforeAnythingIsMade) {
  const bool refused = UnderWine() || geteuid() != 0;
  for (const char* protectedName : {"dst.bin", "dst.bin.md5"}) {
    SCOPED_TRACE(protectedName);
    Sandbox box;
    Make(box.Host("src.bin"), RandomBytes(6000, 101));
    Make(box.Host("dst.bin"), "the older copy\n");
    Make(box.Host("dst.bin.md5"), "the older digest file\n");
    ASSERT_EQ(0, chmod(box.Host(protectedName).c_str(), 0444));
    const std::map<std::string, std::string> before = Snapshot(box.Dir());
    struct stat folderBefore;
    ASSERT_EQ(0, stat(box.Dir().c_str(), &folderBefore));
    const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
    if (refused) {
      // A refusal of the digest file names it in one more line.
      const std::string digest = std::string(protectedName) == "dst.bin.md5" ? "dst.bin.md5" : "";
      ExpectSystemError(run, "src.bin", "dst.bin", 5, EACCES, digest);
      EXPECT_EQ(before, Snapshot(box.Dir()));
      // Nothing was made and removed again.
      struct stat folderAfter;
      ASSERT_EQ(0, stat(box.Dir().c_str(), &folderAfter));
      EXPECT_EQ(folderBefore.st_mtim.tv_sec, folderAfter.st_mtim.tv_sec);
      EXPECT_EQ(folderBefore.st_mtim.tv_nsec, folderAfter.st_mtim.tv_nsec);
    } else {
      ExpectCopied(box, run, "src.bin", "dst.bin", "6,000");
      struct stat st;
      ASSERT_EQ(0, stat(box.Host(protectedName).c_str(), &st));
      EXPECT_EQ(0444u, st.st_mode & 07777);
    }
  }
}

// The older copy's and digest file's hidden and system attributes stay on
// the new ones. Wine keeps a file's DOS attributes in the host's user.DOSATTRIB
// attribute, as a number in hex ("0x6"); natively that is one extended
// attribute among others, which the new file carries as well.
TEST(PutInPlace, TheOlderFilesAttributesStay) {
  const unsigned kHiddenAndSystem = 0x2 | 0x4;
  Sandbox box;
  Make(box.Host("src.bin"), RandomBytes(6000, 103));
  Make(box.Host("dst.bin"), "the older copy\n");
  Make(box.Host("dst.bin.md5"), "the older digest file\n");
  for (const char* name : {"dst.bin", "dst.bin.md5"}) {
    if (setxattr(box.Host(name).c_str(), "user.DOSATTRIB", "0x6", 3, 0) != 0) {
      GTEST_SKIP() << "no user.* attributes here: " << strerror(errno);
    }
  }
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
  ExpectCopied(box, run, "src.bin", "dst.bin", "6,000");
  for (const char* name : {"dst.bin", "dst.bin.md5"}) {
    SCOPED_TRACE(name);
    char value[64] = {};
    const ssize_t n = getxattr(box.Host(name).c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    ASSERT_GT(n, 0) << strerror(errno);
    EXPECT_EQ(kHiddenAndSystem, strtoul(value, nullptr, 16) & kHiddenAndSystem) << value;
  }
}

}  // namespace
