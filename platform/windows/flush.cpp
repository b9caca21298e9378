// A group of files flushed: on Windows no call flushes a volume short of
// administrator rights, so each file is flushed in turn.
#include "platform/flush.h"
#include "platform/syscalls.h"

int CnxFlushTogether(const HANDLE* files, size_t count, size_t* failed) {
  for (size_t i = 0; i < count; ++i) {
    if (!CNX_SYSCALL(FlushFileBuffers)(files[i])) {
      *failed = i;
      return 0;
    }
  }
  return 1;
}
