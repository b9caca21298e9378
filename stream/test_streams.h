// Test fixtures of the unit tests and the fuzz targets: a sink and a source
// over std::string that record what they were asked, and byte-string helpers.
#ifndef DUPSUM_STREAM_TEST_STREAMS_H
#define DUPSUM_STREAM_TEST_STREAMS_H

#include <stddef.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "stream/stream.h"

namespace testing_streams {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Takes bytes until `room` of them have been taken in all. With refuseFirst
// it takes nothing on its first call (a refused count).
class StringSink : public CnxInputStream {
 public:
  explicit StringSink(size_t room = static_cast<size_t>(-1), bool refuseFirst = false)
      : room(room), refuseFirst(refuseFirst) {}

  int Input(const void* bytes, int length) override {
    asked.push_back(length);
    if (refuseFirst) {
      refuseFirst = false;
      return 0;
    }
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > room - taken.size()) n = room - taken.size();
    taken.append(static_cast<const char*>(bytes), n);
    return static_cast<int>(n);
  }

  std::string taken;
  std::vector<int> asked;

 private:
  size_t room;
  bool refuseFirst;
};

// Delivers its bytes in order, at most `piece` per call.
class StringSource : public CnxOutputStream {
 public:
  explicit StringSource(std::string bytes, int piece = 0x7FFFFFFF)
      : bytes(std::move(bytes)), piece(piece) {}

  int Output(void* into, int length) override {
    asked.push_back(length);
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > static_cast<size_t>(piece)) n = static_cast<size_t>(piece);
    if (n > bytes.size() - consumed) n = bytes.size() - consumed;
    bytes.copy(static_cast<char*>(into), n, consumed);
    consumed += n;
    return static_cast<int>(n);
  }

  size_t Consumed() const { return consumed; }
  bool AtEnd() const { return consumed == bytes.size(); }
  // The bytes delivered since `from`.
  std::string TakenSince(size_t from) const { return bytes.substr(from, consumed - from); }

  std::vector<int> asked;

 private:
  std::string bytes;
  int piece;
  size_t consumed = 0;
};

}  // namespace testing_streams

#endif  // DUPSUM_STREAM_TEST_STREAMS_H
