// MD5 message digest (RFC 1321) and CnxMD5, which holds its context and the
// result as bytes and as 32 lower-case hexadecimal digits.
#ifndef DUPSUM_DIGEST_MD5_H
#define DUPSUM_DIGEST_MD5_H

#include <stdint.h>

#include "foundation/cnx_string.h"

// The RFC's context: chaining values A, B, C, D; the message length in bits
// modulo 2^64, low word first; input not yet transformed.
struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];
  unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
// Adds length bytes; whole 64-byte blocks are hashed straight from input.
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length);
// Pads, writes the 16-byte digest and clears the context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

class CnxMD5 {
 public:
  CnxMD5();  // MD5Init on the context
  CnxMD5(const CnxMD5&) = delete;
  CnxMD5& operator=(const CnxMD5&) = delete;

  // MD5Final into digest, then hex becomes its 32 lower-case digits.
  void Finish();
  const char* GetHex() const { return hex.GetString(); }

  MD5_CTX context;  // fed by MD5Update(&md5.context, ...)
  unsigned char digest[16];
  CnxString hex;
};

#endif  // DUPSUM_DIGEST_MD5_H
