// CnxMemoryBuffer: the library's concrete buffer, its content in one heap
// block that it owns until Free or its destructor releases it, or a Reset
// hands it to whoever took it with GetData().
//
// The block holds capacity + 1 bytes: room for the content and for a NUL
// that is kept written right after it (data[size]) whenever there is a
// block. A growth rounds the asked size up to a multiple of 64 and grows by
// the factor 1.3 at least: from empty, growing one byte at a time takes a new
// block at the sizes 1, 51, 65, 100, 129, 169 ... with the capacities 64, 84,
// 128, 167, 218, 284 ... Shrinking never replaces the block.
#ifndef DUPSUM_STREAM_MEMORY_BUFFER_H
#define DUPSUM_STREAM_MEMORY_BUFFER_H

#include "stream/buffer.h"

class CnxMemoryBuffer : public CnxBuffer {
 public:
  CnxMemoryBuffer();
  ~CnxMemoryBuffer() override;  // releases the block it still holds

  // Empties the buffer (no block, capacity 0, size 0, both cursors 0)
  // without releasing the block: from then on it belongs to whoever took it
  // with GetData(), who releases it with delete[]. A block nobody took is
  // lost, so a buffer that still owns its block is emptied with Free.
  // Reached through any interface (sink, source, either cursor). Returns 0.
  int Reset() override;
  // Releases the block, then empties the buffer as Reset does. Returns 0.
  int Free() override;

  // CnxBuffer's Input, which also takes bytes from this buffer's own block:
  // when the write needs a new block, the bytes are taken from the new one.
  int Input(const void* bytes, int length) override;

  // Copy at the write or read cursor (the ranges may overlap); nothing (0)
  // when the bytes would fall outside the block or the content respectively.
  int PutBytes(const void* bytes, int length) override;
  int GetBytes(void* bytes, int length) override;
  // The growth policy; returns newSize.
  int Grow(int newSize) override;
  // Keeps the block and the capacity; returns the size. Only sizes from 0 to
  // the current size are taken.
  int Shrink(int newSize) override;
  // A block of exactly newSize content bytes (0 stands for the current size),
  // then the size newSize; returns the size.
  int SetExactSize(int newSize) override;
  // The content XORed in place with ScrambleBytes(seed, ..., 1): seeds the
  // generator even when empty. Cursors stay. Returns 1.
  int Scramble(unsigned seed) override;
  // Sets the content bytes in place; cursors stay. Returns the write cursor.
  int Fill(char fillByte) override;
  // A new block for newSize content bytes (0 stands for the current size),
  // the content's first bytes copied into it; a size above the new capacity
  // is cut to it. Returns the capacity.
  virtual int Reallocate(int newSize);

  // Buffer record: 32-bit count (the size, network order), then the content.
  // 1 when the sink took the whole content; the count bytes go unexamined.
  int Save(CnxInputStream& sink) override;

  // The block (null when there is none); the buffer keeps owning it until a
  // Reset hands it over.
  char* GetData() const { return data; }
  int GetCapacity() const { return capacity; }

 private:
  // Truncated value * growthFactor + 1, at most the largest int.
  int FactorFloor(int value) const;

  double growthFactor;
  char* data;
  int capacity;
  int blockSize;
  int growByFactor;
};

#endif  // DUPSUM_STREAM_MEMORY_BUFFER_H
