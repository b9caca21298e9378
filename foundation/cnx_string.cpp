#include "foundation/cnx_string.h"

#include <stdint.h>

#include "platform/win32.h"

namespace {

// The longest text: its block, the text and its NUL, is counted in an int,
// as every size in the library is.
const int kLongestText = INT32_MAX - 1;

char* NewEmptyBlock(int n) {
  char* block = new char[n];
  block[0] = '\0';
  return block;
}

}  // namespace

CnxString::CnxString() : text(NewEmptyBlock(1)) {}

CnxString::~CnxString() { delete[] text; }

int CnxString::GetClassCode() { return 0; }

void CnxString::Replace(char* block) {
  delete[] text;
  text = block;
}

CnxString& CnxString::Set(const char* s) {
  if (s == nullptr) s = "";
  // lstrlenA gives no more than the largest int, so a longer text is refused
  // here too, before anything is allocated or copied.
  const int length = lstrlenA(s);
  if (length > kLongestText) return *this;
  // Copy before releasing: s may point into the old block.
  char* block = new char[length + 1];
  lstrcpyA(block, s);
  Replace(block);
  return *this;
}

CnxString& CnxString::Set(const CnxString& other) {
  if (other.text != text) Set(other.text);
  return *this;
}

CnxString& CnxString::Append(const char* s) {
  if (s == nullptr) return *this;
  const int length = lstrlenA(text);
  const int added = lstrlenA(s);
  if (added > kLongestText - length) return *this;
  char* block = new char[length + added + 1];
  lstrcpyA(block, text);
  lstrcatA(block, s);
  Replace(block);  // last, so that s may be this string's own text
  return *this;
}

CnxString& CnxString::Append(char c) {
  const char one[2] = {c, '\0'};
  return Append(one);
}

int CnxString::GetLength() const { return lstrlenA(text); }

void CnxString::Clear() { Replace(NewEmptyBlock(1)); }

void CnxString::Allocate(int n) {
  // A block always has room for its NUL, so never fewer than one byte.
  Replace(NewEmptyBlock(n < 1 ? 1 : n));
}

int CnxString::IsEqual(const CnxString& other) const {
  return lstrcmpA(text, other.text) == 0 ? 1 : 0;
}

unsigned CnxString::Hash(unsigned tableSize) {
  if (tableSize == 0) return 0;
  // Bytes count as signed 8-bit values; the sum wraps at 32 bits.
  uint32_t sum = 0;
  for (unsigned i = 0; text[i] != '\0' && i < tableSize; ++i) {
    sum += static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(text[i]))) *
           static_cast<uint32_t>(i + 1);
  }
  return sum % tableSize;
}
