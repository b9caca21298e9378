// The proof of the medium: after the copy's flush, the whole copy is read
// back past the system's cache and compared, segment by segment, with the
// hashes of what the copy loop verified.
//
// The read-back of each block during the copy is answered by the cache, so it
// proves the file system, not the medium. Only a read of the whole copy after
// the last write catches a drive that wraps later writes onto earlier sectors
// (a fake-capacity drive) or loses writes it has acknowledged.
//
// On Windows the third handle has FILE_FLAG_NO_BUFFERING after
// FlushFileBuffers. Wine ignores that flag (its handle has no O_DIRECT
// behind it), so under wine this pass reads the cache; that is wine's limit,
// and the tests there check the pass's logic through the system-call seam.
#include "foundation/aligned_block.h"
#include "foundation/file.h"
#include "platform/interrupt.h"
#include "tool/segment_hashes.h"
#include "tool/tool.h"

CnxOutcome ReadBackFromMedium(const CnxWinWritableFile& copyWriter, int64_t total,
                              const CnxSegmentHashes& copyHashes, CnxProgress* progress) {
  // Opened from the writer's handle: no name can lead elsewhere by now.
  CnxWinReadableFile medium;
  if (!medium.ReOpenUnbuffered(copyWriter.GetHandle())) return kCnxSystemError;

  CnxAlignedBlock chunk(kMediumChunkSize);
  CnxSegmentHashes read;
  int64_t done = 0;
  size_t compared = 0;
  for (;;) {
    if (CnxInterrupted()) return kCnxInterrupted;
    // Fewer bytes than asked only where the file ends.
    const int m = medium.Read(chunk.Get(), kMediumChunkSize);
    if (m < 0) return kCnxSystemError;
    // Bytes beyond the verified count are a copy that is not what was made.
    if (m > total - done) return kCnxMismatch;
    read.Add(chunk.Get(), static_cast<size_t>(m));
    done += m;
    if (progress != nullptr) progress->Tick(done);
    const bool end = m < kMediumChunkSize;
    if (end) read.Finish();
    // Each segment as soon as it is whole: a wrong copy fails early.
    for (; compared < read.Count(); ++compared) {
      if (!read.SameSegment(copyHashes, compared)) return kCnxMismatch;
    }
    if (end) break;
  }
  return done == total && read.Count() == copyHashes.Count() ? kCnxDone : kCnxMismatch;
}
