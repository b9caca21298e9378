// duptree's run: the names checked and refused before anything is made, the
// walk of SOURCE, each file on dupsum's road, and the list put in place at
// the end.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/check.h"
#include "foundation/number_text.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/links.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"
#include "tree/messages.h"
#include "tree/tree.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == CnxFolderSeparator(); }

// The name as typed, less the separators at its end ("photos/" is
// "photos"); the root stays itself.
std::string WithoutTrailingSeparators(const char* name) {
  std::string s(name);
  while (s.size() > 1 && IsSeparator(s.back())) s.pop_back();
  return s;
}

// The folder that holds name, as a name: "." for a bare name.
std::string ParentOf(const std::string& name) {
  const size_t start = CnxLastComponentStart(name.c_str());
  if (start == 0) return ".";
  std::string parent = name.substr(0, start);
  const std::string kept = WithoutTrailingSeparators(parent.c_str());
  // "C:" stays "C:\" (a drive's own folder, not its working one).
  return IsSeparator(kept.back()) || kept.back() != ':' ? kept : parent;
}

// Opens the folder named dir itself (CnxFolder opens the folder of a file).
int OpenFolderItself(CnxFolder& folder, const std::string& dir) {
  return folder.Open(CnxNameInFolder(dir, "x").c_str());
}

bool IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

struct Entry {
  std::string name;
  DWORD attributes;
  int64_t size;
  bool IsFolder() const {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  }
  bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// The entries of the folder dir, without "." and "..", sorted by name: files
// first, then folders. false with the last error when it cannot be read.
bool ListFolder(const std::string& dir, std::vector<Entry>* entries) {
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(CnxNameInFolder(dir, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool more = true;
  while (more) {
    if (!IsDotEntry(data.cFileName)) {
      const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                                data.nFileSizeLow);
      entries->push_back({data.cFileName, data.dwFileAttributes, size});
    }
    more = CNX_SYSCALL(FindNextFileA)(find, &data) != FALSE;
  }
  const DWORD code = GetLastError();
  CNX_SYSCALL(FindClose)(find);
  SetLastError(code);
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
    if (a.IsFolder() != b.IsFolder()) return !a.IsFolder();
    return a.name < b.name;
  });
  return code == ERROR_NO_MORE_FILES;
}

std::string Grouped(int64_t n) {
  CnxString text;
  CnxFormatGroupedNumber(n, text);
  return text.GetString();
}

// The progress line of the whole tree: files done of the total, bytes,
// rate and time left, at most four times a second; inside a long file, the
// file's own line after the count of files.
class TreeProgress {
 public:
  void Begin(int64_t files, int64_t bytes) {
    shows = ConsoleShowsProgress();
    totalFiles = files;
    totalBytes = bytes;
    begun = last = CNX_SYSCALL(GetTickCount)();
    current = this;
  }
  void FileDone(int64_t bytes) {
    ++doneFiles;
    doneBytes += bytes;
    if (!shows) return;
    const unsigned now = CNX_SYSCALL(GetTickCount)();
    if (now - last < 250) return;
    last = now;
    Show(now);
  }
  // The line of one file's copy, with the count of files before it.
  static void ShowFile(const char* const* forms, size_t count) {
    if (current == nullptr) return;
    std::vector<CnxString> lines(count);
    std::vector<const char*> pointers;
    CnxString files;
    AppendProgressFiles(Grouped(current->doneFiles + 1).c_str(),
                        Grouped(current->totalFiles).c_str(), files);
    for (size_t i = 0; i < count; ++i) {
      lines[i].Set(files.GetString()).Append(kProgressGap).Append(forms[i]);
      pointers.push_back(lines[i].GetString());
    }
    pointers.push_back(files.GetString());
    ConsoleProgress(pointers.data(), pointers.size());
    current->last = CNX_SYSCALL(GetTickCount)();
  }
  static void EndFile() {}
  int Shows() const { return shows; }

