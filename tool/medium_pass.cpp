// The proof of the medium: after the copy's flush, the whole copy is read
// back past the system's cache and compared, segment by segment, with the
// hashes of what the copy loop verified.
//
// The read-back of each block during the copy is answered by the cache, so it
// proves the file system, not the medium. Only a read of the whole copy after
// the last write catches a drive that wraps later writes onto earlier sectors
// (a fake-capacity drive) or loses writes it has acknowledged.
//
// Several chunks are read at once, on this one thread: the handle is opened
// with FILE_FLAG_OVERLAPPED, each read is given to the system with an
// OVERLAPPED of its own, and while the next ones come from the medium the
// one that came first is hashed and compared. The system keeps the reads in
// flight; the loop keeps no queue of its own work. Where the system refuses
// reads with an OVERLAPPED on that handle, the copy is read one chunk at a
// time, as a handle without FILE_FLAG_OVERLAPPED reads it.
//
// On Windows the third handle has FILE_FLAG_NO_BUFFERING after
// FlushFileBuffers. Wine ignores that flag (its handle has no O_DIRECT
// behind it), so under wine this pass reads the cache; that is wine's limit,
// and the tests there check the pass's logic through the system-call seam.
#include <memory>

#include "foundation/aligned_block.h"
#include "foundation/file.h"
#include "platform/interrupt.h"
#include "platform/syscalls.h"
#include "tool/segment_hashes.h"
#include "tool/tool.h"

namespace {

// Chunks under way at once, 8 MiB in all: the disk has the next reads queued
// while one is hashed. On a busy machine 32 of 256 KiB read a GiB from the
// medium, hashed and compared, in a median 0.23 s and 0.38 s (two sets of
// runs) where 8 of 1 MiB took 0.33 s and 0.45 s and dd bs=1M 0.21 s and
// 0.32 s (bench/floor.c --read-only).
const int kChunksInFlight = 32;

// A refusal of reads with an OVERLAPPED, rather than a failure of the read:
// the handle or its file system cannot take them.
bool RefusesOverlappedReads(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION;
}

// What a read at offset asks for: what is left of the file's total bytes
// and one sector more, aligned, a whole chunk at the most. The read that
// comes back short is the file's end; a small file's end is found in its
// first read, which pins no more memory than the file takes.
int ChunkToAsk(int64_t total, int64_t offset) {
  const int64_t left = total > offset ? total - offset : 0;
  return left >= kMediumChunkSize
             ? kMediumChunkSize
             : static_cast<int>((left / kCnxSectorSize + 1) * kCnxSectorSize);
}

// The chunks of one file read with an OVERLAPPED each, in the order of their
// offsets; each slot's memory lives until its read has ended.
class ChunksInFlight {
 public:
  explicit ChunksInFlight(HANDLE file) : handle(file) {
    for (Slot& slot : slots) slot.event = nullptr;
  }
  ~ChunksInFlight() {
    WaitForAll();
    for (Slot& slot : slots) {
      if (slot.event != nullptr) CNX_SYSCALL(CloseHandle)(slot.event);
    }
  }
  ChunksInFlight(const ChunksInFlight&) = delete;
  ChunksInFlight& operator=(const ChunksInFlight&) = delete;

  // The offset of the next chunk to read.
  int64_t Next() const { return next; }
  // Starts the read of the next chunk into slot i, of what is left of the
  // file's total bytes and one sector more, a whole chunk at the most (a
  // small file is read with one small read, and its end found in it): 1 when
  // it is under way or ended at once, else 0 with the system's reason. A
  // slot's memory and event are made at its first read, so a small file
  // takes one.
  int Start(int i, int64_t total) {
    Slot& slot = slots[i];
    if (slot.event == nullptr) {
      slot.event = CNX_SYSCALL(CreateEventA)(nullptr, TRUE, FALSE, nullptr);
      if (slot.event == nullptr) return 0;
    }
    if (slot.chunk == nullptr) slot.chunk.reset(new CnxAlignedBlock(kMediumChunkSize));
    slot.asked = ChunkToAsk(total, next);
    slot.overlapped = OVERLAPPED();
    slot.overlapped.Offset = static_cast<DWORD>(next);
    slot.overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(next) >> 32);
    slot.overlapped.hEvent = slot.event;
    slot.atTheEnd = false;
    if (!CNX_SYSCALL(ReadFile)(handle, slot.chunk->Get(), static_cast<DWORD>(slot.asked), nullptr,
                               &slot.overlapped)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) {
        slot.atTheEnd = true;
      } else if (code != ERROR_IO_PENDING) {
        return 0;
      }
    }
    slot.underWay = !slot.atTheEnd;
    next += slot.asked;
    return 1;
  }
  // Waits for slot i's read: its bytes (0 at the end of the file), or -1
  // with the system's reason.
  int Wait(int i) {
    Slot& slot = slots[i];
    if (slot.atTheEnd) return 0;
    DWORD got = 0;
    const BOOL ok = CNX_SYSCALL(GetOverlappedResult)(handle, &slot.overlapped, &got, TRUE);
    slot.underWay = false;
    if (!ok) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<int>(got);
  }
  const unsigned char* Bytes(int i) const { return slots[i].chunk->Get(); }
  // What slot i's read asked for: fewer bytes came only where the file ends.
  int Asked(int i) const { return slots[i].asked; }

 private:
  struct Slot {
    std::unique_ptr<CnxAlignedBlock> chunk;
    int asked = 0;
    OVERLAPPED overlapped;
    HANDLE event;
    bool underWay = false;
    bool atTheEnd = false;
  };
  // The reads still under way, waited for before their memory goes; the
  // last error stays what it was.
  void WaitForAll() {
    const DWORD code = GetLastError();
    for (Slot& slot : slots) {
      DWORD got = 0;
      if (slot.underWay) {
        (void)CNX_SYSCALL(GetOverlappedResult)(handle, &slot.overlapped, &got, TRUE);
      }
      slot.underWay = false;
    }
    SetLastError(code);
  }

  HANDLE handle;
  int64_t next = 0;
  Slot slots[kChunksInFlight];
};

