// A name opened as a regular file to be read, the digest files' and the
// checked files' alike: a name that leads to anything else (a folder, a FIFO,
// a device) is said to be none, and is not read.
#include "check/check.h"
#include "foundation/file.h"
#include "foundation/system_error.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

namespace {

// kCnxMatched when the file open at handle is a regular file, kCnxNotAFile
// when it is none, kCnxUnreadable with *error when it cannot say.
CnxCheckResult RegularOrNot(HANDLE handle, CnxString* error) {
  switch (CnxGetFileKind(handle)) {
    case kCnxRegularFile:
      return kCnxMatched;
    case kCnxNoRegularFile:
      return kCnxNotAFile;
    case kCnxKindUnknown:
      break;
  }
  CnxGetSystemErrorText(*error);
  return kCnxUnreadable;
}

}  // namespace

// 1 when name can be searched as a folder; the last error is left as it was.
bool IsSearchableFolder(const char* name) {
  const DWORD code = GetLastError();
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(CnxNameInFolder(name, "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) CNX_SYSCALL(FindClose)(find);
  SetLastError(code);
  return find != INVALID_HANDLE_VALUE;
}

CnxCheckResult OpenRegularFile(const char* name, bool unbuffered, CnxWinReadableFile* file,
                               CnxString* error) {
  // A name of Windows' device namespace is no file, and is not opened.
  if (CnxIsDeviceNamespaceName(name)) return kCnxNotAFile;
  CnxWinFileQuery query;
  if (!query.Open(name)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return kCnxMissing;
    // A folder is not opened as a file: access denied.
    if (code == ERROR_ACCESS_DENIED && IsSearchableFolder(name)) return kCnxNotAFile;
    CnxGetSystemErrorText(*error);
    return kCnxUnreadable;
  }
  const CnxCheckResult kind = RegularOrNot(query.GetHandle(), error);
  if (kind != kCnxMatched) return kind;
  if (!(unbuffered ? file->ReOpenUnbuffered(query.GetHandle()) : file->ReOpen(query.GetHandle()))) {
    CnxGetSystemErrorText(*error);
    return kCnxUnreadable;
  }
  return RegularOrNot(file->GetHandle(), error);
}
