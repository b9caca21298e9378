// One file of the tree on dupsum's road: a new file beside its target, each
// block read back, the copy read from the medium, then the rename.
#include "digest/md5.h"
#include "foundation/file.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/segment_hashes.h"
#include "tool/tool.h"
#include "tree/tree.h"

namespace {

// The source's size when it is known before it is read, else -1; the copy
// still goes as far as the source reads.
int64_t SizeToSetAside(const CnxWinReadableFile& source) {
  const int64_t size = CnxGetFileKind(source.GetHandle()) == kCnxRegularFile
                           ? CnxGetFileSize(source.GetHandle())
                           : -1;
  SetLastError(ERROR_SUCCESS);
  return size;
}

}  // namespace

CnxOutcome CopyTreeFile(CnxFolder& folder, const char* source, const char* target,
                        const CnxBeforeReplace& beforeReplace, CnxProgress* progress,
                        CnxTreeFile* result) {
  CnxWinReadableFile sourceReader;
  if (!sourceReader.Open(source)) return kCnxSystemError;
  // The walk saw a regular file; what is open now must be one too (a name
  // turned into a FIFO meanwhile is not read without end).
  if (CnxGetFileKind(sourceReader.GetHandle()) != kCnxRegularFile) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return kCnxSystemError;
  }
  CnxOutcome outcome = CheckRegularFile(target);
  if (outcome != kCnxDone) return outcome;
  if (!CnxMayReplace(target)) return kCnxSystemError;

  CnxNewFile copy;
  if (!folder.Lock()) return kCnxSystemError;
  CnxString prefix;
  NewFilePrefix(target, prefix);
  folder.RemoveLeftovers(prefix.GetString() + CnxLastComponentStart(prefix.GetString()),
                         kNewFileLetters);
  const int made = copy.Create(folder, target);
  folder.Unlock();
  if (!made) return kCnxSystemError;
  const int64_t size = SizeToSetAside(sourceReader);
  if (size > 0 && !copy.Writer().Reserve(size)) return kCnxSystemError;

  CnxMD5 md5;
  CnxSegmentHashes hashes;
  int64_t total = 0;
  {
    CnxWinReadableFile checkReader;
    if (!checkReader.ReOpen(copy.Writer().GetHandle())) return kCnxSystemError;
    if (progress != nullptr) progress->Begin(kCnxCopyPhase, size, CNX_SYSCALL(GetTickCount)());
    outcome =
        CopyVerifiedBlocks(sourceReader, copy.Writer(), checkReader, md5, hashes, total, progress);
    if (outcome != kCnxDone) return outcome;
  }
  if (!copy.Writer().EndReservation()) return kCnxSystemError;
  if (!copy.Writer().Flush()) return kCnxSystemError;
  md5.Finish();
  hashes.Finish();
  const int reaches = CnxReadsReachTheMedium(copy.Writer().GetHandle(), target);
  if (progress != nullptr) progress->Begin(kCnxMediumPhase, total, CNX_SYSCALL(GetTickCount)());
  outcome = ReadBackFromMedium(copy.Writer(), total, hashes, progress);
  if (outcome != kCnxDone) return outcome;
  if (progress != nullptr) progress->End();

  // The last moment to stop before the file is replaced.
  if (CnxInterrupted()) return kCnxInterrupted;
  if (!beforeReplace(sourceReader.GetHandle())) return kCnxSystemError;
  if (!folder.Lock()) return kCnxSystemError;
  if (!copy.TakeAttributes(target, sourceReader.GetHandle()) ||
      !copy.PutInPlace(folder, target)) {
    const DWORD error = GetLastError();
    folder.Unlock();
    SetLastError(error);
    // A rename made whose flush failed has put the file in place all the
    // same; it is not said to be proven.
    return kCnxSystemError;
  }
  folder.Unlock();
  result->hex.Set(md5.GetHex());
  result->bytes = total;
  result->throughCache = !reaches;
  return kCnxDone;
}
