#include "digest/md5.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A deliberately plain MD5, byte by byte as RFC 1321 describes it: the whole
// padded message in memory, words decoded one byte at a time, the step
// constants computed from the sine as the RFC defines them, the textbook
// boolean functions, and a loop over the 64 steps. Nothing is shared with the
// fast routines, so the two can only agree by both being right.
std::string ReferenceMd5Hex(const unsigned char* data, size_t length) {
  static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t t[64];
  for (int i = 0; i < 64; ++i) t[i] = static_cast<uint32_t>(floor(fabs(sin(i + 1.0)) * 4294967296.0));

  std::vector<unsigned char> message(data, data + length);
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<unsigned char>(bits >> (8 * i)));

  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t at = 0; at < message.size(); at += 64) {
    uint32_t x[16];
    for (int j = 0; j < 16; ++j) {
      const unsigned char* p = &message[at + 4 * j];
      x[j] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      const int round = i / 16;
      uint32_t f;
      int k;
      if (round == 0) {
        f = (b & c) | (~b & d);
        k = i;
      } else if (round == 1) {
        f = (b & d) | (c & ~d);
        k = (5 * i + 1) % 16;
      } else if (round == 2) {
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
      }
      const uint32_t sum = a + f + x[k] + t[i];
      const int s = kShift[round][i % 4];
      a = d;
      d = c;
      c = b;
      b = b + ((sum << s) | (sum >> (32 - s)));
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }

  std::string hex;
  for (int i = 0; i < 16; ++i) {
    char two[3];
    snprintf(two, sizeof two, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xff);
    hex += two;
  }
  return hex;
}

std::string Md5Hex(const void* data, size_t length) {
  CnxMD5 md5;
  MD5Update(&md5.context, static_cast<const unsigned char*>(data),
            static_cast<unsigned int>(length));
  md5.Finish();
  return md5.GetHex();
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
  for (const auto& c : suite) {
    const size_t n = strlen(c.text);
    EXPECT_EQ(c.hex, Md5Hex(c.text, n)) << '"' << c.text << '"';
    // The reference below is only a yardstick if it passes the suite too.
    EXPECT_EQ(c.hex, ReferenceMd5Hex(reinterpret_cast<const unsigned char*>(c.text), n))
        << "reference, \"" << c.text << '"';
  }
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

// Every length around the padding limits (55, 56, 63, 64 bytes ...) and a few
// blocks beyond, from wherever in memory the bytes start: the fast routines
// load words straight from the caller's buffer, aligned or not.
TEST(CnxMD5, EveryLengthAndAlignmentMatchesTheReference) {
  const std::vector<unsigned char> data = Pattern(200);
  std::vector<unsigned char> shifted(200 + 8);
  for (size_t n = 0; n <= 200; ++n) {
    const std::string expected = ReferenceMd5Hex(data.data(), n);
    ASSERT_EQ(expected, Md5Hex(data.data(), n)) << n << " bytes";
    for (size_t offset = 1; offset < 8; ++offset) {
      memcpy(&shifted[offset], data.data(), n);
      ASSERT_EQ(expected, Md5Hex(&shifted[offset], n)) << n << " bytes at offset " << offset;
    }
  }
}

// Two cuts anywhere in a message of a few blocks: every way the buffered tail
// can meet a following update (filling it short, exactly, or past a block).
TEST(CnxMD5, UpdatesCutAtEveryOffsetMatchTheReference) {
  const std::vector<unsigned char> data = Pattern(3 * 64 + 17);
  const std::string expected = ReferenceMd5Hex(data.data(), data.size());
  const unsigned int n = static_cast<unsigned int>(data.size());
  for (unsigned int first = 0; first <= n; ++first) {
    for (unsigned int second = first; second <= n; ++second) {
      CnxMD5 md5;
      MD5Update(&md5.context, data.data(), first);
      MD5Update(&md5.context, data.data() + first, second - first);
      MD5Update(&md5.context, data.data() + second, n - second);
      md5.Finish();
      ASSERT_EQ(expected, md5.GetHex()) << "cut at " << first << " and " << second;
    }
  }
}

TEST(CnxMD5, CopyLoopSizedUpdatesEqualOneUpdate) {
  const std::vector<unsigned char> data = Pattern(3 * 4096 + 777);
  const std::string whole = ReferenceMd5Hex(data.data(), data.size());
  const size_t chunks[] = {1, 63, 64, 65, 4096, 5000};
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

// More than 2^32 bits, so the low word of the bit count wraps (in the middle
// of an update, after the odd-sized start) and must carry into the high word.
// The bytes: "abc", then 131328 blocks of 4096 bytes, each a fixed
// pseudo-random block whose first four bytes are the block's index (little
// endian). The expected digest is md5sum's over the same bytes.
TEST(CnxMD5, MessageOver512MiBCountsItsLengthIn64Bits) {
  unsigned char block[4096];
  uint32_t x = 1;
  for (unsigned char& byte : block) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(x >> 24);
  }
  const uint32_t kBlocks = 131072 + 256;

  CnxMD5 md5;
  MD5Update(&md5.context, reinterpret_cast<const unsigned char*>("abc"), 3);
  for (uint32_t k = 0; k < kBlocks; ++k) {
    for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(k >> (8 * i));
    MD5Update(&md5.context, block, sizeof block);
  }
  const uint64_t bits = (3 + static_cast<uint64_t>(kBlocks) * 4096) * 8;
  EXPECT_EQ(static_cast<uint32_t>(bits), md5.context.count[0]);
  EXPECT_EQ(static_cast<uint32_t>(bits >> 32), md5.context.count[1]);
  md5.Finish();
  EXPECT_STREQ("4f3cec2198935773b3bc7002a8ae377c", md5.GetHex());
}

}  // namespace
