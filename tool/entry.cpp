// The entry point's helpers: banner, usage text, system error text, and the
// check that two names do not lead to one file.
#include <stdio.h>

#include "platform/console.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

void PrintBanner() {
  ConsolePrintf(kTitleLine);
  ConsolePrintf(kMakerLine);
}

void PrintUsage() {
  PrintBanner();
  for (const char* const* line = kUsageText; *line != nullptr; ++line) ConsolePrintf(*line);
}

unsigned GetSystemErrorText(CnxString& out) {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);

  char prefix[32];
  snprintf(prefix, sizeof prefix, kSystemErrorCode, static_cast<unsigned>(code));
  out.Set(prefix);
  if (length != 0 && text != nullptr) {
    out.Append(text);
  } else {
    out.Append(kUnknownSystemError);
  }
  if (text != nullptr) LocalFree(text);
  return code;
}

void PrintSystemError() {
  CnxString text;
  GetSystemErrorText(text);
  // The system's line break is printed as the program's own text: on a
  // terminal the control characters of inserted text are shown as '?'.
  const char* s = text.GetString();
  int n = text.GetLength();
  if (n >= 2 && s[n - 2] == '\r' && s[n - 1] == '\n') {
    n -= 2;
  } else if (n >= 1 && s[n - 1] == '\n') {
    n -= 1;
  }
  ConsolePrintf(kSystemErrorFormat, n, s);
  ConsolePrintf(s + n);  // "", "\n" or "\r\n"
}

namespace {

// Opens an existing file only to ask who it is, with query-only access: a
// FIFO is not read from, and the open does not wait for its writer.
// INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenForIdentity(const char* name) {
  return CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int IsSameFile(const char* source, const char* destination) {
  HANDLE a = OpenForIdentity(source);
  if (a == INVALID_HANDLE_VALUE) return 0;
  int same = 0;
  HANDLE b = OpenForIdentity(destination);
  if (b != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib)) {
      same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
             ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    CloseHandle(b);
  }
  CloseHandle(a);
  // The copy loop starts from a clean slate: nothing here is its error.
  SetLastError(ERROR_SUCCESS);
  return same;
}

int DigestFileClashes(const char* source, const char* destination) {
  CnxString digestName;
  DigestFileName(destination, digestName);
  return IsSameFile(source, digestName.GetString()) ||
         IsSameFile(destination, digestName.GetString());
}
