// One digest file checked: opened as a regular file (never the file that
// standard output is written to), its entries read, and each entry's file
// checked from the medium, its line printed and counted.
#include <string>
#include <vector>

#include "check/check.h"
#include "foundation/file.h"
#include "foundation/system_error.h"
#include "platform/syscalls.h"

namespace {

// 1 when standard output is a file on a disk and the file open at handle.
// Under wine a Unix redirection gives standard output a handle that cannot
// say which file it is: it is then no file.
bool IsStandardOutput(HANDLE handle) {
  const HANDLE out = CNX_SYSCALL(GetStdHandle)(STD_OUTPUT_HANDLE);
  const bool same = out != nullptr && out != INVALID_HANDLE_VALUE &&
                    CNX_SYSCALL(GetFileType)(out) == FILE_TYPE_DISK && CnxIsSameFile(out, handle);
  SetLastError(ERROR_SUCCESS);
  return same;
}

// One entry's file checked from the medium, its line printed and counted.
void CheckEntry(const std::string& name, const std::string& hex, CnxCheckCounts* counts) {
  int64_t bytes = 0;
  bool throughCache = false;
  CnxString error;
  const CnxCheckResult result = CheckFromMedium(name.c_str(), hex, &bytes, &throughCache, &error);
  PrintCheckLine(result, name.c_str(), error);
  // A match where no read gets past the cache proves what the cache holds.
  if (result == kCnxMatched && throughCache) {
    PrintThroughCacheNote();
    ++counts->throughCache;
  }
  counts->bytes += bytes;
  ++counts->checked;
  counts->Count(result);
}

}  // namespace

bool CheckDigestFile(const std::string& digestName, CnxCheckCounts* counts) {
  PrintDigestFileLine(digestName.c_str());
  // A digest file is a regular file: its entries' names are taken from its
  // folder, and a FIFO or device would be waited for or read without end.
  CnxWinReadableFile file;
  CnxString error;
  const CnxCheckResult opened = OpenRegularFile(digestName.c_str(), false, &file, &error);
  if (opened != kCnxMatched) {
    PrintCheckLine(opened, digestName.c_str(), error);
    counts->Count(opened);
    return true;
  }
  // The report itself, written into a folder that is searched (dupcheck
  // DIR > DIR/report.md5), holds no entries: it is said and left.
  if (IsStandardOutput(file.GetHandle())) {
    PrintStandardOutputNote(digestName.c_str());
    return false;
  }
  CnxDigestReader reader(file);
  CnxDigestEntry entry;
  int read = 1;
  // A failed read's text, taken before anything else is done.
  const auto next = [&]() {
    read = reader.Next(&entry);
    if (read < 0) CnxGetSystemErrorText(error);
    return read > 0;
  };
  // Whether the file holds one entry decides which file that entry stands
  // for: two are read before the first is checked, the rest as they come.
  std::vector<CnxDigestEntry> ahead;
  while (ahead.size() < 2 && next()) ahead.push_back(entry);
  if (ahead.empty() && read == 0) {
    PrintNotADigestFile(digestName.c_str());
    ++counts->otherFailures;
    return true;
  }
  const bool onlyEntry = ahead.size() == 1 && read == 0;
  for (size_t i = 0;; ++i) {
    if (i >= ahead.size() && (read <= 0 || !next())) break;
    const CnxDigestEntry& checked = i < ahead.size() ? ahead[i] : entry;
    std::string name = CheckedFileName(digestName, checked.name, onlyEntry);
    // duptree's list of one file whose name is its folder's (out.md5 with
    // "out/out"): the X beside it is that folder, and the line names the
    // file in it, from the list's folder. dupsum's own X is never a folder.
    if (onlyEntry && IsSearchableFolder(name.c_str())) {
      name = CheckedFileName(digestName, checked.name, false);
    }
    CheckEntry(name, checked.hex, counts);
  }
  // A digest file that cannot be read to its end: what came before its
  // failure was checked.
  if (read < 0) {
    PrintCheckLine(kCnxUnreadable, digestName.c_str(), error);
    counts->Count(kCnxUnreadable);
    return true;
  }
  if (reader.BadLines() > 0) PrintBadLines(digestName.c_str(), reader.BadLines());
  return true;
}
