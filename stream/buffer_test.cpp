// CnxBuffer's own operations, over the memory buffer's storage.
#include "stream/buffer.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "stream/memory_buffer.h"
#include "stream/scrambler.h"
#include "platform/win32.h"

namespace {

// A memory buffer that records the storage calls CnxBuffer makes, and can
// be told to copy fewer bytes than asked.
class WatchedBuffer : public CnxMemoryBuffer {
 public:
  int GetBytes(void* bytes, int length) override {
    gets.push_back(length);
    return CnxMemoryBuffer::GetBytes(bytes, length < getLimit ? length : getLimit);
  }
  int PutBytes(const void* bytes, int length) override {
    puts.push_back(length);
    return CnxMemoryBuffer::PutBytes(bytes, length);
  }
  int Grow(int newSize) override {
    calls.push_back("Grow " + std::to_string(newSize));
    return CnxMemoryBuffer::Grow(newSize);
  }
  int Shrink(int newSize) override {
    calls.push_back("Shrink " + std::to_string(newSize));
    return CnxMemoryBuffer::Shrink(newSize);
  }

  std::vector<int> gets, puts;
  std::vector<std::string> calls;
  int getLimit = INT32_MAX;
};

std::string Content(CnxMemoryBuffer& b) { return std::string(b.GetData(), b.GetSize()); }

std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + 3));
  return s;
}

// A buffer holding `text`, both cursors at 0.
void Hold(CnxBuffer& b, const std::string& text) {
  b.Input(text.data(), static_cast<int>(text.size()));
  b.GetWriteCursor().Seek(0);
  b.GetReadCursor().Seek(0);
}

TEST(CnxBuffer, NewBufferIsEmptyWithBothCursorsAtZero) {
  CnxMemoryBuffer b;
  EXPECT_EQ(0, b.GetSize());
  EXPECT_EQ(0, b.GetWritePosition());
  EXPECT_EQ(0, b.GetReadPosition());
  EXPECT_EQ(65, b.GetClassCode());
  struct Case {
    int target, valid;
  } const cases[] = {{0, 1}, {1, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, b.IsValidPosition(c.target)) << c.target;
    EXPECT_EQ(c.valid, b.GetReadCursor().IsValidPosition(c.target)) << c.target;
  }
}

TEST(CnxBuffer, OutputOfAnEmptyBufferAsksNoStorage) {
  WatchedBuffer b;
  char out[4];
  EXPECT_EQ(0, b.Output(out, 4));
  EXPECT_TRUE(b.gets.empty());
}

TEST(CnxBuffer, InputOverwritesInsideAndGrowsAcrossTheEnd) {
  struct Case {
    std::string content;  // before, write cursor at `at`
    int at;
    std::string written;
    std::string after;
    int writeCursor;
  } const cases[] = {
      {"", 0, "0123456789", "0123456789", 10},
      {"0123456789", 8, "abcd", "01234567abcd", 12},
      {"0123456789", 2, "xy", "01xy456789", 4},
      {"0123456789", 10, "!", "0123456789!", 11},
      {"0123456789", 3, "", "0123456789", 3},
  };
  for (const Case& c : cases) {
    CnxMemoryBuffer b;
    Hold(b, c.content);
    const int readAt = c.content.empty() ? 0 : 1;
    b.GetReadCursor().Seek(readAt);
    b.GetWriteCursor().Seek(c.at);
    EXPECT_EQ(static_cast<int>(c.written.size()), b.Input(c.written.data(), static_cast<int>(c.written.size())));
    EXPECT_EQ(c.after, Content(b));
    EXPECT_EQ(c.writeCursor, b.GetWritePosition());
    EXPECT_EQ(readAt, b.GetReadPosition());
  }
}

TEST(CnxBuffer, OutputStopsAtTheEnd) {
  WatchedBuffer b;
  Hold(b, "0123456789");
  b.GetReadCursor().Seek(6);
  char out[100];
  EXPECT_EQ(4, b.Output(out, 100));
  EXPECT_EQ("6789", std::string(out, 4));
  EXPECT_EQ(10, b.GetReadPosition());
  EXPECT_EQ(0, b.Output(out, 100));
  EXPECT_EQ(std::vector<int>{4}, b.gets);  // clipped before the storage call
  EXPECT_EQ(0, b.GetWritePosition());
}

