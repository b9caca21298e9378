/*
 * Pins down, byte for byte, the records that CnxString and CnxMemoryBuffer save and load: a
 * four-byte count, most significant first, then the body. A string's count includes its
 * terminating NUL, a buffer's is its content alone. Hand-built records go in through StringSource
 * and saved ones are collected in StringSink, so results, bytes consumed and lengths asked can
 * each be checked. A rejected record must leave its target as it was; the exception, storage that
 * refuses a chunk, has its own test near the end. The last test runs records through a memory
 * buffer serving as both sink and source.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/cnx_string.h"
#include "stream/memory_buffer.h"
#include "stream/test_streams.h"

namespace {

using testing_streams::Bytes;
using testing_streams::StringSink;
using testing_streams::StringSource;

// Shifts the bytes out by hand instead of calling PutInt32, so a byte-order error in the library
// cannot cancel itself out. Count(301) gives 00 00 01 2D.
std::string Count(int n) {
  return Bytes({(n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF});
}

// GetData is null after an empty record was loaded, so null becomes an empty string here. The
// explicit size keeps NUL bytes inside the content.
std::string Content(CnxMemoryBuffer& b) {
  return b.GetData() == nullptr ? std::string() : std::string(b.GetData(), b.GetSize());
}

// The text holds no NUL, so it is valid in a string record. Its period of 26 divides none of the
// chunk sizes (256, 4096, 25600, 1048576), so a chunk lost or read twice shifts the letters and
// shows up in a comparison.
std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

TEST(StringRecord, SaveWritesCountTextAndNul) {
  // Counts are in bytes and include the NUL: the empty text has count 1 and a body of one byte,
  // and the last text's six bytes give 7.
  struct Case {
    const char* text;
    std::string record;
  } const cases[] = {
      {"", Bytes({0, 0, 0, 1, 0})},
      {"abc", Bytes({0, 0, 0, 4, 0x61, 0x62, 0x63, 0})},
      {"\x83\x5c\x83\x74\x83\x67", Count(7) + "\x83\x5c\x83\x74\x83\x67" + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    CnxString s;
    s.Set(c.text);
    StringSink sink;
    EXPECT_EQ(1, s.Save(sink));
    EXPECT_EQ(c.record, sink.taken);
    EXPECT_EQ(c.text, std::string(s.GetString()));  // Save leaves the string alone
  }
}

TEST(StringRecord, SaveReportsAShortBodyButNotAShortCount) {
  // The result follows the body alone. The record of "abc" needs 4 + 4 bytes: room 8 fits, room 7
  // cuts the NUL off, and room 2 ends inside the count, leaving nothing for the body. When just
  // the count is refused the body still goes in whole, so Save returns 1 although the sink holds
  // no usable record.
  struct Case {
    size_t room;
    bool refuseCount;
    int result;
    std::string taken;
  } const cases[] = {
      {8, false, 1, Bytes({0, 0, 0, 4}) + "abc" + std::string(1, '\0')},
      {7, false, 0, Bytes({0, 0, 0, 4}) + "abc"},  // body bytes stay in the sink
      {2, false, 0, Bytes({0, 0})},
      {static_cast<size_t>(-1), true, 1, "abc" + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    CnxString s;
    s.Set("abc");
    StringSink sink(c.room, c.refuseCount);
    EXPECT_EQ(c.result, s.Save(sink)) << c.room;
    EXPECT_EQ(c.taken, sink.taken) << c.room;
  }
}

TEST(StringRecord, LoadTakesExactlyOneRecord) {
  // Three records of 8, 5 and 7 bytes stand back to back. A Load that read ahead would make the
  // next one start in the wrong place, so the consumed totals must be 8, 13 and 20, with "tail"
  // left over.
  const std::string records = Bytes({0, 0, 0, 4, 0x61, 0x62, 0x63, 0}) + Bytes({0, 0, 0, 1, 0}) +
                              Count(3) + "xy" + std::string(1, '\0') + "tail";
  StringSource source(records);
  CnxString s;
  s.Set("old");
  EXPECT_EQ(1, s.Load(source));
  EXPECT_STREQ("abc", s.GetString());
  EXPECT_EQ(8u, source.Consumed());
  EXPECT_EQ(1, s.Load(source));
  EXPECT_STREQ("", s.GetString());
  EXPECT_EQ(13u, source.Consumed());
  EXPECT_EQ(1, s.Load(source));
  EXPECT_STREQ("xy", s.GetString());
  EXPECT_EQ(2, s.GetLength());
  EXPECT_EQ(records.size() - 4, source.Consumed());
}

TEST(StringRecord, RejectedRecordsLeaveTheStringUnchanged) {
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    // Shows how far Load got before giving up. A bad count stops it at 4 bytes, before the body.
    // With count 301 the chunks are 256 and 45 bytes: a NUL at offset 100 is noticed after the
    // first, at 4 + 256 = 260, while one at offset 258 is noticed after the second, at 305.
    size_t consumed;
  } const cases[] = {
      {"no terminator", Bytes({0, 0, 0, 3, 0x61, 0x62, 0x63}), 7},
      {"NUL inside the text", Bytes({0, 0, 0, 4, 0x61, 0, 0x62, 0}), 8},
      {"NUL first", Bytes({0, 0, 0, 2, 0, 0}), 6},
      {"count 0", Bytes({0, 0, 0, 0}) + "abc", 4},
      {"count -1", Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "abc", 4},
      {"top bit set", Bytes({0x80, 0, 0, 4}) + "abc" + nul, 4},
      {"count short by two", Bytes({0, 0}), 2},
      {"count short by one", Bytes({0, 0, 0}), 3},
      {"empty source", "", 0},
      {"body short", Count(10) + "abc", 7},
      {"body short after a full chunk", Count(301) + Letters(256) + "abc", 263},
      {"NUL in the first of two chunks", Count(301) + Letters(100) + nul + Letters(200), 260},
      {"NUL early in the last chunk", Count(301) + Letters(256) + "ab" + nul + Letters(42), 305},
      {"last of two chunks unterminated", Count(301) + Letters(301), 305},
      {"huge count, little data", Count(0x7FFFFFFF) + "abc" + nul, 8},
  };
  for (const Case& c : cases) {
    StringSource source(c.bytes);
    CnxString s;
    s.Set("kept");
    // The address is compared as well as the text, so replacing the block with another that also
    // holds "kept" counts as a change.
    char* const block = s.GetString();
    EXPECT_EQ(0, s.Load(source)) << c.what;
    EXPECT_STREQ("kept", s.GetString()) << c.what;
    EXPECT_EQ(block, s.GetString()) << c.what;
    EXPECT_EQ(c.consumed, source.Consumed()) << c.what;
  }
}

// The lengths asked of the source: the count, then chunks of at most 256,
// 25600 and 1048576 bytes.
TEST(StringRecord, LoadReadsInGrowingChunks) {
  struct Case {
    int length;  // text bytes
    // The count is one more than the text, so 255 letters fill the first chunk exactly and 256
    // leave the NUL a chunk of its own. For 30000 letters the last request is 30001 - 256 - 25600
    // = 4145.
    std::vector<int> asked;
  } const cases[] = {
      {0, {4, 1}},
      {255, {4, 256}},
      {256, {4, 256, 1}},
      {300, {4, 256, 45}},
      {30000, {4, 256, 25600, 4145}},
      {1100000, {4, 256, 25600, 1048576, 25569}},
  };
  for (const Case& c : cases) {
    const std::string text = Letters(static_cast<size_t>(c.length));
    StringSource source(Count(c.length + 1) + text + std::string(1, '\0'));
    CnxString s;
    ASSERT_EQ(1, s.Load(source)) << c.length;
    EXPECT_EQ(c.asked, source.asked) << c.length;
    ASSERT_EQ(c.length, s.GetLength());
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 1100000 letters.
    EXPECT_TRUE(text == s.GetString()) << c.length;
  }
}

TEST(BufferRecord, SaveWritesCountAndContent) {
  // No terminator is counted or written, so empty content is a bare count of 0, and zero bytes
  // inside the content are ordinary data.
  struct Case {
    std::string content;
    std::string record;
  } const cases[] = {
      {"", Bytes({0, 0, 0, 0})},
      {"xyz", Bytes({0, 0, 0, 3, 0x78, 0x79, 0x7A})},
      {Bytes({0, 0xFF, 0}), Bytes({0, 0, 0, 3, 0, 0xFF, 0})},
  };
  for (const Case& c : cases) {
    CnxMemoryBuffer b;
    b.Input(c.content.data(), static_cast<int>(c.content.size()));
    StringSink sink;
    EXPECT_EQ(1, b.Save(sink));
    EXPECT_EQ(c.record, sink.taken);
  }
  CnxMemoryBuffer b;
  b.Input("abcdef", 6);
  // Room 7 takes the count and three of the six content bytes. Save returns 0, but what the sink
  // already took stays there.
  StringSink shortSink(7);
  EXPECT_EQ(0, b.Save(shortSink));
  EXPECT_EQ(Bytes({0, 0, 0, 6}) + "abc", shortSink.taken);
}

TEST(BufferRecord, LoadReplacesTheContent) {
  struct Case {
    std::string body;
  } const cases[] = {{""}, {"a"}, {Bytes({0, 1, 0, 2})}, {Letters(5000)}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.body.size());
    // The trailing "next" must stay unread, which the consumed total of 4 + n confirms.
    StringSource source(Count(n) + c.body + "next");
    CnxMemoryBuffer b;
    b.Input("previous content", 16);
    // Moves the read cursor off 0, so that finding it at 0 afterwards proves Load put it back.
    b.GetReadCursor().Seek(4);
    EXPECT_EQ(1, b.Load(source)) << n;
    EXPECT_EQ(c.body, Content(b));
    EXPECT_EQ(n, b.GetSize());
    EXPECT_EQ(n, b.GetWritePosition());
    EXPECT_EQ(0, b.GetReadPosition());
    EXPECT_EQ(static_cast<size_t>(4 + n), source.Consumed());
    if (n == 0) {
      EXPECT_EQ(nullptr, b.GetData());  // the old block was released
    } else {
      // One NUL follows the content at index n. It is not part of the size, so GetSize still
      // returns n.
      EXPECT_EQ('\0', b.GetData()[n]);
    }
  }
}

TEST(BufferRecord, RejectedRecordsLeaveTheBufferUnchanged) {
  struct Case {
    const char* what;
    std::string bytes;
    // Count 0 is missing from this table because, unlike for a string, it is a valid record here.
    // For count 5000 with 4999 bytes, the second chunk asks for 904 and gets 903, so 4 + 4999 =
    // 5003 are consumed.
    size_t consumed;
  } const cases[] = {
      {"count short", Bytes({0, 0}), 2},
      {"empty source", "", 0},
      {"negative count", Bytes({0x80, 0, 0, 1, 0x41}), 4},
      {"count -1", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4},
      {"body short", Count(10) + "abc", 7},
      {"second chunk short", Count(5000) + Letters(4999), 5003},
      {"huge count, little data", Count(0x7FFFFFF0) + Letters(10), 14},
  };
  for (const Case& c : cases) {
    StringSource source(c.bytes);
    CnxMemoryBuffer b;
    b.Input("kept", 4);
    b.GetReadCursor().Seek(1);
    // The cursors stand at 1 and 2, different from each other, from 0 and from the end at 4, so a
    // reset, a swap or a move to the end would be seen.
    b.GetWriteCursor().Seek(2);
    const char* block = b.GetData();
    EXPECT_EQ(0, b.Load(source)) << c.what;
    EXPECT_EQ("kept", Content(b)) << c.what;
    EXPECT_EQ(block, b.GetData()) << c.what;
    EXPECT_EQ(2, b.GetWritePosition()) << c.what;
    EXPECT_EQ(1, b.GetReadPosition()) << c.what;
    EXPECT_EQ(c.consumed, source.Consumed()) << c.what;
  }
}

TEST(BufferRecord, LoadReadsInChunksOf4096) {
  struct Case {
    int size;
    // Content that ends on a chunk boundary causes no further request: 4096 bytes are asked for
    // once, 4097 leave a chunk of 1, and 10000 leave 10000 - 8192 = 1808.
    std::vector<int> asked;
  } const cases[] = {
      {0, {4}},
      {4096, {4, 4096}},
      {4097, {4, 4096, 1}},
      {10000, {4, 4096, 4096, 1808}},
  };
  for (const Case& c : cases) {
    StringSource source(Count(c.size) + Letters(static_cast<size_t>(c.size)));
    CnxMemoryBuffer b;
    ASSERT_EQ(1, b.Load(source)) << c.size;
    EXPECT_EQ(c.asked, source.asked) << c.size;
    EXPECT_EQ(Letters(static_cast<size_t>(c.size)), Content(b));
  }
}

// A source that claims `extra` bytes more than it delivered on its first
// call.
class ClaimingSource : public StringSource {
 public:
  ClaimingSource(std::string bytes, int piece, int extra) : StringSource(std::move(bytes), piece), extra(extra) {}
  int Output(void* into, int length) override {
    // The bytes written into the caller's memory are those the base class delivered; the return
    // value alone is inflated, from 4 to 5 for a count read with extra 1.
    const int n = StringSource::Output(into, length) + extra;
    // Cleared after the first call, which is the count's, so later reads would report the truth
    // and a Load that let the count pass could succeed.
    extra = 0;
    return n;
  }

 private:
  int extra;
};

// The count is taken whole or not at all, whatever follows it: delivered in
// pieces, or claimed as more than the 4 bytes asked, it is a short read, and
// nothing more is read. Each record here would otherwise load.
TEST(Persistence, TheCountTakesExactlyFourBytes) {
  const std::string record = Count(4) + "abc" + std::string(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    int piece;
    int extra;
    size_t consumed;
  } const cases[] = {
      {"count in pieces of 2", record, 2, 0, 2},
      {"count in pieces of 3", record, 3, 0, 3},
      {"count claimed as 5 bytes", record, 0x7FFFFFFF, 1, 4},
      // The count 4 with its bytes swapped: left unconverted in the variable
      // of a little-endian machine, it would read as 4.
      {"swapped count claimed as 5 bytes", Bytes({4, 0, 0, 0}) + record.substr(4), 0x7FFFFFFF, 1, 4},
  };
  for (const Case& c : cases) {
    // Each target gets its own source, because a failed Load has already consumed part of the
    // record.
    ClaimingSource forString(c.bytes, c.piece, c.extra);
    CnxString s;
    s.Set("kept");
    EXPECT_EQ(0, s.Load(forString)) << c.what;
    EXPECT_STREQ("kept", s.GetString()) << c.what;
    // With pieces of 2 the total stays 2: Load does not ask again for the rest of the count. A
    // claim of 5 leaves it at 4, with the body untouched.
    EXPECT_EQ(c.consumed, forString.Consumed()) << c.what;

    ClaimingSource forBuffer(c.bytes, c.piece, c.extra);
    CnxMemoryBuffer b;
    b.Input("kept", 4);
    EXPECT_EQ(0, b.Load(forBuffer)) << c.what;
    EXPECT_EQ("kept", Content(b)) << c.what;
    EXPECT_EQ(c.consumed, forBuffer.Consumed()) << c.what;
  }
}

// A buffer whose storage takes no more than `room` bytes of content.
class CrampedBuffer : public CnxMemoryBuffer {
 public:
  int PutBytes(const void* bytes, int length) override {
    // Refuses a chunk that does not fit as a whole instead of taking part of it. With room 4096
    // the first chunk fits exactly; the second would end at 4096 + 904 = 5000 and gets 0.
    if (GetWritePosition() + length > room) return 0;
    return CnxMemoryBuffer::PutBytes(bytes, length);
  }
  int room = 4096;
};

// The source delivers everything here and the storage fails, so the old content is already gone:
// the size is the full 5000 while the write cursor stops after the first chunk. What lies beyond
// byte 4096 is not checked.
TEST(BufferRecord, AnInputThatTakesLessLeavesTheChunksPutBefore) {
  StringSource source(Count(5000) + Letters(5000));
  CrampedBuffer b;
  b.Input("old", 3);
  EXPECT_EQ(0, b.Load(source));
  EXPECT_EQ(5000, b.GetSize());
  EXPECT_EQ(4096, b.GetWritePosition());
  EXPECT_EQ(Letters(4096), Content(b).substr(0, 4096));
}

// A memory buffer as the sink of several records and then as their source.
TEST(Persistence, RoundTripThroughAMemoryBuffer) {
  CnxMemoryBuffer medium;
  medium.Input("lead", 4);  // records start where the write cursor stands

  CnxString text;
  text.Set("\x93\xfa\x96\x7b\x8c\xea text");
  CnxMemoryBuffer content;
  // These 9003 bytes span three chunks on loading and end with zero bytes, which must survive as
  // data.
  const std::string body = Letters(9000) + Bytes({0, 0xFF, 0});
  content.Input(body.data(), static_cast<int>(body.size()));
  // Never set, yet its record must load again. Since a string count of 0 is rejected, it has to be
  // saved with count 1 and its NUL.
  CnxString empty;

  EXPECT_EQ(1, text.Save(medium));
  EXPECT_EQ(4 + 4 + text.GetLength() + 1, medium.GetWritePosition());
  const int afterText = medium.GetWritePosition();
  EXPECT_EQ(1, content.Save(medium));
  EXPECT_EQ(afterText + 4 + static_cast<int>(body.size()), medium.GetWritePosition());
  EXPECT_EQ(1, empty.Save(medium));
  // The record is appended at the write cursor behind the content it copies, so the size becomes
  // 9003 + 4 + 9003 = 18010.
  EXPECT_EQ(1, content.Save(content));  // a buffer can be its own sink
  EXPECT_EQ(static_cast<int>(2 * body.size() + 4), content.GetSize());

  // Skips "lead". The saves moved the write cursor alone, so the read cursor has to be placed at
  // the first record, and the loads must follow the order of the saves.
  EXPECT_EQ(4, medium.GetReadCursor().Seek(4));
  CnxString text2, empty2;
  // Filled beforehand, so that the empty text found later must come from the record.
  empty2.Set("not empty");
  CnxMemoryBuffer content2;
  EXPECT_EQ(1, text2.Load(medium));
  EXPECT_EQ(1, text2.IsEqual(text));
  EXPECT_EQ(1, content2.Load(medium));
  EXPECT_EQ(body, Content(content2));
  EXPECT_EQ(1, empty2.Load(medium));
  EXPECT_STREQ("", empty2.GetString());
  EXPECT_EQ(medium.GetSize(), medium.GetReadPosition());
  EXPECT_EQ(0, text2.Load(medium));  // nothing left
  EXPECT_EQ(1, text2.IsEqual(text));

  // The buffer saved into itself holds its old content, then its record.
  content.GetReadCursor().Seek(static_cast<int>(body.size()));
  CnxMemoryBuffer again;
  EXPECT_EQ(1, again.Load(content));
  EXPECT_EQ(body, Content(again));
}

}  // namespace
