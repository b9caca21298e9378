// File names on Windows.
#include "platform/paths.h"

#include "platform/syscalls.h"

size_t CnxLastComponentStart(const char* name) {
  size_t start = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '\\' || name[i] == '/' || (i == 1 && name[i] == ':')) start = i + 1;
  }
  return start;
}

char CnxFolderSeparator() { return '\\'; }

// "C:NAME" is relative to drive C's own working folder, but not to the
// process's: a name typed so is taken as it was written.
int CnxIsAbsoluteName(const char* name) {
  if (name[0] == '\\' || name[0] == '/') return 1;
  const char letter = static_cast<char>(name[0] | 0x20);
  return letter >= 'a' && letter <= 'z' && name[1] == ':' ? 1 : 0;
}

// MoveFileExA replaces what a name names: there is nothing to follow first.
bool CnxResolveLinks(const char* name, std::string* target) {
  *target = name != nullptr ? name : "";
  return true;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether name begins with word, ASCII letters in either case.
bool BeginsWithWord(const char* name, const char* word) {
  for (; *word != '\0'; ++name, ++word) {
    const char c = *name >= 'a' && *name <= 'z' ? static_cast<char>(*name - 'a' + 'A') : *name;
    if (c != *word) return false;
  }
  return true;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

int CnxIsDeviceNamespaceName(const char* name) {
  if (name == nullptr || !IsSeparator(name[0])) return 0;
  const bool local = IsSeparator(name[1]) && (name[2] == '.' || name[2] == '?');  // \\. or \\?
  const bool system = name[1] == '?' && name[2] == '?';                           // \??
  if (!(local || system) || !IsSeparator(name[3])) return 0;
  // \\.\NAME: a device by its name, a pipe, a volume.
  if (name[2] == '.') return 1;
  // \\?\NAME and the system's own \??\NAME are the same directory of
  // devices, not parsed further: \\?\pipe\NAME opens a pipe as \\.\pipe\NAME
  // does, and \\?\GLOBALROOT reaches every device. Only a drive's folder
  // (\\?\C:\...) and a share (\\?\UNC\...) are files there, the spelling of
  // long names; \\?\C: alone is the volume.
  const char* rest = name + 4;
  if (IsDriveLetter(rest[0]) && rest[1] == ':' && IsSeparator(rest[2])) return 0;
  if (BeginsWithWord(rest, "UNC") && IsSeparator(rest[3])) return 0;
  return 1;
}

int CnxMayReplace(const char* target) {
  // Windows refuses to rename over a read-only file, as its overwrite in
  // place refused to open one, but not every system that runs the program
  // does (wine's MoveFileExA replaces it): asked here, before anything is
  // made.
  const DWORD attributes = CNX_SYSCALL(GetFileAttributesA)(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 1;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The rest is the system's answer to the open for writing that the
  // overwrite in place made: the file's security, or a program that holds it
  // open and shares no writing. Write access to the data only, which writes
  // nothing; a handle that neither reads nor writes through the library.
  const HANDLE probe = CNX_SYSCALL(CreateFileA)(
      target, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return 0;
  CNX_SYSCALL(CloseHandle)(probe);
  return 1;
}

// The attributes only. The security stays the folder's inherited one, as a
// rename leaves it: ReplaceFile, which would carry the old file's, follows a
// link at target, and wine's removes the file the link leads to, which may
// be the source by then; and a DACL set on the handle reaches the host, under
// wine, as other permission bits than the old file's (0640 becomes 0770).
int CnxTakeAttributes(HANDLE file, const char* target, HANDLE) {
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = CNX_SYSCALL(GetFileAttributesA)(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  FILE_BASIC_INFO basic = {};  // times of 0: left as they are
  basic.FileAttributes = (attributes & kept) != 0 ? attributes & kept : FILE_ATTRIBUTE_NORMAL;
  return CNX_SYSCALL(SetFileInformationByHandle)(file, FileBasicInfo, &basic, sizeof basic) ? 1
                                                                                            : 0;
}

// Nothing is done on Windows. It has no call that starts the write-back of a
// part of a file without waiting (FlushFileBuffers writes the whole file and
// waits for it), and its cache manager's lazy writer already writes a file
// written in sequence behind its writing. Nor is there a drop to spread: the
// read from the medium's handle has FILE_FLAG_NO_BUFFERING, whose reads
// after FlushFileBuffers go to the disk whatever the cache holds, and the
// cache cannot be told to let a file's pages go while the file is open.
int CnxWriteBehind(HANDLE, int64_t, int64_t, int64_t) { return 1; }

int CnxReadsReachTheMedium(HANDLE, const char* name) {
  // The root of the drive that holds the file: "C:\\", or "\\server\share\".
  char full[MAX_PATH * 2];
  const DWORD length = CNX_SYSCALL(GetFullPathNameA)(name, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return 1;
  std::string root(full, length);
  if (root.compare(0, 4, "\\\\?\\") == 0) {
    root = root.substr(4);
    if (_strnicmp(root.c_str(), "UNC\\", 4) == 0) return 0;  // \\?\UNC\server\share
  }
  if (root.compare(0, 2, "\\\\") == 0) return 0;  // a share
  if (root.size() < 2 || root[1] != ':') return 1;
  root = root.substr(0, 2) + "\\";
  return CNX_SYSCALL(GetDriveTypeA)(root.c_str()) == DRIVE_REMOTE ? 0 : 1;
}
