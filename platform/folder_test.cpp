// The run's folder: which of the files named as new files it takes for
// leftovers, and its renames. The same cases natively and under wine, on
// real files.
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace fs = std::filesystem;

namespace {

class Folder : public InScratchFolder<> {
 protected:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

HANDLE MakeNew(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     CREATE_NEW, 0, nullptr);
}

// Only a regular file of the name's form (the prefix, then exactly the
// letters, digits and lower-case letters) whose run is gone is removed: not
// one that a live run holds, not a folder or a link of that name, not a
// name of another form.
TEST_F(Folder, RemovesOnlyTheFreeFilesOfTheNewFilesForm) {
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {".d.bin.dupsum-a1b2c3", true},   {".d.bin.dupsum-zz9900", true},
      {".d.bin.dupsum-held00", false},  // held by a live run, below
      {".d.bin.dupsum-abc", false},     {".d.bin.dupsum-abcdefg", false},
      {".d.bin.dupsum-ABCDEF", false},  {".d.bin.dupsum-ab_def", false},
      {".e.bin.dupsum-a1b2c3", false},  {"d.bin", false},
  };
  const std::string heldName = ".d.bin.dupsum-held00";
  for (const auto& f : files) {
    if (f.name != heldName) Make(Path(f.name), "a file\n");
  }
  fs::create_directory(Path(".d.bin.dupsum-folder"));
  std::set<std::string> kept = {".d.bin.dupsum-folder"};
  for (const auto& f : files) {
    if (!f.removed) kept.insert(f.name);
  }
#ifndef _WIN32
  fs::create_symlink("d.bin", Path(".d.bin.dupsum-link00"));
  kept.insert(".d.bin.dupsum-link00");
#endif
  const HANDLE held = MakeNew(Path(heldName));
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  CnxFolder::HoldNewFile(held);

  CnxFolder folder;
  ASSERT_EQ(1, folder.Open(Path("d.bin").c_str()));
  ASSERT_EQ(1, folder.Lock());
  SetLastError(ERROR_DISK_FULL);
  folder.RemoveLeftovers(".d.bin.dupsum-", 6);
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(kept, Names());

  // Once its run lets go of it, it is a leftover too.
  EXPECT_TRUE(CloseHandle(held));
  folder.RemoveLeftovers(".d.bin.dupsum-", 6);
  kept.erase(heldName);
  EXPECT_EQ(kept, Names());
}

// Renames within the folder by their last components: over a file only when
// asked; a missing folder is a missing path; two objects on one folder are
// one folder.
TEST_F(Folder, RenamesInTheFolderItOpened) {
  fs::create_directory(Path("in"));
  const std::string a = Path("in/a"), b = Path("in/b");
  Make(a, "a\n");
  Make(b, "b\n");
  CnxFolder folder, again;
  ASSERT_EQ(1, folder.Open(a.c_str()));
  ASSERT_EQ(1, again.Open(Path("in/other").c_str()));
  EXPECT_EQ(1, folder.IsSameFolder(again));
  EXPECT_EQ(0, folder.Rename("a", "b", 0));
  EXPECT_EQ("b\n", Contents(b));
  EXPECT_EQ(1, folder.Rename("a", "b", 1));
  EXPECT_EQ("a\n", Contents(b));
  EXPECT_FALSE(fs::exists(a));

  // Never the file that keep has open, under whatever name it stands.
  const HANDLE keep =
      CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, keep);
  EXPECT_EQ(0, folder.MoveAside("b", "c", keep));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ("a\n", Contents(b));
  Make(Path("in/d"), "d\n");
  EXPECT_EQ(1, folder.MoveAside("d", "e", keep));
  EXPECT_EQ("d\n", Contents(Path("in/e")));
  EXPECT_FALSE(fs::exists(Path("in/d")));
  EXPECT_TRUE(CloseHandle(keep));

  CnxFolder missing;
  EXPECT_EQ(0, missing.Open(Path("gone/a").c_str()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(1, missing.Open(Path("in/a").c_str()));
  EXPECT_EQ(0, missing.IsSameFolder(CnxFolder()));
}

}  // namespace
