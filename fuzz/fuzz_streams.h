// The fuzz targets' source and sink. The source delivers the fuzzer's bytes
// in order, at most `piece` bytes per call, so that short deliveries are
// explored as well; the sink keeps everything put into it.
#ifndef DUPSUM_FUZZ_FUZZ_STREAMS_H
#define DUPSUM_FUZZ_FUZZ_STREAMS_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "stream/stream.h"

// Stops the run so that libFuzzer keeps the input that broke a promise.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) abort(); \
  } while (0)

class FuzzSource : public CnxOutputStream {
 public:
  FuzzSource(const uint8_t* data, size_t size, size_t piece) : data(data), size(size), piece(piece) {}

  int Output(void* bytes, int length) override {
    FUZZ_CHECK(length >= 0);
    size_t n = static_cast<size_t>(length);
    if (n > piece) n = piece;
    if (n > size - consumed) n = size - consumed;
    if (n > 0) memcpy(bytes, data + consumed, n);
    consumed += n;
    return static_cast<int>(n);
  }

  size_t Consumed() const { return consumed; }
  bool AtEnd() const { return consumed == size; }
  // The bytes taken since `from`.
  std::string TakenSince(size_t from) const {
    return std::string(reinterpret_cast<const char*>(data) + from, consumed - from);
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t piece;
  size_t consumed = 0;
};

class FuzzSink : public CnxInputStream {
 public:
  int Input(const void* bytes, int length) override {
    FUZZ_CHECK(length >= 0);
    taken.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
    return length;
  }
  std::string taken;
};

// The first input byte chooses how the source delivers: most values give
// whole deliveries, the top quarter pieces of 1 to 64 bytes.
inline size_t PieceFor(uint8_t mode) { return mode < 0xC0 ? static_cast<size_t>(-1) : (mode & 0x3Fu) + 1u; }

// At most this many records are tried per input.
const int kMaxRecords = 64;

#endif  // DUPSUM_FUZZ_FUZZ_STREAMS_H
