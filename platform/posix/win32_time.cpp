// Time on POSIX: GetTickCount, the milliseconds of the monotonic clock.
#include "platform/syscalls.h"

#include <stdint.h>
#include <time.h>

extern "C" {

DWORD GetTickCount(void) {
  struct timespec ts;
  CNX_SYSCALL(clock_gettime)(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps at 2^32, as on Windows
}

}  // extern "C"
