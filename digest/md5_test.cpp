#include "digest/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Md5Hex(const void* data, size_t length) {
  CnxMD5 md5;
  MD5Update(&md5.context, static_cast<const unsigned char*>(data),
            static_cast<unsigned int>(length));
  md5.Finish();
  return md5.GetHex();
}

std::string Md5Hex(const std::string& s) { return Md5Hex(s.data(), s.size()); }

TEST(CnxMD5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* hex;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) EXPECT_EQ(c.hex, Md5Hex(c.text)) << '"' << c.text << '"';
}

TEST(CnxMD5, FinishClearsTheContextAndFillsBothForms) {
  CnxMD5 md5;
  EXPECT_EQ(0x67452301u, md5.context.state[0]);
  EXPECT_EQ(0x10325476u, md5.context.state[3]);
  MD5Update(&md5.context, reinterpret_cast<const unsigned char*>("abc"), 3);
  md5.Finish();
  EXPECT_EQ(32, md5.hex.GetLength());
  EXPECT_EQ(0x90, md5.digest[0]);
  EXPECT_EQ(0x72, md5.digest[15]);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&md5.context);
  for (size_t i = 0; i < sizeof md5.context; ++i) ASSERT_EQ(0, raw[i]) << i;
}

std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  uint32_t x = 12345;
  for (auto& byte : v) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(x >> 23);
  }
  return v;
}

TEST(CnxMD5, SplitUpdatesEqualOneUpdate) {
  const std::vector<unsigned char> data = Pattern(3 * 4096 + 777);
  const std::string whole = Md5Hex(data.data(), data.size());
  const size_t chunks[] = {1, 3, 55, 56, 63, 64, 65, 127, 4096, 5000};
  for (size_t chunk : chunks) {
    CnxMD5 md5;
    for (size_t at = 0; at < data.size(); at += chunk) {
      const size_t n = std::min(chunk, data.size() - at);
      MD5Update(&md5.context, data.data() + at, static_cast<unsigned int>(n));
    }
    md5.Finish();
    EXPECT_EQ(whole, md5.GetHex()) << "chunks of " << chunk;
  }
}

}  // namespace
