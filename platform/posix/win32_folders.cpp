// The layer's calls that make folders.
#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/handles.h"
#include "platform/syscalls.h"
#include "platform/win32.h"

// Makes one folder, not its missing parents, with mkdir, and reports failures as Win32 last-error
// codes.
extern "C" BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes) {
  if (pathName == nullptr || attributes != nullptr) {
    cnx_posix::SetErrnoError(EINVAL, ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (CNX_SYSCALL(mkdir)(pathName, 0777) == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  const int e = errno;
  // The shared errno table would give ERROR_FILE_EXISTS here and ERROR_FILE_NOT_FOUND for ENOENT,
  // which from mkdir means a missing parent.
  if (e == EEXIST) {
    cnx_posix::SetErrnoError(e, ERROR_ALREADY_EXISTS);
  } else if (e == ENOENT) {
    cnx_posix::SetErrnoError(e, ERROR_PATH_NOT_FOUND);
  } else {
    cnx_posix::SetErrnoError(e);
  }
  return FALSE;
}
