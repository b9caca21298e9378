// The Windows C runtime's pseudo-random numbers on POSIX (CnxSrand, CnxRand):
// its generator, with a state of its own for each thread.
#include "platform/win32.h"

#include <stdint.h>

namespace {

thread_local uint32_t randomState = 1;  // CnxSrand and CnxRand

}  // namespace

extern "C" {

void CnxSrand(unsigned seed) { randomState = seed; }

int CnxRand(void) {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

}  // extern "C"
