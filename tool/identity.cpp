// Which file a name is: the comparisons that keep the copy and its digest
// file off the source, off each other and off standard output, the test that
// a name leads to a regular file, and the one place that prints a refusal.
#include "foundation/file.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace {

// Opens an existing file only to ask who it is. A name of the device
// namespace is not opened: that alone could take a pipe's one instance.
int OpenToAsk(const char* name, CnxWinFileQuery& query) {
  if (CnxIsDeviceNamespaceName(name)) return 0;
  return query.Open(name);
}

// Standard output when it is a file on a disk, else INVALID_HANDLE_VALUE.
HANDLE StandardOutputFile() {
  const HANDLE out = CNX_SYSCALL(GetStdHandle)(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE &&
                 CNX_SYSCALL(GetFileType)(out) == FILE_TYPE_DISK
             ? out
             : INVALID_HANDLE_VALUE;
}

// 1 when standard output is the file of one of the names. Under wine a Unix
// redirection gives standard output a handle that cannot say which file it
// is: it is then none of them.
int StandardOutputIsOneOf(const CnxCopyNames& names) {
  const HANDLE out = StandardOutputFile();
  if (out == INVALID_HANDLE_VALUE) return 0;
  const char* const all[] = {names.source.GetString(), names.destination.GetString(),
                             names.digest.GetString()};
  for (const char* name : all) {
    CnxWinFileQuery file;
    if (OpenToAsk(name, file) && CnxIsSameFile(out, file.GetHandle())) return 1;
  }
  return 0;
}

}  // namespace

int IsSameFile(const char* a, const char* b) {
  CnxWinFileQuery first, second;
  const int same = OpenToAsk(a, first) && OpenToAsk(b, second) &&
                   CnxIsSameFile(first.GetHandle(), second.GetHandle());
  // The copy starts from a clean slate: nothing here is its error.
  SetLastError(ERROR_SUCCESS);
  return same;
}

CnxOutcome CheckNames(const CnxCopyNames& names) {
  // Standard output first, before anything is printed to it.
  const int toStandardOutput = StandardOutputIsOneOf(names);
  SetLastError(ERROR_SUCCESS);
  if (toStandardOutput) return kCnxSameNameOnStandardError;
  // Two names for one file, or a digest file that is the source or an
  // existing destination under another name.
  const char* source = names.source.GetString();
  const char* destination = names.destination.GetString();
  const char* digest = names.digest.GetString();
  if (names.source.IsEqual(names.destination) || IsSameFile(source, destination) ||
      IsSameFile(source, digest) || IsSameFile(destination, digest)) {
    return kCnxSameName;
  }
  return kCnxDone;
}

CnxOutcome CheckRegularFile(const char* name) {
  // A name of the device namespace is no regular file, and is not opened.
  CnxFileKind kind = kCnxNoRegularFile;
  if (!CnxIsDeviceNamespaceName(name)) {
    CnxWinFileQuery file;
    if (!file.Open(name)) {
      // Nothing there yet: the new file is put there.
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return kCnxSystemError;
      SetLastError(ERROR_SUCCESS);
      return kCnxDone;
    }
    kind = CnxGetFileKind(file.GetHandle());
    if (kind == kCnxKindUnknown) return kCnxSystemError;
  }
  if (kind == kCnxRegularFile) {
    SetLastError(ERROR_SUCCESS);
    return kCnxDone;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return kCnxSystemError;
}

void PrintOutcome(CnxOutcome outcome) {
  switch (outcome) {
    case kCnxDone:
    case kCnxInterrupted:  // the request to stop says it all
      break;
    case kCnxMismatch:
      ConsoleText(kVerifyError);
      break;
    case kCnxSameName:
      ConsoleText(kSameNameError);
      break;
    case kCnxSameNameOnStandardError:
      ConsoleErrorText(kSameNameError);
      break;
    case kCnxSystemError:
      PrintSystemError();
      break;
  }
}
