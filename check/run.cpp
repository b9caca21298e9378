// dupcheck's run: each name a digest file or a folder searched for them
// (each digest file checked in digest_file_check.cpp), then the summary.
#include <string.h>

#include <algorithm>

#include "check/check.h"
#include "foundation/system_error.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

namespace {

// The line of a digest file or a folder that cannot be read, for the last
// error.
void ReportUnreadable(const std::string& name, CnxCheckCounts* counts) {
  CnxString error;
  CnxGetSystemErrorText(error);
  PrintCheckLine(kCnxUnreadable, name.c_str(), error);
  counts->Count(kCnxUnreadable);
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
