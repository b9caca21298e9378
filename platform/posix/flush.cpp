// A group of files flushed with one flush of their file system.
#include <errno.h>
#include <unistd.h>

#include "platform/flush.h"
#include "platform/posix/handles.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

int CnxFlushTogether(const HANDLE* files, size_t count, size_t* failed) {
  // One file is flushed alone: a flush of the whole file system would also
  // wait for what other programs wrote there.
  if (count > 1) {
    const int fd = cnx_posix::HandleToFd(files[0]);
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
