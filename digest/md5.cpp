// RFC 1321 MD5, written for speed and still the RFC's algorithm step by step.
//
// The 64 steps are unrolled with their shifts and additive constants as
// literals. On a little-endian processor a block's words are loaded straight
// from the caller's bytes (the RFC's Decode is then a plain copy); whole blocks
// are hashed in place and only a tail of under 64 bytes is buffered. The
// boolean functions are written in the forms that keep the dependency chain
// on the newest chaining value short:
//   F(b,c,d) = d ^ (b & (c ^ d))          c ^ d is ready before b
//   G(b,c,d) = (b & d) + (c & ~d)         the two terms never share a bit
//   H(b,c,d) = b ^ (c ^ d)
//   I(b,c,d) = c ^ (b | ~d)
// With a + X[k] + T[i] formed early, a step's path from b is then 5, 4, 4 and
// 5 one-cycle operations in the four rounds: 288 cycles a block, the bound
// for one-cycle two-input operations (F and I need two operations on b in
// any form). GCC's -O2 code for x86-64 and i686 runs at that bound. Clang
// moves T[i] to the end of the sum, onto the path, and is about 20% slower.
#include "digest/md5.h"

#include <stdio.h>
#include <string.h>

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CNX_MD5_LITTLE_ENDIAN 1
#elif defined(_M_IX86) || defined(_M_X64) || defined(__i386__) || defined(__x86_64__)
#define CNX_MD5_LITTLE_ENDIAN 1
#else
#define CNX_MD5_LITTLE_ENDIAN 0
#endif

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The RFC's Decode of one word.
inline uint32_t LoadWord(const unsigned char* p) {
#if CNX_MD5_LITTLE_ENDIAN
  uint32_t v;
  memcpy(&v, p, 4);  // one unaligned load
  return v;
#else
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
#endif
}

// The RFC's Encode of count words into 4 * count bytes.
void Encode(unsigned char* output, const uint32_t* input, unsigned count) {
#if CNX_MD5_LITTLE_ENDIAN
  memcpy(output, input, 4 * count);
#else
  for (unsigned i = 0; i < count; ++i) {
    output[4 * i] = static_cast<unsigned char>(input[i]);
    output[4 * i + 1] = static_cast<unsigned char>(input[i] >> 8);
    output[4 * i + 2] = static_cast<unsigned char>(input[i] >> 16);
    output[4 * i + 3] = static_cast<unsigned char>(input[i] >> 24);
  }
#endif
}

#define CNX_X(i) LoadWord(block + 4 * (i))

#define CNX_F_STEP(a, b, c, d, i, t, s)       \
  a += CNX_X(i) + (t) + ((d) ^ ((b) & ((c) ^ (d)))); \
  a = Rotl(a, s) + (b)

#define CNX_G_STEP(a, b, c, d, i, t, s)       \
  a += CNX_X(i) + (t) + ((c) & ~(d));         \
  a += (b) & (d);                             \
  a = Rotl(a, s) + (b)

#define CNX_H_STEP(a, b, c, d, i, t, s)       \
  a += CNX_X(i) + (t) + ((b) ^ ((c) ^ (d)));  \
  a = Rotl(a, s) + (b)

#define CNX_I_STEP(a, b, c, d, i, t, s)       \
  a += CNX_X(i) + (t) + ((c) ^ ((b) | ~(d))); \
  a = Rotl(a, s) + (b)

