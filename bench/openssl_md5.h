// OpenSSL's MD5 behind plain functions, kept apart from digest/md5.h because
// both name their context struct MD5_CTX.
#ifndef DUPSUM_BENCH_OPENSSL_MD5_H
#define DUPSUM_BENCH_OPENSSL_MD5_H

#include <stddef.h>

// The digest of the whole message, by OpenSSL's one-call MD5.
void OpensslMd5(const unsigned char* data, size_t length, unsigned char digest[16]);
// The same message fed in updates of chunk bytes, as the copy loop feeds it.
void OpensslMd5Chunked(const unsigned char* data, size_t length, size_t chunk,
                       unsigned char digest[16]);

#endif  // DUPSUM_BENCH_OPENSSL_MD5_H
