// SetFileInformationByHandle's FileAllocationInfo on our POSIX layer: the
// space set aside with fallocate, the file's size kept, and fallocate's
// refusals as the Win32 codes the library tells apart (no room, a file too
// large, a file system that cannot set space aside), each with the host's
// text for its errno.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/testing/syscall_override.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"

namespace {

class Reservation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.Dir().empty());
    file = CreateFileA((scratch.Dir() / "file").string().c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
  }
  void TearDown() override {
    CnxSyscallOverride::RestoreAll();
    CloseHandle(file);
  }
  BOOL Reserve(LONGLONG bytes) {
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = bytes;
    return SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation);
  }
  // The file's end moved to length, and its cursor there.
  bool SetEndOfFileAt(off_t length) {
    const int fd = open((scratch.Dir() / "file").string().c_str(), O_WRONLY);
    const bool done = fd >= 0 && ftruncate(fd, length) == 0;
    if (fd >= 0) close(fd);
    LARGE_INTEGER at;
    at.QuadPart = length;
    return done && SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  }
  struct stat Stat() const {
    struct stat st;
    EXPECT_EQ(0, stat((scratch.Dir() / "file").string().c_str(), &st));
    return st;
  }

  ScratchFolder scratch{"dupsum-reserve"};
  HANDLE file = INVALID_HANDLE_VALUE;
};

// What the replaced fallocate was asked, and what it answers.
struct Asked {
  int calls, mode;
  off_t offset, length;
} asked;
int answer;      // the errno it fails with, or 0
int interrupts;  // EINTR first, so many times

int ReplacedFallocate(int, int mode, off_t offset, off_t length) {
  ++asked.calls;
  asked.mode = mode;
  asked.offset = offset;
  asked.length = length;
  if (interrupts > 0) {
    --interrupts;
    errno = EINTR;
    return -1;
  }
  if (answer == 0) return 0;
  errno = answer;
  return -1;
}

TEST_F(Reservation, TheSpaceIsSetAsideAndTheSizeKept) {
  const LONGLONG bytes = 1 << 20;
  if (!Reserve(bytes)) {
    ASSERT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    GTEST_SKIP() << "the temporary folder's file system cannot set space aside";
  }
  const struct stat st = Stat();
  EXPECT_EQ(0, st.st_size);
  EXPECT_GE(static_cast<LONGLONG>(st.st_blocks) * 512, bytes);
}

TEST_F(Reservation, ItIsOneFallocateThatKeepsTheSizeRetriedWhenInterrupted) {
  asked = {};
  answer = 0;
  interrupts = 2;
  CnxSyscallOverride::Set_fallocate(ReplacedFallocate);
  const LONGLONG bytes = (LONGLONG{1} << 32) + 5;
  ASSERT_TRUE(Reserve(bytes));
  EXPECT_EQ(3, asked.calls);
  EXPECT_EQ(FALLOC_FL_KEEP_SIZE, asked.mode);
  EXPECT_EQ(0, asked.offset);
  EXPECT_EQ(bytes, asked.length);
}

TEST_F(Reservation, RefusalsAreTheCodesTheLibraryTellsApart) {
  const struct {
    int errnoValue;
    DWORD code;
  } cases[] = {
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      // A kernel, or a sandbox, without the call.
      {ENOSYS, ERROR_NOT_SUPPORTED},
      {EIO, ERROR_IO_DEVICE},
  };
  CnxSyscallOverride::Set_fallocate(ReplacedFallocate);
  interrupts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(strerror(c.errnoValue));
    answer = c.errnoValue;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(Reserve(4096));
    EXPECT_EQ(c.code, GetLastError());
    char* text = nullptr;
    ASSERT_NE(0u, FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, GetLastError(), 0x400, reinterpret_cast<LPSTR>(&text), 0,
                                 nullptr));
    EXPECT_EQ(std::string(strerror(c.errnoValue)) + "\n", text);
    LocalFree(text);
  }
}

// Allocations at or below the file's size, after a reservation of 1 MiB:
// the file ends at the allocation, its bytes before it kept, and no block
// set aside past its end stays allocated.
TEST_F(Reservation, AnAllocationAtOrBelowTheSizeEndsTheFileThereAndFreesTheRest) {
  const struct {
    const char* name;
    size_t written;
    LONGLONG allocation;
  } cases[] = {
      {"at the end of what was written", 10000, 10000},
      {"of an empty file", 0, 0},
      {"within what was written", 10000, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetEndOfFileAt(0));
    if (!Reserve(1 << 20)) {
      GTEST_SKIP() << "the temporary folder's file system cannot set space aside";
    }
    ASSERT_GE(static_cast<LONGLONG>(Stat().st_blocks) * 512, 1 << 20);
    const std::string bytes(c.written, 'x');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_TRUE(Reserve(c.allocation));
    const struct stat st = Stat();
    EXPECT_EQ(c.allocation, st.st_size);
    const LONGLONG blocksOfTheSize = (c.allocation + 4095) / 4096 * 4096;
    EXPECT_LE(static_cast<LONGLONG>(st.st_blocks) * 512, blocksOfTheSize);
  }
}

TEST_F(Reservation, AFailedEndIsTheSystemsReason) {
  CnxSyscallOverride::Set_ftruncate([](int, off_t) noexcept {
    errno = EIO;
    return -1;
  });
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(Reserve(0));
  EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
}

TEST_F(Reservation, NothingToSetAsideOrABadRequest) {
  asked = {};
  answer = EIO;
  interrupts = 0;
  CnxSyscallOverride::Set_fallocate(ReplacedFallocate);
  // Nothing to set aside: no call, which would refuse a length of 0.
  EXPECT_TRUE(Reserve(0));
  EXPECT_FALSE(Reserve(-1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = 4096;
  EXPECT_FALSE(SetFileInformationByHandle(file, FileAllocationInfo, &allocation, 4));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(6),
                                          &allocation, sizeof allocation));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_EQ(0, asked.calls);
}

}  // namespace
