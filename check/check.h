// dupcheck: proves stored files against their digest files by reading them
// from the medium, past the system's cache. All console text goes through
// the printing functions of report.cpp, to standard output.
#ifndef DUPSUM_CHECK_CHECK_H
#define DUPSUM_CHECK_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/cnx_string.h"
#include "foundation/file.h"

// The whole program, as main runs it: the usage text for no NAME, else each
// NAME checked (a digest file, or a folder searched with its subfolders for
// files ending in ".md5"), then the summary; returns the exit code, 0 when
// every file matched, else 1.
int RunDupcheck(int argc, char** argv);

// ---- Digest files -----------------------------------------------------------

// A line that names a file and its MD5.
struct CnxDigestEntry {
  std::string hex;   // 32 lower-case hexadecimal digits
  std::string name;  // as written, md5sum's escapes undone
};

// What a line of a digest file is. Comment lines begin with "//"; the empty
// line is one too. Read as md5sum reads them (kCnxMd5sumLines): "HEX  NAME",
// "HEX *NAME", a tab for the first blank, blanks before the digest, the
// tagged form "MD5 (NAME) = HEX", and the escaped forms, a backslash before
// either, whose name has "\\", "\n" and "\r" for a backslash, a line feed
// and a carriage return; a carriage return at the end of a line is no part
// of it. In a file with dupsum's title (kCnxDupsumLines), as dupsum writes
// them: "HEX NAME", the name everything after the one blank, as typed (a
// leading blank or '*', a last carriage return its own), and "\HEX NAME"
// escaped as above, for a name that holds a line feed or a carriage return.
// A name with a NUL byte in it is no file's: its line is a bad one.
enum CnxDigestLine { kCnxEntryLine, kCnxCommentLine, kCnxBadLine };
enum CnxDigestFormat { kCnxMd5sumLines, kCnxDupsumLines };
CnxDigestLine ParseDigestLine(const char* line, size_t length, CnxDigestEntry* entry,
                              CnxDigestFormat format = kCnxMd5sumLines);
// The comment line by which dupsum's digest files are known.
extern const char kDupsumDigestTitle[];

// The entries of a digest file open in file, one at a time, so that a digest
// file of any size takes no more memory than its longest line. A line longer
// than kLongestDigestLine bytes is a bad line, and is not kept whole; a last
// line without its line feed counts as well.
class CnxDigestReader {
 public:
  explicit CnxDigestReader(CnxWinReadableFile& file) : file(file) {}
  CnxDigestReader(const CnxDigestReader&) = delete;
  CnxDigestReader& operator=(const CnxDigestReader&) = delete;

  // The next entry: 1; 0 at the end of the file; -1, with the last error
  // set, when the file cannot be read.
  int Next(CnxDigestEntry* entry);
  int BadLines() const { return badLines; }  // so far: lines that are neither format

 private:
  CnxWinReadableFile& file;
  std::vector<char> block = std::vector<char>(65536);
  int at = 0, got = 0;
  bool ended = false;
  std::string line;
  bool tooLong = false;
  int badLines = 0;
  CnxDigestFormat format = kCnxMd5sumLines;
};
const size_t kLongestDigestLine = 1 << 20;

// 1 when name ends in ".md5", in either case, as the folder search takes it.
bool IsDigestFileName(const std::string& name);

// The file that an entry named name of the digest file digestName stands
// for; onlyEntry: the file holds no other. A digest file X.md5 with one entry whose name's last component is X (dupsum's own
// file): the file X beside it, whatever folder the line names (the name
// typed when the copy was made, often relative to another working folder or
// on another mount). Otherwise the entry's name: taken from the digest
// file's folder when it is relative, as written when it is absolute; so
// "md5sum a.bin > sums.md5" stands for a.bin.
std::string CheckedFileName(const std::string& digestName, const std::string& name,
                            bool onlyEntry);

// ---- One file from the medium ----------------------------------------------

// kCnxNotAFile: the name leads to something other than a regular file (a
// folder, a FIFO, a device), which is not read.
enum CnxCheckResult { kCnxMatched, kCnxDiffers, kCnxUnreadable, kCnxMissing, kCnxNotAFile };

