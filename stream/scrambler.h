// The scrambler: a byte stream drawn from the standard library's srand/rand
// generator, XORed over content. Applying it twice with the same seed
// restores the content, on the same generator only (the standard library's
// generator differs between platforms).
#ifndef DUPSUM_STREAM_SCRAMBLER_H
#define DUPSUM_STREAM_SCRAMBLER_H

// srand(seed).
void SeedScrambler(unsigned seed);
// rand() times the scrambler's one odd multiplier, plus 1, wrapping at 32 bits.
int NextScrambleValue();
// XORs each of the length bytes, in order, with the low 8 bits of
// NextScrambleValue(), after seeding with seed when reseed is nonzero (with
// reseed 0 the generator continues where it stands). A length of 0 or less
// changes nothing.
void ScrambleBytes(unsigned seed, char* bytes, int length, int reseed);

#endif  // DUPSUM_STREAM_SCRAMBLER_H