// Each segment as soon as it is whole: a wrong copy fails early. *end: the
// chunk of m bytes, of asked, was the last.
CnxOutcome TakeChunk(const unsigned char* bytes, int m, int asked, int64_t total, int64_t& done,
                     CnxSegmentHashes& read, size_t& compared, const CnxSegmentHashes& copyHashes,
                     CnxProgress* progress, bool* end) {
  // Bytes beyond the verified count are a copy that is not what was made.
  if (m > total - done) return kCnxMismatch;
  read.Add(bytes, static_cast<size_t>(m));
  done += m;
  if (progress != nullptr) progress->Tick(done);
  *end = m < asked;
  if (*end) read.Finish();
  for (; compared < read.Count(); ++compared) {
    if (!read.SameSegment(copyHashes, compared)) return kCnxMismatch;
  }
  return kCnxDone;
}

CnxOutcome Verdict(int64_t done, int64_t total, const CnxSegmentHashes& read,
                   const CnxSegmentHashes& copyHashes) {
  return done == total && read.Count() == copyHashes.Count() ? kCnxDone : kCnxMismatch;
}

// The copy read one chunk at a time, each read waited for.
CnxOutcome ReadOneChunkAtATime(const CnxWinWritableFile& copyWriter, int64_t total,
                               const CnxSegmentHashes& copyHashes, CnxProgress* progress) {
  CnxWinReadableFile medium;
  if (!medium.ReOpenUnbuffered(copyWriter.GetHandle())) return kCnxSystemError;
  // No read asks for more than the first: a small copy's block is small.
  CnxAlignedBlock chunk(ChunkToAsk(total, 0));
  CnxSegmentHashes read;
  int64_t done = 0;
  size_t compared = 0;
  for (bool end = false; !end;) {
    if (CnxInterrupted()) return kCnxInterrupted;
    // Fewer bytes than asked only where the file ends.
    const int asked = ChunkToAsk(total, done);
    const int m = medium.Read(chunk.Get(), asked);
    if (m < 0) return kCnxSystemError;
    const CnxOutcome outcome = TakeChunk(chunk.Get(), m, asked, total, done, read, compared,
                                         copyHashes, progress, &end);
    if (outcome != kCnxDone) return outcome;
  }
  return Verdict(done, total, read, copyHashes);
}

// The copy read with kChunksInFlight chunks under way. *refused: the system
// refused the first read with an OVERLAPPED, before anything was read.
CnxOutcome ReadChunksInFlight(const CnxWinWritableFile& copyWriter, int64_t total,
                              const CnxSegmentHashes& copyHashes, CnxProgress* progress,
                              bool* refused) {
  *refused = false;
  // Opened from the writer's handle: no name can lead elsewhere by now.
  CnxWinReadableFile medium;
  if (!medium.ReOpenOverlapped(copyWriter.GetHandle())) return kCnxSystemError;
  ChunksInFlight chunks(medium.GetHandle());
  // A request to stop during the flush is heeded before the first read.
  if (CnxInterrupted()) return kCnxInterrupted;
  // One read more than the copy has whole chunks: its end, or what the
  // medium holds beyond it, is read too.
  for (int i = 0; i < kChunksInFlight && chunks.Next() <= total; ++i) {
    if (!chunks.Start(i, total)) {
      *refused = i == 0 && RefusesOverlappedReads(GetLastError());
      return kCnxSystemError;
    }
  }
  CnxSegmentHashes read;
  int64_t done = 0;
  size_t compared = 0;
  for (int i = 0;; i = (i + 1) % kChunksInFlight) {
    if (CnxInterrupted()) return kCnxInterrupted;
    const int m = chunks.Wait(i);
    if (m < 0) return kCnxSystemError;
    bool end = false;
    const CnxOutcome outcome =
        TakeChunk(chunks.Bytes(i), m, chunks.Asked(i), total, done, read, compared, copyHashes,
                  progress, &end);
    if (outcome != kCnxDone) return outcome;
    if (end) break;
    if (chunks.Next() <= total && !chunks.Start(i, total)) return kCnxSystemError;
  }
  return Verdict(done, total, read, copyHashes);
}

}  // namespace

CnxOutcome ReadBackFromMedium(const CnxWinWritableFile& copyWriter, int64_t total,
                              const CnxSegmentHashes& copyHashes, CnxProgress* progress) {
  // A copy that one read takes is read so: reads under way would buy
  // nothing, and on Linux the kernel's context for them costs tens of
  // milliseconds at its end.
  if (total < kMediumChunkSize) return ReadOneChunkAtATime(copyWriter, total, copyHashes, progress);
  bool refused = false;
  const CnxOutcome outcome =
      ReadChunksInFlight(copyWriter, total, copyHashes, progress, &refused);
  if (!refused) return outcome;
  return ReadOneChunkAtATime(copyWriter, total, copyHashes, progress);
}