// The RFC's MD5Transform, over blocks whole 64-byte blocks in a row.
void MD5Transform(uint32_t state[4], const unsigned char* block, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, block += 64) {
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    CNX_F_STEP(a, b, c, d, 0, 0xd76aa478, 7);
    CNX_F_STEP(d, a, b, c, 1, 0xe8c7b756, 12);
    CNX_F_STEP(c, d, a, b, 2, 0x242070db, 17);
    CNX_F_STEP(b, c, d, a, 3, 0xc1bdceee, 22);
    CNX_F_STEP(a, b, c, d, 4, 0xf57c0faf, 7);
    CNX_F_STEP(d, a, b, c, 5, 0x4787c62a, 12);
    CNX_F_STEP(c, d, a, b, 6, 0xa8304613, 17);
    CNX_F_STEP(b, c, d, a, 7, 0xfd469501, 22);
    CNX_F_STEP(a, b, c, d, 8, 0x698098d8, 7);
    CNX_F_STEP(d, a, b, c, 9, 0x8b44f7af, 12);
    CNX_F_STEP(c, d, a, b, 10, 0xffff5bb1, 17);
    CNX_F_STEP(b, c, d, a, 11, 0x895cd7be, 22);
    CNX_F_STEP(a, b, c, d, 12, 0x6b901122, 7);
    CNX_F_STEP(d, a, b, c, 13, 0xfd987193, 12);
    CNX_F_STEP(c, d, a, b, 14, 0xa679438e, 17);
    CNX_F_STEP(b, c, d, a, 15, 0x49b40821, 22);

    CNX_G_STEP(a, b, c, d, 1, 0xf61e2562, 5);
    CNX_G_STEP(d, a, b, c, 6, 0xc040b340, 9);
    CNX_G_STEP(c, d, a, b, 11, 0x265e5a51, 14);
    CNX_G_STEP(b, c, d, a, 0, 0xe9b6c7aa, 20);
    CNX_G_STEP(a, b, c, d, 5, 0xd62f105d, 5);
    CNX_G_STEP(d, a, b, c, 10, 0x02441453, 9);
    CNX_G_STEP(c, d, a, b, 15, 0xd8a1e681, 14);
    CNX_G_STEP(b, c, d, a, 4, 0xe7d3fbc8, 20);
    CNX_G_STEP(a, b, c, d, 9, 0x21e1cde6, 5);
    CNX_G_STEP(d, a, b, c, 14, 0xc33707d6, 9);
    CNX_G_STEP(c, d, a, b, 3, 0xf4d50d87, 14);
    CNX_G_STEP(b, c, d, a, 8, 0x455a14ed, 20);
    CNX_G_STEP(a, b, c, d, 13, 0xa9e3e905, 5);
    CNX_G_STEP(d, a, b, c, 2, 0xfcefa3f8, 9);
    CNX_G_STEP(c, d, a, b, 7, 0x676f02d9, 14);
    CNX_G_STEP(b, c, d, a, 12, 0x8d2a4c8a, 20);

    CNX_H_STEP(a, b, c, d, 5, 0xfffa3942, 4);
    CNX_H_STEP(d, a, b, c, 8, 0x8771f681, 11);
    CNX_H_STEP(c, d, a, b, 11, 0x6d9d6122, 16);
    CNX_H_STEP(b, c, d, a, 14, 0xfde5380c, 23);
    CNX_H_STEP(a, b, c, d, 1, 0xa4beea44, 4);
    CNX_H_STEP(d, a, b, c, 4, 0x4bdecfa9, 11);
    CNX_H_STEP(c, d, a, b, 7, 0xf6bb4b60, 16);
    CNX_H_STEP(b, c, d, a, 10, 0xbebfbc70, 23);
    CNX_H_STEP(a, b, c, d, 13, 0x289b7ec6, 4);
    CNX_H_STEP(d, a, b, c, 0, 0xeaa127fa, 11);
    CNX_H_STEP(c, d, a, b, 3, 0xd4ef3085, 16);
    CNX_H_STEP(b, c, d, a, 6, 0x04881d05, 23);
    CNX_H_STEP(a, b, c, d, 9, 0xd9d4d039, 4);
    CNX_H_STEP(d, a, b, c, 12, 0xe6db99e5, 11);
    CNX_H_STEP(c, d, a, b, 15, 0x1fa27cf8, 16);
    CNX_H_STEP(b, c, d, a, 2, 0xc4ac5665, 23);

    CNX_I_STEP(a, b, c, d, 0, 0xf4292244, 6);
    CNX_I_STEP(d, a, b, c, 7, 0x432aff97, 10);
    CNX_I_STEP(c, d, a, b, 14, 0xab9423a7, 15);
    CNX_I_STEP(b, c, d, a, 5, 0xfc93a039, 21);
    CNX_I_STEP(a, b, c, d, 12, 0x655b59c3, 6);
    CNX_I_STEP(d, a, b, c, 3, 0x8f0ccc92, 10);
    CNX_I_STEP(c, d, a, b, 10, 0xffeff47d, 15);
    CNX_I_STEP(b, c, d, a, 1, 0x85845dd1, 21);
    CNX_I_STEP(a, b, c, d, 8, 0x6fa87e4f, 6);
    CNX_I_STEP(d, a, b, c, 15, 0xfe2ce6e0, 10);
    CNX_I_STEP(c, d, a, b, 6, 0xa3014314, 15);
    CNX_I_STEP(b, c, d, a, 13, 0x4e0811a1, 21);
    CNX_I_STEP(a, b, c, d, 4, 0xf7537e82, 6);
    CNX_I_STEP(d, a, b, c, 11, 0xbd3af235, 10);
    CNX_I_STEP(c, d, a, b, 2, 0x2ad7d2bb, 15);
    CNX_I_STEP(b, c, d, a, 9, 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef CNX_X
#undef CNX_F_STEP
#undef CNX_G_STEP
#undef CNX_H_STEP
#undef CNX_I_STEP

const unsigned char kPadding[64] = {0x80};

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length) {
  unsigned int index = (context->count[0] >> 3) & 0x3F;

  // The bit count, modulo 2^64.
  if ((context->count[0] += length << 3) < (length << 3)) context->count[1]++;
  context->count[1] += length >> 29;

  const unsigned int partLen = 64 - index;
  unsigned int i = 0;
  if (length >= partLen) {
    if (index != 0) {
      memcpy(&context->buffer[index], input, partLen);
      MD5Transform(context->state, context->buffer, 1);
      i = partLen;
    }
    const unsigned int blocks = (length - i) / 64;
    MD5Transform(context->state, input + i, blocks);
    i += blocks * 64;
    index = 0;
  }
  if (i < length) memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  unsigned char bits[8];
  Encode(bits, context->count, 2);

  const unsigned int index = (context->count[0] >> 3) & 0x3f;
  const unsigned int padLen = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, kPadding, padLen);
  MD5Update(context, bits, 8);

  Encode(digest, context->state, 4);
  memset(context, 0, sizeof(*context));
}

CnxMD5::CnxMD5() { MD5Init(&context); }

void CnxMD5::Finish() {
  MD5Final(digest, &context);
  hex.Allocate(33);
  char* text = hex.GetString();
  for (int i = 0; i < 16; ++i) sprintf(text + 2 * i, "%02x", digest[i]);
}
