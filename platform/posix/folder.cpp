// The run's folder on POSIX: a descriptor of the folder, its lock an flock
// of that descriptor, and each new file held by an flock of its own.
#include "platform/folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/handles.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

using cnx_posix::HandleToFd;
using cnx_posix::RetryOnEintr;

namespace {

// Where flock is refused rather than failing: file systems that have no
// such locks (EINVAL, EOPNOTSUPP, ENOSYS: some FUSE and network ones), a
// lock manager that is not there (ENOLCK), and a folder that was opened only
// to be searched (EBADF). flock of a folder works on local file systems.
bool NoLocksHere(int e) {
  return e == EINVAL || e == EOPNOTSUPP || e == ENOLCK || e == ENOSYS || e == EBADF;
}

}  // namespace

int CnxFolder::Open(const char* name) {
  Close();
  const std::string at = cnx_posix::FolderOf(name);
  int fd = cnx_posix::OpenRetrying(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be written and searched but not read (mode 0333) is
  // opened to be searched only: its files can still be made, but it takes
  // no lock and cannot be listed.
  searchOnly = 0;
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    fd = cnx_posix::OpenRetrying(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    searchOnly = 1;
  }
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) {
      cnx_posix::SetErrnoError(e, ERROR_PATH_NOT_FOUND);
    } else {
      cnx_posix::SetErrnoError(e);
    }
    return 0;
  }
  struct stat st;
  if (CNX_SYSCALL(fstat)(fd, &st) != 0) {
    cnx_posix::SetErrnoError(errno);
    CNX_SYSCALL(close)(fd);
    return 0;
  }
  folder = cnx_posix::FdToHandle(fd);
  const uint64_t device = static_cast<uint64_t>(st.st_dev);
  const uint64_t inode = static_cast<uint64_t>(st.st_ino);
  volume = static_cast<DWORD>(device ^ (device >> 32));
  indexHigh = static_cast<DWORD>(inode >> 32);
  indexLow = static_cast<DWORD>(inode);
  return 1;
}

int CnxFolder::Lock() {
  if (locked) return 1;
  const int fd = HandleToFd(folder);
  if (RetryOnEintr([&] { return CNX_SYSCALL(flock)(fd, LOCK_EX); }) != 0) {
    if (NoLocksHere(errno)) return 1;
    cnx_posix::SetErrnoError(errno);
    return 0;
  }
  locked = 1;
  return 1;
}

void CnxFolder::Unlock() {
  if (!locked) return;
  // The lock ends with the descriptor at the latest; nothing to say if not.
  (void)CNX_SYSCALL(flock)(HandleToFd(folder), LOCK_UN);
  locked = 0;
}

