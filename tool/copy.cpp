// The verified copy loop: each block written to the destination is read back
// through a second handle and compared before it enters the digest.
#include <string.h>

#include "digest/md5.h"
#include "foundation/auto_delete.h"
#include "foundation/file.h"
#include "platform/console.h"
#include "platform/win32.h"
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

  // The writer opens after the source, so a missing source creates nothing.
  if (!sourceReader.Open(source)) return 2;
  if (!destinationWriter.Open(destination)) return 2;
  if (!checkReader.Open(destination)) return 2;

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
  // A digest file linked to the copy (even while it did not exist yet) would
  // replace the verified bytes with its text.
  if (DigestFileClashes(source, destination)) {
    ConsolePrintf(kSameNameError);
    return 1;
  }
  if (!WriteDigestFile(destination, md5.GetHex())) return 2;
  const unsigned elapsed = ElapsedTicks(GetTickCount(), start);
  PrintCompletionReport(total, md5.GetHex(), elapsed);
  return 0;
}
