// The command's run from its arguments, and its helpers: banner, usage text
// and system error text.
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

int RunDupsum(int argc, char** argv) {
  if (argc < 3) {
    PrintUsage();
    return 0;
  }
  CnxString source, destination;
  source.Set(argv[1]);
  destination.Set(argv[2]);

  // Two names for one file would let the copy truncate its own source through
  // the destination handle, so they count as the same name; so does a digest
  // file that is the source or an existing destination under another name.
  // The copy loop checks the digest file again once the copy exists.
  if (source.IsEqual(destination) ||
      IsSameFile(source.GetString(), destination.GetString()) ||
      DigestFileClashes(source.GetString(), destination.GetString())) {
    ConsolePrintf(kSameNameError);
    return 1;
  }
  // Standard output that is one of the files would take the report into it:
  // refused before anything is printed to it or opened for writing.
  if (StandardOutputClashes(source.GetString(), destination.GetString())) {
    PrintSameNameError(1);
    return 1;
  }
  switch (CopyFileWithDigest(source.GetString(), destination.GetString())) {
    case 0:
      return 0;
    case 1:
      return 1;
    default:
      PrintSystemError();
      return 1;
  }
}
