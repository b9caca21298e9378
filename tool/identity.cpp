// Which file a handle or a name is: the comparisons that keep the copy and
// its digest file off the source, off each other and off standard output,
// and the test that a name leads to a regular file on a medium.
#include "foundation/cnx_string.h"
#include "platform/console.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace {

// Opens an existing file only to ask who it is, with query-only access: a
// FIFO is not read from, and the open does not wait for its writer.
// INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenForIdentity(const char* name) {
  return CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Standard output when it is a file on a disk, else INVALID_HANDLE_VALUE.
HANDLE StandardOutputFile() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK
             ? out
             : INVALID_HANDLE_VALUE;
}

}  // namespace

int IsSameFileHandle(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE &&
                 GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
                 ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                 ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow
             ? 1
             : 0;
}

int IsSameFile(const char* source, const char* destination) {
  HANDLE a = OpenForIdentity(source);
  if (a == INVALID_HANDLE_VALUE) return 0;
  int same = 0;
  HANDLE b = OpenForIdentity(destination);
  if (b != INVALID_HANDLE_VALUE) {
    same = IsSameFileHandle(a, b);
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

// Under wine a Unix redirection gives standard output a handle that
// GetFileInformationByHandle refuses: it cannot say which file it is, so it
// is none of them.
int IsStandardOutputHandle(HANDLE file) {
  const int same = IsSameFileHandle(StandardOutputFile(), file);
  SetLastError(ERROR_SUCCESS);
  return same;
}

int StandardOutputClashes(const char* source, const char* destination) {
  const HANDLE out = StandardOutputFile();
  int same = 0;
  if (out != INVALID_HANDLE_VALUE) {
    CnxString digestName;
    DigestFileName(destination, digestName);
    const char* const names[] = {source, destination, digestName.GetString()};
    for (const char* name : names) {
      const HANDLE h = OpenForIdentity(name);
      if (h == INVALID_HANDLE_VALUE) continue;
      same = same || IsSameFileHandle(out, h);
      CloseHandle(h);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return same;
}

CnxFileKind GetFileKind(HANDLE file) {
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return kCnxKindUnknown;
  if (type != FILE_TYPE_DISK) return kCnxNoRegularFile;
  // A block device is a disk to GetFileType too. A regular file answers
  // GetFileInformationByHandle, and its attributes do not say "device"; a
  // Windows volume or drive does not answer it (ERROR_INVALID_PARAMETER),
  // our POSIX layer's block device says "device".
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return kCnxNoRegularFile;
  const DWORD notAFile = FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY;
  return (info.dwFileAttributes & notAFile) != 0 ? kCnxNoRegularFile : kCnxRegularFile;
}

int CheckRegularFile(const char* name) {
  const HANDLE h = OpenForIdentity(name);
  if (h == INVALID_HANDLE_VALUE) {
    // Nothing there (or nothing this process may see): the open for writing
    // decides, and its handle is asked again.
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  const CnxFileKind kind = GetFileKind(h);
  CloseHandle(h);
  if (kind == kCnxNoRegularFile) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

int CheckRegularFileHandle(HANDLE file) {
  switch (GetFileKind(file)) {
    case kCnxRegularFile:
      return 1;
    case kCnxNoRegularFile:
      SetLastError(ERROR_NOT_SUPPORTED);
      return 0;
    default:
      return 0;  // the system's own reason is the last error
  }
}

int CheckDistinctFile(HANDLE file, HANDLE other, HANDLE another) {
  const int toStandardOutput = IsStandardOutputHandle(file);
  if (!toStandardOutput && !IsSameFileHandle(file, other) && !IsSameFileHandle(file, another)) {
    return 1;
  }
  PrintSameNameError(toStandardOutput);
  return 0;
}

void PrintSameNameError(int onStandardError) {
  if (onStandardError) {
    ConsoleErrorPrintf(kSameNameError);
  } else {
    ConsolePrintf(kSameNameError);
  }
}
