/*
 * Tests the integer transfer of the byte streams and the cursors of straight media. One table of
 * values and byte strings drives both PutInt32 and GetInt32, followed by their behavior on short
 * transfers. Small media defined here then decide which positions are valid, and some record each
 * question, so the tests can tell a refused move from one that was never asked about. The later
 * tests combine two cursors in one medium and check which of them a Reset reaches through each
 * base class.
 */
#include "stream/stream.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "stream/straight_media.h"
#include "stream/test_streams.h"

namespace {

using testing_streams::Bytes;
using testing_streams::StringSink;
using testing_streams::StringSource;

struct Int32Case {
  int value;
  std::string bytes;
};

// Serves both directions. 0x12345678 has four different bytes, so any wrong order shows, and
// INT32_MIN and -1 cover the sign bit.
const Int32Case kInt32Cases[] = {
    {1, Bytes({0x00, 0x00, 0x00, 0x01})},
    {-1, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    {256, Bytes({0x00, 0x00, 0x01, 0x00})},
    {INT32_MIN, Bytes({0x80, 0x00, 0x00, 0x00})},
    {INT32_MAX, Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
    {0x12345678, Bytes({0x12, 0x34, 0x56, 0x78})},
    {0, Bytes({0x00, 0x00, 0x00, 0x00})},
};

TEST(NetworkByteOrder, PutInt32WritesMostSignificantFirst) {
  for (const Int32Case& c : kInt32Cases) {
    StringSink sink;
    sink.PutInt32(c.value);
    EXPECT_EQ(c.bytes, sink.taken) << c.value;
  }
  // Chaining works because PutInt32 returns the sink itself, and the values land in call order.
  StringSink chained;
  chained.PutInt32(1).PutInt32(256);
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 1, 0}), chained.taken);
}

TEST(NetworkByteOrder, PutInt32IgnoresAShortSink) {
  // The sink has room for two bytes, so the two least significant are lost without any sign in the
  // return value.
  StringSink sink(2);
  CnxInputStream& same = sink.PutInt32(0x12345678);
  EXPECT_EQ(&sink, &same);
  EXPECT_EQ(Bytes({0x12, 0x34}), sink.taken);
}

TEST(NetworkByteOrder, GetInt32ReadsMostSignificantFirst) {
  for (const Int32Case& c : kInt32Cases) {
    StringSource source(c.bytes + "rest");
    // The preset equals none of the table's values, so a read that stored nothing would fail every
    // case.
    int value = 12345;
    source.GetInt32(value);
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(4u, source.Consumed());
  }
  StringSource two(Bytes({0, 0, 1, 0, 0x80, 0, 0, 0}));
  int a = 0, b = 0;
  two.GetInt32(a).GetInt32(b);
  EXPECT_EQ(256, a);
  EXPECT_EQ(INT32_MIN, b);
}

