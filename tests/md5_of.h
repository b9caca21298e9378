// The MD5 of bytes as the library's CnxMD5 gives it, for the tests of the
// programs built on it. Header-only; the test links the digest library.
#ifndef DUPSUM_TESTS_MD5_OF_H
#define DUPSUM_TESTS_MD5_OF_H

#include <string>

#include "digest/md5.h"

// 32 lower-case hexadecimal digits.
inline std::string Md5Of(const std::string& data) {
  CnxMD5 md5;
  MD5Update(&md5.context, reinterpret_cast<const unsigned char*>(data.data()),
            static_cast<unsigned int>(data.size()));
  md5.Finish();
  return md5.GetHex();
}

#endif  // DUPSUM_TESTS_MD5_OF_H
