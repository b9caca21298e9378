// dupcheck's run: each name a digest file or a folder of them, each digest
// file's entries checked from the medium, then the summary.
#include <string.h>

#include <algorithm>

#include "check/check.h"
#include "foundation/system_error.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

namespace {

// 1 when name is a folder that can be searched. Asked by a search, which
// opens no file: a FIFO is not waited for, and the file's own open stays the
// first.
bool IsFolder(const std::string& name) {
  const DWORD error = GetLastError();
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(CnxNameInFolder(name, "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) CNX_SYSCALL(FindClose)(find);
  SetLastError(error);
  return find != INVALID_HANDLE_VALUE;
}


// The line of a digest file or a folder that cannot be read, for the last
// error.
void ReportUnreadable(const std::string& name, CnxCheckCounts* counts) {
  CnxString error;
  CnxGetSystemErrorText(error);
  PrintCheckLine(kCnxUnreadable, name.c_str(), error);
  counts->Count(kCnxUnreadable);
}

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

// false only for the file that standard output is written to, which is not
// read.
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
    if (onlyEntry && IsFolder(name)) name = CheckedFileName(digestName, checked.name, false);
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

struct FolderEntry {
  std::string name;
  bool folder;
};

// The entries of a folder, sorted by name, without "." and ".."; a link to
// a folder is no folder to search (a link can lead back up the tree). false
// with the last error set when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(CnxNameInFolder(folder, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool more = true;
  while (more) {
    if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) {
      const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (!isFolder || !isLink) entries->push_back({data.cFileName, isFolder});
    }
    more = CNX_SYSCALL(FindNextFileA)(find, &data) != FALSE;
  }
  const DWORD code = GetLastError();
  CNX_SYSCALL(FindClose)(find);
  SetLastError(code);
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return code == ERROR_NO_MORE_FILES;
}

// The digest files of a folder and its subfolders, in the order of their
// names; how many there were.
int SearchFolder(const std::string& folder, CnxCheckCounts* counts) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, &entries)) {
    ReportUnreadable(folder, counts);
    return 0;
  }
  int found = 0;
  for (const FolderEntry& entry : entries) {
    const std::string name = CnxNameInFolder(folder, entry.name.c_str());
    if (entry.folder) {
      found += SearchFolder(name, counts);
    } else if (IsDigestFileName(entry.name)) {
      if (CheckDigestFile(name, counts)) ++found;
    }
  }
  return found;
}

// A name that can be searched as a folder is one; any other is a digest
// file, and its open says what is wrong with it.
void CheckName(const std::string& name, CnxCheckCounts* counts) {
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(CnxNameInFolder(name, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      ReportUnreadable(name, counts);
      return;
    }
    // A digest file named and not read checks nothing: no success.
    if (!CheckDigestFile(name, counts)) ++counts->otherFailures;
    return;
  }
  CNX_SYSCALL(FindClose)(find);
  if (SearchFolder(name, counts) == 0) {
    PrintNoDigestFiles(name.c_str());
    ++counts->otherFailures;
  }
}

}  // namespace

std::string CnxNameInFolder(const std::string& folder, const char* name) {
  if (CnxLastComponentStart(folder.c_str()) == folder.size()) return folder + name;
  return folder + CnxFolderSeparator() + name;
}

void CnxCheckCounts::Count(CnxCheckResult result) {
  switch (result) {
    case kCnxMatched:
      ++matched;
      break;
    case kCnxDiffers:
      ++differing;
      break;
    case kCnxUnreadable:
    case kCnxNotAFile:
      ++unreadable;
      break;
    case kCnxMissing:
      ++missing;
      break;
  }
}

int RunDupcheck(int argc, char** argv) {
  if (argc < 2) {
    PrintCheckUsage();
    return 0;
  }
  const unsigned start = CNX_SYSCALL(GetTickCount)();
  PrintCheckHeader();
  CnxCheckCounts counts;
  for (int i = 1; i < argc; ++i) CheckName(argv[i], &counts);
  PrintCheckSummary(counts, CNX_SYSCALL(GetTickCount)() - start);
  return counts.AllMatched() ? 0 : 1;
}