 private:
  void Show(unsigned now) {
    const double seconds = static_cast<double>(now - begun) * 0.001;
    const double rate = seconds > 0 ? static_cast<double>(doneBytes) / seconds / 1048576.0 : 0;
    CnxString files, bytes, full, noBytes, shortest;
    AppendProgressFiles(Grouped(doneFiles).c_str(), Grouped(totalFiles).c_str(), files);
    AppendProgressBytes(Grouped(doneBytes).c_str(), Grouped(totalBytes).c_str(), bytes);
    CnxString rateText, left;
    AppendProgressRate(rate, rateText);
    const double remaining = static_cast<double>(totalBytes - doneBytes);
    AppendProgressLeft(rate > 0 && remaining >= 0
                           ? static_cast<long long>(remaining / 1048576.0 / rate)
                           : -1,
                       left);
    full.Set(files.GetString()).Append(kProgressGap).Append(bytes.GetString());
    full.Append(kProgressGap).Append(rateText.GetString()).Append(kProgressGap);
    full.Append(left.GetString());
    noBytes.Set(files.GetString()).Append(kProgressGap).Append(rateText.GetString());
    noBytes.Append(kProgressGap).Append(left.GetString());
    shortest.Set(files.GetString()).Append(kProgressGap).Append(left.GetString());
    const char* forms[] = {full.GetString(), noBytes.GetString(), shortest.GetString(),
                           files.GetString()};
    ConsoleProgress(forms, 4);
  }

  static TreeProgress* current;
  int shows = 0;
  int64_t totalFiles = 0, totalBytes = 0, doneFiles = 0, doneBytes = 0;
  unsigned begun = 0, last = 0;
};
TreeProgress* TreeProgress::current = nullptr;

class TreeRun {
 public:
  int Run(const char* sourceArg, const char* destinationArg);

 private:
  // The refusals before anything is made; 1 when the run may go on (the
  // line is printed otherwise).
  int Refused(const char* text, const char* name) {
    ConsoleText(text);
    if (name != nullptr) PrintFailedFileName(name);
    return 0;
  }
  int CheckNames();
  // SOURCE's folders, each compared with DESTINATION's (or the folder that
  // will hold it) and the list's; its files counted. 1, or 0 once refused.
  int Survey(const std::string& dir);
  int MakeDestination();
  int BeginList();
  void Walk(const std::string& sourceDir, const std::string& destinationDir,
            const std::string& relative);
  // A regular file into the folder's group, and the group's end.
  void AddFile(CnxTreeBatch& batch, const std::string& source, const std::string& target,
               const std::string& relative);
  void FinishBatch(CnxTreeBatch& batch);
  // What came of a file: its line in the list, or its failure.
  void FileCame(const std::string& relative, CnxOutcome outcome, const CnxTreeFile& file);
  void CopyLink(CnxFolder& folder, const std::string& source, const std::string& target,
                const std::string& name, const std::string& relative);
  // Before a file whose name the older list holds is replaced: the older
  // list set aside, so that it never describes another file than the one
  // beside it. 1, or 0 with the last error.
  int BeforeReplacing(const std::string& line, HANDLE source);
  int EndList();
  void Failed(const std::string& relative, CnxOutcome outcome) {
    ++failed;
    PrintFileFailed(relative.c_str());
    if (outcome == kCnxMismatch) {
      ConsoleText(kFileMismatch);
    } else {
      PrintOutcome(outcome);
    }
  }
  void Skipped(const std::string& relative, const char* why) {
    ++skipped;
    PrintFileSkipped(relative.c_str());
    if (why != nullptr) {
      ConsoleText(why);
    } else {
      PrintSystemError();
    }
  }
  std::string LineName(const std::string& relative) const { return linePrefix + relative; }

  std::string source, destination, list, listTarget, linePrefix;
  CnxFolder destinationAnchor;  // DESTINATION, or the folder that will hold it
  CnxFolder destinationFolder;
  CnxFolder listFolder;
  CnxOlderList older;
  CnxSetAside olderAside;
  int olderTaken = 0;
  CnxNewFile newList;
  int listBitsTaken = 0;
  int listFailed = 0;
  TreeProgress progress;
  int64_t surveyFiles = 0, surveyBytes = 0;
  int64_t copied = 0, bytes = 0, links = 0, skipped = 0, failed = 0, throughCache = 0;
  int stopped = 0;
};

