// The verified copy loop: each block written to the destination is read back
// through a second handle and compared before it enters the digest.
#include <string.h>

#include "digest/md5.h"
#include "foundation/auto_delete.h"
#include "foundation/file.h"
#include "platform/console.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace {

const int kBlockSize = 4096;

}  // namespace

void PrintCopyHeader(const char* source, const char* destination) {
  ConsolePrintf("\n");
  ConsolePrintf(kTitleLine);
  ConsolePrintf("\n");
  ConsolePrintf(kHeaderSource, source);
  ConsolePrintf(kHeaderDestination, destination);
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
  // Declared so that on return the blocks go first, then the digest, then
  // the writer, the check reader and the source reader.
  CnxWinReadableFile sourceReader;
  CnxWinReadableFile checkReader;
  CnxWinWritableFile destinationWriter;
  CnxMD5 md5;
  int64_t total = 0;
  CnxAutoDelete3<unsigned char> dataBlock(new unsigned char[kBlockSize]);
  CnxAutoDelete3<unsigned char> checkBlock(new unsigned char[kBlockSize]);
  unsigned char* const data = dataBlock.Get();
  unsigned char* const check = checkBlock.Get();

  const unsigned start = GetTickCount();
  PrintCopyHeader(source, destination);

  // Only a regular file can be read back and put on a medium; the test
  // opens nothing for reading or writing, so a FIFO is not waited for.
  CnxString digestName;
  DigestFileName(destination, digestName);
  if (!CheckRegularFile(destination) || !CheckRegularFile(digestName.GetString())) return 2;
  // The writer opens after the source, so a missing source creates nothing.
  // It keeps what the file holds until the handles have shown that the
  // destination's name led to neither the source nor standard output, and
  // that the check reader reads what the writer writes: a name can be
  // changed between two opens.
  if (!sourceReader.Open(source)) return 2;
  if (!destinationWriter.OpenToRewrite(destination)) return 2;
  if (!CheckRegularFileHandle(destinationWriter.GetHandle())) return 2;
  if (!CheckDistinctFile(destinationWriter.GetHandle(), sourceReader.GetHandle(),
                         INVALID_HANDLE_VALUE)) {
    return 1;
  }
  if (!checkReader.Open(destination)) return 2;
  if (!IsSameFileHandle(checkReader.GetHandle(), destinationWriter.GetHandle())) {
    PrintSameNameError(0);
    return 1;
  }
  if (!destinationWriter.Truncate()) return 2;

  for (;;) {
    const int n = sourceReader.Read(data, kBlockSize);
    if (n < 0) return 2;
    if (n == 0) break;
    if (!destinationWriter.Write(data, n)) return 2;
    // The check reader stands where the last verified block ended, so a full
    // block's read returns just the n bytes that reached the file.
    const int m = checkReader.Read(check, kBlockSize);
    if (m < 0) return 2;
    if (m != n || !BytesEqual(data, check, n)) {
      ConsolePrintf(kVerifyError);
      return 1;
    }
    MD5Update(&md5.context, data, static_cast<unsigned int>(n));
    total += n;
  }

  // The copy reaches the medium before anything vouches for it.
  if (!destinationWriter.Flush()) return 2;
  md5.Finish();
  const int medium =
      ReadBackFromMedium(sourceReader, destinationWriter, destination, total, md5.digest);
  if (medium != 0) return medium;
  // A digest file linked to the copy (even while it did not exist yet), to
  // the source or to standard output would replace them with its text: it is
  // emptied only once its handle has shown that it is none of them.
  CnxWinWritableFile digestWriter;
  if (!OpenDigestFile(destination, digestWriter)) return 2;
  if (!CheckRegularFileHandle(digestWriter.GetHandle())) return 2;
  if (!CheckDistinctFile(digestWriter.GetHandle(), sourceReader.GetHandle(),
                         destinationWriter.GetHandle())) {
    return 1;
  }
  if (!WriteOpenDigestFile(digestWriter, destination, md5.GetHex())) return 2;
  const unsigned elapsed = ElapsedTicks(GetTickCount(), start);
  PrintCompletionReport(total, md5.GetHex(), elapsed);
  return 0;
}
