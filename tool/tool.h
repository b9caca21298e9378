// The dupsum command: entry point helpers, the verified copy loop, the digest
// file and the completion report. All console text goes through
// ConsolePrintf (platform/console.h) to standard output, but for the
// same-name line when standard output is one of the files.
#ifndef DUPSUM_TOOL_TOOL_H
#define DUPSUM_TOOL_TOOL_H

#include <stdint.h>
#include <time.h>

#include "foundation/cnx_string.h"
#include "foundation/file.h"
#include "platform/win32.h"

// The whole command, as main runs it: the usage text for fewer than two
// names, else the copy of argv[1] to argv[2]; returns the exit code.
int RunDupsum(int argc, char** argv);

// Entry point helpers.
void PrintBanner();
void PrintUsage();
// Fills out with "[0x%08X] " and the system's text for the last error (or
// "unknown error\n" when the system has none); returns the code.
unsigned GetSystemErrorText(CnxString& out);
void PrintSystemError();  // "error: " and GetSystemErrorText's line

// Identity. A name can change between a check and an open; an open handle
// stays with its file. So names are checked first, to refuse a plain clash
// before anything is created, and the handles again once open.
//
// 1 when both names lead to one existing file (links, other spellings).
// Neither file is opened for reading or writing, so a FIFO is left alone.
int IsSameFile(const char* source, const char* destination);
// 1 when two open handles are one file (its volume and file index); 0 when
// they are two, or when either cannot say which file it is.
int IsSameFileHandle(HANDLE a, HANDLE b);
// 1 when writing the digest file of destination would overwrite the source
// or the copy itself (DESTINATION.md5 is one of them under another name).
int DigestFileClashes(const char* source, const char* destination);
// 1 when standard output is a file on a disk and the source, the
// destination or its digest file, as far as they exist; 0 too when standard
// output cannot say which file it is.
int StandardOutputClashes(const char* source, const char* destination);
// 1 when standard output is a file on a disk and the file of this handle.
int IsStandardOutputHandle(HANDLE file);
// The same-name error line; on standard error when standard output is one
// of the files, so that the line does not land in it.
void PrintSameNameError(int onStandardError);
// 1 when an open file is neither other nor another (INVALID_HANDLE_VALUE
// stands for none) nor standard output; else 0, with the same-name line
// printed.
int CheckDistinctFile(HANDLE file, HANDLE other, HANDLE another);

// dupsum writes regular files on a medium only: a pipe, a socket, a
// character or block device cannot be read back after the flush.
enum CnxFileKind { kCnxRegularFile, kCnxNoRegularFile, kCnxKindUnknown };
// kCnxKindUnknown when GetFileType fails (the last error says why). A disk
// handle that cannot say which file it is counts as no regular file: a
// Windows volume or drive is one.
CnxFileKind GetFileKind(HANDLE file);
// 0, with the last error ERROR_NOT_SUPPORTED, when the name leads to
// something that is no regular file; asked through a query-only handle, so
// that a FIFO is neither opened for reading or writing nor waited for. 1
// when it is a regular file or nothing that can be opened.
int CheckRegularFile(const char* name);
// The same for an open handle: 0 with ERROR_NOT_SUPPORTED, or with the
// system's reason when the handle cannot say what it is.
int CheckRegularFileHandle(HANDLE file);

// The verified copy loop. Returns 0 on success; 1 when a block read back
// differed, or an open handle showed that the destination or the digest file
// would overwrite the source, the copy or standard output (the message is
// printed); 2 when a system call failed, or the destination or the digest
// file is no regular file (ERROR_NOT_SUPPORTED), and nothing is printed about
// it and GetLastError still describes it. The copy is on the medium before
// the digest file is begun, and both before the report.
int CopyFileWithDigest(const char* source, const char* destination);
void PrintCopyHeader(const char* source, const char* destination);

// The proof of the medium, after the copy's flush: reads the whole copy back
// past the cache, through a handle of its own on destination, and compares it
// with the source read again from its start through sourceReader; a source
// that cannot be read again (a pipe, a FIFO, a device) is compared through
// the copy's digest instead. The medium must return exactly total bytes.
// destinationWriter is a regular file's (CheckRegularFileHandle). Returns 0
// when they match; 1 when they differ (the message is printed); 2 when a system call
// failed (nothing is printed).
int ReadBackFromMedium(CnxWinReadableFile& sourceReader,
                       const CnxWinWritableFile& destinationWriter, const char* destination,
                       int64_t total, const unsigned char copyDigest[16]);
// Bytes per read of the medium: a multiple of the 4096-byte sector, large
// enough for the disk's bandwidth (4 KiB reads reach a few per cent of it).
const int kMediumChunkSize = 1 << 20;
// now - start, one less when the millisecond counter wrapped in between.
unsigned ElapsedTicks(unsigned now, unsigned start);
// 1 when the first n bytes are equal (also for n <= 0).
int BytesEqual(const void* a, const void* b, int n);

// A moment, broken down into local time, with its asctime text.
class CnxTime {
 public:
  CnxTime();  // now
  // Breaks t down again; returns localtime's result (null when it has none).
  struct tm* Update();

  time_t t;
  struct tm broken;
  CnxString text;  // asctime without its line feed
};

// Writes DESTINATION.md5: 1 when it was created, written completely and
// put on the medium.
int WriteDigestFile(const char* destination, const char* hexDigest);
// The same in two steps, for a caller that first asks the handle which file
// the name led to: OpenDigestFile opens or creates DESTINATION.md5 and keeps
// what it holds (1 or 0); WriteOpenDigestFile empties it and writes it as
// WriteDigestFile does.
int OpenDigestFile(const char* destination, CnxWinWritableFile& writer);
int WriteOpenDigestFile(CnxWinWritableFile& writer, const char* destination,
                        const char* hexDigest);
// out = destination + ".md5"
void DigestFileName(const char* destination, CnxString& out);
// "Ddd, D Mmm YYYY HH:MM:SS +0900" for a broken-down local time.
void FormatDigestDate(const struct tm& local, CnxString& out);

void PrintCompletionReport(int64_t totalBytes, const char* hexDigest, unsigned elapsedMs);
// Decimal with commas between groups of three digits: -1234 gives -1,234.
void FormatGroupedNumber(int64_t value, CnxString& out);

#endif  // DUPSUM_TOOL_TOOL_H
