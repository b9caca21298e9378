// The run's folder on Windows: a handle of the folder, its lock a named
// mutex of the folder's volume and file index, and each new file held by its
// own handle, which shares no deletion.
#include "platform/folder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/paths.h"
#include "platform/syscalls.h"

namespace {

// The folder part of name: "." for a bare name; a root keeps its separator
// ("\", "C:\"), and a drive's working folder is "C:.".
std::string FolderPart(const char* name) {
  const size_t start = CnxLastComponentStart(name);
  if (start == 0) return ".";
  std::string folder(name, start);
  if (folder.size() == 2 && folder[1] == ':') return folder + ".";
  const bool root = folder.size() == 1 || (folder.size() == 3 && folder[1] == ':');
  if (!root) folder.pop_back();
  return folder;
}

// A file's name in the folder: the folder's name, a separator where it has
// none at its end, and the last component of name.
std::string InFolder(const char* folder, const char* name) {
  std::string joined = folder != nullptr ? folder : ".";
  const char last = joined.empty() ? '\\' : joined.back();
  if (last != '\\' && last != '/' && last != ':') joined += '\\';
  return joined + (name + CnxLastComponentStart(name));
}

}  // namespace

int CnxFolder::Open(const char* name) {
  Close();
  const std::string at = FolderPart(name);
  // Only to ask which folder it is; every sharing, so that it stands in no
  // one's way.
  const HANDLE h = CNX_SYSCALL(CreateFileA)(
      at.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!CNX_SYSCALL(GetFileInformationByHandle)(h, &information)) {
    const DWORD error = GetLastError();
    CNX_SYSCALL(CloseHandle)(h);
    SetLastError(error);
    return 0;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CNX_SYSCALL(CloseHandle)(h);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  folder = h;
  volume = information.dwVolumeSerialNumber;
  indexHigh = information.nFileIndexHigh;
  indexLow = information.nFileIndexLow;
  path = _strdup(at.c_str());
  SetLastError(ERROR_SUCCESS);
  return 1;
}

int CnxFolder::Lock() {
  if (locked) return 1;
  // One name for the folder however it is reached (another spelling, a
  // mapped drive, a junction), in the namespace of every session.
  char name[64];
  snprintf(name, sizeof name, "Global\\dupsum-folder-%08lX-%08lX%08lX",
           static_cast<unsigned long>(volume), static_cast<unsigned long>(indexHigh),
           static_cast<unsigned long>(indexLow));
  lock = CNX_SYSCALL(CreateMutexA)(nullptr, FALSE, name);
  if (lock == nullptr) return 0;
  const DWORD waited = CNX_SYSCALL(WaitForSingleObject)(lock, INFINITE);
  // A run killed while it held the lock leaves the mutex abandoned: it is
  // then this run's, and what the killed run left is what any kill leaves.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    locked = 1;
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  const DWORD error = waited == WAIT_FAILED ? GetLastError() : ERROR_INVALID_HANDLE;
  CNX_SYSCALL(CloseHandle)(lock);
  lock = nullptr;
  SetLastError(error);
  return 0;
}

void CnxFolder::Unlock() {
  if (lock == nullptr) return;
  const DWORD error = GetLastError();
  if (locked) CNX_SYSCALL(ReleaseMutex)(lock);
  CNX_SYSCALL(CloseHandle)(lock);
  lock = nullptr;
  locked = 0;
  SetLastError(error);
}

HANDLE CnxFolder::CreateNew(const char* name) {
  // As CnxWinWritableFile::OpenNew: write access and the right to ask who
  // the file is, reading and writing shared, deletion not (HoldNewFile).
  return CNX_SYSCALL(CreateFileA)(InFolder(path, name).c_str(),
                                  GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

CnxEntryKind CnxFolder::KindOf(const char* name) {
  // A search names what stands there without opening it: a pipe's instance
  // is not taken, a link not followed.
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(InFolder(path, name).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      SetLastError(ERROR_SUCCESS);
      return kCnxNothingThere;
    }
    return kCnxEntryUnknown;
  }
  CNX_SYSCALL(FindClose)(find);
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return kCnxOtherEntry;
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kCnxLinkEntry
                                                                      : kCnxRegularEntry;
}

int CnxFolder::Remove(const char* name) {
  return CNX_SYSCALL(DeleteFileA)(InFolder(path, name).c_str()) ? 1 : 0;
}

int CnxFolder::Rename(const char* from, const char* to, int replace) {
  const std::string source = InFolder(path, from), target = InFolder(path, to);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0u);
  for (int attempt = 1;; ++attempt) {
    if (CNX_SYSCALL(MoveFileExA)(source.c_str(), target.c_str(), flags)) return 1;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 20) {
      return 0;
    }
    CNX_SYSCALL(Sleep)(25);
    SetLastError(error);
  }
}

