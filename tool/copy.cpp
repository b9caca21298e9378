// The verified copy loop: each block written to the new file is read back
// through a second handle and compared before it enters the digest; the
// proven copy is then put in place of the destination, and its digest file
// beside it.
#include <string.h>

#include "digest/md5.h"
#include "foundation/auto_delete.h"
#include "foundation/file.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace {

const int kBlockSize = 4096;
// The copy is given to the medium piece by piece while it is made
// (CnxWriteBehind): small enough that little waits for the flush at the
// end, large enough that the disk writes each piece in one go.
const int64_t kWriteBehindPiece = 8 << 20;
// The copy loop's 4096 bytes, one heap object.
struct CopyBlock {
  unsigned char bytes[kBlockSize];
};

// The folders that a run puts its two files into, each opened once (the
// digest file's differs where a link leads one of them elsewhere), and
// their locks, taken in the one order that every run takes.
class RunFolders {
 public:
  int Open(const CnxCopyNames& names) {
    if (!copy.Open(names.destinationTarget.GetString()) ||
        !digest.Open(names.digestTarget.GetString())) {
      return 0;
    }
    shared = copy.IsSameFolder(digest);
    return 1;
  }
  int Lock() {
    if (shared) return copy.Lock();
    CnxFolder& first = copy.LocksBefore(digest) ? copy : digest;
    CnxFolder& second = &first == &copy ? digest : copy;
    return first.Lock() && second.Lock();
  }
  void Unlock() {
    copy.Unlock();
    digest.Unlock();
  }
  // Under the lock: the new files that killed runs onto these targets left.
  void RemoveLeftovers(const CnxCopyNames& names) {
    RemoveLeftoversOf(copy, names.destinationTarget.GetString());
    RemoveLeftoversOf(Digest(), names.digestTarget.GetString());
  }
  CnxFolder& Copy() { return copy; }
  CnxFolder& Digest() { return shared ? copy : digest; }

 private:
  CnxFolder copy, digest;
  int shared = 0;
};

// The copy's road from the source's open to the report. *about: the name of
// the file that a failed step was about, when it is neither of the two
// named (the digest file), else left as it was.
CnxOutcome CopyAndPutInPlace(const CnxCopyNames& names, unsigned start, const char** about) {
  // The source opens first: a missing source is the first thing said, and
  // creates nothing.
  CnxWinReadableFile sourceReader;
  if (!sourceReader.Open(names.source.GetString())) return kCnxSystemError;
  // Asked of the names as typed: the system follows every link there, even
  // those that lead into /proc, which no reading of links can.
  CnxOutcome outcome = CheckRegularFile(names.destination.GetString());
  if (outcome != kCnxDone) return outcome;
  outcome = CheckRegularFile(names.digest.GetString());
  if (outcome != kCnxDone) {
    *about = names.digest.GetString();
    return outcome;
  }
  // What the user protected is refused as the overwrite in place refused it,
  // before anything is made.
  if (!CnxMayReplace(names.destinationTarget.GetString())) return kCnxSystemError;
  if (!CnxMayReplace(names.digestTarget.GetString())) {
    *about = names.digest.GetString();
    return kCnxSystemError;
  }

  RunFolders folders;
  if (!folders.Open(names)) return kCnxSystemError;
  // A new file: nothing else can be this file, so its writer needs no
  // identity check, and its reader is opened from the writer, by no name.
  CnxNewFile copy;
  // What killed runs left is removed first, and the new file made and held
  // before another run can look for leftovers.
  if (!folders.Lock()) return kCnxSystemError;
  folders.RemoveLeftovers(names);
  const int made = copy.Create(folders.Copy(), names.destinationTarget.GetString());
  folders.Unlock();
  if (!made) return kCnxSystemError;
  CnxMD5 md5;
  CnxSegmentHashes hashes;
  int64_t total = 0;
  // On a terminal, one line below the header while the copy and the read
  // from the medium run.
  CnxProgress progress(ConsoleShowsProgress(), ConsoleProgress, ConsoleEndProgress);
  outcome = CopyIntoNewFile(sourceReader, copy.Writer(), md5, hashes, total, &progress);
  if (outcome != kCnxDone) return outcome;
  // The copy reaches the medium before anything vouches for it. (A request
  // to stop during this wait, long on a slow medium, is heeded before the
  // medium's first chunk.)
  if (!copy.Writer().Flush()) return kCnxSystemError;
  md5.Finish();
  hashes.Finish();
  const int reachesTheMedium = CnxReadsReachTheMedium(copy.Writer().GetHandle(),
                                                      names.destinationTarget.GetString());
  progress.Begin(kCnxMediumPhase, total, CNX_SYSCALL(GetTickCount)());
  outcome = ReadBackFromMedium(copy.Writer(), total, hashes, &progress);
  if (outcome != kCnxDone) return outcome;
  progress.End();

  // From the new digest file to the last rename, other runs into these
  // folders wait: two runs onto one destination leave the copy and the
  // digest file of one of them, never one of each.
  if (!folders.Lock()) return kCnxSystemError;
  CnxNewFile digest;
  if (!digest.Create(folders.Digest(), names.digestTarget.GetString()) ||
      !WriteDigestText(digest.Writer(), names.destination.GetString(), md5.GetHex())) {
    *about = names.digest.GetString();
    return kCnxSystemError;
  }
  outcome = PutInPlace(names, sourceReader, copy, digest, folders.Copy(), folders.Digest());
  if (outcome != kCnxDone) return outcome;
  folders.Unlock();
  const unsigned elapsed = ElapsedTicks(CNX_SYSCALL(GetTickCount)(), start);
  PrintCompletionReport(total, md5.GetHex(), elapsed, !reachesTheMedium);
  return kCnxDone;
}

