// CnxString: a heap-backed, NUL-terminated byte string that is never null.
//
// The text lives in one block that the string owns. Every operation replaces
// the whole block (only Allocate leaves room to spare); the empty string holds
// a one-byte block with its NUL. Strings are not copied by value.
//
// A text is at most 2^31 - 2 bytes long, so that its block, with the NUL,
// is counted in an int. Set and Append refuse a longer result: the string
// keeps the text it had, as a buffer refuses a write it cannot make room for.
// A null text is the empty text.
#ifndef DUPSUM_FOUNDATION_CNX_STRING_H
#define DUPSUM_FOUNDATION_CNX_STRING_H

#include "foundation/object.h"

class CnxString : public CnxObject {
 public:
  CnxString();
  ~CnxString() override;
  CnxString(const CnxString&) = delete;
  CnxString& operator=(const CnxString&) = delete;

  int GetClassCode() override;  // 0
  // String record: 32-bit count (length + 1, network order), text, NUL.
  int Save(CnxInputStream& sink) override;
  int Load(CnxOutputStream& source) override;
  // A bucket below tableSize from at most tableSize leading bytes (signed);
  // 0 for a tableSize of 0.
  virtual unsigned Hash(unsigned tableSize);

  // Makes the text a copy of s; s may point into this string's own text.
  CnxString& Set(const char* s);
  // Nothing happens when other shares this string's block.
  CnxString& Set(const CnxString& other);
  // Appends s; s may be this string's own text.
  CnxString& Append(const char* s);
  // Appends one character; appending NUL adds nothing.
  CnxString& Append(char c);
  int GetLength() const;
  // Back to the empty string.
  void Clear();
  // A fresh block of exactly n bytes (n >= 1) holding the empty string, for
  // the caller to write up to n - 1 characters and a NUL into directly.
  void Allocate(int n);
  // 1 when both texts are the same bytes (case-sensitive), else 0.
  int IsEqual(const CnxString& other) const;
  char* GetString() const { return text; }

 private:
  // Takes ownership of block, releasing the old one.
  void Replace(char* block);

  char* text;
};

#endif  // DUPSUM_FOUNDATION_CNX_STRING_H
