/*
 * Moves a cursor by wrapped or absolute steps, changing it just when the medium answers exactly 1,
 * while Reset goes to 0 unasked.
 */
#include "stream/straight_media.h"

#include <stdint.h>

int CnxAddWrapped(int a, int b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  // INT32_MAX + 1 is 2147483648, and minus 4294967296 gives INT32_MIN. One correction suffices for
  // two ints.
  if (sum > INT32_MAX) sum -= INT64_C(4294967296);
  if (sum < INT32_MIN) sum += INT64_C(4294967296);
  return static_cast<int>(sum);
}

int CnxLowLevelStraightMedia::SeekRelative(int delta) {
  const int candidate = CnxAddWrapped(position, delta);
  if (IsValidPosition(candidate) == 1) position = candidate;
  return position;
}

int CnxLowLevelStraightMedia::Seek(int target) {
  if (IsValidPosition(target) == 1) position = target;
  return position;
}

int CnxLowLevelStraightMedia::Reset() {
  position = 0;
  return 0;
}

int CnxInputStraightMedia::Reset() {
  CnxLowLevelStraightMedia::Reset();
  CnxInputStream::Reset();
  return 0;
}

int CnxOutputStraightMedia::Reset() {
  CnxLowLevelStraightMedia::Reset();
  CnxOutputStream::Reset();
  return 0;
}