// Bytes per read of the medium: a multiple of the 4096-byte sector, large
// enough for the disk's bandwidth; two of them, one read while the other is
// hashed.
const int kCheckChunkSize = 4 << 20;

// 1 when name can be searched as a folder. Asked by a search, which opens
// no file: a FIFO is not waited for. The last error is left as it was.
bool IsSearchableFolder(const char* name);

// Opens the regular file named name to read it (from its medium when
// unbuffered, as CnxWinReadableFile::ReOpenUnbuffered reads). Its kind is
// asked first, on a handle that can neither read nor write (a FIFO is not
// waited for, a device not opened to read), and the reader is opened from
// that handle, not by the name, so that nothing put in the name's place
// since is read; the reader's kind is asked again. kCnxMatched when file is
// open; else the name's result, for kCnxUnreadable with *error.
CnxCheckResult OpenRegularFile(const char* name, bool unbuffered, CnxWinReadableFile* file,
                               CnxString* error);

// Reads the file named name from its medium (the cached pages dropped, then
// FILE_FLAG_NO_BUFFERING; where the file system refuses that, through the
// cache after the drop), on a reader thread that reads the next chunk while
// this one hashes the last, and compares its MD5 with hex. Only a regular
// file is read: its kind is asked before it is opened to read, and of the
// reader. *bytes: what was read; *throughCache: the file was read where no
// read can get past a cache the program does not control (a FUSE or network
// file system, a loop device over a cached file; CnxReadsReachTheMedium);
// *error: for kCnxUnreadable, "[0x%08X] " and the system's text.
CnxCheckResult CheckFromMedium(const char* name, const std::string& hex, int64_t* bytes,
                               bool* throughCache, CnxString* error);

// A name in a folder: the folder's name, a separator unless it ends in one,
// the name.
std::string CnxNameInFolder(const std::string& folder, const char* name);

// ---- One digest file checked (digest_file_check.cpp) -----------------------

struct CnxCheckCounts;

// Checks the entries of the digest file named digestName, each entry's file
// from the medium, its line printed and counted in *counts; a digest file
// that cannot be opened or read, or that holds no entry, is said and counted
// too. false only for the file that standard output is written to, which is
// not read.
bool CheckDigestFile(const std::string& digestName, CnxCheckCounts* counts);

// ---- What is printed (report.cpp) ------------------------------------------

struct CnxCheckCounts {
  int checked = 0;
  int matched = 0;
  int differing = 0;
  int unreadable = 0;
  int missing = 0;
  int throughCache = 0;   // matched where no read could get past a cache
  int otherFailures = 0;  // digest files that are none, folders without any
  int64_t bytes = 0;
  // One more file of that result.
  void Count(CnxCheckResult result);
  bool AllMatched() const {
    return matched == checked && otherFailures == 0 && unreadable == 0 && missing == 0;
  }
};

void PrintCheckUsage();
void PrintCheckHeader();
void PrintSystemErrorLine();  // "error: " and the text of the last error
void PrintDigestFileLine(const char* digestName);
// The line of a file or digest file checked; error: kCnxUnreadable's text.
void PrintCheckLine(CnxCheckResult result, const char* name, const CnxString& error);
// After a file's match line: it was checked through the file system's cache.
void PrintThroughCacheNote();
void PrintBadLines(const char* digestName, int count);
void PrintNotADigestFile(const char* digestName);
// The digest file found is the file standard output is written to.
void PrintStandardOutputNote(const char* digestName);
void PrintNoDigestFiles(const char* folder);
void PrintCheckSummary(const CnxCheckCounts& counts, unsigned elapsedMs);

// The progress line of one file of 64 MiB or more, on a terminal only:
// shown after its first chunk, then at most four times a second, and erased
// before the file's line.
class CnxCheckProgress {
 public:
  explicit CnxCheckProgress(int64_t size);
  ~CnxCheckProgress();  // End
  CnxCheckProgress(const CnxCheckProgress&) = delete;
  CnxCheckProgress& operator=(const CnxCheckProgress&) = delete;

  void Update(int64_t done);
  void End();

 private:
  int64_t size;
  unsigned last = 0;
  bool shown = false;
};

#endif  // DUPSUM_CHECK_CHECK_H
