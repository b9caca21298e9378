// The dupsum command: entry point helpers, the verified copy loop, the digest
// file and the completion report. All console text goes through the console
// calls (platform/console.h) to standard output, but for the same-name line
// when standard output is one of the files.
#ifndef DUPSUM_TOOL_TOOL_H
#define DUPSUM_TOOL_TOOL_H

#include <stdint.h>
#include <time.h>

#include "digest/md5.h"
#include "foundation/cnx_string.h"
#include "foundation/file.h"
#include "platform/folder.h"
#include "platform/win32.h"
#include "tool/progress.h"
#include "tool/segment_hashes.h"

// The whole command, as main runs it: the usage text for fewer than two
// names, else the copy of argv[1] to argv[2]; returns the exit code.
int RunDupsum(int argc, char** argv);

// The source's size when it is known before it is read (a regular file),
// else -1 (a pipe, a device): the space set aside for its copy. The copy
// still goes as far as the source reads. The last error is cleared.
int64_t KnownSourceSize(const CnxWinReadableFile& source);

// The main of a command that takes two names (dupsum, duptree): the names
// as typed (on Windows, a name that the ANSI code page cannot hold is
// refused here, before anything is printed, rather than reach the command
// best fitted to another file's name), given to run as its argv; a run
// stopped on the user's request then ends as the request would have ended
// it. Returns run's exit code.
int RunWithTwoNames(int argc, char** argv, int (*run)(int, char**));

// Entry point helpers.
void PrintBanner();
void PrintUsage();
// Fills out with "[0x%08X] " and the system's text for the last error (or
// "unknown error\n" when the system has none); returns the code.
unsigned GetSystemErrorText(CnxString& out);
void PrintSystemError();  // "error: " and GetSystemErrorText's line

// The names of one run, made once. What was typed is what the header and the
// digest line show; the targets are where the files are put, each link
// followed, so that a symbolic link stays and its target is replaced.
struct CnxCopyNames {
  CnxString source;
  CnxString destination;
  CnxString digest;  // destination + ".md5", beside the destination as typed
  CnxString destinationTarget;
  CnxString digestTarget;
};
void MakeCopyNames(const char* source, const char* destination, CnxCopyNames& names);
// out = destination + ".md5"
void DigestFileName(const char* destination, CnxString& out);
// A name for a new file beside target, in its folder, that shows what it is
// and whose file it is to become: ".NAME.dupsum-XXXXXX", NAME target's last
// component (cut short, or left out, where it would take the name past 255
// bytes), XXXXXX six letters and digits that differ from one attempt to the
// next and from one process to another.
void NewFileName(const char* target, unsigned attempt, CnxString& out);
// What every new file's name beside target begins with: ".NAME.dupsum-";
// kNewFileLetters follow it.
void NewFilePrefix(const char* target, CnxString& out);
const int kNewFileLetters = 6;
// Under folder's lock (folder holds target): removes the new files that
// killed runs onto target left there (CnxFolder::RemoveLeftovers, given the
// prefix's last component: the folder's entries are names in it).
void RemoveLeftoversOf(CnxFolder& folder, const char* target);

// What a step of the run comes to. Steps decide and return it; PrintOutcome
// alone prints a refusal or a failure.
enum CnxOutcome {
  kCnxDone,
  kCnxMismatch,                 // a block read back, or the medium, differed
  kCnxSameName,                 // two of the files are one
  kCnxSameNameOnStandardError,  // standard output is one of the files
  kCnxSystemError,              // a system call failed: GetLastError says why
  kCnxInterrupted,              // the user asked to stop (platform/interrupt.h)
};
// The mismatch line, the same-name line (on standard error for
// kCnxSameNameOnStandardError, so that it does not land in the file) or
// "error: " and the system's line for the last error; nothing for kCnxDone.
void PrintOutcome(CnxOutcome outcome);

// 1 when both names lead to one existing file (links, other spellings).
// Neither file is opened for reading or writing, so a FIFO is left alone; a
// name of the device namespace is not opened at all, and is no other file.
int IsSameFile(const char* a, const char* b);
// The refusals before anything is printed: standard output that is a file
// on a disk and the source, the destination or the digest file
// (kCnxSameNameOnStandardError); one file under two names, or a digest file
// that is the source or an existing destination (kCnxSameName); else
// kCnxDone.
CnxOutcome CheckNames(const CnxCopyNames& names);
// Whether a file may be put under name: kCnxDone when nothing is there, or a
// regular file; kCnxSystemError with ERROR_NOT_SUPPORTED when something else
// is (a pipe, a socket, a device: none can be read back, and a rename would
// replace the device itself), or with the system's reason when it cannot be
// asked. Asked through a query-only handle, so a FIFO is not waited for.
CnxOutcome CheckRegularFile(const char* name);

