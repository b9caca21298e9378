// The proof of the medium: after the copy's flush, the whole copy is read
// back past the system's cache and compared with the source once more.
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
#include <new>

#include "digest/md5.h"
#include "foundation/auto_delete.h"
#include "foundation/file.h"
#include "platform/syscalls.h"
#include "tool/tool.h"

namespace {

// Reads past the cache must be of whole sectors into sector-aligned memory;
// 4096 meets Windows' rules and Linux's O_DIRECT on 512e and 4Kn disks alike.
const int kSectorSize = 4096;

// A heap block aligned to kSectorSize, released as it was taken.
class AlignedBlock {
 public:
  explicit AlignedBlock(int size)
      : block(static_cast<unsigned char*>(
            ::operator new[](static_cast<size_t>(size), std::align_val_t(kSectorSize)))) {}
  ~AlignedBlock() { ::operator delete[](block, std::align_val_t(kSectorSize)); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;

  unsigned char* Get() const { return block; }

 private:
  unsigned char* block;
};

// 1 when the file is on a disk, 0 when it is a pipe, a device or unknown to
// the system; -1 when the system could not say (its last error tells why).
int IsOnDisk(HANDLE file) {
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_DISK) return 1;
  return type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS ? -1 : 0;
}

// Reads count bytes, or fewer only where the file ends: the bytes read, or
// -1 when a read failed.
int ReadFully(CnxWinReadableFile& file, unsigned char* buffer, int count) {
  int done = 0;
  while (done < count) {
    const int n = file.Read(buffer + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

CnxOutcome ReadBackFromMedium(CnxWinReadableFile& sourceReader,
                              const CnxWinWritableFile& copyWriter, int64_t total,
                              const unsigned char copyDigest[16]) {
  // The source may be a pipe, a FIFO or a device, which cannot be read again
  // from its start.
  const int sourceAgain = IsOnDisk(sourceReader.GetHandle());
  if (sourceAgain < 0) return kCnxSystemError;

  // Opened from the writer's handle: no name can lead elsewhere by now.
  CnxWinReadableFile medium;
  if (!medium.ReOpenUnbuffered(copyWriter.GetHandle())) return kCnxSystemError;
  // The source reader's own handle: the source's name may lead elsewhere by
  // now. Its pages are usually still in the cache.
  if (sourceAgain && !sourceReader.Seek(0)) return kCnxSystemError;

  AlignedBlock mediumChunk(kMediumChunkSize);
  CnxAutoDelete3<unsigned char> sourceChunk(new unsigned char[kMediumChunkSize]);
  CnxMD5 md5;
  int64_t done = 0;
  for (;;) {
    const int m = medium.Read(mediumChunk.Get(), kMediumChunkSize);
    if (m < 0) return kCnxSystemError;
    // Bytes beyond the verified count are a copy that is not what was made.
    if (m > total - done) return kCnxMismatch;
    if (sourceAgain) {
      // A source that changed since it was copied fails: the copy no longer
      // shows that it holds the source.
      const int n = ReadFully(sourceReader, sourceChunk.Get(), m);
      if (n < 0) return kCnxSystemError;
      if (n != m || !BytesEqual(mediumChunk.Get(), sourceChunk.Get(), m)) return kCnxMismatch;
    } else {
      MD5Update(&md5.context, mediumChunk.Get(), static_cast<unsigned int>(m));
    }
    done += m;
    // A read that returns less than it was asked for is the end of the file.
    if (m < kMediumChunkSize) break;
  }
  if (done != total) return kCnxMismatch;
  if (!sourceAgain) {
    md5.Finish();
    if (!BytesEqual(md5.digest, copyDigest, 16)) return kCnxMismatch;
  }
  return kCnxDone;
}
