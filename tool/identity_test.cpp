// Whether two names, or two open handles, are one file, by the identity that
// the system reports (each of its fields alone tells two files apart), and
// which files are regular: the one kind that the copy replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/file.h"
#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

class SameFile : public InScratchFolder<> {};

TEST_F(SameFile, OnlyForOneFileUnderTwoNames) {
  fs::create_directories(dir / "sub");
  Make(dir / "a", "a");
  Make(dir / "b", "a");
  const std::string a = (dir / "a").string();
  const std::string viaSub = (dir / "sub" / ".." / "a").string();
  EXPECT_EQ(1, IsSameFile(a.c_str(), viaSub.c_str()));
  EXPECT_EQ(1, IsSameFile(a.c_str(), a.c_str()));
  EXPECT_EQ(0, IsSameFile(a.c_str(), (dir / "b").string().c_str()));
  EXPECT_EQ(0, IsSameFile(a.c_str(), (dir / "missing").string().c_str()));
  EXPECT_EQ(0, IsSameFile((dir / "missing").string().c_str(), a.c_str()));
  std::error_code ec;
  fs::create_hard_link(dir / "a", dir / "link", ec);
  if (!ec) {
    EXPECT_EQ(1, IsSameFile(a.c_str(), (dir / "link").string().c_str()));
  }
}

CnxFileIdentity IdentityOf(const std::string& name) {
  CnxFileIdentity identity = {0, 0, 0};
  const HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(h, &information)) {
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow};
  }
  CloseHandle(h);
  return identity;
}

// Each field of the identity alone tells two files apart: b is shown with
// a's identity, all of it or all but one field.
TEST_F(SameFile, EachFieldOfTheIdentityAloneTellsTwoFilesApart) {
  const std::string a = Path("a");
  const std::string b = Path("b");
  Make(a, "a");
  Make(b, "a");
  const CnxFileIdentity ia = IdentityOf(a);
  const CnxFileIdentity ib = IdentityOf(b);

  const struct {
    const char* differs;
    DWORD volumeSerialNumber, fileIndexHigh, fileIndexLow;  // flipped in a's
    int same;
  } cases[] = {
      {"nothing", 0, 0, 0, 1},
      {"the volume serial number", 1, 0, 0, 0},
      {"the file index's high half", 0, 1, 0, 0},
      {"the file index's low half", 0, 0, 1, 0},
      {"the volume serial number's top bit", 0x80000000u, 0, 0, 0},
      {"the file index's top bit", 0, 0x80000000u, 0, 0},
  };
  for (const auto& c : cases) {
    const CnxFileIdentity shown = {ia.volumeSerialNumber ^ c.volumeSerialNumber,
                                   ia.fileIndexHigh ^ c.fileIndexHigh,
                                   ia.fileIndexLow ^ c.fileIndexLow};
    const CnxIdentityLie lie(ib, shown);
    EXPECT_EQ(c.same, IsSameFile(a.c_str(), b.c_str())) << c.differs << " differs";
    EXPECT_EQ(c.same, IsSameFile(b.c_str(), a.c_str())) << c.differs << " differs";
    EXPECT_GT(lie.Told(), 0) << "b was never shown as another when " << c.differs
                             << " differs";
  }
}

// The same comparison on open handles: a writer and a reader of one file are
// one file, of two files two; a closed handle is no file at all.
TEST_F(SameFile, OnOpenHandles) {
  const std::string a = Path("a"), b = Path("b");
  Make(b, "b");
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.OpenNew(a.c_str()));
  CnxWinReadableFile sameFile, otherFile, closed;
  ASSERT_EQ(1, sameFile.Open(a.c_str()));
  ASSERT_EQ(1, otherFile.Open(b.c_str()));
  EXPECT_EQ(1, CnxIsSameFile(writer.GetHandle(), sameFile.GetHandle()));
  EXPECT_EQ(0, CnxIsSameFile(writer.GetHandle(), otherFile.GetHandle()));
  EXPECT_EQ(0, CnxIsSameFile(writer.GetHandle(), closed.GetHandle()));
  EXPECT_EQ(0, CnxIsSameFile(closed.GetHandle(), closed.GetHandle()));
}

// A regular file is the one kind of file the copy replaces; a device (NUL
// on Windows, /dev/null elsewhere) and a folder are refused, the device with
// ERROR_NOT_SUPPORTED, and a name that leads nowhere is where the new file
// goes.
class FileKind : public InScratchFolder<> {};

TEST_F(FileKind, OnlyARegularFileIsAFile) {
  const std::string file = Path("file");
  const std::string folder = Path("folder");
  Make(file, "x");
  std::filesystem::create_directory(folder);
  const struct {
    std::string name;
    CnxOutcome outcome;
    DWORD code;
  } cases[] = {
      {file, kCnxDone, ERROR_SUCCESS},
      {Path("missing"), kCnxDone, ERROR_SUCCESS},
      {(dir / "none" / "missing").string(), kCnxDone, ERROR_SUCCESS},
      {folder, kCnxSystemError, ERROR_ACCESS_DENIED},
      {kNullDevice, kCnxSystemError, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0x0BADC0DEu);
    EXPECT_EQ(c.outcome, CheckRegularFile(c.name.c_str()));
    EXPECT_EQ(c.code, GetLastError());
  }
  CnxWinFileQuery device;
  ASSERT_EQ(1, device.Open(kNullDevice));
  EXPECT_EQ(kCnxNoRegularFile, CnxGetFileKind(device.GetHandle()));
  CnxWinFileQuery regular;
  ASSERT_EQ(1, regular.Open(file.c_str()));
  EXPECT_EQ(kCnxRegularFile, CnxGetFileKind(regular.GetHandle()));
}

}  // namespace
