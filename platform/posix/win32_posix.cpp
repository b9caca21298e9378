// The Win32 calls of platform/win32.h on POSIX: open/read/write/close,
// clock_gettime, pthread recursive mutexes and strerror.
//
// Errors cross into the library as Win32 error codes. Every failing call goes
// through SetErrnoError(), which maps errno with the one table below and keeps
// the errno itself, so that FormatMessageA can give the host's own text for
// the failure that the code describes.
#include "platform/win32.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local int lastErrno = 0;  // the errno behind lastError, 0 when none

struct ErrnoCode {
  int errnoValue;
  DWORD code;
};

// errno -> Win32 error code. FormatMessageA reads it backwards, so the first
// row of a code is its representative errno.
const ErrnoCode kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},
};

DWORD CodeForErrno(int e) {
  for (const ErrnoCode& row : kErrnoTable) {
    if (row.errnoValue == e) return row.code;
  }
  return CNX_ERROR_FROM_ERRNO | static_cast<DWORD>(e);
}

int ErrnoForCode(DWORD code) {
  if (code == lastError && lastErrno != 0) return lastErrno;
  if ((code & CNX_ERROR_FROM_ERRNO) != 0) {
    return static_cast<int>(code & ~CNX_ERROR_FROM_ERRNO);
  }
  for (const ErrnoCode& row : kErrnoTable) {
    if (row.code == code) return row.errnoValue;
  }
  return -1;
}

void SetErrnoError(int e, DWORD code) {
  lastError = code;
  lastErrno = e;
}

void SetErrnoError(int e) { SetErrnoError(e, CodeForErrno(e)); }

// Windows tells a missing file (2) from a missing folder on its path (3);
// open() says ENOENT for both.
bool ParentFolderExists(const char* name) {
  std::string path(name);
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current folder
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int HandleToFd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

HANDLE FdToHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

}  // namespace

extern "C" {

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE /*templateFile*/) {
  // There are no sharing modes on POSIX: every open file may be opened again
  // for reading and writing, which is what FILE_SHARE_READ | FILE_SHARE_WRITE
  // asks for.
  if (fileName == nullptr) {
    SetErrnoError(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  if (fileName[0] == '\0') {
    SetErrnoError(ENOENT, ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC;
  const bool reading = (desiredAccess & GENERIC_READ) != 0;
  const bool writing = (desiredAccess & GENERIC_WRITE) != 0;
  if (reading && writing) {
    flags |= O_RDWR;
  } else if (writing) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      SetErrnoError(EINVAL);
      return INVALID_HANDLE_VALUE;
  }

  int fd;
  do {
    fd = open(fileName, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT && !ParentFolderExists(fileName)) {
      SetErrnoError(e, ERROR_PATH_NOT_FOUND);
    } else {
      SetErrnoError(e);
    }
    return INVALID_HANDLE_VALUE;
  }

  // Windows refuses to open a folder as a file; open() lets one be read.
  struct stat st;
  const bool statted = fstat(fd, &st) == 0;
  if (!statted || S_ISDIR(st.st_mode)) {
    const int e = statted ? EISDIR : errno;
    close(fd);
    SetErrnoError(e);
    return INVALID_HANDLE_VALUE;
  }

  if ((flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0 && S_ISREG(st.st_mode)) {
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  SetErrnoError(0);
  return FdToHandle(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED /*overlapped*/) {
  if (bytesRead != nullptr) *bytesRead = 0;
  ssize_t r;
  do {
    r = read(HandleToFd(file), buffer, bytesToRead);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    SetErrnoError(errno);
    return FALSE;
  }
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(r);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED /*overlapped*/) {
  // A synchronous Win32 write returns when all of it is written or it failed;
  // write() may stop short, so go on from where it stopped.
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  BOOL ok = TRUE;
  while (done < bytesToWrite) {
    const ssize_t w = write(HandleToFd(file), p + done, bytesToWrite - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      SetErrnoError(errno);
      ok = FALSE;
      break;
    }
    if (w == 0) {  // no progress and no errno: treat as a full medium
      SetErrnoError(ENOSPC);
      ok = FALSE;
      break;
    }
    done += static_cast<DWORD>(w);
  }
  if (bytesWritten != nullptr) *bytesWritten = done;
  return ok;
}

BOOL CloseHandle(HANDLE object) {
  if (object == INVALID_HANDLE_VALUE) {
    SetErrnoError(EBADF);
    return FALSE;
  }
  // close() is not retried: on Linux the descriptor is gone even after EINTR.
  if (close(HandleToFd(object)) != 0 && errno != EINTR) {
    SetErrnoError(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  struct stat st;
  if (fstat(HandleToFd(file), &st) != 0) {
    SetErrnoError(errno);
    return FALSE;
  }
  memset(information, 0, sizeof(*information));
  information->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  const uint64_t device = static_cast<uint64_t>(st.st_dev);
  information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const uint64_t inode = static_cast<uint64_t>(st.st_ino);
  information->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  information->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

DWORD GetLastError(void) { return lastError; }

void SetLastError(DWORD code) {
  lastError = code;
  lastErrno = 0;
}

DWORD GetTickCount(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps at 2^32, as on Windows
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

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

int lstrcmpA(LPCSTR a, LPCSTR b) {
  const int r = strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrlenA(LPCSTR s) { return s != nullptr ? static_cast<int>(strlen(s)) : 0; }

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) { return strcpy(destination, source); }

LPSTR lstrcatA(LPSTR destination, LPCSTR source) { return strcat(destination, source); }

}  // extern "C"
