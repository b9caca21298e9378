// The command's texts, as Shift_JIS bytes (messages.cpp is written in UTF-8
// and compiled to code page 932).
#ifndef DUPSUM_TOOL_MESSAGES_H
#define DUPSUM_TOOL_MESSAGES_H

#include <stddef.h>

extern const char kTitleLine[];         // "Dupsum [Version ...]\n"
extern const char kMakerLine[];         // the banner's second line
extern const char* const kUsageText[];  // after the banner; null-terminated list
extern const char kSameNameError[];
// "error: " and length bytes of the system's text, inserted.
void PrintSystemErrorText(const char* text, size_t length);
// The copy's header lines, "コピー元: NAME\n" and "コピー先: NAME\n", the
// name inserted.
void PrintHeaderSource(const char* name);
void PrintHeaderDestination(const char* name);
extern const char kVerifyError[];
// After a failed system call's line, when the call was about another file
// than the two named (the digest file): "対象: NAME\n", the name inserted.
void PrintFailedFileName(const char* name);

// The digest file.
extern const char kDigestFileSuffix[];
extern const char kDigestRule[];      // "//\n"
extern const char kDigestTitle[];     // "// Dupsum [Version ...]\n"
extern const char kDigestTimeLabel[];  // "//    現在時刻: "
// "Sun, 1 Jan 2006 00:00:00" into out.
void FormatDate(char* out, size_t size, const char* day, int dayOfMonth, const char* month,
                int year, int hour, int minute, int second);
extern const char kFixedZone[];
extern const char* const kDayNames[7];
extern const char* const kMonthNames[12];

// The completion report.
void PrintReportSize(const char* groupedSize);
void PrintReportMd5(const char* hexDigest);
void PrintReportTime(double seconds, double hours);
void PrintReportRates(double perSecond, double perMinute, double perHour);  // MByte
extern const char kReportThroughCacheOnly[];
extern const char kReportDone[];

// The progress line's pieces, appended to out.
class CnxString;
extern const char kProgressCopy[];    // the copy's phase, with its colon
extern const char kProgressMedium[];  // the read from the medium's
extern const char kProgressGap[];     // between two pieces
// "DONE / TOTAL Byte(s)", or "DONE Byte(s)" for a null total.
void AppendProgressBytes(const char* done, const char* total, CnxString& out);
void AppendProgressPercent(double percent, CnxString& out);  // "12.3%"
void AppendProgressRate(double rate, CnxString& out);        // as the report's
// The time left, "H:MM:SS"; unknown for a negative count of seconds.
void AppendProgressLeft(long long seconds, CnxString& out);

#endif  // DUPSUM_TOOL_MESSAGES_H