// A shrink moves no cursor. A positioned write at a write cursor left
// beyond the end finds it already at its target and grows the buffer to the
// end of the written bytes, in the block it has or in a new one (a sanitizer
// build sees a write past the block otherwise); at any other target beyond
// the end it writes nothing. A read there finds nothing.
TEST(CnxBuffer, CursorsLeftBeyondAShrunkEnd) {
  struct Case {
    int content;  // bytes held, both cursors at the end; then shrunk to 5
    int target;   // of InputAt("xy", 2, target)
    int written;
    int size;
    int writeCursor;
  } const cases[] = {
      {10, 10, 2, 12, 12},
      {64, 64, 2, 66, 66},  // past the capacity: a new block
      {10, 8, 0, 5, 10},    // the seek is refused and the cursor is elsewhere
      {10, 5, 2, 7, 7},     // a valid target: the cursor moves back to it
  };
  for (const Case& c : cases) {
    CnxMemoryBuffer b;
    const std::string text = Pattern(c.content);
    b.Input(text.data(), c.content);
    b.GetReadCursor().Seek(c.content);
    b.SetSize(5);
    EXPECT_EQ(c.content, b.GetWritePosition());
    EXPECT_EQ(c.content, b.GetReadPosition());
    char out[4];
    EXPECT_EQ(0, b.OutputAt(out, 4, c.content)) << c.target;
    EXPECT_EQ(c.content, b.GetReadPosition()) << c.target;

    EXPECT_EQ(c.written, b.InputAt("xy", 2, c.target)) << c.target;
    EXPECT_EQ(c.size, b.GetSize()) << c.target;
    EXPECT_EQ(c.writeCursor, b.GetWritePosition()) << c.target;
    EXPECT_LE(c.size, b.GetCapacity()) << c.target;
    EXPECT_EQ(text.substr(0, 5), Content(b).substr(0, 5)) << c.target;
    if (c.written > 0) {
      EXPECT_EQ("xy", Content(b).substr(c.target)) << c.target;
    }
    EXPECT_EQ('\0', b.GetData()[c.size]) << c.target;
  }
}

// Writing nothing runs Input's steps all the same: beyond a shrunk end it
// grows the buffer to the write cursor, inside the content it changes
// nothing; the storage is asked for 0 bytes either way.
TEST(CnxBuffer, ZeroLengthInput) {
  struct Case {
    int at;  // write cursor, in a buffer of 10 bytes shrunk to 5
    int size;
    std::vector<std::string> calls;
  } const cases[] = {
      {10, 10, {"Grow 10"}},
      {7, 7, {"Grow 7"}},
      {5, 5, {}},
      {2, 5, {}},
  };
  for (const Case& c : cases) {
    WatchedBuffer b;
    Hold(b, "0123456789");
    b.GetWriteCursor().Seek(c.at);
    b.GetReadCursor().Seek(1);
    b.SetSize(5);
    b.calls.clear();
    b.puts.clear();
    EXPECT_EQ(0, b.Input("x", 0)) << c.at;
    EXPECT_EQ(c.size, b.GetSize()) << c.at;
    EXPECT_EQ(c.calls, b.calls) << c.at;
    EXPECT_EQ(std::vector<int>{0}, b.puts) << c.at;
    EXPECT_EQ(c.at, b.GetWritePosition()) << c.at;
    EXPECT_EQ(1, b.GetReadPosition()) << c.at;
    EXPECT_EQ("01234", Content(b).substr(0, 5)) << c.at;
    EXPECT_EQ('\0', b.GetData()[c.size]) << c.at;
  }
}

TEST(CnxBuffer, PositionedTransfers) {
  struct Case {
    int target;
    int written;  // by InputAt of "XY"
    int writeCursor;
    std::string after;
    int read;  // by OutputAt of up to 3 bytes
    int readCursor;
  } const cases[] = {
      {0, 2, 2, "XY2345", 3, 3},
      {4, 2, 6, "0123XY", 2, 6},
      {6, 2, 8, "012345XY", 2, 8},  // at the end: appends; read sees the new end
      {7, 0, 1, "012345", 0, 2},     // past the end: nothing moves
      {-1, 0, 1, "012345", 0, 2},
  };
  for (const Case& c : cases) {
    CnxMemoryBuffer b;
    Hold(b, "012345");
    b.GetWriteCursor().Seek(1);
    b.GetReadCursor().Seek(2);
    EXPECT_EQ(c.written, b.InputAt("XY", 2, c.target)) << c.target;
    EXPECT_EQ(c.writeCursor, b.GetWritePosition()) << c.target;
    EXPECT_EQ(c.after, Content(b)) << c.target;
    char out[3];
    EXPECT_EQ(c.read, b.OutputAt(out, 3, c.target)) << c.target;
    EXPECT_EQ(c.readCursor, b.GetReadPosition()) << c.target;
    if (c.read > 0) {
      EXPECT_EQ(c.after.substr(c.target, c.read), std::string(out, c.read));
    }
  }
}

