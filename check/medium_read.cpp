// One file read from its medium and hashed: a reader thread reads the next
// chunk while this thread hashes the last, so that the disk is not left
// waiting for MD5, which is the slower of the two here.
#include "check/check.h"
#include "digest/md5.h"
#include "foundation/aligned_block.h"
#include "foundation/file.h"
#include "foundation/system_error.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

namespace {

// One read of a chunk, on whichever thread runs it. A failure's text is
// taken on that thread, whose last error it is.
struct ChunkRead {
  CnxWinReadableFile* file;
  unsigned char* into;
  int asked;
  int got;
  CnxString error;
};

DWORD WINAPI ReadChunk(LPVOID argument) {
  ChunkRead* read = static_cast<ChunkRead*>(argument);
  read->got = read->file->Read(read->into, read->asked);
  if (read->got < 0) CnxGetSystemErrorText(read->error);
  return 0;
}

// The thread of one chunk's read, waited for before the chunk is used and
// in every case before the buffers go.
class ReaderThread {
 public:
  ReaderThread() = default;
  ~ReaderThread() { Wait(); }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  // Where no thread can be made, the read is made here and now.
  void Start(ChunkRead* read) {
    handle = CNX_SYSCALL(CreateThread)(nullptr, 0, ReadChunk, read, 0, nullptr);
    if (handle == nullptr) ReadChunk(read);
  }
  void Wait() {
    if (handle == nullptr) return;
    CNX_SYSCALL(WaitForSingleObject)(handle, INFINITE);
    CNX_SYSCALL(CloseHandle)(handle);
    handle = nullptr;
  }

 private:
  HANDLE handle = nullptr;
};

// How much to ask of the next read, the file's size known and bytes read:
// what is left and one sector more, aligned to the sector, so that the read
// that reaches the end returns less than asked and no further read is made;
// a whole chunk at the most, and where the size is not known. A read past
// the cache pins every page it is asked for, so a small file asked a whole
// chunk costs as much as a large one.
int Asked(int64_t size, int64_t bytes) {
  if (size <= 0 || size - bytes >= kCheckChunkSize) return kCheckChunkSize;
  const int64_t left = size > bytes ? size - bytes : 0;
  return static_cast<int>((left / kCnxSectorSize + 1) * kCnxSectorSize);
}

// The two chunks of every file's read, taken once for the run: each file of
// many small ones would otherwise cost the mapping of two chunks.
CnxAlignedBlock& Chunk(int which) {
  static CnxAlignedBlock first(kCheckChunkSize), second(kCheckChunkSize);
  return which == 0 ? first : second;
}

}  // namespace

CnxCheckResult CheckFromMedium(const char* name, const std::string& hex, int64_t* bytes,
                               bool* throughCache, CnxString* error) {
  *bytes = 0;
  *throughCache = false;
  CnxWinReadableFile file;
  const CnxCheckResult opened = OpenRegularFile(name, true, &file, error);
  if (opened != kCnxMatched) return opened;
  *throughCache = !CnxReadsReachTheMedium(file.GetHandle(), name);
  // A file that cannot tell its size is shown no progress (size 0).
  const int64_t size = CnxGetFileSize(file.GetHandle());
  CnxCheckProgress progress(size > 0 ? size : 0);
  ChunkRead reads[2] = {{&file, Chunk(0).Get(), Asked(size, 0), 0, CnxString()},
                        {&file, Chunk(1).Get(), kCheckChunkSize, 0, CnxString()}};
  CnxMD5 md5;
  ReaderThread reader;
  ReadChunk(&reads[0]);
  for (int at = 0;; at = 1 - at) {
    const ChunkRead& read = reads[at];
    if (read.got < 0) {
      error->Set(read.error.GetString());
      return kCnxUnreadable;
    }
    // Fewer bytes than asked only where the file ends.
    const bool end = read.got < read.asked;
    if (!end) {
      reads[1 - at].asked = Asked(size, *bytes + read.got);
      reader.Start(&reads[1 - at]);
    }
    MD5Update(&md5.context, read.into, static_cast<unsigned>(read.got));
    *bytes += read.got;
    progress.Update(*bytes);
    if (end) break;
    reader.Wait();
  }
  progress.End();
  md5.Finish();
  return hex == md5.GetHex() ? kCnxMatched : kCnxDiffers;
}
