/*
 * Cuts a byte stream into fixed-size segments and keeps an XXH3-128 hash of each, reusing one
 * streaming state.
 */
#include "tool/segment_hashes.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

XXH3_state_t* State(void* state) { return static_cast<XXH3_state_t*>(state); }

}  // namespace

CnxSegmentHashes::CnxSegmentHashes() : state(XXH3_createState()) {
  XXH3_128bits_reset(State(state));
}

CnxSegmentHashes::~CnxSegmentHashes() { XXH3_freeState(State(state)); }

void CnxSegmentHashes::Add(const void* data, size_t n) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // At least 1, as a full segment is ended at once, so each pass makes progress.
    const int64_t room = kSegmentSize - inSegment;
    const size_t take = static_cast<int64_t>(n) < room ? n : static_cast<size_t>(room);
    XXH3_128bits_update(State(state), bytes, take);
    inSegment += static_cast<int64_t>(take);
    bytes += take;
    n -= take;
    if (inSegment == kSegmentSize) EndSegment();
  }
}

void CnxSegmentHashes::Finish() {
  // Zero after an exact multiple of kSegmentSize, so no empty segment is added.
  if (inSegment > 0) EndSegment();
}

int CnxSegmentHashes::SameSegment(const CnxSegmentHashes& other, size_t i) const {
  // An index past either end gives 0.
  return i < hashes.size() && i < other.hashes.size() && hashes[i].low == other.hashes[i].low &&
                 hashes[i].high == other.hashes[i].high
             ? 1
             : 0;
}

void CnxSegmentHashes::EndSegment() {
  const XXH128_hash_t h = XXH3_128bits_digest(State(state));
  hashes.push_back({h.low64, h.high64});
  // The digest leaves the state unchanged; without this the next hash would cover these bytes too.
  XXH3_128bits_reset(State(state));
  inSegment = 0;
}
