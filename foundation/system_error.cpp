/*
 * Formats the last system error as a code and a text, and measures a text without its closing line
 * break.
 */
#include "foundation/system_error.h"

#include <stdio.h>

#include "platform/syscalls.h"

const char kCnxUnknownSystemError[] = "unknown error\n";

unsigned CnxGetSystemErrorText(CnxString& out) {
  // Read first, because a later system call may replace it.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = CNX_SYSCALL(FormatMessageA)(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);

  char prefix[32];
  snprintf(prefix, sizeof prefix, "[0x%08X] ", static_cast<unsigned>(code));
  out.Set(prefix);
  if (length != 0 && text != nullptr) {
    out.Append(text);
  } else {
    out.Append(kCnxUnknownSystemError);
  }
  // The system allocated this buffer for FORMAT_MESSAGE_ALLOCATE_BUFFER, so it is released here,
  // once the text has been appended.
  if (text != nullptr) CNX_SYSCALL(LocalFree)(text);
  return code;
}

// Takes off one break at most: "a\n\n" gives 2.
int CnxLengthBeforeLineBreak(const CnxString& text) {
  const char* s = text.GetString();
  const int n = text.GetLength();
  if (n >= 2 && s[n - 2] == '\r' && s[n - 1] == '\n') return n - 2;
  if (n >= 1 && s[n - 1] == '\n') return n - 1;
  return n;
}