TEST(CnxBuffer, SetSizeShrinksWhenNotGrowing) {
  struct Case {
    int newSize;
    std::vector<std::string> calls;
    int size;
  } const cases[] = {
      {10, {"Shrink 10"}, 10},
      {11, {"Grow 11"}, 11},
      {3, {"Shrink 3"}, 3},
      {0, {"Shrink 0"}, 0},
      {-1, {}, 10},  // refused
  };
  for (const Case& c : cases) {
    WatchedBuffer b;
    Hold(b, "0123456789");
    b.GetWriteCursor().Seek(7);
    b.GetReadCursor().Seek(9);
    b.calls.clear();
    EXPECT_EQ(c.size, b.SetSize(c.newSize));
    EXPECT_EQ(c.calls, b.calls) << c.newSize;
    EXPECT_EQ(c.size, b.GetSize());
    EXPECT_EQ(7, b.GetWritePosition());
    EXPECT_EQ(9, b.GetReadPosition());
  }
}

// A buffer over a heap block of 16 bytes that it never replaces: a growth
// beyond 16 makes no room. Its PutBytes copies without checking, as a
// derived class may, since Input makes room before it calls PutBytes.
class FixedBuffer : public CnxBuffer {
 public:
  FixedBuffer() : block(new char[kRoom]) {}
  ~FixedBuffer() override { delete[] block; }

  int PutBytes(const void* bytes, int length) override {
    memcpy(block + GetWritePosition(), bytes, static_cast<size_t>(length));
    return length;
  }
  int GetBytes(void* bytes, int length) override {
    memcpy(bytes, block + GetReadPosition(), static_cast<size_t>(length));
    return length;
  }
  int Free() override { return Reset(); }
  int Grow(int newSize) override {
    if (newSize <= kRoom) size = newSize;
    return size;
  }
  int Shrink(int newSize) override { return size = newSize; }
  int SetExactSize(int newSize) override { return SetSize(newSize); }
  int Save(CnxInputStream&) override { return 0; }

  static const int kRoom = 16;
  char* block;
};

// When the growth makes no room, Input writes nothing rather than hand
// PutBytes bytes that do not fit (a sanitizer build sees the write past the
// block otherwise).
TEST(CnxBuffer, InputWritesNothingWhenTheGrowthMakesNoRoom) {
  FixedBuffer b;
  ASSERT_EQ(10, b.Input("0123456789", 10));
  EXPECT_EQ(0, b.Input("abcdefghij", 10));
  EXPECT_EQ(0, b.InputAt("abcdefghij", 10, 8));
  EXPECT_EQ(10, b.GetSize());
  EXPECT_EQ(8, b.GetWritePosition());
  EXPECT_EQ("0123456789", std::string(b.block, 10));
  EXPECT_EQ(6, b.Input("abcdef", 6));  // what fits is written
  EXPECT_EQ("01234567abcdef", std::string(b.block, 14));
}

TEST(CnxBuffer, InputRefusesAnEndPastTheLargestInt) {
  WatchedBuffer b;
  Hold(b, "01234");
  b.GetWriteCursor().Seek(5);
  b.calls.clear();
  b.puts.clear();
  // Refused before anything is read from the bytes or allocated for them.
  EXPECT_EQ(0, b.Input("x", INT32_MAX));
  EXPECT_EQ(0, b.Input("x", INT32_MAX - 4));
  EXPECT_EQ(0, b.Input("x", -3));
  EXPECT_TRUE(b.calls.empty());
  EXPECT_TRUE(b.puts.empty());
  EXPECT_EQ(5, b.GetSize());
  EXPECT_EQ(5, b.GetWritePosition());
}

