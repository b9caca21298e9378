/* What the benchmark's plain C copies of the proof share: reads and writes
 * that go on after EINTR and short counts, and the XXH3-128 of each 64 MiB
 * segment of the verified bytes, as the command keeps them. Included after
 * <xxhash.h> (XXH_INLINE_ALL). */
#ifndef DUPSUM_BENCH_PROOF_LOOP_H
#define DUPSUM_BENCH_PROOF_LOOP_H

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

static const long long kSegmentSize = 64LL << 20;

static ssize_t ReadSome(int fd, void* buffer, size_t count) {
  ssize_t r;
  do {
    r = read(fd, buffer, count);
  } while (r < 0 && errno == EINTR);
  return r;
}

/* Reads count bytes, or fewer only at the end of the file; -1 on an error. */
static ssize_t ReadFully(int fd, unsigned char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ReadSome(fd, buffer + done, count - done);
    if (r < 0) return -1;
    if (r == 0) break;
    done += (size_t)r;
  }
  return (ssize_t)done;
}

static int WriteAll(int fd, const unsigned char* buffer, size_t count) {
  while (count > 0) {
    const ssize_t w = write(fd, buffer, count);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    buffer += w;
    count -= (size_t)w;
  }
  return 1;
}

/* XXH3-128 of each 64 MiB segment, and of the part after the last one. */
typedef struct {
  XXH3_state_t state;
  long long inSegment;
  XXH128_hash_t* hashes;
  size_t count, room;
} Segments;

static void SegmentsStart(Segments* s) {
  XXH3_128bits_reset(&s->state);
  s->inSegment = 0;
  s->hashes = NULL;
  s->count = s->room = 0;
}

static int SegmentsEnd(Segments* s) {
  if (s->count == s->room) {
    const size_t room = s->room == 0 ? 64 : 2 * s->room;
    XXH128_hash_t* hashes = realloc(s->hashes, room * sizeof *hashes);
    if (hashes == NULL) return 0;
    s->hashes = hashes;
    s->room = room;
  }
  s->hashes[s->count++] = XXH3_128bits_digest(&s->state);
  XXH3_128bits_reset(&s->state);
  s->inSegment = 0;
  return 1;
}

/* Adds n bytes; returns 0 when out of memory. */
static int SegmentsAdd(Segments* s, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    const long long room = kSegmentSize - s->inSegment;
    const size_t take = (long long)n < room ? n : (size_t)room;
    XXH3_128bits_update(&s->state, bytes, take);
    s->inSegment += (long long)take;
    bytes += take;
    n -= take;
    if (s->inSegment == kSegmentSize && !SegmentsEnd(s)) return 0;
  }
  return 1;
}

/* Ends the last segment, when bytes were added since the last whole one. */
static int SegmentsFinish(Segments* s) { return s->inSegment == 0 || SegmentsEnd(s); }

/* Compares the segments of onMedium made whole since *compared with
 * verified's: 0 at the first that differs, or that verified does not have. */
static int SegmentsAgree(const Segments* onMedium, const Segments* verified, size_t* compared) {
  for (; *compared < onMedium->count; ++*compared) {
    if (*compared >= verified->count ||
        !XXH128_isEqual(onMedium->hashes[*compared], verified->hashes[*compared])) {
      return 0;
    }
  }
  return 1;
}

#endif /* DUPSUM_BENCH_PROOF_LOOP_H */
