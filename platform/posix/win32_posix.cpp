// The Win32 calls of platform/win32.h on POSIX: open/read/write/lseek/close,
// clock_gettime, pthread recursive mutexes and strerror.
//
// Errors cross into the library as Win32 error codes. Every failing call goes
// through SetErrnoError(), which maps errno with the one table below and keeps
// the errno itself, so that FormatMessageA can give the host's own text for
// the failure that the code describes.
#include "platform/syscalls.h"
#include "platform/posix/errno_for_code.h"
#include "platform/posix/handles.h"
#include "platform/posix/overlapped_reads.h"
#include "platform/posix/retry.h"
#include "platform/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using cnx_posix::FdToHandle;
using cnx_posix::FolderOf;
using cnx_posix::OpenRetrying;
using cnx_posix::HandleRecord;
using cnx_posix::HandleToFd;
using cnx_posix::RecordOf;
using cnx_posix::RetryOnEintr;

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local int lastErrno = 0;  // the errno behind lastError, 0 when none
// The last failure's code and errno, kept across SetLastError: a caller that
// saves the code, cleans up and sets the code again gets its errno back too.
thread_local DWORD failedCode = ERROR_SUCCESS;
thread_local int failedErrno = 0;
thread_local uint32_t randomState = 1;  // CnxSrand and CnxRand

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