// A short read converts nothing: the bytes that came stand first in the
// variable as they came, the others keep what they held.
TEST(NetworkByteOrder, ShortGetInt32LeavesTheRawBytes) {
  // Four distinct bytes, none of which occurs in the input, so each byte afterwards shows whether
  // it is old or new.
  const unsigned char before[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  struct Case {
    std::string bytes;
    int piece;
    size_t arrived;
  } const cases[] = {
      {"", 0x7FFFFFFF, 0},
      {Bytes({0x01}), 0x7FFFFFFF, 1},
      {Bytes({0x01, 0x02}), 0x7FFFFFFF, 2},
      {Bytes({0x01, 0x02, 0x03}), 0x7FFFFFFF, 3},
      {Bytes({0x01, 0x02, 0x03, 0x04}), 2, 2},  // enough bytes, short delivery
  };
  for (const Case& c : cases) {
    StringSource source(c.bytes, c.piece);
    int value;
    // Copying through memcpy sets and inspects the int's bytes in memory order, so the
    // expectations hold on either byte order.
    memcpy(&value, before, 4);
    source.GetInt32(value);
    unsigned char after[4];
    memcpy(after, &value, 4);
    for (size_t i = 0; i < 4; ++i) {
      // With two bytes arrived the variable must hold 01 02 C3 D4: the new bytes in front,
      // unconverted, and the old ones behind.
      const unsigned char expected = i < c.arrived ? static_cast<unsigned char>(c.bytes[i]) : before[i];
      EXPECT_EQ(expected, after[i]) << "byte " << i << " after " << c.arrived << " arrived";
    }
  }
}

// A cursor whose medium accepts positions in [low, high]; answers `yes`
// (normally 1) for those and records what it was asked.
class Medium : public CnxLowLevelStraightMedia {
 public:
  Medium(int low, int high, int yes = 1) : low(low), high(high), yes(yes) {}
  int IsValidPosition(int target) override {
    // Recorded before the answer, so refused targets are listed too.
    asked.push_back(target);
    return target >= low && target <= high ? yes : 0;
  }
  std::vector<int> asked;

 private:
  int low, high, yes;
};

TEST(CnxLowLevelStraightMedia, SeeksOnlyToAcceptedPositions) {
  Medium m(0, 100);
  EXPECT_EQ(0, m.GetPosition());
  EXPECT_EQ(40, m.Seek(40));
  EXPECT_EQ(40, m.Seek(101));  // rejected: stays
  EXPECT_EQ(40, m.Seek(-1));
  EXPECT_EQ(50, m.SeekRelative(10));
  EXPECT_EQ(50, m.SeekRelative(51));
  EXPECT_EQ(0, m.SeekRelative(-50));
  EXPECT_EQ(0, m.SeekRelative(-1));
  // One question for each of the seven moves. Relative moves ask about the resulting position, not
  // the delta: 40 + 10 asks 50, and 50 + 51 asks 101, which is refused.
  EXPECT_EQ((std::vector<int>{40, 101, -1, 50, 101, 0, -1}), m.asked);

  m.Seek(7);
  m.asked.clear();
  EXPECT_EQ(7, m.SeekRelative(0));  // asks about where it stands
  EXPECT_EQ(std::vector<int>{7}, m.asked);
}

TEST(CnxLowLevelStraightMedia, OnlyAnAnswerOfExactlyOneMoves) {
  // Answers 2 for accepted positions, which is true as a condition but not equal to 1, so the
  // cursor stays at 0.
  Medium m(0, 100, 2);
  EXPECT_EQ(0, m.Seek(5));
  EXPECT_EQ(0, m.SeekRelative(5));
}

TEST(CnxLowLevelStraightMedia, ResetNeedsNoPermission) {
  // Position 0 lies outside 10 to 20, so a Seek(0) would be refused, yet Reset must get there and
  // ask nothing.
  Medium m(10, 20);
  m.Seek(15);
  m.asked.clear();
  EXPECT_EQ(0, m.Reset());
  EXPECT_EQ(0, m.GetPosition());
  EXPECT_TRUE(m.asked.empty());
}

TEST(CnxLowLevelStraightMedia, RelativeSeeksWrapAtThirtyTwoBits) {
  Medium m(INT32_MIN, INT32_MAX);
  m.Seek(INT32_MAX);
  EXPECT_EQ(INT32_MIN, m.SeekRelative(1));
  EXPECT_EQ(INT32_MAX, m.SeekRelative(-1));
  // From INT32_MAX the sum is 4294967294, which wraps to -2. The next step adds INT32_MIN + 1 to
  // that, one below INT32_MIN, and wraps up to INT32_MAX.
  EXPECT_EQ(-2, m.SeekRelative(INT32_MAX));
  EXPECT_EQ(INT32_MAX, m.SeekRelative(INT32_MIN + 1));

  Medium bounded(0, INT32_MAX);  // a wrapped candidate is negative: refused
  bounded.Seek(INT32_MAX - 1);
  EXPECT_EQ(INT32_MAX - 1, bounded.SeekRelative(2));
  // Confirms that the refused candidate was the wrapped value, INT32_MAX - 1 + 2 = INT32_MIN, and
  // not a clamped one.
  EXPECT_EQ(INT32_MIN, bounded.asked.back());
}

// Both halves over a 32-byte medium that stores nothing.
class IOMedium : public CnxIOStraightMedia {
 public:
  // 32 itself is accepted: it is the end position, just behind the last of the 32 bytes.
  int IsValidPosition(int target) override { return target >= 0 && target <= 32 ? 1 : 0; }
  int Input(const void*, int length) override { return length; }
  int Output(void*, int) override { return 0; }
};

TEST(CnxIOStraightMedia, TheTwoCursorsAreIndependent) {
  IOMedium m;
  EXPECT_EQ(0, m.GetWritePosition());
  EXPECT_EQ(0, m.GetReadPosition());
  EXPECT_EQ(5, m.GetWriteCursor().Seek(5));
  EXPECT_EQ(0, m.GetReadPosition());
  EXPECT_EQ(3, m.GetReadCursor().SeekRelative(3));
  EXPECT_EQ(5, m.GetWritePosition());
  EXPECT_EQ(7, m.GetWriteCursor().SeekRelative(2));
  EXPECT_EQ(8, m.GetWriteCursor().Seek(8));
  EXPECT_EQ(3, m.GetReadPosition());
}

// The medium's own Reset clears both cursors; a Reset through one half's
// sink, source or cursor is that half's Reset and leaves the other cursor.
TEST(CnxIOStraightMedia, ResetThroughEachInterface) {
  enum Via { kMedium, kSink, kSource, kWriteCursor, kReadCursor, kWriteLowLevel, kReadLowLevel };
  struct Case {
    Via via;
    // The start values differ, so an untouched cursor can be recognized as its own and not the
    // other's.
    int write, read;  // the cursors after it, from 10 and 20
  } const cases[] = {
      {kMedium, 0, 0},
      {kSink, 0, 20},
      {kSource, 10, 0},
      {kWriteCursor, 0, 20},
      {kReadCursor, 10, 0},
      {kWriteLowLevel, 0, 20},
      {kReadLowLevel, 10, 0},
  };
  for (const Case& c : cases) {
    IOMedium m;
    m.GetWriteCursor().Seek(10);
    m.GetReadCursor().Seek(20);
    // Starts at -1 so that a path that never called Reset would fail the check for 0.
    int result = -1;
    switch (c.via) {
      case kMedium: result = m.Reset(); break;
      case kSink: result = static_cast<CnxInputStream&>(m).Reset(); break;
      case kSource: result = static_cast<CnxOutputStream&>(m).Reset(); break;
      case kWriteCursor: result = m.GetWriteCursor().Reset(); break;
      case kReadCursor: result = m.GetReadCursor().Reset(); break;
      case kWriteLowLevel:
        // The medium contains CnxLowLevelStraightMedia twice, so a direct cast to it would be
        // ambiguous; going through one half picks the cursor. The call is virtual and still runs
        // that half's whole Reset.
        result = static_cast<CnxLowLevelStraightMedia&>(m.GetWriteCursor()).Reset();
        break;
      case kReadLowLevel:
        result = static_cast<CnxLowLevelStraightMedia&>(m.GetReadCursor()).Reset();
        break;
    }
    EXPECT_EQ(0, result) << c.via;
    EXPECT_EQ(c.write, m.GetWritePosition()) << c.via;
    EXPECT_EQ(c.read, m.GetReadPosition()) << c.via;
  }
}

// A sink with a cursor, alone: its one Reset serves both of its bases.
class InputMedium : public CnxInputStraightMedia {
 public:
  int IsValidPosition(int target) override { return target >= 3 ? 1 : 0; }
  int Input(const void*, int length) override { return length; }
};

TEST(CnxInputStraightMedia, ResetThroughTheSinkMovesTheCursor) {
  InputMedium m;
  m.Seek(9);
  // Called through the stream base, whose own Reset does nothing; the cursor moves because the
  // override replaces the Reset of both bases.
  EXPECT_EQ(0, static_cast<CnxInputStream&>(m).Reset());
  EXPECT_EQ(0, m.GetPosition());  // although 0 is not a valid position
}

TEST(CnxAddWrapped, WrapsLikeThirtyTwoBitArithmetic) {
  struct Case {
    // The two doubled extremes are the largest overflows possible: twice INT32_MIN is -4294967296,
    // which one correction brings to 0.
    int a, b, sum;
  } const cases[] = {
      {1, 2, 3},
      {INT32_MAX, 1, INT32_MIN},
      {INT32_MIN, -1, INT32_MAX},
      {INT32_MAX, INT32_MAX, -2},
      {INT32_MIN, INT32_MIN, 0},
      {-5, 3, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sum, CnxAddWrapped(c.a, c.b)) << c.a << " + " << c.b;
}

}  // namespace
