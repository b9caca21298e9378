#include "stream/memory_buffer.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "stream/scrambler.h"

namespace {

std::string Content(CnxMemoryBuffer& b) { return std::string(b.GetData(), b.GetSize()); }

std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Size within the block and the terminator right behind the content.
void ExpectInvariant(CnxMemoryBuffer& b) {
  if (b.GetData() == nullptr) {
    EXPECT_EQ(0, b.GetCapacity());
    EXPECT_EQ(0, b.GetSize());
    return;
  }
  EXPECT_LE(b.GetSize(), b.GetCapacity());
  EXPECT_EQ('\0', b.GetData()[b.GetSize()]);
}

TEST(CnxMemoryBuffer, NewBufferHasNoBlock) {
  CnxMemoryBuffer b;
  EXPECT_EQ(nullptr, b.GetData());
  EXPECT_EQ(0, b.GetCapacity());
  EXPECT_EQ(0, b.GetSize());
}

TEST(CnxMemoryBuffer, GrowthSequences) {
  struct Step {
    int newSize;
    int capacity;
  };
  const std::vector<Step> sequences[] = {
      {{10, 64}, {100, 128}, {101, 167}},
      {{4096, 4096}},
      {{64, 64}, {65, 128}},
      {{1, 64}, {200, 256}, {201, 333}},
      {{50, 64}, {51, 84}},  // the size-based floor already takes a new block
  };
  for (const std::vector<Step>& steps : sequences) {
    CnxMemoryBuffer b;
    for (const Step& s : steps) {
      EXPECT_EQ(s.newSize, b.SetSize(s.newSize));
      EXPECT_EQ(s.newSize, b.GetSize());
      EXPECT_EQ(s.capacity, b.GetCapacity()) << "SetSize(" << s.newSize << ")";
      ExpectInvariant(b);
    }
  }
}

TEST(CnxMemoryBuffer, GrowingByteByByteReallocatesAtTheDocumentedSizes) {
  struct Growth {
    int size;
    int capacity;
  } const growths[] = {{1, 64},    {51, 84},   {65, 128},  {100, 167}, {129, 218},
                       {169, 284}, {220, 370}, {286, 482}, {372, 627}, {484, 816}};
  CnxMemoryBuffer b;
  size_t next = 0;
  const char* block = nullptr;
  // The next growth after these comes at 629.
  for (int n = 1; n <= 628; ++n) {
    const char byte = static_cast<char>('a' + n % 26);
    b.Input(&byte, 1);  // SetSize(n) through the sink, keeping the content
    const bool grew = next < sizeof growths / sizeof growths[0] && growths[next].size == n;
    if (grew) {
      EXPECT_EQ(growths[next].capacity, b.GetCapacity()) << "size " << n;
      ++next;
    } else {
      ASSERT_EQ(block, b.GetData()) << "a new block at size " << n;
    }
    block = b.GetData();
    ASSERT_EQ(n, b.GetSize());
    ExpectInvariant(b);
  }
  EXPECT_EQ(sizeof growths / sizeof growths[0], next);
  std::string expected;
  for (int n = 1; n <= 628; ++n) expected.push_back(static_cast<char>('a' + n % 26));
  EXPECT_EQ(expected, Content(b));
}

TEST(CnxMemoryBuffer, ShrinkKeepsTheBlockAndTheCursors) {
  CnxMemoryBuffer b;
  const std::string text = Pattern(100);
  b.Input(text.data(), 100);
  b.GetReadCursor().Seek(50);
  ASSERT_EQ(128, b.GetCapacity());
  const char* block = b.GetData();
  EXPECT_EQ(5, b.SetSize(5));
  EXPECT_EQ(block, b.GetData());
  EXPECT_EQ(128, b.GetCapacity());
  EXPECT_EQ('\0', b.GetData()[5]);
  EXPECT_EQ(text.substr(0, 5), Content(b));
  EXPECT_EQ(100, b.GetWritePosition());
  EXPECT_EQ(50, b.GetReadPosition());
  // Only sizes up to the current one are shrinks.
  EXPECT_EQ(5, b.Shrink(6));
  EXPECT_EQ(5, b.Shrink(-1));
  EXPECT_EQ(5, b.GetSize());
}

TEST(CnxMemoryBuffer, SetExactSize) {
  struct Case {
    int before;  // content size
    int exact;
    int capacity;
    int size;
  } const cases[] = {
      {100, 20, 20, 20},
      {100, 0, 100, 0},  // 0 stands for the current size
      {10, 300, 300, 300},
      {0, 0, 0, 0},  // a block that holds only the terminator
  };
  for (const Case& c : cases) {
    CnxMemoryBuffer b;
    const std::string text = Pattern(c.before);
    b.Input(text.data(), c.before);
    EXPECT_EQ(c.size, b.SetExactSize(c.exact));
    EXPECT_EQ(c.capacity, b.GetCapacity());
    EXPECT_EQ(c.size, b.GetSize());
    ASSERT_NE(nullptr, b.GetData());
    const int kept = c.before < c.size ? c.before : c.size;
    EXPECT_EQ(text.substr(0, kept), Content(b).substr(0, kept));
    ExpectInvariant(b);
  }
}

TEST(CnxMemoryBuffer, ReallocateBelowTheSizeCutsTheSize) {
  CnxMemoryBuffer b;
  b.Input("0123456789", 10);
  EXPECT_EQ(4, b.Reallocate(4));
  EXPECT_EQ("0123", Content(b));
  ExpectInvariant(b);
}

// Free and Reset leave the same empty state; only Free releases the block.
// After Reset the block belongs to the caller that took it: a sanitizer
// build reports a use of released memory if Reset released it, and a leak
// if Free did not.
TEST(CnxMemoryBuffer, FreeReleasesTheBlockAndResetHandsItOver) {
  for (int useFree = 0; useFree <= 1; ++useFree) {
    CnxMemoryBuffer b;
    b.Input("0123456789", 10);
    b.GetReadCursor().Seek(3);
    char* block = useFree ? nullptr : b.GetData();
    EXPECT_EQ(0, useFree ? b.Free() : b.Reset());
    EXPECT_EQ(nullptr, b.GetData());
    EXPECT_EQ(0, b.GetCapacity());
    EXPECT_EQ(0, b.GetSize());
    EXPECT_EQ(0, b.GetWritePosition());
    EXPECT_EQ(0, b.GetReadPosition());
    if (block != nullptr) {
      EXPECT_EQ(std::string("0123456789", 11), std::string(block, 11));
      delete[] block;
    }
    // Usable again from scratch, with a block of its own.
    b.Input("ab", 2);
    EXPECT_EQ("ab", Content(b));
    EXPECT_EQ(64, b.GetCapacity());
  }
}

TEST(CnxMemoryBuffer, ScrambleIsItsOwnInverseAndMatchesTheStreamVersion) {
  for (int length : {0, 1, 511, 512, 513, 1000, 5000}) {
    const std::string plain = Pattern(length);
    CnxMemoryBuffer direct, streamed;
    direct.Input(plain.data(), length);
    streamed.Input(plain.data(), length);
    direct.GetWriteCursor().Seek(length / 2);
    direct.GetReadCursor().Seek(length / 3);

    EXPECT_EQ(1, direct.Scramble(2024));
    EXPECT_EQ(1, streamed.CnxBuffer::Scramble(2024));
    std::string bytes = plain;
    if (length > 0) ScrambleBytes(2024, &bytes[0], length, 1);
    if (length > 0) {
      EXPECT_EQ(bytes, Content(direct)) << length;
      EXPECT_EQ(bytes, Content(streamed)) << length;
      if (length > 8) {
        EXPECT_NE(plain, Content(direct));
      }
    }
    EXPECT_EQ(length / 2, direct.GetWritePosition());
    EXPECT_EQ(length / 3, direct.GetReadPosition());

    EXPECT_EQ(1, direct.Scramble(2024));
    if (length > 0) {
      EXPECT_EQ(plain, Content(direct)) << length;
    }
    ExpectInvariant(direct);
  }
}

TEST(ScrambleBytes, ContinuesTheStreamWithoutReseeding) {
  const std::string plain = Pattern(1000);
  std::string whole = plain, parts = plain;
  ScrambleBytes(7, &whole[0], 1000, 1);
  ScrambleBytes(7, &parts[0], 300, 1);
  ScrambleBytes(12345, &parts[300], 700, 0);  // the seed is ignored
  EXPECT_EQ(whole, parts);

  std::string other = plain;
  ScrambleBytes(8, &other[0], 1000, 1);
  EXPECT_NE(whole, other);

  std::string untouched = plain;
  ScrambleBytes(7, &untouched[0], 0, 1);
  ScrambleBytes(7, &untouched[0], -5, 1);
  EXPECT_EQ(plain, untouched);
}

TEST(CnxMemoryBuffer, FillWorksOnTheBlock) {
  CnxMemoryBuffer empty;
  empty.Fill('x');
  EXPECT_EQ(nullptr, empty.GetData());
  EXPECT_EQ(0, empty.GetSize());

  CnxMemoryBuffer b;
  b.Input("abcde", 5);
  b.GetWriteCursor().Seek(3);
  b.GetReadCursor().Seek(1);
  b.Fill('q');
  EXPECT_EQ("qqqqq", Content(b));
  EXPECT_EQ(3, b.GetWritePosition());
  EXPECT_EQ(1, b.GetReadPosition());
  ExpectInvariant(b);
}

// Bytes taken from the buffer's own block survive the growth that the write
// needs (a sanitizer build sees a use of the released block otherwise).
TEST(CnxMemoryBuffer, InputOfItsOwnContent) {
  CnxMemoryBuffer b;
  const std::string text = Pattern(64);
  b.Input(text.data(), 64);
  ASSERT_EQ(64, b.GetCapacity());
  EXPECT_EQ(64, b.Input(b.GetData(), 64));
  EXPECT_EQ(text + text, Content(b));
  EXPECT_LT(64, b.GetCapacity());

  b.GetWriteCursor().Seek(10);  // overlapping copy inside the block
  EXPECT_EQ(20, b.Input(b.GetData(), 20));
  EXPECT_EQ(text.substr(0, 10) + text.substr(0, 20) + (text + text).substr(30), Content(b));
  ExpectInvariant(b);
}

}  // namespace