int CnxFolder::RenameUnsynced(const char* from, const char* to, int replace) {
  return Rename(from, to, replace);
}

int CnxFolder::SyncNames() { return 1; }

namespace {

// A file opened to be renamed, and its rename to a name in its own folder
// through that handle; the file closed at the end.
class RenamedByHandle {
 public:
  explicit RenamedByHandle(const std::string& name)
      : file(CNX_SYSCALL(CreateFileA)(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~RenamedByHandle() {
    if (file == INVALID_HANDLE_VALUE) return;
    const DWORD error = GetLastError();
    CNX_SYSCALL(CloseHandle)(file);
    SetLastError(error);
  }
  RenamedByHandle(const RenamedByHandle&) = delete;
  RenamedByHandle& operator=(const RenamedByHandle&) = delete;

  bool IsOpen() const { return file != INVALID_HANDLE_VALUE; }
  bool Is(HANDLE other) const {
    BY_HANDLE_FILE_INFORMATION a, b;
    return CNX_SYSCALL(GetFileInformationByHandle)(file, &a) &&
           CNX_SYSCALL(GetFileInformationByHandle)(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }
  // Renames the file to name, a name of the folder's.
  bool RenameTo(const char* name) {
    const int n = CNX_SYSCALL(MultiByteToWideChar)(CP_ACP, 0, name, -1, nullptr, 0);
    if (n <= 0) return false;
    const size_t size = sizeof(FILE_RENAME_INFO) + static_cast<size_t>(n) * sizeof(WCHAR);
    std::string block(size, '\0');
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(&block[0]);
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(n - 1) * sizeof(WCHAR);
    if (CNX_SYSCALL(MultiByteToWideChar)(CP_ACP, 0, name, -1, info->FileName, n) != n) return false;
    return CNX_SYSCALL(SetFileInformationByHandle)(file, FileRenameInfo, info,
                                                   static_cast<DWORD>(size)) != 0;
  }

 private:
  const HANDLE file;
};

}  // namespace

int CnxFolder::MoveAside(const char* from, const char* to, HANDLE keep) {
  const std::string source = InFolder(path, from), target = InFolder(path, to);
  {
    // Who the file is, asked just before; a source there is not moved.
    RenamedByHandle file(source);
    if (!file.IsOpen()) return 0;
    if (file.Is(keep)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // Wine carries out a rename or a removal by name on the file that a link
  // there leads to at that moment, which a link turned meanwhile can make the
  // source. So the file first gets the new name as a second one: whatever
  // the old name led to, the new name only adds a name to it, and removing
  // the new name later removes no file. The old name is then removed, as a
  // file that a new one replaces always was. Where the file system has no
  // hard links (FAT, exFAT), the file is renamed through its handle.
  if (CNX_SYSCALL(CreateHardLinkA)(target.c_str(), source.c_str(), nullptr)) {
    if (CNX_SYSCALL(DeleteFileA)(source.c_str())) return 1;
    const DWORD error = GetLastError();
    CNX_SYSCALL(DeleteFileA)(target.c_str());
    SetLastError(error);
    return 0;
  }
  const DWORD refused = GetLastError();
  if (refused != ERROR_INVALID_FUNCTION && refused != ERROR_NOT_SUPPORTED) return 0;
  for (int attempt = 1;; ++attempt) {
    RenamedByHandle file(source);
    if (file.IsOpen()) {
      if (file.Is(keep)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
      if (file.RenameTo(target.c_str())) return 1;
    }
    // Only a refusal is tried again: a sharing violation says that the name
    // leads to a file that this run holds without sharing its deletion,
    // the source among them, just then.
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED || attempt == 20) return 0;
    CNX_SYSCALL(Sleep)(25);
    SetLastError(error);
  }
}

// A new file's handle is open without FILE_SHARE_DELETE (foundation/file.cpp):
// while it is open, another run's DeleteFileA of the file fails with a
// sharing violation; once its run has ended, by a kill too, it succeeds.
void CnxFolder::HoldNewFile(HANDLE) {}

void CnxFolder::RemoveLeftovers(const char* prefix, size_t letters) {
  if (path == nullptr) return;
  const DWORD error = GetLastError();
  const std::string pattern = InFolder(path, prefix) + "*";
  WIN32_FIND_DATAA data;
  const HANDLE find = CNX_SYSCALL(FindFirstFileA)(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return;
  }
  do {
    const DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & notAFile) != 0) continue;
    if (!CnxFolder::IsLeftoverName(data.cFileName, prefix, letters)) continue;
    (void)CNX_SYSCALL(DeleteFileA)(InFolder(path, data.cFileName).c_str());
  } while (CNX_SYSCALL(FindNextFileA)(find, &data));
  CNX_SYSCALL(FindClose)(find);
  SetLastError(error);
}