// 1 when a file is at the digest file's target and it is the source or the
// file at the destination's target: the digest file must replace neither.
int DigestTargetClashes(const CnxCopyNames& names, const CnxWinReadableFile& sourceReader) {
  CnxWinFileQuery there, destination;
  int clash = 0;
  if (there.Open(names.digestTarget.GetString())) {
    clash = CnxIsSameFile(there.GetHandle(), sourceReader.GetHandle()) ||
            (destination.Open(names.destinationTarget.GetString()) &&
             CnxIsSameFile(there.GetHandle(), destination.GetHandle()));
  }
  SetLastError(ERROR_SUCCESS);
  return clash;
}

}  // namespace

int64_t KnownSourceSize(const CnxWinReadableFile& source) {
  const int64_t size = CnxGetFileKind(source.GetHandle()) == kCnxRegularFile
                           ? CnxGetFileSize(source.GetHandle())
                           : -1;
  SetLastError(ERROR_SUCCESS);
  return size;
}

void PrintCopyHeader(const char* source, const char* destination) {
  ConsoleText("\n");
  ConsoleText(kTitleLine);
  ConsoleText("\n");
  PrintHeaderSource(source);
  PrintHeaderDestination(destination);
}

unsigned ElapsedTicks(unsigned now, unsigned start) {
  // On wrap-around the result is one less than the modular difference; the
  // report has always counted it so.
  return now >= start ? now - start : now - start - 1u;
}

