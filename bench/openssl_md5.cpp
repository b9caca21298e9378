#include "bench/openssl_md5.h"

// MD5_Init and friends are deprecated in OpenSSL 3 in favour of EVP, but they
// are the direct route to its assembly transform that EVP also ends in.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

void OpensslMd5(const unsigned char* data, size_t length, unsigned char digest[16]) {
  MD5(data, length, digest);
}

void OpensslMd5Chunked(const unsigned char* data, size_t length, size_t chunk,
                       unsigned char digest[16]) {
  MD5_CTX context;
  MD5_Init(&context);
  for (size_t at = 0; at < length; at += chunk) {
    const size_t n = length - at < chunk ? length - at : chunk;
    MD5_Update(&context, data + at, n);
  }
  MD5_Final(digest, &context);
}
