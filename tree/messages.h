// duptree's texts, as Shift_JIS bytes (messages.cpp is written in UTF-8 and
// compiled to code page 932). The texts it shares with dupsum (the system's
// error line, the cache note's words, the report's time and rates) are
// dupsum's, from tool/messages.h.
#ifndef DUPSUM_TREE_MESSAGES_H
#define DUPSUM_TREE_MESSAGES_H

#include <stdint.h>

class CnxString;

extern const char kTreeTitleLine[];         // "Duptree [Version ...]\n"
extern const char kTreeMakerLine[];         // the banner's second line
extern const char* const kTreeUsageText[];  // after the banner; null-terminated list

// The header: "コピー元フォルダ: NAME\n", "コピー先フォルダ: NAME\n" and
// "MD5ファイル: NAME\n", the names inserted.
void PrintTreeHeader(const char* source, const char* destination, const char* list);

// The refusals before anything is made, each one line.
extern const char kSourceNoFolder[];       // SOURCE is no folder (or cannot be opened as one)
extern const char kDestinationNoFolder[];  // DESTINATION is there and is no folder
extern const char kDestinationUnnamed[];   // DESTINATION has no last component of its own
extern const char kDestinationInSource[];  // DESTINATION is SOURCE or inside it
extern const char kListNoFile[];           // DESTINATION.md5 is a folder or no regular file
extern const char kListInSource[];         // DESTINATION.md5 lies inside SOURCE

// A file's line: "失敗: NAME\n" or "スキップ: NAME\n" (the name relative to
// SOURCE), before the system's line that says why.
void PrintFileFailed(const char* name);
void PrintFileSkipped(const char* name);
// Why a file was skipped when it was no regular file, link or folder.
extern const char kSkippedKind[];
// The file's copy differed when read back, or on the medium.
extern const char kFileMismatch[];

// The summary: counts, bytes, the time and rates (tool's), the cache note,
// the last line.
void PrintTreeCounts(const char* copied, const char* bytes, const char* links,
                     const char* skipped, const char* failed);
void PrintTreeThroughCache(const char* count);
extern const char kTreeDone[];
extern const char kTreeNotDone[];

// The progress line's pieces, appended to out: "ファイル DONE / TOTAL".
void AppendProgressFiles(const char* done, const char* total, CnxString& out);

#endif  // DUPSUM_TREE_MESSAGES_H
