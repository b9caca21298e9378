// The POSIX side of the platform layer: what the library relies on that the
// file objects' tests do not already show.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

namespace {

std::string SystemText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (n == 0) return "<none>";
  std::string s(text, n);
  LocalFree(text);
  return s;
}

TEST(Platform, FormatMessageGivesTheHostsTextWithALineBreak) {
  HANDLE h = CreateFileA("/nonexistent-dupsum/x", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(std::string(strerror(ENOENT)) + "\n", SystemText(GetLastError()));

  const struct {
    DWORD code;
    int errnoValue;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_DISK_FULL, ENOSPC},      {ERROR_IO_DEVICE, EIO},
      {ERROR_FILE_TOO_LARGE, EFBIG},  {CNX_ERROR_FROM_ERRNO | EXDEV, EXDEV},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(strerror(c.errnoValue)) + "\n", SystemText(c.code)) << c.code;
  }
  EXPECT_EQ("<none>", SystemText(0x0BADC0DE));
}

TEST(Platform, FormatMessageIntoACallersBuffer) {
  char small[4];
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, small,
                               sizeof small, nullptr));
  char big[256];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, big,
                                 sizeof big, nullptr);
  EXPECT_EQ(std::string(strerror(ENOSPC)) + "\n", std::string(big, n));
}

TEST(Platform, TickCountMovesForward) {
  const DWORD a = GetTickCount();
  const DWORD b = GetTickCount();
  EXPECT_LE(b - a, 1000u);
}

TEST(Platform, CriticalSectionIsRecursive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_EQ(0, pthread_mutex_trylock(&section.mutex));  // still ours
  pthread_mutex_unlock(&section.mutex);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

TEST(Platform, StringFunctions) {
  EXPECT_EQ(0, lstrcmpA("abc", "abc"));
  EXPECT_LT(lstrcmpA("abc", "abd"), 0);
  EXPECT_GT(lstrcmpA("b", "a"), 0);
  EXPECT_EQ(0, lstrlenA(nullptr));
  char buffer[16];
  lstrcpyA(buffer, "ab");
  lstrcatA(buffer, "cd");
  EXPECT_STREQ("abcd", buffer);
  EXPECT_EQ(3, lstrlenA("\x83\x52x"));
}

TEST(Platform, ByteOrder) {
  const uint32_t n = htonl(0x01020304u);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&n);
  EXPECT_EQ(1, b[0]);
  EXPECT_EQ(4, b[3]);
  EXPECT_EQ(0x01020304u, ntohl(n));
}

}  // namespace