// The folder that holds the file just opened under name: when name is a
// symbolic link, the folder of the file it leads to, not the link's own.
std::string HoldingFolder(const char* name) {
  struct stat st;
  if (CNX_SYSCALL(lstat)(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = CNX_SYSCALL(realpath)(name, nullptr);
    if (resolved != nullptr) {
      const std::string folder = FolderOf(resolved);
      free(resolved);
      return folder;
    }
  }
  return FolderOf(name);
}

// A file that CreateFileA opened with a creating disposition: its first
// FlushFileBuffers synchronises its folder too. The folder is opened when the
// file is, so that a later chdir, or a symbolic link changed in between,
// cannot point the sync at another folder.
void RememberCreated(HandleRecord* record, const char* name) {
  record->folderFd =
      OpenRetrying(HoldingFolder(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  record->folderError = record->folderFd < 0 ? errno : 0;
  record->folderPending = true;
}

// The folder synchronised, or no longer wanted. The caller holds folderLock.
void ForgetCreated(HandleRecord* record) {
  if (record->folderFd >= 0) CNX_SYSCALL(close)(record->folderFd);
  record->folderFd = -1;
  record->folderPending = false;
}

// The names in a folder opened for its sync (folderFd, or -1 and the open's
// errno) put on the medium. A folder that this process may not open (a
// write-only folder) is one it cannot synchronise, and a file system that
// cannot synchronise folders says EINVAL: neither is a failure, there is
// nothing more to do for the names there.
bool SyncFolder(int folderFd, int openError) {
  if (folderFd < 0 && openError != EACCES && openError != EPERM) {
    SetErrnoError(openError);
    return false;
  }
  if (folderFd >= 0 && RetryOnEintr([&] { return CNX_SYSCALL(fsync)(folderFd); }) != 0 &&
      errno != EINVAL) {
    SetErrnoError(errno);
    return false;
  }
  return true;
}

// Opens the folder of name and synchronises it, as SyncFolder does.
bool SyncFolderOf(const char* name) {
  const int folderFd = OpenRetrying(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = SyncFolder(folderFd, folderFd < 0 ? errno : 0);
  if (folderFd >= 0) CNX_SYSCALL(close)(folderFd);
  return synced;
}

// A process started with descriptor 0, 1 or 2 closed would have its first
// open() hand that number to a file, and printf would then write into the
// file. Each closed standard descriptor is filled with /dev/null before any
// other static object's constructor could open a file (and before any test
// could replace a table entry, so straight from the C library).
struct StandardDescriptors {
  StandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
};
__attribute__((init_priority(101))) const StandardDescriptors standardDescriptors;

// Write-behind for files written in sequence (FILE_FLAG_SEQUENTIAL_SCAN):
// after every kWriteBehind bytes the kernel is asked to start writing the
// dirty pages to the medium, without waiting, so that the flush at the end
// finds little left to do instead of the whole file.
const int64_t kWriteBehind = 8 << 20;

void CountWritten(HandleRecord* record, DWORD bytes) {
  if (record == nullptr) return;
  const int64_t before = record->unflushed.load(std::memory_order_relaxed);
  if (before < 0) return;
  int64_t pending = before + bytes;
  if (pending >= kWriteBehind) {
    // Everything dirty from the start to the end of the file; pages that are
    // already on their way are skipped.
    (void)CNX_SYSCALL(sync_file_range)(record->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    pending = 0;
  }
  record->unflushed.store(pending, std::memory_order_relaxed);
}

// Turns O_DIRECT off on a handle that has it, and drops the file's clean
// pages; false when it had no O_DIRECT or the change failed.
bool ReadWithoutDirect(HandleRecord* record) {
  if (record == nullptr || !record->direct.load(std::memory_order_relaxed)) return false;
  const int status = CNX_SYSCALL(fcntl)(record->fd, F_GETFL);
  if (status < 0 || (status & O_DIRECT) == 0) return false;
  if (CNX_SYSCALL(fcntl)(record->fd, F_SETFL, status & ~O_DIRECT) < 0) return false;
  record->direct.store(false, std::memory_order_relaxed);
  return CNX_SYSCALL(posix_fadvise)(record->fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

// A file system that decides at the open whether a descriptor's reads pass
// its cache (FUSE's direct_io, chosen from the open's O_DIRECT) goes on
// refusing them once O_DIRECT is off: the file is opened again through the
// descriptor, without O_DIRECT, at the same offset, its clean pages dropped,
// and takes the descriptor's number, so the handle reads on through it.
// false, the handle as it was, when that cannot be done.
bool ReopenWithoutDirect(HandleRecord* record) {
  const int fd = record->fd;
  const int status = CNX_SYSCALL(fcntl)(fd, F_GETFL);
  const off_t at = status < 0 ? -1 : CNX_SYSCALL(lseek)(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int again = OpenRetrying(self.c_str(), (status & O_ACCMODE) | O_CLOEXEC | O_NOCTTY);
  if (again < 0) return false;
  const bool done = CNX_SYSCALL(lseek)(again, at, SEEK_SET) == at &&
                    CNX_SYSCALL(posix_fadvise)(again, 0, 0, POSIX_FADV_DONTNEED) == 0 &&
                    CNX_SYSCALL(dup3)(again, fd, O_CLOEXEC) == fd;
  CNX_SYSCALL(close)(again);
  return done;
}

// GetStdHandle's handles, one for each standard descriptor, made once and
// kept for the life of the process (the process-wide objects' destructors
// may still print).
HANDLE StandardHandle(int fd) {
  static HandleRecord* const records[] = {new HandleRecord(HandleRecord::kDescriptor, 0, true),
                                          new HandleRecord(HandleRecord::kDescriptor, 1, true),
                                          new HandleRecord(HandleRecord::kDescriptor, 2, true)};
  return records[fd];
}

}  // namespace

int cnx_posix::OpenRetrying(const char* name, int flags) {
  // A file that must be new (O_EXCL) is made as mkstemp makes one, for its
  // owner alone: it is made to take another file's place, and whoever may
  // read that file is not yet whoever may read this one.
  const mode_t mode = (flags & O_EXCL) != 0 ? 0600 : 0666;
  return RetryOnEintr([&] { return CNX_SYSCALL(open)(name, flags, mode); });
}

std::string cnx_posix::FolderOf(const char* name) {
  const std::string path(name);
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

HandleRecord* cnx_posix::RecordOf(HANDLE h) {
  return h == nullptr || h == INVALID_HANDLE_VALUE ? nullptr : static_cast<HandleRecord*>(h);
}

int cnx_posix::HandleToFd(HANDLE h) {
  const HandleRecord* record = RecordOf(h);
  return record != nullptr && record->kind == HandleRecord::kDescriptor ? record->fd : -1;
}

HANDLE cnx_posix::FdToHandle(int fd) { return new HandleRecord(HandleRecord::kDescriptor, fd); }

void cnx_posix::SetErrnoError(int e) { ::SetErrnoError(e); }

void cnx_posix::SetErrnoError(int e, DWORD code) { ::SetErrnoError(e, code); }

// Releases a thread's handle (CreateThread, below); TRUE.
static BOOL CloseThreadHandle(HandleRecord* handle);

int CnxErrnoForCode(DWORD code) {
  const int e = RepresentativeErrno(code);
  return e >= 0 ? e : EIO;
}

void CnxSetErrnoError(int e) { SetErrnoError(e); }

namespace {

// CreateFileA's arguments as open() takes them.
struct OpenRequest {
  int flags;        // the access and O_CLOEXEC, O_NONBLOCK, O_PATH, O_DIRECT
  int disposition;  // O_CREAT, O_EXCL, O_TRUNC
  bool writing;
  bool creating;    // a disposition that may create the file
  bool unbuffered;  // FILE_FLAG_NO_BUFFERING, on a handle that reads or writes
  bool sequential;  // FILE_FLAG_SEQUENTIAL_SCAN, on a handle that reads or writes
};

// false, with the last error set, for a disposition that is none, and for
// query-only access with one that could create the file.
bool MapOpenFlags(DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes,
                  OpenRequest* request) {
  int flags = O_CLOEXEC;
  const bool reading = (desiredAccess & GENERIC_READ) != 0;
  const bool writing = (desiredAccess & GENERIC_WRITE) != 0;
  // An open for writing does not wait for a FIFO's reader (without one it
  // fails with ENXIO); the flag is cleared once the file is open, so that
  // writes block as they do on Windows.
  if (writing) flags |= O_NONBLOCK;
  if (reading && writing) {
    flags |= O_RDWR;
  } else if (writing) {
    flags |= O_WRONLY;
  } else if (reading) {
    flags |= O_RDONLY;
  } else {
    // Query-only access (0 or FILE_READ_ATTRIBUTES): a handle that can be
    // asked who the file is but neither reads nor writes it. O_PATH does not
    // open a FIFO's reading end, so it neither blocks nor takes a reader
    // from a writer.
    if (creationDisposition != OPEN_EXISTING) {
      SetErrnoError(EINVAL);
      return false;
    }
    flags |= O_PATH;
  }
  const bool transfers = (flags & O_PATH) == 0;
  request->unbuffered = (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0 && transfers;
  request->sequential = (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0 && transfers;
  if (request->unbuffered) flags |= O_DIRECT;
  request->flags = flags;
  request->writing = writing;
  request->creating = creationDisposition == CREATE_NEW ||
                      creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  switch (creationDisposition) {
    case CREATE_NEW:
      request->disposition = O_CREAT | O_EXCL;
      return true;
    case CREATE_ALWAYS:
      request->disposition = O_CREAT | O_TRUNC;
      return true;
    case OPEN_ALWAYS:
      request->disposition = O_CREAT;
      return true;
    case OPEN_EXISTING:
      request->disposition = 0;
      return true;
    case TRUNCATE_EXISTING:
      request->disposition = O_TRUNC;
      return true;
    default:
      SetErrnoError(EINVAL);
      return false;
  }
}

// The open of name; -1, with the last error set, when it fails. *direct:
// whether the descriptor has the O_DIRECT that was asked for.
int OpenFallingBack(const char* name, const OpenRequest& request, DWORD creationDisposition,
                    bool* direct) {
  int fd = OpenRetrying(name, request.flags | request.disposition);
  *direct = fd >= 0 && request.unbuffered;
  // A file system without O_DIRECT refuses it at open with EINVAL (tmpfs
  // on older kernels, for one): open without it, and drop the file's cached
  // pages after the open. Not after CREATE_NEW, whose refused open may have
  // created the file already.
  if (fd < 0 && request.unbuffered && errno == EINVAL && creationDisposition != CREATE_NEW) {
    fd = OpenRetrying(name, (request.flags & ~O_DIRECT) | request.disposition);
  }
  if (fd < 0) SetNameError(errno, name);
  return fd;
}

// What a descriptor just opened must be before a handle is made of it, and
// what it is (*st). false, the descriptor closed and the last error set,
// when it cannot be.
bool CheckOpened(int fd, const OpenRequest& request, struct stat* st) {
  int e = 0;
  // Windows refuses to open a folder as a file; open() lets one be read.
  if (CNX_SYSCALL(fstat)(fd, st) != 0) {
    e = errno;
  } else if (S_ISDIR(st->st_mode)) {
    e = EISDIR;
  } else if (request.writing) {
    const int status = CNX_SYSCALL(fcntl)(fd, F_GETFL);
    if (status < 0 || CNX_SYSCALL(fcntl)(fd, F_SETFL, status & ~O_NONBLOCK) < 0) e = errno;
  }
  // The pages of a file that was flushed are clean, and clean pages can be
  // dropped: the next reads then come from the medium. Dropped whether or
  // not O_DIRECT was granted: some file systems serve O_DIRECT reads from
  // their cache (ext4 with data=journal, btrfs with compression).
  if (e == 0 && request.unbuffered && (S_ISREG(st->st_mode) || S_ISBLK(st->st_mode))) {
    e = CNX_SYSCALL(posix_fadvise)(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  if (e == 0) return true;
  CNX_SYSCALL(close)(fd);
  SetErrnoError(e);
  return false;
}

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
  OpenRequest request;
  if (!MapOpenFlags(desiredAccess, creationDisposition, flagsAndAttributes, &request)) {
    return INVALID_HANDLE_VALUE;
  }

  // Whether the file is there already, for ERROR_ALREADY_EXISTS as Windows
  // reports it after CREATE_ALWAYS and OPEN_ALWAYS; the file is opened once.
  struct stat before;
  const bool existed = request.creating && creationDisposition != CREATE_NEW &&
                       CNX_SYSCALL(stat)(fileName, &before) == 0;
  bool direct = false;
  const int fd = OpenFallingBack(fileName, request, creationDisposition, &direct);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  if (!CheckOpened(fd, request, &st)) return INVALID_HANDLE_VALUE;

  const bool sequential = request.sequential && S_ISREG(st.st_mode);
  if (sequential) (void)CNX_SYSCALL(posix_fadvise)(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  HandleRecord* const record = RecordOf(FdToHandle(fd));
  if (sequential && request.writing) record->unflushed.store(0, std::memory_order_relaxed);
  if (direct) record->direct.store(true, std::memory_order_relaxed);
  record->overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  // A file opened with a creating disposition may be new, and a new name is
  // durable only once its folder is synchronised: its first flush does that
  // (for a file that was there already it costs next to nothing).
  if (request.creating) RememberCreated(record, fileName);
  // As on Windows: CREATE_ALWAYS and OPEN_ALWAYS say when the file was there.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return record;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) {
    return cnx_posix::ReadOverlapped(file, buffer, bytesToRead, bytesRead, overlapped);
  }
  if (bytesRead != nullptr) *bytesRead = 0;
  const int fd = HandleToFd(file);
  char* const p = static_cast<char*>(buffer);
  DWORD done = 0;
  bool askedKind = false, regular = false;
  bool directTurnedOff = false, reopened = false;
  for (;;) {
    const ssize_t r =
        RetryOnEintr([&] { return CNX_SYSCALL(read)(fd, p + done, bytesToRead - done); });
    if (r < 0) {
      const int e = errno;
      // A file system that takes O_DIRECT at the open and refuses its
      // reads: read through the cache, its clean pages dropped, as for a
      // refused open; through a descriptor opened again where turning
      // O_DIRECT off is not enough.
      if (e == EINVAL && !directTurnedOff && ReadWithoutDirect(RecordOf(file))) {
        directTurnedOff = true;
        continue;
      }
      if (e == EINVAL && directTurnedOff && !reopened && ReopenWithoutDirect(RecordOf(file))) {
        reopened = true;
        continue;
      }
      // A failure after part of the count fails the read, as on Windows:
      // what came before it is no end of the file.
      SetErrnoError(e);
      if (bytesRead != nullptr) *bytesRead = done;
      return FALSE;
    }
    done += static_cast<DWORD>(r);
    if (r == 0 || done == bytesToRead) break;
    // As on Windows, a regular file's read returns less than it was asked
    // for only at the end of the file; some file systems (FUSE with
    // direct_io) return less in its middle too.
    if (!askedKind) {
      struct stat st;
      regular = CNX_SYSCALL(fstat)(fd, &st) == 0 && S_ISREG(st.st_mode);
      askedKind = true;
    }
    if (!regular) break;
  }
  if (bytesRead != nullptr) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED /*overlapped*/) {
  // A synchronous Win32 write returns when all of it is written or it failed;
  // write() may stop short, so go on from where it stopped.
  const int fd = HandleToFd(file);
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  BOOL ok = TRUE;
  while (done < bytesToWrite) {
    const ssize_t w =
        RetryOnEintr([&] { return CNX_SYSCALL(write)(fd, p + done, bytesToWrite - done); });
    if (w < 0) {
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
  CountWritten(RecordOf(file), done);
  if (bytesWritten != nullptr) *bytesWritten = done;
  return ok;
}

BOOL CloseHandle(HANDLE object) {
  HandleRecord* const record = RecordOf(object);
  if (record == nullptr) {
    SetErrnoError(EBADF);
    return FALSE;
  }
  if (record->kind == HandleRecord::kThread) return CloseThreadHandle(record);
  if (record->kind == HandleRecord::kEvent) return cnx_posix::CloseEvent(record);
  cnx_posix::EndOverlappedReads(record);
  if (record->kind != HandleRecord::kDescriptor) {  // a search's: FindClose's
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int fd = HandleToFd(object);
  {
    std::lock_guard<std::mutex> hold(record->folderLock);
    ForgetCreated(record);
  }
  if (!record->standard) delete record;
  // close() is not retried: on Linux the descriptor is gone even after EINTR.
  if (CNX_SYSCALL(close)(fd) != 0 && errno != EINTR) {
    SetErrnoError(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer,
                      DWORD moveMethod) {
  const int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                     : moveMethod == FILE_CURRENT ? SEEK_CUR
                     : moveMethod == FILE_END     ? SEEK_END
                                                  : -1;
  if (whence < 0) {
    SetErrnoError(EINVAL);
    return FALSE;
  }
  const off_t at =
      CNX_SYSCALL(lseek)(HandleToFd(file), static_cast<off_t>(distance.QuadPart), whence);
  if (at < 0) {
    SetErrnoError(errno);
    return FALSE;
  }
  if (newPointer != nullptr) newPointer->QuadPart = static_cast<LONGLONG>(at);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  const int fd = HandleToFd(file);
  // The data and the size; the file's other metadata (times) may wait.
  if (RetryOnEintr([&] { return CNX_SYSCALL(fdatasync)(fd); }) != 0) {
    SetErrnoError(errno);
    return FALSE;
  }
  HandleRecord* const record = RecordOf(file);
  std::lock_guard<std::mutex> hold(record->folderLock);
  if (record->folderPending) {
    if (!SyncFolder(record->folderFd, record->folderError)) return FALSE;
    ForgetCreated(record);
  }
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  struct stat st;
  if (CNX_SYSCALL(fstat)(HandleToFd(file), &st) != 0) {
    SetErrnoError(errno);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  struct stat st;
  if (CNX_SYSCALL(fstat)(HandleToFd(file), &st) != 0) {
    SetErrnoError(errno);
    return FALSE;
  }
  memset(information, 0, sizeof(*information));
  information->dwFileAttributes = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) ? FILE_ATTRIBUTE_DEVICE
                                  : S_ISDIR(st.st_mode)                      ? FILE_ATTRIBUTE_DIRECTORY
                                                                             : FILE_ATTRIBUTE_NORMAL;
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

HANDLE GetStdHandle(DWORD stdHandle) {
  switch (stdHandle) {
    case STD_INPUT_HANDLE:
      return StandardHandle(STDIN_FILENO);
    case STD_OUTPUT_HANDLE:
      return StandardHandle(STDOUT_FILENO);
    case STD_ERROR_HANDLE:
      return StandardHandle(STDERR_FILENO);
    default:
      SetErrnoError(EINVAL, ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
}

DWORD GetLastError(void) { return lastError; }

void SetLastError(DWORD code) {
  lastError = code;
  lastErrno = code == failedCode && code != ERROR_SUCCESS ? failedErrno : 0;
}

DWORD GetTickCount(void) {
  struct timespec ts;
  CNX_SYSCALL(clock_gettime)(CLOCK_MONOTONIC, &ts);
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

void CnxSrand(unsigned seed) { randomState = seed; }

int CnxRand(void) {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
  const int r = strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrlenA(LPCSTR s) {
  if (s == nullptr) return 0;
  // A length past the largest int would wrap to a small or negative one.
  const size_t length = strlen(s);
  return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr) return nullptr;
  return strcpy(destination, source != nullptr ? source : "");
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr) return nullptr;
  return source != nullptr ? strcat(destination, source) : destination;
}


HANDLE ReOpenFile(HANDLE original, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes) {
  // The descriptor's own entry in /proc opens the file it has open, whatever
  // its name leads to now: no name is looked up, and no FIFO can be waited
  // for in its place.
  const int fd = HandleToFd(original);
  if (fd < 0 || CNX_SYSCALL(fcntl)(fd, F_GETFD) < 0) {
    SetErrnoError(EBADF);
    return INVALID_HANDLE_VALUE;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return CreateFileA(self.c_str(), desiredAccess, shareMode, nullptr, OPEN_EXISTING,
                     flagsAndAttributes, nullptr);
}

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

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass,
                                LPVOID information, DWORD size) {
  if (informationClass != FileAllocationInfo || information == nullptr ||
      size < sizeof(FILE_ALLOCATION_INFO)) {
    SetErrnoError(EINVAL);
    return FALSE;
  }
  const LONGLONG bytes =
      static_cast<const FILE_ALLOCATION_INFO*>(information)->AllocationSize.QuadPart;
  if (bytes < 0) {
    SetErrnoError(EINVAL);
    return FALSE;
  }
  const int fd = HandleToFd(file);
  struct stat st;
  if (CNX_SYSCALL(fstat)(fd, &st) != 0) {
    SetErrnoError(errno);
    return FALSE;
  }
  // An allocation at or below the file's end: as on Windows, the file ends
  // there and what was set aside past it is given back. fallocate cannot
  // give space back, and a truncate to the size the file already has frees
  // nothing on some file systems; a truncate that moves the end frees what
  // lies past it on all of them.
  if (bytes <= static_cast<LONGLONG>(st.st_size)) {
    const off_t end = static_cast<off_t>(bytes);
    if (RetryOnEintr([&] { return CNX_SYSCALL(ftruncate)(fd, end + 1); }) != 0 ||
        RetryOnEintr([&] { return CNX_SYSCALL(ftruncate)(fd, end); }) != 0) {
      SetErrnoError(errno);
      return FALSE;
    }
    return TRUE;
  }
  // btrfs writes into space set aside in place, uncompressed whatever the
  // mount says: there a reservation would change how the file is stored, so
  // the answer is that of a file system that cannot set space aside.
  struct statfs fs;
  if (CNX_SYSCALL(fstatfs)(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x9123683Eul) {
    SetErrnoError(EOPNOTSUPP, ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const int r = RetryOnEintr([&] {
    return CNX_SYSCALL(fallocate)(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  });
  if (r != 0) {
    // A kernel, or a sandbox, without the call cannot set space aside either.
    SetErrnoError(errno, errno == ENOSYS ? ERROR_NOT_SUPPORTED : CodeForErrno(errno));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

bool CnxResolveLinks(const char* name, std::string* target) {
  std::string path = name != nullptr ? name : "";
  // As many links as the kernel follows in one name before it says ELOOP.
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (CNX_SYSCALL(lstat)(path.c_str(), &st) != 0) {
      // Nothing there yet: the file is made under this name.
      if (errno == ENOENT || errno == ENOTDIR) {
        *target = path;
        return true;
      }
      SetNameError(errno, path.c_str());
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    char link[4096];
    const ssize_t n = CNX_SYSCALL(readlink)(path.c_str(), link, sizeof link);
    if (n < 0 || static_cast<size_t>(n) >= sizeof link) {
      SetErrnoError(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string to(link, static_cast<size_t>(n));
    // A relative link is read from the folder that holds the link.
    if (to[0] == '/' || path.find('/') == std::string::npos) {
      path = to;
    } else {
      path = FolderOf(path.c_str()) + "/" + to;
    }
  }
  SetErrnoError(ELOOP);
  return false;
}

size_t CnxLastComponentStart(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
}

int CnxIsDeviceNamespaceName(const char*) { return 0; }

char CnxFolderSeparator() { return '/'; }

int CnxIsAbsoluteName(const char* name) { return name[0] == '/' ? 1 : 0; }

// ---- Folder searches -------------------------------------------------------

namespace {

// The state of a handle of that kind, or null for any other handle.
template <class State>
State* StateOf(HANDLE h, HandleRecord::Kind kind) {
  HandleRecord* record = RecordOf(h);
  return record != nullptr && record->kind == kind ? static_cast<State*>(record->state) : nullptr;
}

// A search's state (a handle of kind kFind): the folder it reads, and its
// name for the entries' attributes.
struct FindRecord {
  DIR* folder;
  std::string path;  // with its trailing '/'
};

// Fills data from the next entry of the search; false with the last error
// set when there is none (ERROR_NO_MORE_FILES) or it cannot be read.
bool NextEntry(FindRecord* find, LPWIN32_FIND_DATAA data) {
  errno = 0;
  const struct dirent* entry = CNX_SYSCALL(readdir)(find->folder);
  if (entry == nullptr) {
    if (errno != 0) {
      SetErrnoError(errno);
    } else {
      SetErrnoError(ENOENT, ERROR_NO_MORE_FILES);
    }
    return false;
  }
  memset(data, 0, sizeof(*data));
  const size_t length = strlen(entry->d_name);
  memcpy(data->cFileName, entry->d_name,
         length < sizeof data->cFileName ? length : sizeof data->cFileName - 1);
  // A link is marked as one, and takes the kind and size of what it leads to.
  const std::string path = find->path + entry->d_name;
  struct stat st;
  DWORD attributes = 0;
  if (CNX_SYSCALL(lstat)(path.c_str(), &st) != 0) {
    memset(&st, 0, sizeof st);  // gone since it was listed: an entry of no kind
  } else if (S_ISLNK(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (CNX_SYSCALL(stat)(path.c_str(), &target) == 0) st = target;  // dangling: a link
  }
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  data->dwFileAttributes = attributes;
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return true;
}

}  // namespace

extern "C" {

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  const size_t length = pattern != nullptr ? strlen(pattern) : 0;
  if (length < 2 || strcmp(pattern + length - 2, "/*") != 0 || data == nullptr) {
    SetErrnoError(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  std::string path(pattern, length - 1);
  DIR* folder = CNX_SYSCALL(opendir)(path.c_str());
  if (folder == nullptr) {
    SetNameError(errno, path.c_str());
    return INVALID_HANDLE_VALUE;
  }
  FindRecord* find = new FindRecord{folder, path};
  if (!NextEntry(find, data)) {
    const DWORD code = GetLastError();
    CNX_SYSCALL(closedir)(folder);
    delete find;
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  HandleRecord* record = new HandleRecord(HandleRecord::kFind, -1);
  record->state = find;
  return record;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  FindRecord* record = StateOf<FindRecord>(find, HandleRecord::kFind);
  if (record == nullptr || data == nullptr) {
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return NextEntry(record, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find) {
  FindRecord* record = StateOf<FindRecord>(find, HandleRecord::kFind);
  if (record == nullptr) {
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int closed = CNX_SYSCALL(closedir)(record->folder);
  const int e = errno;
  delete record;
  delete RecordOf(find);
  if (closed != 0) {
    SetErrnoError(e);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

// ---- Threads ---------------------------------------------------------------

namespace {

// A thread's state (a handle of kind kThread). Held by the handle and by the
// thread itself: whichever lets go last releases it. The thread is detached,
// so a handle closed while it runs leaves it to end alone, as on Windows.
struct ThreadRecord {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  pthread_mutex_t lock;
  pthread_cond_t endedSignal;  // on CLOCK_MONOTONIC
  bool ended;
  int holders;
};

void LetGo(ThreadRecord* record) {
  pthread_mutex_lock(&record->lock);
  const bool last = --record->holders == 0;
  pthread_mutex_unlock(&record->lock);
  if (!last) return;
  pthread_cond_destroy(&record->endedSignal);
  pthread_mutex_destroy(&record->lock);
  delete record;
}

void* RunThread(void* argument) {
  ThreadRecord* record = static_cast<ThreadRecord*>(argument);
  (void)record->start(record->parameter);
  pthread_mutex_lock(&record->lock);
  record->ended = true;
  pthread_cond_broadcast(&record->endedSignal);
  pthread_mutex_unlock(&record->lock);
  LetGo(record);
  return nullptr;
}

}  // namespace

static BOOL CloseThreadHandle(HandleRecord* handle) {
  ThreadRecord* record = static_cast<ThreadRecord*>(handle->state);
  delete handle;
  LetGo(record);
  return TRUE;
}

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  if (start == nullptr || stackSize != 0 || flags != 0) {
    SetErrnoError(EINVAL);
    return nullptr;
  }
  ThreadRecord* record = new ThreadRecord;
  record->start = start;
  record->parameter = parameter;
  pthread_mutex_init(&record->lock, nullptr);
  pthread_condattr_t conditions;
  pthread_condattr_init(&conditions);
  pthread_condattr_setclock(&conditions, CLOCK_MONOTONIC);
  pthread_cond_init(&record->endedSignal, &conditions);
  pthread_condattr_destroy(&conditions);
  record->ended = false;
  record->holders = 2;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = CNX_SYSCALL(pthread_create)(&thread, &attributes, RunThread, record);
  pthread_attr_destroy(&attributes);
  if (e != 0) {
    --record->holders;  // no thread holds it
    LetGo(record);
    SetErrnoError(e);
    return nullptr;
  }
  static std::atomic<DWORD> lastId{0};
  if (threadId != nullptr) *threadId = ++lastId;
  HandleRecord* handle = new HandleRecord(HandleRecord::kThread, -1);
  handle->state = record;
  return handle;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  ThreadRecord* record = StateOf<ThreadRecord>(object, HandleRecord::kThread);
  if (record == nullptr) {
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&record->lock);
  int e = 0;
  while (!record->ended && e != ETIMEDOUT) {
    e = milliseconds == INFINITE ? pthread_cond_wait(&record->endedSignal, &record->lock)
                                 : pthread_cond_timedwait(&record->endedSignal, &record->lock,
                                                          &until);
  }
  const bool ended = record->ended;
  pthread_mutex_unlock(&record->lock);
  return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // extern "C"