int BytesEqual(const void* a, const void* b, int n) {
  return n <= 0 || memcmp(a, b, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

int CopyFileWithDigest(const char* source, const char* destination) {
  CnxCopyNames names;
  MakeCopyNames(source, destination, names);
  return CopyFileWithDigest(names);
}

int CopyFileWithDigest(const CnxCopyNames& names, const char** failedFileName) {
  const unsigned start = CNX_SYSCALL(GetTickCount)();
  // From here a request to stop leaves no new file behind: it is heeded at
  // the next block, and every road back removes the new files.
  CnxCatchInterrupts();
  PrintCopyHeader(names.source.GetString(), names.destination.GetString());
  const char* about = nullptr;
  const CnxOutcome outcome = CopyAndPutInPlace(names, start, &about);
  if (failedFileName != nullptr) *failedFileName = outcome == kCnxSystemError ? about : nullptr;
  switch (outcome) {
    case kCnxDone:
      return 0;
    case kCnxSystemError:
      return 2;
    case kCnxInterrupted:
      return 3;
    default:
      PrintOutcome(outcome);
      return 1;
  }
}

CnxOutcome CopyIntoNewFile(CnxWinReadableFile& sourceReader, CnxWinWritableFile& writer,
                           CnxMD5& md5, CnxSegmentHashes& hashes, int64_t& total,
                           CnxProgress* progress) {
  // The source's size set aside before the first block: a copy that cannot
  // fit fails now, not after minutes of writing.
  const int64_t size = KnownSourceSize(sourceReader);
  if (size > 0 && !writer.Reserve(size)) return kCnxSystemError;
  {
    // Opened from the writer: the new file is no other file, by no name.
    CnxWinReadableFile checkReader;
    if (!checkReader.ReOpen(writer.GetHandle())) return kCnxSystemError;
    if (progress != nullptr) progress->Begin(kCnxCopyPhase, size, CNX_SYSCALL(GetTickCount)());
    const CnxOutcome outcome =
        CopyVerifiedBlocks(sourceReader, writer, checkReader, md5, hashes, total, progress);
    if (outcome != kCnxDone) return outcome;
  }
  // A source that shrank during the copy left space set aside past the
  // copy's end; it is given back before the flush puts the file's size on
  // the medium.
  return writer.EndReservation() ? kCnxDone : kCnxSystemError;
}

CnxOutcome CopyVerifiedBlocks(CnxWinReadableFile& sourceReader, CnxWinWritableFile& writer,
                              CnxWinReadableFile& checkReader, CnxMD5& md5,
                              CnxSegmentHashes& hashes, int64_t& total,
                              CnxProgress* progress) {
  // Each block one object of the scalar new, as the holder frees it.
  CnxAutoDelete3<CopyBlock> dataBlock(new CopyBlock);
  CnxAutoDelete3<CopyBlock> checkBlock(new CopyBlock);
  unsigned char* const data = dataBlock.Get()->bytes;
  unsigned char* const check = checkBlock.Get()->bytes;
  // The pieces of the copy given to the medium: the one before the last, and
  // the last, which the block just written follows; neither holds it, so its
  // read-back is answered by the cache.
  int64_t previous = 0, piece = 0, written = 0;
  for (;;) {
    if (CnxInterrupted()) return kCnxInterrupted;
    const int n = sourceReader.Read(data, kBlockSize);
    if (n < 0) return kCnxSystemError;
    if (n == 0) return kCnxDone;
    if (!writer.Write(data, n)) return kCnxSystemError;
    // The check reader stands where the last verified block ended, so a full
    // block's read returns just the n bytes that reached the file.
    const int m = checkReader.Read(check, kBlockSize);
    if (m < 0) return kCnxSystemError;
    if (m != n || !BytesEqual(data, check, n)) return kCnxMismatch;
    MD5Update(&md5.context, data, static_cast<unsigned int>(n));
    hashes.Add(data, static_cast<size_t>(n));
    total += n;
    written += n;
    if (written - piece >= kWriteBehindPiece) {
      if (!CnxWriteBehind(writer.GetHandle(), previous, piece, written)) return kCnxSystemError;
      previous = piece;
      piece = written;
    }
    if (progress != nullptr) progress->Tick(total);
  }
}

CnxOutcome PutInPlace(const CnxCopyNames& names, const CnxWinReadableFile& sourceReader,
                      CnxNewFile& copy, CnxNewFile& digest, CnxFolder& copyFolder,
                      CnxFolder& digestFolder) {
  // The last moment to stop: once the old digest file is moved aside, the
  // steps are finished, so that the destination and its digest file agree.
  if (CnxInterrupted()) return kCnxInterrupted;
  const char* digestTarget = names.digestTarget.GetString();
  if (DigestTargetClashes(names, sourceReader)) return kCnxSameName;
  // Taken at the last moment, not before the first block: until then the
  // new files are their maker's alone, so a run killed on the way leaves
  // nothing that others may read, and bits that forbid reading cannot bar
  // the read-back; what they take is what the old files have as they are
  // replaced, as an overwrite in place kept it. Both are taken while both
  // old files are there. (Whether all of it can be taken was asked before
  // anything was made: CnxMayReplace.) A new digest file gets what a new
  // copy gets.
  if (!copy.TakeAttributes(names.destinationTarget.GetString(), sourceReader.GetHandle()) ||
      !digest.TakeAttributes(digestTarget, sourceReader.GetHandle())) {
    return kCnxSystemError;
  }
  // The old digest file goes first, under a name of its own: from here on, a
  // run killed at any moment leaves no digest file that describes another
  // copy than the one there. It is kept until the copy is in place, and put
  // back when the copy cannot be.
  CnxSetAside older;
  if (!older.Take(digestFolder, digestTarget, sourceReader.GetHandle())) {
    older.PutBack();
    return kCnxSystemError;
  }
  if (!copy.PutInPlace(copyFolder, names.destinationTarget.GetString())) {
    if (copy.IsInPlace()) {
      older.Remove();
    } else {
      older.PutBack();
    }
    return kCnxSystemError;
  }
  // It describes the copy no longer there, whatever comes next.
  older.Remove();
  // A digest file's name that leads to the copy only once it is in place (a
  // dangling link to the destination).
  if (DigestTargetClashes(names, sourceReader)) return kCnxSameName;
  if (!digest.PutInPlace(digestFolder, digestTarget)) return kCnxSystemError;
  return kCnxDone;
}
