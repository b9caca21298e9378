// Folders with unusual rights.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// A folder that may be written but not read (mode 0333): its new file cannot
// be followed by a sync of the folder, which is no failure; the copy and its
// digest file are made and flushed. Run as an unprivileged user, since root
// may open any folder.
TEST(Folders, AWriteOnlyFolderTakesAGoodCopy) {
  if (UnderWine()) GTEST_SKIP() << "natively only: the run changes its user with runuser";
  if (geteuid() != 0) GTEST_SKIP() << "running the command as another user needs root";
  Sandbox box;
  ASSERT_EQ(0, chmod(box.Dir().c_str(), 0755));
  // A copy of the command that the other user can reach.
  Make(box.Host("dupsum"), Contents(options.dupsum));
  ASSERT_EQ(0, chmod(box.Host("dupsum").c_str(), 0755));
  const std::string data = RandomBytes(3 * 4096 + 11, 83);
  Make(box.Host("src.bin"), data);
  ASSERT_EQ(0, chmod(box.Host("src.bin").c_str(), 0644));
  ASSERT_EQ(0, mkdir(box.Host("out").c_str(), 0777));
  ASSERT_EQ(0, chmod(box.Host("out").c_str(), 0333));
  const Outcome run = Spawn({"runuser", "-u", "nobody", "--", box.Host("dupsum"), "src.bin",
                             "out/dst.bin"},
                            box.Dir());
  if (run.exitCode == 127 || run.err.find("runuser") != std::string::npos) {
    GTEST_SKIP() << "runuser: " << run.err;
  }
  ExpectCopied(box, run, "src.bin", "out/dst.bin", "12,299");
}

}  // namespace