TEST(CnxBuffer, ResetThroughEveryInterfaceEmptiesTheBuffer) {
  enum Via { kBuffer, kMedium, kSink, kSource, kReadCursor, kWriteCursor, kFree };
  for (Via via : {kBuffer, kMedium, kSink, kSource, kReadCursor, kWriteCursor, kFree}) {
    CnxMemoryBuffer b;
    Hold(b, "0123456789");
    b.GetWriteCursor().Seek(4);
    b.GetReadCursor().Seek(6);
    CnxBuffer& buffer = b;
    // A Reset hands the block to whoever took it; Free releases it.
    char* block = via == kFree ? nullptr : b.GetData();
    int result = -1;
    switch (via) {
      case kBuffer: result = buffer.Reset(); break;
      case kMedium: result = static_cast<CnxIOStraightMedia&>(buffer).Reset(); break;
      case kSink: result = static_cast<CnxInputStream&>(buffer).Reset(); break;
      case kSource: result = static_cast<CnxOutputStream&>(buffer).Reset(); break;
      case kReadCursor: result = buffer.GetReadCursor().Reset(); break;
      case kWriteCursor: result = buffer.GetWriteCursor().Reset(); break;
      case kFree: result = buffer.Free(); break;
    }
    EXPECT_EQ(0, result) << via;
    EXPECT_EQ(0, b.GetSize()) << via;
    EXPECT_EQ(0, b.GetWritePosition()) << via;
    EXPECT_EQ(0, b.GetReadPosition()) << via;
    EXPECT_EQ(nullptr, b.GetData()) << via;
    EXPECT_EQ(0, b.IsValidPosition(1)) << via;
    delete[] block;
  }
}

// A buffer's own seeks, as a user writes them, move the write cursor; each
// cursor's own seeks move that cursor alone.
TEST(CnxBuffer, ItsOwnSeeksMoveTheWriteCursor) {
  CnxMemoryBuffer b;
  Hold(b, "0123456789");
  EXPECT_EQ(4, b.Seek(4));
  EXPECT_EQ(6, b.SeekRelative(2));
  EXPECT_EQ(6, b.Seek(11));  // past the end: refused, where it was
  EXPECT_EQ(6, b.GetWritePosition());
  EXPECT_EQ(0, b.GetReadPosition());
  EXPECT_EQ(3, b.GetReadCursor().Seek(3));
  EXPECT_EQ(5, b.GetReadCursor().SeekRelative(2));
  EXPECT_EQ(6, b.GetWritePosition());
  CnxBuffer& buffer = b;
  EXPECT_EQ(1, buffer.Seek(1));
  EXPECT_EQ(5, b.GetReadPosition());
}

TEST(CnxBuffer, ScrambleIsOneSeededStreamOverPiecesOf512) {
  const std::string plain = Pattern(1000);
  std::string expected = plain;
  ScrambleBytes(4711, &expected[0], 1000, 1);
  ASSERT_NE(plain, expected);

  WatchedBuffer b;
  Hold(b, plain);
  b.GetWriteCursor().Seek(300);
  b.GetReadCursor().Seek(700);
  b.gets.clear();
  b.puts.clear();
  EXPECT_EQ(1, b.CnxBuffer::Scramble(4711));
  EXPECT_EQ(expected, Content(b));
  EXPECT_EQ((std::vector<int>{512, 488}), b.gets);
  EXPECT_EQ((std::vector<int>{512, 488}), b.puts);
  EXPECT_EQ(1000, b.GetWritePosition());
  EXPECT_EQ(1000, b.GetReadPosition());
  EXPECT_EQ(1000, b.GetSize());

  EXPECT_EQ(1, b.CnxBuffer::Scramble(4711));
  EXPECT_EQ(plain, Content(b));
}

TEST(CnxBuffer, ScrambleOfAnEmptyBufferDoesNotSeed) {
  CnxSrand(99);
  const int first = CnxRand();
  CnxSrand(99);
  CnxMemoryBuffer b;
  EXPECT_EQ(1, b.CnxBuffer::Scramble(12345));
  EXPECT_EQ(first, CnxRand());
  EXPECT_EQ(0, b.GetWritePosition());
  EXPECT_EQ(0, b.GetReadPosition());
}

TEST(CnxBuffer, ScrambleStopsAtAPieceThatCannotBeTakenWhole) {
  const std::string plain = Pattern(700);
  WatchedBuffer b;
  Hold(b, plain);
  b.getLimit = 100;
  EXPECT_EQ(0, b.CnxBuffer::Scramble(1));
  EXPECT_EQ(plain, Content(b));  // nothing was put back
  EXPECT_EQ(100, b.GetReadPosition());
  EXPECT_EQ(0, b.GetWritePosition());
}

TEST(CnxBuffer, FillSetsTheContentAndKeepsTheCursors) {
  WatchedBuffer b;
  Hold(b, "abcde");
  b.GetWriteCursor().Seek(3);
  b.GetReadCursor().Seek(1);
  b.puts.clear();
  EXPECT_EQ(3, b.CnxBuffer::Fill('z'));
  EXPECT_EQ("zzzzz", Content(b));
  EXPECT_EQ(5, b.GetSize());
  EXPECT_EQ(3, b.GetWritePosition());
  EXPECT_EQ(1, b.GetReadPosition());
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1}), b.puts);
  EXPECT_EQ('\0', b.GetData()[5]);
}

}  // namespace