// A new file made beside the file it is to replace, under a name of its own
// (NewFileName) that nothing else can be: created with CREATE_NEW. It is put
// in place only once it is proven, and removed on every other road, when
// the object ends. Readers opened from its writer must close first.
class CnxNewFile {
 public:
  CnxNewFile() = default;
  ~CnxNewFile();  // Discard, unless it was put in place
  CnxNewFile(const CnxNewFile&) = delete;
  CnxNewFile& operator=(const CnxNewFile&) = delete;

  // 1 when the file was made beside target, in folder (the folder that
  // holds target, through which its later steps go too), and held as a live
  // run's (CnxFolder::HoldNewFile); else 0 with the system's reason. Made
  // under the folder's lock, so that no other run takes it for a leftover
  // before it is held.
  int Create(CnxFolder& folder, const char* target);
  CnxWinWritableFile& Writer() { return writer; }
  const char* GetName() const { return name.GetString(); }
  // Gives the file what the file at target carries (its owner, group,
  // permission bits, ACL and extended attributes), or when nothing is there
  // the permission bits of the file open at source less the umask, as a
  // file that cp makes: 1, or 0 with the system's reason. Until then the
  // file is readable and writable by its owner alone.
  int TakeAttributes(const char* target, HANDLE source);
  // Closes the writer, asks again what stands at target (a folder, a device
  // or a FIFO there now is refused, ERROR_NOT_SUPPORTED) and renames the
  // file over target in folder (CnxFolder::Rename), the rename on the medium
  // before it returns (MOVEFILE_WRITE_THROUGH): 1, or 0 with the system's
  // reason (the file is then still there, to be discarded, unless the rename
  // was made and only its flush failed: IsInPlace tells).
  int PutInPlace(CnxFolder& folder, const char* target);
  // As PutInPlace, but the rename is not put on the medium before it
  // returns (CnxFolder::RenameUnsynced): folder.SyncNames() puts a group of
  // them there at once.
  int PutInPlaceUnsynced(CnxFolder& folder, const char* target);
  // 1 once the file has been renamed over its target.
  int IsInPlace() const { return renamed; }
  // Closes and removes the file; the last error stays what it was.
  void Discard();

 private:
  int Place(CnxFolder& folder, const char* target, int synced);

  CnxFolder* folder = nullptr;
  CnxWinWritableFile writer;
  CnxString name;
  int made = 0;
  int renamed = 0;
};

// A file moved aside under a new file's name (NewFileName) while the step
// that would replace it is taken: put back when that step fails, removed once
// it is done. Nothing is done when the object ends.
class CnxSetAside {
 public:
  CnxSetAside() = default;
  CnxSetAside(const CnxSetAside&) = delete;
  CnxSetAside& operator=(const CnxSetAside&) = delete;

  // Moves the regular file at target aside in folder (the folder that holds
  // it), never over another file, and never the file open at source
  // (CnxFolder::MoveAside): 1, also when nothing is there; else 0 with the
  // system's reason (ERROR_NOT_SUPPORTED for a folder, a device or a FIFO
  // there; PutBack then puts back a file that was moved).
  int Take(CnxFolder& folder, const char* target, HANDLE source);
  // Moves the file back to target; the last error stays what it was.
  void PutBack();
  // Removes the file; the last error stays what it was. One that cannot be
  // removed is a leftover, which a later run removes.
  void Remove();

 private:
  CnxFolder* folder = nullptr;
  CnxString target;
  CnxString name;
  int taken = 0;
};

// The verified copy loop. Returns 0 on success; 1 when a block read back
// differed, or a digest file turned out to be the source or the copy (the
// message is printed); 2 when a system call failed, or the destination or
// the digest file is no regular file (ERROR_NOT_SUPPORTED), and nothing is
// printed about it and GetLastError still describes it. The copy is made as
// a new file, proven block by block and on the medium, and only then put in
// place; then the digest file. A run that fails leaves the destination and
// its digest file as they were. From its start a request to stop (Ctrl+C, a
// closed terminal, SIGTERM) is caught: the copy stops at the next block or
// chunk, or before the first rename, removes its new files and returns 3,
// printing nothing; once the renames have begun they are finished. The
// caller then ends the process as the request would have
// (CnxEndIfInterrupted). For 2, *failedFileName (when given) is the name of
// the file that the failed call was about when it is neither the source nor
// the destination (the digest file), else null.
int CopyFileWithDigest(const char* source, const char* destination);
int CopyFileWithDigest(const CnxCopyNames& names, const char** failedFileName = nullptr);
void PrintCopyHeader(const char* source, const char* destination);

