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
    // A failed syncfs leaves each file's own flush to say what failed.
    (void)cnx_posix::RetryOnEintr([&] { return CNX_SYSCALL(syncfs)(fd); });
  }
  for (size_t i = 0; i < count; ++i) {
    if (!CNX_SYSCALL(FlushFileBuffers)(files[i])) {
      *failed = i;
      return 0;
    }
  }
  return 1;
}
