#include "stream/scrambler.h"

#include <stdint.h>

#include "platform/win32.h"

namespace {

// Any odd value would do; changing it, or the generator, makes old scrambled
// content unreadable.
const uint32_t kScrambleMultiplier = 0x9E3779B1u;

}  // namespace

void SeedScrambler(unsigned seed) { CnxSrand(seed); }

int NextScrambleValue() {
  const uint32_t value = static_cast<uint32_t>(CnxRand()) * kScrambleMultiplier + 1u;
  return static_cast<int>(value);
}

void ScrambleBytes(unsigned seed, char* bytes, int length, int reseed) {
  if (reseed != 0) SeedScrambler(seed);
  for (int i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                 (static_cast<unsigned>(NextScrambleValue()) & 0xFFu));
  }
}
