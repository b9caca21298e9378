// A group of files flushed with one flush of their file system.
#include <errno.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/flush.h"
#include "platform/posix/handles.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

namespace {

// Whether a flush of the file system open at fd puts its files on the
// medium as each file's own flush would, and says when a write failed: the
// local file systems on a block device whose flush of the whole file system
// is known to. Elsewhere it may not: FUSE passes no such flush to its daemon
// (whose own files may then stay in its system's cache), and an overlay or
// a network file system has its own rules. There each file is flushed.
bool FlushOfAllIsEachFlush(int fd) {
  static const unsigned long kLocal[] = {
      0xEF53ul,      // ext2, ext3, ext4
      0x58465342ul,  // XFS
      0x9123683Eul,  // btrfs
      0xF2F52010ul,  // F2FS
  };
  struct statfs fs;
  if (CNX_SYSCALL(fstatfs)(fd, &fs) != 0) return false;
  for (const unsigned long type : kLocal) {
    if (static_cast<unsigned long>(fs.f_type) == type) return true;
  }
  return false;
}

}  // namespace

int CnxFlushTogether(const HANDLE* files, size_t count, size_t* failed) {
  // One file is flushed alone: a flush of the whole file system would also
  // wait for what other programs wrote there.
  const int fd = count > 1 ? cnx_posix::HandleToFd(files[0]) : -1;
  if (fd >= 0 && FlushOfAllIsEachFlush(fd)) {
    // syncfs writes every file's data and every folder's names, and says
    // when a write since the file system's last flush failed (Linux 5.8 on):
    // then each file's own flush says which. (A kernel that keeps such a
    // failure to itself still leaves the data off the medium, where the
    // read of each copy from the medium finds it missing.) Each file's own
    // flush would cost a flush of the drive's cache apiece.
    if (cnx_posix::RetryOnEintr([&] { return CNX_SYSCALL(syncfs)(fd); }) == 0) {
      SetLastError(ERROR_SUCCESS);
      return 1;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (!CNX_SYSCALL(FlushFileBuffers)(files[i])) {
      *failed = i;
      return 0;
    }
  }
  return 1;
}