int TreeRun::CheckNames() {
  if (source.empty()) return Refused(kSourceNoFolder, source.c_str());
  {
    CnxFolder sourceFolder;
    if (!OpenFolderItself(sourceFolder, source)) return Refused(kSourceNoFolder, source.c_str());
  }
  const std::string last = destination.substr(CnxLastComponentStart(destination.c_str()));
  if (last.empty() || last == "." || last == ".." || IsSeparator(last.back())) {
    return Refused(kDestinationUnnamed, destination.c_str());
  }
  // DESTINATION, or the nearest folder on its way that is there.
  std::string at = destination;
  while (!OpenFolderItself(destinationAnchor, at)) {
    CnxWinFileQuery there;
    if (there.Open(at.c_str())) return Refused(kDestinationNoFolder, at.c_str());
    const std::string up = ParentOf(at);
    if (up == at) return Refused(kDestinationNoFolder, at.c_str());
    at = up;
  }
  // The list: a regular file or nothing, which may be replaced; a folder
  // there is refused as the other kinds are.
  {
    CnxFolder there;
    if (OpenFolderItself(there, list)) return Refused(kListNoFile, list.c_str());
  }
  if (CheckRegularFile(list.c_str()) != kCnxDone) {
    if (GetLastError() == ERROR_NOT_SUPPORTED) return Refused(kListNoFile, list.c_str());
    PrintSystemError();
    PrintFailedFileName(list.c_str());
    return 0;
  }
  // Its folder may not be there yet (made with DESTINATION's): then none of
  // SOURCE's is it.
  OpenFolderItself(listFolder, ParentOf(listTarget));
  if (!CnxMayReplace(listTarget.c_str())) {
    PrintSystemError();
    PrintFailedFileName(list.c_str());
    return 0;
  }
  return Survey(source);
}

int TreeRun::Survey(const std::string& dir) {
  {
    CnxFolder here;
    if (OpenFolderItself(here, dir)) {
      if (here.IsSameFolder(destinationAnchor)) {
        return Refused(kDestinationInSource, destination.c_str());
      }
      if (here.IsSameFolder(listFolder)) return Refused(kListInSource, list.c_str());
    }
  }
  std::vector<Entry> entries;
  // A folder that cannot be read is said so by the walk.
  ListFolder(dir, &entries);
  for (const Entry& entry : entries) {
    if (CnxInterrupted()) return 1;
    if (entry.IsFolder()) {
      if (!Survey(CnxNameInFolder(dir, entry.name.c_str()))) return 0;
    } else if (!entry.IsLink()) {
      ++surveyFiles;
      surveyBytes += entry.size;
    }
  }
  return 1;
}

