// What the fuzz targets share beyond the test streams: the check that keeps
// an input that broke a promise, and how an input chooses its deliveries.
#ifndef DUPSUM_FUZZ_FUZZ_CHECK_H
#define DUPSUM_FUZZ_FUZZ_CHECK_H

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "stream/test_streams.h"

// Stops the run so that libFuzzer keeps the input that broke a promise.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) abort(); \
  } while (0)

// The first input byte chooses how the source delivers: most values give
// whole deliveries, the top quarter pieces of 1 to 64 bytes, so that short
// deliveries are explored as well.
inline int PieceFor(uint8_t mode) { return mode < 0xC0 ? INT_MAX : (mode & 0x3F) + 1; }

// No length asked of a stream may be negative.
inline bool NoneNegative(const std::vector<int>& lengths) {
  for (int n : lengths) {
    if (n < 0) return false;
  }
  return true;
}

// At most this many records are tried per input.
const int kMaxRecords = 64;

#endif  // DUPSUM_FUZZ_FUZZ_CHECK_H
