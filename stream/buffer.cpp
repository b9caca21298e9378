#include "stream/buffer.h"

#include <stdint.h>

#include "stream/scrambler.h"

int CnxBuffer::IsValidPosition(int target) { return target >= 0 && target <= GetSize() ? 1 : 0; }

int CnxBuffer::Reset() {
  size = 0;
  ResetBothHalves();
  return 0;
}

int CnxBuffer::InputAt(const void* bytes, int length, int target) {
  // A write cursor left beyond the end of a shrunk buffer is already at its
  // target although the seek is refused; Input then grows the buffer to the
  // end of the written bytes before it writes.
  if (GetWriteCursor().Seek(target) != target) return 0;
  return Input(bytes, length);
}

int CnxBuffer::OutputAt(void* bytes, int length, int target) {
  if (GetReadCursor().Seek(target) != target) return 0;
  return Output(bytes, length);
}

int CnxBuffer::SetSize(int newSize) {
  if (newSize < 0) return size;
  if (newSize > size) return Grow(newSize);
  return Shrink(newSize);
}

int CnxBuffer::Input(const void* bytes, int length) {
  const int start = GetWritePosition();
  // The cursor is never negative. An end past the largest int would wrap
  // below the size and skip the growth, so such a write is refused, as is a
  // negative length. A length of 0 takes the same steps as any other: with
  // the cursor beyond a shrunk end it grows the buffer to the cursor.
  if (length < 0 || length > INT32_MAX - start) return 0;
  const int end = start + length;
  if (end > size) SetSize(end);
  // PutBytes is promised room for the bytes: a growth that made none must
  // not reach it, or it writes past its storage.
  if (end > size) return 0;
  const int n = PutBytes(bytes, length);
  GetWriteCursor().SeekRelative(n);
  return n;
}

int CnxBuffer::Output(void* bytes, int length) {
  const int start = GetReadPosition();
  if (size <= start || length <= 0) return 0;
  const int n = length < size - start ? length : size - start;
  const int r = GetBytes(bytes, n);
  GetReadCursor().SeekRelative(r);
  return r;
}

int CnxBuffer::Scramble(unsigned seed) {
  int n = GetSize();
  GetWriteCursor().Seek(0);
  GetReadCursor().Seek(0);
  int reseed = 1;
  char piece[512];
  while (n > 0) {
    const int c = n < 512 ? n : 512;
    if (Output(piece, c) < c) return 0;
    ScrambleBytes(seed, piece, c, reseed);
    if (Input(piece, c) < c) return 0;
    n -= c;
    reseed = 0;
  }
  return 1;
}

int CnxBuffer::Fill(char fillByte) {
  const int noted = GetWritePosition();
  GetWriteCursor().Seek(0);
  const int n = size;
  for (int i = 0; i < n; ++i) Input(&fillByte, 1);
  return GetWriteCursor().Seek(noted);
}

int CnxBuffer::GetClassCode() { return 65; }
