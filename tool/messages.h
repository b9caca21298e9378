// The command's texts, as Shift_JIS bytes (messages.cpp is written in UTF-8
// and compiled to code page 932).
#ifndef DUPSUM_TOOL_MESSAGES_H
#define DUPSUM_TOOL_MESSAGES_H

extern const char kTitleLine[];         // "Dupsum [Version ...]\n"
extern const char kMakerLine[];         // the banner's second line
extern const char* const kUsageText[];  // after the banner; null-terminated list
extern const char kSameNameError[];
extern const char kSystemErrorFormat[];  // "error: %.*s"
extern const char kHeaderSource[];
extern const char kHeaderDestination[];
extern const char kVerifyError[];

// The digest file.
extern const char kDigestFileSuffix[];
extern const char kDigestRule[];      // "//\n"
extern const char kDigestTitle[];     // "// Dupsum [Version ...]\n"
extern const char kDigestTimeLabel[];  // "//    現在時刻: "
extern const char kDateFormat[];
extern const char kFixedZone[];
extern const char* const kDayNames[7];
extern const char* const kMonthNames[12];

// The completion report.
extern const char kReportSize[];
extern const char kReportMd5[];
extern const char kReportTime[];
extern const char kReportRatePerSecond[];
extern const char kReportRatePerMinute[];
extern const char kReportRatePerHour[];
extern const char kReportThroughCacheOnly[];
extern const char kReportDone[];

#endif  // DUPSUM_TOOL_MESSAGES_H
