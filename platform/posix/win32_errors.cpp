// Errors, as the Win32 calls give them on POSIX: the last error of each
// thread, the errno-to-code table and the system's text for a code
// (GetLastError, SetLastError, FormatMessageA with LocalFree).
//
// Errors cross into the library as Win32 error codes. Every failing call goes
// through SetErrnoError(), which maps errno with the one table below and keeps
// the errno itself, so that FormatMessageA can give the host's own text for
// the failure that the code describes.
#include "platform/syscalls.h"
#include "platform/posix/errno_for_code.h"
#include "platform/posix/handles.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

using cnx_posix::FolderOf;

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local int lastErrno = 0;  // the errno behind lastError, 0 when none
// The last failure's code and errno, kept across SetLastError: a caller that
// saves the code, cleans up and sets the code again gets its errno back too.
thread_local DWORD failedCode = ERROR_SUCCESS;
thread_local int failedErrno = 0;

struct ErrnoCode {
  int errnoValue;
  DWORD code;
};

// errno -> Win32 error code: for each failure the C library can report to
// the layer, the code that Windows gives for the same failure. FormatMessageA
// reads it backwards, so the first row of a code is its representative errno.
const ErrnoCode kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},  // a folder opened as a file
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ETXTBSY, ERROR_SHARING_VIOLATION},  // a running program's file, opened to write
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},  // NTFS's quotas say the disk is full
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},  // too many links in a name
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENXIO, ERROR_DEV_NOT_EXIST},  // no device behind a device's name, no reader on a FIFO
    {ENODEV, ERROR_DEV_NOT_EXIST},
    {EBUSY, ERROR_BUSY},  // a mount point, a device held by the kernel
    {EXDEV, ERROR_NOT_SAME_DEVICE},  // a rename from one file system to another
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EMLINK, ERROR_TOO_MANY_LINKS},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {EPIPE, ERROR_NO_DATA},  // a write to a pipe whose reader has gone
    {EFAULT, ERROR_NOACCESS},
    {EILSEQ, ERROR_INVALID_NAME},  // a name the file system's character set cannot hold
    {ENOTTY, ERROR_INVALID_FUNCTION},  // a device's request that the file does not take
    {EAGAIN, ERROR_NO_SYSTEM_RESOURCES},  // no thread to be had
    {ENOMEDIUM, ERROR_NOT_READY},
    {EBADMSG, ERROR_CRC},  // a checksum that the data failed
    {EUCLEAN, ERROR_FILE_CORRUPT},  // a file system that needs repair
    {ESTALE, ERROR_FILE_INVALID},  // a file removed on the server
    {ENOTCONN, ERROR_DEVICE_NOT_CONNECTED},  // a FUSE file system whose program has gone
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},
    {ECONNRESET, ERROR_NETNAME_DELETED},
};

DWORD CodeForErrno(int e) {
  for (const ErrnoCode& row : kErrnoTable) {
    if (row.errnoValue == e) return row.code;
  }
  return CNX_ERROR_FROM_ERRNO | static_cast<DWORD>(e);
}

// The errno that stands for a code: the table's first for it, or the one
// the code carries; -1 when no errno gives that code.
int RepresentativeErrno(DWORD code) {
  if ((code & CNX_ERROR_FROM_ERRNO) != 0) {
    return static_cast<int>(code & ~CNX_ERROR_FROM_ERRNO);
  }
  for (const ErrnoCode& row : kErrnoTable) {
    if (row.code == code) return row.errnoValue;
  }
  return -1;
}

// The errno behind a code: the one that set it when it is the last error,
// else the code's representative.
int ErrnoForCode(DWORD code) {
  if (code == lastError && lastErrno != 0) return lastErrno;
  return RepresentativeErrno(code);
}

void SetErrnoError(int e, DWORD code) {
  lastError = failedCode = code;
  lastErrno = failedErrno = e;
}

void SetErrnoError(int e) { SetErrnoError(e, CodeForErrno(e)); }

// Windows tells a missing file (2) from a missing folder on its path (3);
// open() says ENOENT for both.
bool ParentFolderExists(const char* name) {
  struct stat st;
  return CNX_SYSCALL(stat)(FolderOf(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets the last error for a failed call on a name, as CreateFileA does.
void SetNameError(int e, const char* name) {
  if (e == ENOENT && !ParentFolderExists(name)) {
    SetErrnoError(e, ERROR_PATH_NOT_FOUND);
  } else {
    SetErrnoError(e);
  }
}

}  // namespace

void cnx_posix::SetErrnoError(int e) { ::SetErrnoError(e); }

void cnx_posix::SetErrnoError(int e, DWORD code) { ::SetErrnoError(e, code); }

DWORD cnx_posix::CodeForErrno(int e) { return ::CodeForErrno(e); }

void cnx_posix::SetNameError(int e, const char* name) { ::SetNameError(e, name); }

int CnxErrnoForCode(DWORD code) {
  const int e = RepresentativeErrno(code);
  return e >= 0 ? e : EIO;
}

void CnxSetErrnoError(int e) { SetErrnoError(e); }

extern "C" {

DWORD GetLastError(void) { return lastError; }

void SetLastError(DWORD code) {
  lastError = code;
  lastErrno = code == failedCode && code != ERROR_SUCCESS ? failedErrno : 0;
}

DWORD FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD messageId,
                     DWORD /*languageId*/, LPSTR buffer, DWORD size, void* /*arguments*/) {
  const int e = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0 ? ErrnoForCode(messageId) : -1;
  if (e < 0 || buffer == nullptr) {
    SetLastError(317);  // ERROR_MR_MID_NOT_FOUND: no text for this code
    return 0;
  }
  std::string text = strerror(e);
  text += '\n';
  const DWORD length = static_cast<DWORD>(text.size());

  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // buffer is really an LPSTR* that receives a block for LocalFree.
    char* block = static_cast<char*>(malloc(length + 1));
    if (block == nullptr) {
      SetErrnoError(ENOMEM);
      return 0;
    }
    memcpy(block, text.c_str(), length + 1);
    *reinterpret_cast<LPSTR*>(buffer) = block;
    return length;
  }
  if (size < length + 1) {
    SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  memcpy(buffer, text.c_str(), length + 1);
  return length;
}

HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

}  // extern "C"
