// Hashes of a copy's bytes, one for each segment of kSegmentSize bytes and
// one for the part after the last whole segment: what the copy loop verified,
// kept so that the copy read back from the medium can be compared with what
// was read from the source, without reading the source a second time.
// XXH3-128 (xxHash): fast beside MD5, and 16 bytes a segment, 256 KiB for a
// TiB, whatever the size of the file.
#ifndef DUPSUM_TOOL_SEGMENT_HASHES_H
#define DUPSUM_TOOL_SEGMENT_HASHES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

class CnxSegmentHashes {
 public:
  static const int64_t kSegmentSize = 64 << 20;

  CnxSegmentHashes();
  ~CnxSegmentHashes();
  CnxSegmentHashes(const CnxSegmentHashes&) = delete;
  CnxSegmentHashes& operator=(const CnxSegmentHashes&) = delete;

  // The next n bytes, in order.
  void Add(const void* data, size_t n);
  // Ends the last segment, when bytes were added since the last whole one.
  void Finish();
  // The segments ended so far.
  size_t Count() const { return hashes.size(); }
  // 1 when segment i's hash is the same in both.
  int SameSegment(const CnxSegmentHashes& other, size_t i) const;

 private:
  struct Hash {
    uint64_t low, high;
  };
  void EndSegment();

  void* state;  // xxHash's streaming state, kept out of this header
  int64_t inSegment = 0;  // bytes added to the segment under way
  std::vector<Hash> hashes;
};

#endif  // DUPSUM_TOOL_SEGMENT_HASHES_H
