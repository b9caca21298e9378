// Files and handles on POSIX: CreateFileA, ReOpenFile and the standard
// handles; reads, writes, seeks and flushes; what a handle is asked
// (GetFileType, GetFileInformationByHandle); space set aside
// (SetFileInformationByHandle); and CloseHandle, which closes a handle of
// any kind. A handle is a record of platform/posix/handles.h.
//
// A file made through a creating disposition has its folder synchronised by
// its first flush, and one written in sequence is written behind; a handle
// that asked for no buffering reads past the cache where the file system
// lets it.
#include "platform/syscalls.h"
#include "platform/posix/handles.h"
#include "platform/posix/overlapped_reads.h"
#include "platform/posix/retry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

using cnx_posix::CloseThreadHandle;
using cnx_posix::CodeForErrno;
using cnx_posix::FdToHandle;
using cnx_posix::FolderOf;
using cnx_posix::OpenRetrying;
using cnx_posix::HandleRecord;
using cnx_posix::HandleToFd;
using cnx_posix::RecordOf;
using cnx_posix::RetryOnEintr;
using cnx_posix::SetErrnoError;
using cnx_posix::SetNameError;

namespace {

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

HandleRecord* cnx_posix::RecordOf(HANDLE h) {
  return h == nullptr || h == INVALID_HANDLE_VALUE ? nullptr : static_cast<HandleRecord*>(h);
}

int cnx_posix::HandleToFd(HANDLE h) {
  const HandleRecord* record = RecordOf(h);
  return record != nullptr && record->kind == HandleRecord::kDescriptor ? record->fd : -1;
}

HANDLE cnx_posix::FdToHandle(int fd) { return new HandleRecord(HandleRecord::kDescriptor, fd); }

bool cnx_posix::SyncFolderOf(const char* name) { return ::SyncFolderOf(name); }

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