// DESTINATION and the folders on its way that are missing.
int TreeRun::MakeDestination() {
  std::vector<std::string> missing;
  std::string at = destination;
  while (!OpenFolderItself(destinationFolder, at)) {
    missing.push_back(at);
    const std::string up = ParentOf(at);
    if (up == at) break;
    at = up;
  }
  for (size_t i = missing.size(); i-- > 0;) {
    if (!CNX_SYSCALL(CreateDirectoryA)(missing[i].c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      PrintSystemError();
      PrintFailedFileName(missing[i].c_str());
      return 0;
    }
  }
  if (!OpenFolderItself(destinationFolder, destination)) {
    PrintSystemError();
    PrintFailedFileName(destination.c_str());
    return 0;
  }
  return 1;
}

int TreeRun::BeginList() {
  if (!OpenFolderItself(listFolder, ParentOf(listTarget)) || !older.Read(listTarget.c_str())) {
    return 0;
  }
  if (!listFolder.Lock()) return 0;
  RemoveLeftoversOf(listFolder, listTarget.c_str());
  const int made = newList.Create(listFolder, listTarget.c_str());
  listFolder.Unlock();
  if (!made) return 0;
  // What the older list carries is taken while it is there; a new list gets
  // what the first copy gets (BeforeReplacing).
  if (older.Exists()) {
    if (!newList.TakeAttributes(listTarget.c_str(), newList.Writer().GetHandle())) return 0;
    listBitsTaken = 1;
  }
  CnxString header;
  AppendDigestHeader(header);
  newList.Writer().Write(header.GetString(), header.GetLength());
  return newList.Writer().HasError() ? 0 : 1;
}

int TreeRun::BeforeReplacing(const std::string& line, HANDLE sourceHandle) {
  if (!listBitsTaken && sourceHandle != INVALID_HANDLE_VALUE) {
    if (!newList.TakeAttributes(listTarget.c_str(), sourceHandle)) return 0;
    listBitsTaken = 1;
  }
  if (older.Has(line) && !olderTaken) {
    if (!olderAside.Take(listFolder, listTarget.c_str(), sourceHandle)) {
      olderAside.PutBack();
      return 0;
    }
    olderTaken = 1;
  }
  older.Touch(line);
  return 1;
}

void TreeRun::AddFile(CnxTreeBatch& batch, const std::string& sourceName,
                      const std::string& target, const std::string& relative) {
  CnxProgress fileProgress(progress.Shows(), TreeProgress::ShowFile, ConsoleEndProgress);
  const CnxOutcome outcome = batch.Add(sourceName.c_str(), target.c_str(), relative,
                                       &fileProgress);
  fileProgress.End();
  if (outcome == kCnxInterrupted) {
    stopped = 1;
  } else if (outcome != kCnxDone) {
    FileCame(relative, outcome, CnxTreeFile());
  } else if (batch.Full()) {
    FinishBatch(batch);
  }
}

void TreeRun::FinishBatch(CnxTreeBatch& batch) {
  if (batch.Empty()) return;
  CnxProgress fileProgress(progress.Shows(), TreeProgress::ShowFile, ConsoleEndProgress);
  batch.Finish(
      [&](const std::string& relative, HANDLE sourceHandle) {
        return BeforeReplacing(LineName(relative), sourceHandle);
      },
      [&](const std::string& relative, CnxOutcome outcome, const CnxTreeFile& file) {
        FileCame(relative, outcome, file);
      },
      &fileProgress);
  if (batch.Interrupted()) stopped = 1;
}

void TreeRun::FileCame(const std::string& relative, CnxOutcome outcome, const CnxTreeFile& file) {
  const std::string line = LineName(relative);
  // A file that failed keeps its older copy, and the list has no line for
  // it (nor does the older list, once the new one is in place).
  older.Touch(line);
  if (outcome != kCnxDone) {
    Failed(relative, outcome);
    progress.FileDone(0);
    return;
  }
  ++copied;
  bytes += file.bytes;
  if (file.throughCache) ++throughCache;
  CnxString text;
  AppendDigestLine(line.c_str(), file.hex.c_str(), text);
  newList.Writer().Write(text.GetString(), text.GetLength());
  progress.FileDone(file.bytes);
}

void TreeRun::CopyLink(CnxFolder& folder, const std::string& sourceName,
                       const std::string& target, const std::string& name,
                       const std::string& relative) {
  const std::string line = LineName(relative);
  // Only a link or a file gives way to the link: a folder there stays.
  const CnxEntryKind there = folder.KindOf(name.c_str());
  if (there == kCnxEntryUnknown || there == kCnxOtherEntry) {
    if (there == kCnxOtherEntry) SetLastError(ERROR_NOT_SUPPORTED);
    Failed(relative, kCnxSystemError);
    return;
  }
  CnxString made;
  const std::string folderName = ParentOf(target);
  int done = 0;
  for (unsigned attempt = 0; attempt < 100 && !done; ++attempt) {
    NewFileName(target.c_str(), attempt, made);
    const std::string newName = CnxNameInFolder(
        folderName, made.GetString() + CnxLastComponentStart(made.GetString()));
    if (CnxMakeLinkLike(sourceName.c_str(), newName.c_str())) {
      done = 1;
      made.Set(newName.c_str());
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      if (GetLastError() == ERROR_NOT_SUPPORTED) {
        Skipped(relative, nullptr);
      } else {
        Failed(relative, kCnxSystemError);
      }
      return;
    }
  }
  if (!done) {
    Failed(relative, kCnxSystemError);
    return;
  }
  if (!BeforeReplacing(line, INVALID_HANDLE_VALUE) ||
      !folder.Rename(made.GetString(), target.c_str(), 1)) {
    const DWORD error = GetLastError();
    folder.Remove(made.GetString());
    SetLastError(error);
    Failed(relative, kCnxSystemError);
    return;
  }
  ++links;
}

void TreeRun::Walk(const std::string& sourceDir, const std::string& destinationDir,
                   const std::string& relative) {
  std::vector<Entry> entries;
  if (!ListFolder(sourceDir, &entries)) {
    Failed(relative.empty() ? std::string(".") : relative, kCnxSystemError);
    return;
  }
  std::vector<const Entry*> folders;
  {
    CnxFolder folder;
    if (!OpenFolderItself(folder, destinationDir)) {
      Failed(relative.empty() ? std::string(".") : relative, kCnxSystemError);
      return;
    }
    CnxTreeBatch batch(folder);
    for (const Entry& entry : entries) {
      if (CnxInterrupted()) stopped = 1;
      if (stopped) break;
      if (entry.IsFolder()) {
        folders.push_back(&entry);
        continue;
      }
      const std::string from = CnxNameInFolder(sourceDir, entry.name.c_str());
      const std::string to = CnxNameInFolder(destinationDir, entry.name.c_str());
      const std::string name = relative + entry.name;
      if (entry.IsLink()) {
        CopyLink(folder, from, to, entry.name, name);
        continue;
      }
      // Asked on a handle that neither reads nor writes: a FIFO is not
      // waited for.
      CnxWinFileQuery query;
      if (!query.Open(from.c_str())) {
        Failed(name, kCnxSystemError);
        continue;
      }
      const CnxFileKind kind = CnxGetFileKind(query.GetHandle());
      query.Close();
      if (kind == kCnxNoRegularFile) {
        Skipped(name, kSkippedKind);
        continue;
      }
      if (kind == kCnxKindUnknown) {
        Failed(name, kCnxSystemError);
        continue;
      }
      AddFile(batch, from, to, name);
    }
    // Once stopped, the group's new files go with it, none put in place.
    if (!stopped) FinishBatch(batch);
    if (stopped) return;
  }
  for (const Entry* entry : folders) {
    if (CnxInterrupted()) stopped = 1;
    if (stopped) return;
    const std::string from = CnxNameInFolder(sourceDir, entry->name.c_str());
    const std::string to = CnxNameInFolder(destinationDir, entry->name.c_str());
    const std::string name = relative + entry->name;
    {
      CnxFolder here;
      if (!OpenFolderItself(here, from)) {
        Failed(name, kCnxSystemError);
        continue;
      }
      // Never into DESTINATION or the list's folder, whatever name leads
      // there now.
      if (here.IsSameFolder(destinationFolder) || here.IsSameFolder(listFolder)) {
        Skipped(name, kDestinationInSource);
        continue;
      }
    }
    if (!CNX_SYSCALL(CreateDirectoryA)(to.c_str(), nullptr)) {
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        Failed(name, kCnxSystemError);
        continue;
      }
      // What is there must be a folder itself: a link there would take the
      // copies out of DESTINATION, wherever it leads (into SOURCE, even).
      CnxFolder parent, existing;
      const CnxEntryKind there = OpenFolderItself(parent, destinationDir)
                                     ? parent.KindOf(entry->name.c_str())
                                     : kCnxEntryUnknown;
      if (there == kCnxEntryUnknown) {
        Failed(name, kCnxSystemError);
        continue;
      }
      if (there != kCnxOtherEntry || !OpenFolderItself(existing, to)) {
        SetLastError(there == kCnxOtherEntry ? ERROR_ALREADY_EXISTS : ERROR_NOT_SUPPORTED);
        Failed(name, kCnxSystemError);
        continue;
      }
    }
    Walk(from, to, name + "/");
  }
}

