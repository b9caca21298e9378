// dupcheck's texts, as Shift_JIS bytes (messages.cpp is written in UTF-8 and
// compiled to code page 932), and the small functions that print those with
// a name or a number in them: a name is inserted text, a number the
// program's own.
#ifndef DUPSUM_CHECK_MESSAGES_H
#define DUPSUM_CHECK_MESSAGES_H

#include <stddef.h>

extern const char kCheckTitleLine[];         // "Dupcheck [Version ...]\n"
extern const char kCheckMakerLine[];         // the banner's second line
extern const char* const kCheckUsageText[];  // after the banner; null-terminated list

// A line for each digest file and each file it names.
void PrintDigestFileLine(const char* digestName);
void PrintMatchedLine(const char* name);
void PrintDiffersLine(const char* name);
// "error: ...: NAME: " and length bytes of the system's text, without its
// line break.
void PrintUnreadableLine(const char* name, const char* systemText, size_t length);
void PrintMissingLine(const char* name);
void PrintNotAFileLine(const char* name);  // a folder, a FIFO, a device
// After the match line of a file read where no read gets past the cache.
extern const char kThroughCacheNote[];
void PrintBadLinesLine(int count, const char* digestName);
void PrintNotADigestLine(const char* digestName);
void PrintStandardOutputLine(const char* digestName);  // the report's own file
void PrintNoDigestFilesLine(const char* folder);  // a folder without digest files

// The progress line's forms, longest first, into out: MiB done and in all
// (grouped decimals), per cent.
void FormatProgressLong(char* out, size_t size, const char* doneMiB, const char* totalMiB,
                        int percent);
void FormatProgressShort(char* out, size_t size, int percent);

// The closing summary.
void PrintSummaryCounts(int checked, int matched, int differing, int unreadable, int missing);
void PrintSummaryBytes(const char* groupedBytes);
void PrintSummaryTime(double seconds, double hours);
void PrintSummaryRate(double mbytePerSecond);
// How many files matched through the file system's cache; printed only when
// any did.
void PrintSummaryThroughCache(int files);
extern const char kSummaryAllMatched[];
extern const char kSummaryNotAllMatched[];

#endif  // DUPSUM_CHECK_MESSAGES_H
