#include "stream/memory_buffer.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "stream/scrambler.h"

namespace {

// Saturates instead of overflowing: growth past the largest int is clamped.
int ClampToInt(double value) { return value >= INT32_MAX ? INT32_MAX : static_cast<int>(value); }

}  // namespace

CnxMemoryBuffer::CnxMemoryBuffer()
    : growthFactor(1.3), data(nullptr), capacity(0), blockSize(64), growByFactor(1) {}

CnxMemoryBuffer::~CnxMemoryBuffer() { delete[] data; }

int CnxMemoryBuffer::Reset() {
  // The block is forgotten, not released: a caller that took it with
  // GetData() keeps it.
  data = nullptr;
  capacity = 0;
  return CnxBuffer::Reset();
}

int CnxMemoryBuffer::Free() {
  delete[] data;
  return Reset();
}

int CnxMemoryBuffer::Input(const void* bytes, int length) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  if (data == nullptr || from < start || from > start + static_cast<uintptr_t>(capacity)) {
    return CnxBuffer::Input(bytes, length);
  }
  // The growth inside CnxBuffer::Input would release the block the bytes lie
  // in before they are copied: grow first, then copy from the new block.
  const size_t offset = static_cast<size_t>(from - start);
  const int at = GetWritePosition();
  if (length > 0 && length <= INT32_MAX - at && at + length > size) SetSize(at + length);
  return CnxBuffer::Input(data + offset, length);
}

int CnxMemoryBuffer::PutBytes(const void* bytes, int length) {
  const int at = GetWritePosition();
  if (length <= 0 || data == nullptr || length > capacity - at) return 0;
  memmove(data + at, bytes, static_cast<size_t>(length));
  return length;
}

int CnxMemoryBuffer::GetBytes(void* bytes, int length) {
  const int at = GetReadPosition();
  if (length <= 0 || data == nullptr || at > size || length > size - at) return 0;
  memmove(bytes, data + at, static_cast<size_t>(length));
  return length;
}

int CnxMemoryBuffer::FactorFloor(int value) const {
  return ClampToInt(value * growthFactor + 1.0);
}

int CnxMemoryBuffer::Grow(int newSize) {
  if (newSize < 0) return size;
  int need = ClampToInt(ceil(static_cast<double>(newSize) / blockSize) * blockSize);
  if (growByFactor != 0) {
    const int f = FactorFloor(size);
    if (f > need) need = f;
  }
  if (need > capacity) {
    const int g = FactorFloor(capacity);
    if (g > need) need = g;
    Reallocate(need);
  }
  size = newSize;
  data[newSize] = '\0';
  return newSize;
}

int CnxMemoryBuffer::Shrink(int newSize) {
  if (newSize < 0 || newSize > size) return size;
  size = newSize;
  if (data != nullptr) data[newSize] = '\0';
  return size;
}

int CnxMemoryBuffer::SetExactSize(int newSize) {
  if (newSize < 0) return size;
  Reallocate(newSize);
  size = newSize;
  data[newSize] = '\0';
  return size;
}

int CnxMemoryBuffer::Reallocate(int newSize) {
  if (newSize < 0) return capacity;
  if (newSize == 0) newSize = size;
  char* block = new char[static_cast<size_t>(newSize) + 1];
  if (data != nullptr) {
    const int kept = newSize < size ? newSize : size;
    memcpy(block, data, static_cast<size_t>(kept));
    delete[] data;
  }
  data = block;
  capacity = newSize;
  // Grow and SetExactSize set the size next; a caller that does not still
  // finds the size within the block and the terminator behind it.
  if (size > capacity) size = capacity;
  data[size] = '\0';
  return capacity;
}

int CnxMemoryBuffer::Scramble(unsigned seed) {
  ScrambleBytes(seed, data, GetSize(), 1);
  return 1;
}

int CnxMemoryBuffer::Fill(char fillByte) {
  if (data != nullptr && size > 0) memset(data, fillByte, static_cast<size_t>(size));
  return GetWritePosition();
}
