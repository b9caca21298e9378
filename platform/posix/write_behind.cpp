// The write-back of a file written in sequence, spread over its writing
// (CnxWriteBehind, platform/paths.h): no Win32 call stands for it.
//
// A file written 4 KiB at a time sits in the cache as one-page folios, and
// dropping a GiB of them costs a few tenths of a second, all of it in the
// drop before the read from the medium when nothing was dropped before.
// Written back and dropped piece by piece, each piece once the disk has it,
// the flush and that drop find next to nothing left, and the cache holds no
// more than two pieces of the copy that are not yet on the medium.
#include <errno.h>
#include <fcntl.h>

#include "platform/paths.h"
#include "platform/posix/handles.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

int CnxWriteBehind(HANDLE file, int64_t previous, int64_t start, int64_t end) {
  const int fd = cnx_posix::HandleToFd(file);
  if (fd < 0) {
    cnx_posix::SetErrnoError(EBADF);
    return 0;
  }
  // Started, not waited for: the disk writes it while the copy goes on. A
  // file system that has no write-back to start (EINVAL, ESPIPE: a pipe, a
  // device) is left to its flush.
  (void)CNX_SYSCALL(sync_file_range)(fd, start, end - start, SYNC_FILE_RANGE_WRITE);
  if (start <= previous) return 1;
  // Waited for: by now the disk has had the time of a whole piece for it.
  // Its failure is the write's: the system reports a failed write-back to
  // each open once, so the flush at the end would no longer see it.
  const int waited = cnx_posix::RetryOnEintr([&] {
    return CNX_SYSCALL(sync_file_range)(fd, previous, start - previous,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER);
  });
  if (waited != 0) {
    const int e = errno;
    if (e == EINVAL || e == ESPIPE || e == ENOSYS) return 1;
    cnx_posix::SetErrnoError(e);
    return 0;
  }
  // Clean now, so dropped; a drop that is refused leaves them to the drop
  // before the read from the medium.
  (void)CNX_SYSCALL(posix_fadvise)(fd, previous, start - previous, POSIX_FADV_DONTNEED);
  return 1;
}
