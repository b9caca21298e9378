#include "stream/scrambler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "stream/memory_buffer.h"

namespace {

std::string Content(const CnxMemoryBuffer& b) { return std::string(b.GetData(), b.GetSize()); }

void Hold(CnxMemoryBuffer& b, const std::string& bytes) {
  b.Input(bytes.data(), static_cast<int>(bytes.size()));
}

// The same bytes on every build: the generator is the Windows C runtime's,
// natively as under wine, so content scrambled by one is restored by the other.
TEST(Scrambler, KnownBytesScrambleAlikeOnEveryBuild) {
  const std::string plain("Dupsum [Version 0.00.2]\x00\x01\xfe\xff", 27);
  struct Case {
    unsigned seed;
    unsigned char scrambled[27];
  } const cases[] = {
      {1, {0x1e, 0x41, 0x2f, 0x36, 0xe7, 0xc0, 0xd7, 0x14, 0xe5, 0xf4, 0x08, 0xd1, 0xcb, 0x23,
           0x74, 0x5c, 0xf4, 0xe9, 0x5c, 0x4d, 0x76, 0x7f, 0x82, 0xca, 0xe4, 0x01, 0x01}},
      {2006, {0xea, 0xea, 0x6f, 0x96, 0x71, 0x0f, 0xe7, 0x36, 0x8b, 0x10, 0xe0, 0xb8, 0xc9, 0x4b,
              0x9e, 0x54, 0x50, 0x7b, 0x6d, 0x01, 0x5e, 0x4f, 0xaa, 0xe5, 0xe9, 0x78, 0xfa}},
      {0xDEADBEEFu, {0x16, 0xec, 0x1d, 0x68, 0x41, 0xdd, 0x64, 0xe5, 0x34, 0xda, 0x4f, 0x4c, 0x10, 0x90,
                     0xb1, 0x7d, 0xf8, 0x6a, 0x68, 0x77, 0xed, 0x96, 0x14, 0xd0, 0x04, 0xc6, 0x2a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string expected(reinterpret_cast<const char*>(c.scrambled), sizeof c.scrambled);
    std::string bytes = plain;
    ScrambleBytes(c.seed, &bytes[0], static_cast<int>(bytes.size()), 1);
    EXPECT_EQ(expected, bytes);

    CnxMemoryBuffer direct, streamed;
    Hold(direct, plain);
    Hold(streamed, plain);
    EXPECT_EQ(1, direct.Scramble(c.seed));
    EXPECT_EQ(1, streamed.CnxBuffer::Scramble(c.seed));
    EXPECT_EQ(expected, Content(direct));
    EXPECT_EQ(expected, Content(streamed));
    EXPECT_EQ(1, direct.Scramble(c.seed));
    EXPECT_EQ(plain, Content(direct));
  }
}

// Two threads each scramble a buffer of their own twice, at the same time:
// with one generator state for the process each would draw from the other's
// stream, and neither would get its content back.
TEST(Scrambler, ThreadsScrambleSideBySide) {
  const int kSize = 1 << 20;
  struct Work {
    unsigned seed;
    std::string plain;
    std::string scrambled;  // as one thread alone scrambles it
    bool scrambledAlike = false;
    bool restored = false;
  } work[2];
  for (int t = 0; t < 2; ++t) {
    work[t].seed = 1000u + static_cast<unsigned>(t);
    work[t].plain.resize(kSize);
    for (int i = 0; i < kSize; ++i) work[t].plain[i] = static_cast<char>(i * (t + 3) + (i >> 9));
    work[t].scrambled = work[t].plain;
    ScrambleBytes(work[t].seed, &work[t].scrambled[0], kSize, 1);
  }

  std::atomic<int> ready(0);
  auto run = [&ready](Work* w) {
    CnxMemoryBuffer direct, streamed;
    Hold(direct, w->plain);
    Hold(streamed, w->plain);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    direct.Scramble(w->seed);
    streamed.CnxBuffer::Scramble(w->seed);
    w->scrambledAlike = Content(direct) == w->scrambled && Content(streamed) == w->scrambled;
    direct.Scramble(w->seed);
    streamed.CnxBuffer::Scramble(w->seed);
    w->restored = Content(direct) == w->plain && Content(streamed) == w->plain;
  };
  std::thread a(run, &work[0]), b(run, &work[1]);
  a.join();
  b.join();
  for (const Work& w : work) {
    SCOPED_TRACE(w.seed);
    EXPECT_TRUE(w.scrambledAlike);
    EXPECT_TRUE(w.restored);
  }
}

}  // namespace
