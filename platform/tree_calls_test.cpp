// The platform's calls that duptree adds, on both builds (the real API under
// wine): a folder made, a group of new files flushed together, renames whose
// flush is made once for the folder, and a link made like another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/flush.h"
#include "platform/folder.h"
#include "platform/links.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using TreeCalls = InScratchFolder<>;

// A folder where nothing is; something there, a folder or a file, is
// ERROR_ALREADY_EXISTS; a missing folder on the way ERROR_PATH_NOT_FOUND.
TEST_F(TreeCalls, MakesAFolderWhereNothingIs) {
  Make(Path("file"), "x");
  const struct {
    std::string name;
    BOOL made;
    DWORD error;
  } cases[] = {
      {"new", TRUE, ERROR_SUCCESS},
      {"new", FALSE, ERROR_ALREADY_EXISTS},
      {"file", FALSE, ERROR_ALREADY_EXISTS},
      {"missing/below", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.made, CreateDirectoryA(Path(c.name).c_str(), nullptr) ? TRUE : FALSE);
    if (!c.made) {
      EXPECT_EQ(c.error, GetLastError());
    }
  }
  EXPECT_TRUE(fs::is_directory(Path("new")));
  EXPECT_TRUE(fs::is_regular_file(Path("file")));
}

// New files of one folder flushed together, renamed without their own
// flush and the folder's names flushed once: each lands under its new name
// with its bytes.
TEST_F(TreeCalls, FlushesAGroupAndItsRenames) {
  CnxFolder folder;
  ASSERT_EQ(1, folder.Open(Path("a").c_str()));
  HANDLE files[3];
  for (int i = 0; i < 3; ++i) {
    const std::string name = ".new" + std::to_string(i);
    files[i] = folder.CreateNew(name.c_str());
    ASSERT_NE(INVALID_HANDLE_VALUE, files[i]);
    DWORD written = 0;
    const std::string bytes(5000 * (i + 1), static_cast<char>('a' + i));
    ASSERT_TRUE(WriteFile(files[i], bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
  }
  size_t failed = 99;
  EXPECT_EQ(1, CnxFlushTogether(files, 3, &failed));
  EXPECT_EQ(1, CnxFlushTogether(files, 1, &failed));
  for (HANDLE file : files) EXPECT_TRUE(CloseHandle(file));
  Make(Path("kept1"), "older");
  for (int i = 0; i < 3; ++i) {
    const std::string from = ".new" + std::to_string(i), to = "kept" + std::to_string(i);
    EXPECT_EQ(1, folder.RenameUnsynced(from.c_str(), to.c_str(), 1));
  }
  EXPECT_EQ(0, folder.RenameUnsynced("kept0", "kept2", 0));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(1, folder.SyncNames());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(5000 * (i + 1), static_cast<char>('a' + i)),
              Contents(Path("kept" + std::to_string(i))));
  }
  EXPECT_FALSE(fs::exists(Path(".new0")));
}

// A link's text copied as it is, never over a name that is taken; where no
// link can be made (Windows) ERROR_NOT_SUPPORTED.
TEST_F(TreeCalls, MakesALinkLikeAnother) {
  std::error_code ec;
  fs::create_symlink("target/of/it", Path("link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  if (!CnxMakeLinkLike(Path("link").c_str(), Path("again").c_str())) {
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    return;
  }
  EXPECT_EQ("target/of/it", fs::read_symlink(Path("again")).string());
  Make(Path("taken"), "x");
  EXPECT_EQ(0, CnxMakeLinkLike(Path("link").c_str(), Path("taken").c_str()));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ("x", Contents(Path("taken")));
  EXPECT_EQ(0, CnxMakeLinkLike(Path("missing").c_str(), Path("other").c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

}  // namespace