int TreeRun::EndList() {
  CnxWinWritableFile& writer = newList.Writer();
  for (const auto& kept : older.Untouched()) {
    CnxString text;
    AppendDigestLine(kept.first.c_str(), kept.second.c_str(), text);
    writer.Write(text.GetString(), text.GetLength());
  }
  if (writer.HasError() || !writer.Flush()) return 0;
  if (!listBitsTaken && !newList.TakeAttributes(listTarget.c_str(), writer.GetHandle())) return 0;
  if (!listFolder.Lock()) return 0;
  const int placed = newList.PutInPlace(listFolder, listTarget.c_str());
  const DWORD error = GetLastError();
  // The older list describes files no longer there: it goes either way.
  olderAside.Remove();
  listFolder.Unlock();
  SetLastError(error);
  return placed;
}

int TreeRun::Run(const char* sourceArg, const char* destinationArg) {
  const unsigned start = CNX_SYSCALL(GetTickCount)();
  source = WithoutTrailingSeparators(sourceArg);
  destination = WithoutTrailingSeparators(destinationArg);
  CnxString listName;
  DigestFileName(destination.c_str(), listName);
  list = listName.GetString();
  std::string resolved;
  listTarget = CnxResolveLinks(list.c_str(), &resolved) ? resolved : list;
  linePrefix = destination.substr(CnxLastComponentStart(destination.c_str())) + "/";

  // From here a request to stop leaves no new file behind.
  CnxCatchInterrupts();
  if (!CheckNames()) return 1;
  if (CnxInterrupted()) return 1;
  ConsoleText("\n");
  ConsoleText(kTreeTitleLine);
  ConsoleText("\n");
  PrintTreeHeader(source.c_str(), destination.c_str(), list.c_str());
  ConsoleText("\n");
  if (!MakeDestination()) return 1;
  if (!BeginList()) {
    PrintSystemError();
    PrintFailedFileName(list.c_str());
    return 1;
  }
  progress.Begin(surveyFiles, surveyBytes);
  Walk(source, destination, "");
  ConsoleEndProgress();
  // Stopped or not, the files put in place are described by the list.
  if (!EndList()) {
    PrintSystemError();
    PrintFailedFileName(list.c_str());
    listFailed = 1;
  }
  if (stopped) return 1;

  const unsigned elapsed = ElapsedTicks(CNX_SYSCALL(GetTickCount)(), start);
  const double seconds = static_cast<double>(elapsed) * 0.001;
  const double rate = static_cast<double>(bytes) / seconds * (1.0 / 1048576.0);
  ConsoleText("\n");
  PrintTreeCounts(Grouped(copied).c_str(), Grouped(bytes).c_str(), Grouped(links).c_str(),
                  Grouped(skipped).c_str(), Grouped(failed).c_str());
  PrintReportTime(seconds, seconds * (1.0 / 3600.0));
  PrintReportRates(rate, rate * 60.0, rate * 3600.0);
  ConsoleText("\n");
  if (throughCache > 0) PrintTreeThroughCache(Grouped(throughCache).c_str());
  const int ok = failed == 0 && !listFailed;
  ConsoleText(ok ? kTreeDone : kTreeNotDone);
  return ok ? 0 : 1;
}

}  // namespace

int RunDuptree(int argc, char** argv) {
  if (argc < 3) {
    ConsoleText(kTreeTitleLine);
    ConsoleText(kTreeMakerLine);
    for (const char* const* line = kTreeUsageText; *line != nullptr; ++line) ConsoleText(*line);
    return 0;
  }
  TreeRun run;
  return run.Run(argv[1], argv[2]);
}