namespace {

// The last component of name: the name of a file within its folder.
const char* Last(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

// The names of the folder put on the medium, as the layer's sync of a
// folder does: a folder opened only to be searched cannot be, and a file
// system that cannot synchronise folders says EINVAL; neither is a failure.
bool SyncNames(int fd, bool searchOnly) {
  if (searchOnly) return true;
  if (RetryOnEintr([&] { return CNX_SYSCALL(fsync)(fd); }) != 0 && errno != EINVAL) {
    cnx_posix::SetErrnoError(errno);
    return false;
  }
  return true;
}

// The last error of a failed call on a name in the open folder: the folder
// itself gone since is a missing path, as for a name whose folder is missing.
void SetErrorInFolder(int e) {
  if (e == ENOENT) {
    cnx_posix::SetErrnoError(e, ERROR_PATH_NOT_FOUND);
  } else {
    cnx_posix::SetErrnoError(e);
  }
}

}  // namespace

HANDLE CnxFolder::CreateNew(const char* name) {
  const int at = HandleToFd(folder);
  // Its maker's alone from the start, as CreateFileA makes a new file: what
  // the file is to carry is given to it just before it is put in place.
  const int fd = RetryOnEintr([&] {
    return CNX_SYSCALL(openat)(at, Last(name), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  });
  if (fd < 0) {
    SetErrorInFolder(errno);
    return INVALID_HANDLE_VALUE;
  }
  // What CreateFileA's handle of a new file written in sequence carries: the
  // hint, the write-behind, and the folder to synchronise at the first
  // flush, opened now through this folder's descriptor. (A folder that may
  // not be read gives no descriptor to synchronise, which is no failure.)
  (void)CNX_SYSCALL(posix_fadvise)(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  cnx_posix::HandleRecord* const record = cnx_posix::RecordOf(cnx_posix::FdToHandle(fd));
  record->unflushed.store(0, std::memory_order_relaxed);
  record->folderFd = RetryOnEintr([&] {
    return CNX_SYSCALL(openat)(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  record->folderError = record->folderFd < 0 ? errno : 0;
  record->folderPending = true;
  SetLastError(ERROR_SUCCESS);
  return record;
}

CnxEntryKind CnxFolder::KindOf(const char* name) {
  struct stat st;
  if (CNX_SYSCALL(fstatat)(HandleToFd(folder), Last(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return kCnxNothingThere;
    SetErrorInFolder(errno);
    return kCnxEntryUnknown;
  }
  if (S_ISLNK(st.st_mode)) return kCnxLinkEntry;
  return S_ISREG(st.st_mode) ? kCnxRegularEntry : kCnxOtherEntry;
}

int CnxFolder::Rename(const char* from, const char* to, int replace) {
  if (!RenameUnsynced(from, to, replace)) return 0;
  return ::SyncNames(HandleToFd(folder), searchOnly != 0) ? 1 : 0;
}

int CnxFolder::SyncNames() { return ::SyncNames(HandleToFd(folder), searchOnly != 0) ? 1 : 0; }

int CnxFolder::RenameUnsynced(const char* from, const char* to, int replace) {
  const int fd = HandleToFd(folder);
  // Windows never replaces a folder, and without being asked no file;
  // rename would.
  const CnxEntryKind there = KindOf(to);
  if (there == kCnxEntryUnknown) return 0;
  if (there != kCnxNothingThere && !replace) {
    cnx_posix::SetErrnoError(EEXIST, ERROR_ALREADY_EXISTS);
    return 0;
  }
  if (CNX_SYSCALL(renameat)(fd, Last(from), fd, Last(to)) != 0) {
    SetErrorInFolder(errno);
    return 0;
  }
  return 1;
}

int CnxFolder::MoveAside(const char* from, const char* to, HANDLE keep) {
  struct stat named, kept;
  if (CNX_SYSCALL(fstatat)(HandleToFd(folder), Last(from), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      CNX_SYSCALL(fstat)(HandleToFd(keep), &kept) == 0 && named.st_dev == kept.st_dev &&
      named.st_ino == kept.st_ino) {
    cnx_posix::SetErrnoError(EACCES);
    return 0;
  }
  return Rename(from, to, 0);
}

int CnxFolder::Remove(const char* name) {
  if (CNX_SYSCALL(unlinkat)(HandleToFd(folder), Last(name), 0) != 0) {
    SetErrorInFolder(errno);
    return 0;
  }
  return 1;
}

void CnxFolder::HoldNewFile(HANDLE file) {
  // Held by the file's own open, not by its name: a reader opened later, or
  // the descriptor's close, does not let go of it early. Where the file
  // system has no such locks, nothing holds it, and nothing can free it
  // either: RemoveLeftovers then passes every file by.
  (void)CNX_SYSCALL(flock)(HandleToFd(file), LOCK_EX | LOCK_NB);
}

void CnxFolder::RemoveLeftovers(const char* prefix, size_t letters) {
  const int fd = HandleToFd(folder);
  if (fd < 0) return;
  const DWORD error = GetLastError();
  const int listing = RetryOnEintr([&] {
    return CNX_SYSCALL(openat)(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  DIR* entries = listing >= 0 ? CNX_SYSCALL(fdopendir)(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) CNX_SYSCALL(close)(listing);
    SetLastError(error);
    return;
  }
  while (const struct dirent* entry = CNX_SYSCALL(readdir)(entries)) {
    if (!CnxFolder::IsLeftoverName(entry->d_name, prefix, letters)) continue;
    // Neither a link followed, nor a FIFO waited for, nor a terminal taken.
    const int file = RetryOnEintr([&] {
      return CNX_SYSCALL(openat)(fd, entry->d_name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    });
    if (file < 0) continue;
    struct stat opened, named;
    // Only a regular file whose lock is free, and the one still under that
    // name: no live run holds it, and none can take it while this run holds
    // the folder's lock.
    if (CNX_SYSCALL(fstat)(file, &opened) == 0 && S_ISREG(opened.st_mode) &&
        CNX_SYSCALL(flock)(file, LOCK_EX | LOCK_NB) == 0 &&
        CNX_SYSCALL(fstatat)(fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      (void)CNX_SYSCALL(unlinkat)(fd, entry->d_name, 0);
    }
    CNX_SYSCALL(close)(file);
  }
  CNX_SYSCALL(closedir)(entries);
  SetLastError(error);
}