// The copy into a new file, open at writer, up to its flush: the source's
// known size set aside (KnownSourceSize), each block verified
// (CopyVerifiedBlocks, through a reader opened from writer, progress told of
// the copy's phase when given), and what was set aside past the copy's end
// given back.
CnxOutcome CopyIntoNewFile(CnxWinReadableFile& sourceReader, CnxWinWritableFile& writer,
                           CnxMD5& md5, CnxSegmentHashes& hashes, int64_t& total,
                           CnxProgress* progress);

// The steps of the copy. Each 4096-byte block of the source is written to
// the writer, read back through checkReader (opened from the writer) and
// compared before it enters md5, hashes and total; progress, when given,
// hears of each. A request to stop ends it before the next block
// (kCnxInterrupted), and ReadBackFromMedium before the next chunk.
CnxOutcome CopyVerifiedBlocks(CnxWinReadableFile& sourceReader, CnxWinWritableFile& writer,
                              CnxWinReadableFile& checkReader, CnxMD5& md5,
                              CnxSegmentHashes& hashes, int64_t& total,
                              CnxProgress* progress = nullptr);
// The proof of the medium, after the copy's flush: reads the whole copy back
// past the cache, through a handle opened from copyWriter's, and compares
// each segment of it with the hash of what the copy loop verified there, so
// the source is read only once, whatever it is. The medium must return
// exactly total bytes. progress, when given, hears of each chunk read.
CnxOutcome ReadBackFromMedium(const CnxWinWritableFile& copyWriter, int64_t total,
                              const CnxSegmentHashes& copyHashes,
                              CnxProgress* progress = nullptr);
// Bytes per read of the medium: a multiple of the 4096-byte sector, large
// enough for the disk's bandwidth (4 KiB reads reach a few per cent of it)
// with many under way, small enough that the chunk just read is still in the
// processor's cache when it is hashed.
const int kMediumChunkSize = 256 << 10;
// Puts the proven copy and its digest file in place, in an order that a run
// killed at any moment leaves the destination the old file or the new one,
// and a digest file beside it only one that describes it: both new files
// given what the old ones carry (a failure there leaves both old files as
// they were), the old digest file moved aside, the copy renamed over the
// destination, the old digest file removed, the new one renamed into place.
// A copy that cannot be put in place puts the old digest file back: a
// failed run leaves both old files. A digest file that is, by then, the
// source or the copy is refused (kCnxSameName), the copy staying in place.
// A request to stop is heeded before the first step only (kCnxInterrupted).
// The steps are taken in the folders that hold the destination's and the
// digest file's targets.
CnxOutcome PutInPlace(const CnxCopyNames& names, const CnxWinReadableFile& sourceReader,
                      CnxNewFile& copy, CnxNewFile& digest, CnxFolder& copyFolder,
                      CnxFolder& digestFolder);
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

// Writes the digest file's text for destination's copy into writer, and
// puts it on the medium: 1 when every piece was written and flushed.
int WriteDigestText(CnxWinWritableFile& writer, const char* destination, const char* hexDigest);
// The pieces of a digest file with many lines (duptree's list), as
// WriteDigestText writes them: the comment lines with the local time now and
// the blank line after them; and one line for the file name with its
// digest, escaped as WriteDigestText escapes a name that needs it. Appended
// to out.
void AppendDigestHeader(CnxString& out);
void AppendDigestLine(const char* name, const char* hexDigest, CnxString& out);
// "Ddd, D Mmm YYYY HH:MM:SS +0900" for a broken-down local time.
void FormatDigestDate(const struct tm& local, CnxString& out);

// throughCacheOnly: the copy could be read back only through a cache that
// the command does not control, and the report says so before its last line.
void PrintCompletionReport(int64_t totalBytes, const char* hexDigest, unsigned elapsedMs,
                           int throughCacheOnly = 0);
// Decimal with commas between groups of three digits: -1234 gives -1,234.
void FormatGroupedNumber(int64_t value, CnxString& out);

#endif  // DUPSUM_TOOL_TOOL_H
