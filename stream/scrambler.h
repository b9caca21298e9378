// The scrambler: a byte stream drawn from the Windows C runtime's srand/rand
// generator (CnxSrand and CnxRand, platform/win32.h), XORed over content.
// Applying it twice with the same seed restores the content. The generator
// and its sequence are the same on every build, and its state is one per
// thread, so content scrambled by one build or thread is restored by any
// other, and threads scramble side by side without disturbing each other.
#ifndef DUPSUM_STREAM_SCRAMBLER_H
#define DUPSUM_STREAM_SCRAMBLER_H

// CnxSrand(seed).
void SeedScrambler(unsigned seed);
// CnxRand() times the scrambler's one odd multiplier, plus 1, wrapping at 32 bits.
int NextScrambleValue();
// XORs each of the length bytes, in order, with the low 8 bits of
// NextScrambleValue(), after seeding with seed when reseed is nonzero (with
// reseed 0 the generator continues where it stands). A length of 0 or less
// changes nothing.
void ScrambleBytes(unsigned seed, char* bytes, int length, int reseed);

#endif  // DUPSUM_STREAM_SCRAMBLER_H
