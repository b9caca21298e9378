// Names on POSIX: a file renamed (MoveFileExA, its folders synchronised when
// it is to be written through) and removed (DeleteFileA), with the errors
// that Windows gives for them.
#include "platform/syscalls.h"
#include "platform/posix/handles.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

using cnx_posix::FolderOf;
using cnx_posix::SetErrnoError;
using cnx_posix::SetNameError;
using cnx_posix::SyncFolderOf;

std::string cnx_posix::FolderOf(const char* name) {
  const std::string path(name);
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

extern "C" {

BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
  if (existingName == nullptr || newName == nullptr) {
    SetErrnoError(EINVAL);
    return FALSE;
  }
  struct stat replaced;
  const bool replacing = CNX_SYSCALL(stat)(newName, &replaced) == 0;
  if (replacing && (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
    SetErrnoError(EEXIST, ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // A folder is not replaced by a file (rename would say EISDIR).
  if (replacing && S_ISDIR(replaced.st_mode)) {
    SetErrnoError(EISDIR);
    return FALSE;
  }
  if (CNX_SYSCALL(rename)(existingName, newName) != 0) {
    SetNameError(errno, newName);
    return FALSE;
  }
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    if (FolderOf(existingName) != FolderOf(newName) && !SyncFolderOf(existingName)) return FALSE;
    if (!SyncFolderOf(newName)) return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetErrnoError(ENOENT, fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Windows deletes no folder with DeleteFileA: access denied.
  struct stat st;
  if (CNX_SYSCALL(lstat)(fileName, &st) == 0 && S_ISDIR(st.st_mode)) {
    SetErrnoError(EISDIR);
    return FALSE;
  }
  if (CNX_SYSCALL(unlink)(fileName) != 0) {
    SetNameError(errno, fileName);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
