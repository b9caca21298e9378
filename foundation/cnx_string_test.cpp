/*
 * Checks a string class from outside: text goes in through Set, Append or a raw write into an
 * allocated block, and comes back through GetString and GetLength. Each test builds its own
 * strings, so their order does not matter. Comparison and hashing run from tables whose failures
 * print the inputs.
 */
#include "foundation/cnx_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CnxString, NewStringIsEmptyAndTerminated) {
  CnxString s;
  EXPECT_EQ(0, s.GetLength());
  // Fatal on null, because the next check dereferences the pointer.
  ASSERT_NE(nullptr, s.GetString());
  EXPECT_EQ('\0', s.GetString()[0]);
  EXPECT_EQ(0, s.GetClassCode());
}

TEST(CnxString, SetAppendClear) {
  CnxString s;
  s.Set("ab").Append('x');
  EXPECT_STREQ("abx", s.GetString());
  s.Append('\0');
  EXPECT_STREQ("abx", s.GetString());
  s.Append("yz").Append("");
  EXPECT_STREQ("abxyz", s.GetString());
  EXPECT_EQ(5, s.GetLength());
  s.Clear();
  EXPECT_STREQ("", s.GetString());
  s.Set("");
  EXPECT_EQ(0, s.GetLength());
}

TEST(CnxString, NullIsTheEmptyText) {
  CnxString s;
  s.Set("abc").Append(nullptr);
  EXPECT_STREQ("abc", s.GetString());
  s.Set(nullptr);
  ASSERT_NE(nullptr, s.GetString());
  EXPECT_STREQ("", s.GetString());
  s.Append(nullptr).Append("d");
  EXPECT_STREQ("d", s.GetString());
}

TEST(CnxString, AppendsItsOwnText) {
  CnxString s;
  s.Set("abc");
  // The source is the string's own block, so its three characters must stay readable until they
  // are copied, even if appending needs a larger block.
  s.Append(s.GetString());
  EXPECT_STREQ("abcabc", s.GetString());
}

TEST(CnxString, SetFromInsideItsOwnBlock) {
  CnxString s;
  s.Set("hello world");
  s.Set(s.GetString() + 6);
  EXPECT_STREQ("world", s.GetString());
  s.Set(s.GetString());
  EXPECT_STREQ("world", s.GetString());
  s.Set(s);  // the same block: nothing happens
  EXPECT_STREQ("world", s.GetString());

  CnxString other;
  other.Set(s);
  EXPECT_STREQ("world", other.GetString());
  EXPECT_NE(s.GetString(), other.GetString());
}

TEST(CnxString, AllocateGivesAnEmptyWritableBlock) {
  CnxString s;
  s.Set("old");
  s.Allocate(33);
  EXPECT_EQ(0, s.GetLength());
  std::string digits(32, '7');
  // Copies 32 digits and the terminator, 33 bytes in all. GetLength must then see text that no
  // method of the string wrote.
  memcpy(s.GetString(), digits.c_str(), 33);
  EXPECT_EQ(32, s.GetLength());
  s.Allocate(0);  // still a valid, empty text
  EXPECT_EQ(0, s.GetLength());
}

TEST(CnxString, IsEqualIsCaseSensitive) {
  struct Case {
    const char* a;
    const char* b;
    int equal;
  } cases[] = {
      {"A.TXT", "A.TXT", 1}, {"A.TXT", "a.txt", 0}, {"", "", 1},
      {"a", "", 0},          {"ab", "abc", 0},      {"\x83\x52", "\x83\x52", 1},
  };
  // Compares both ways round, so a prefix such as "ab" against "abc" is tried from either side.
  for (const Case& c : cases) {
    CnxString a, b;
    a.Set(c.a);
    b.Set(c.b);
    EXPECT_EQ(c.equal, a.IsEqual(b)) << c.a << " / " << c.b;
    EXPECT_EQ(c.equal, b.IsEqual(a)) << c.b << " / " << c.a;
  }
}

TEST(CnxString, Hash) {
  // At most tableSize characters count: with size 2, 293 mod 2 is 1, whereas all of "abc" would
  // give 590 mod 2 = 0.
  struct Case {
    const char* text;
    unsigned tableSize;
    unsigned hash;
  } cases[] = {
      {"abc", 100, 90},  // 97*1 + 98*2 + 99*3 = 590
      {"abc", 2, 1},     // only "ab": 293
      {"abc", 1, 0},
      {"", 7, 0},
      {"abc", 0, 0},     // no table: 0 rather than a division by zero
      // Bytes above 0x7F count negative: -128*1 + 97*2 = 66.
      {"\x80" "a", 1000, 66},
      // -1*1 wraps to 2^32 - 1, and 4294967295 mod 1000 = 295.
      {"\xff", 1000, 295},
  };
  for (const Case& c : cases) {
    CnxString s;
    s.Set(c.text);
    EXPECT_EQ(c.hash, s.Hash(c.tableSize)) << c.text << " " << c.tableSize;
  }
}

}  // namespace
