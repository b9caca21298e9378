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
  // MoveFileExA and ReplaceFileA would replace a read-only file on some
  // systems (wine among them); Windows' own overwrite refused it.
  const DWORD attributes = CNX_SYSCALL(GetFileAttributesA)(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

int CnxTakeAttributes(HANDLE file, const char* target, HANDLE) {
  // ReplaceFileA carries them on Windows, but not on every system that runs
  // the program (wine drops them): set here as well, on the new file's own
  // handle. Security and streams are ReplaceFileA's alone.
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

namespace {

// name as a full name of the long form (\\?\C:\..., \\?\UNC\server\...) in
// UTF-16: ReplaceFileW takes no relative name on every system (wine answers
// ERROR_DIRECTORY), and a full name beside a long last component is longer
// than the ANSI calls' MAX_PATH (GetFullPathNameA too refuses it).
bool LongFullName(const char* name, std::wstring* full) {
  const int units =
      CNX_SYSCALL(MultiByteToWideChar)(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (CNX_SYSCALL(MultiByteToWideChar)(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, &wide[0], units) !=
      units) {
    return false;
  }
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length =
      CNX_SYSCALL(GetFullPathNameW)(wide.c_str(), MAX_PATH * 4, buffer, nullptr);
  if (length == 0) return false;
  if (length >= MAX_PATH * 4) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::wstring path(buffer, length);
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    *full = path;
  } else if (path.compare(0, 2, L"\\\\") == 0) {
    *full = L"\\\\?\\UNC\\" + path.substr(2);
  } else {
    *full = L"\\\\?\\" + path;
  }
  return true;
}

}  // namespace

int CnxReplaceFile(const char* newName, const char* target) {
  // ReplaceFileW gives the new file the old one's security, attributes and
  // streams, which a rename would drop. Where nothing is there to replace,
  // a rename.
  if (CNX_SYSCALL(GetFileAttributesA)(target) != INVALID_FILE_ATTRIBUTES) {
    std::wstring fullNew, fullTarget;
    if (!LongFullName(newName, &fullNew) || !LongFullName(target, &fullTarget)) return 0;
    if (CNX_SYSCALL(ReplaceFileW)(fullTarget.c_str(), fullNew.c_str(), nullptr, 0, nullptr,
                                  nullptr)) {
      return 1;
    }
    // Gone in between: nothing is left to keep.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return 0;
  }
  return CNX_SYSCALL(MoveFileExA)(newName, target,
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 1
             : 0;
}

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
