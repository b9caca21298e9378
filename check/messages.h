// dupcheck's texts, as Shift_JIS bytes (messages.cpp is written in UTF-8 and
// compiled to code page 932).
#ifndef DUPSUM_CHECK_MESSAGES_H
#define DUPSUM_CHECK_MESSAGES_H

extern const char kCheckTitleLine[];         // "Dupcheck [Version ...]\n"
extern const char kCheckMakerLine[];         // the banner's second line
extern const char* const kCheckUsageText[];  // after the banner; null-terminated list

// A line for each digest file and each file it names (the name follows).
extern const char kDigestFileLine[];
extern const char kMatchedLine[];
extern const char kDiffersLine[];
extern const char kUnreadableLine[];  // the name, then ": " and the system's line
extern const char kMissingLine[];
extern const char kBadLinesLine[];    // the count, then the digest file's name
extern const char kNotADigestLine[];
extern const char kNoDigestFilesLine[];  // a folder without digest files
extern const char kNameSeparator[];      // between the name and the system's line

// The progress line, longest form first.
extern const char kProgressLong[];   // done MiB, total MiB, per cent
extern const char kProgressShort[];  // per cent

// The closing summary.
extern const char kSummaryChecked[];
extern const char kSummaryMatched[];
extern const char kSummaryDiffering[];
extern const char kSummaryUnreadable[];
extern const char kSummaryMissing[];
extern const char kSummaryBytes[];
extern const char kSummaryTime[];
extern const char kSummaryRate[];
extern const char kSummaryAllMatched[];
extern const char kSummaryNotAllMatched[];

#endif  // DUPSUM_CHECK_MESSAGES_H
