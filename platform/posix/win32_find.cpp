// Finding files on POSIX: a folder's entries one by one (FindFirstFileA on
// a "FOLDER/*" pattern, FindNextFileA, FindClose), each with the attributes
// and size that Windows gives it.
#include "platform/syscalls.h"
#include "platform/posix/handles.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

using cnx_posix::HandleRecord;
using cnx_posix::RecordOf;
using cnx_posix::SetErrnoError;
using cnx_posix::SetNameError;
using cnx_posix::StateOf;

namespace {

// A search's state (a handle of kind kFind): the folder it reads, and its
// name for the entries' attributes.
struct FindRecord {
  DIR* folder;
  std::string path;  // with its trailing '/'
};

// Fills data from the next entry of the search; false with the last error
// set when there is none (ERROR_NO_MORE_FILES) or it cannot be read.
bool NextEntry(FindRecord* find, LPWIN32_FIND_DATAA data) {
  errno = 0;
  const struct dirent* entry = CNX_SYSCALL(readdir)(find->folder);
  if (entry == nullptr) {
    if (errno != 0) {
      SetErrnoError(errno);
    } else {
      SetErrnoError(ENOENT, ERROR_NO_MORE_FILES);
    }
    return false;
  }
  memset(data, 0, sizeof(*data));
  const size_t length = strlen(entry->d_name);
  memcpy(data->cFileName, entry->d_name,
         length < sizeof data->cFileName ? length : sizeof data->cFileName - 1);
  // A link is marked as one, and takes the kind and size of what it leads to.
  const std::string path = find->path + entry->d_name;
  struct stat st;
  DWORD attributes = 0;
  if (CNX_SYSCALL(lstat)(path.c_str(), &st) != 0) {
    memset(&st, 0, sizeof st);  // gone since it was listed: an entry of no kind
  } else if (S_ISLNK(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (CNX_SYSCALL(stat)(path.c_str(), &target) == 0) st = target;  // dangling: a link
  }
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  data->dwFileAttributes = attributes;
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return true;
}

}  // namespace

extern "C" {

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  const size_t length = pattern != nullptr ? strlen(pattern) : 0;
  if (length < 2 || strcmp(pattern + length - 2, "/*") != 0 || data == nullptr) {
    SetErrnoError(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  std::string path(pattern, length - 1);
  DIR* folder = CNX_SYSCALL(opendir)(path.c_str());
  if (folder == nullptr) {
    SetNameError(errno, path.c_str());
    return INVALID_HANDLE_VALUE;
  }
  FindRecord* find = new FindRecord{folder, path};
  if (!NextEntry(find, data)) {
    const DWORD code = GetLastError();
    CNX_SYSCALL(closedir)(folder);
    delete find;
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  HandleRecord* record = new HandleRecord(HandleRecord::kFind, -1);
  record->state = find;
  return record;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  FindRecord* record = StateOf<FindRecord>(find, HandleRecord::kFind);
  if (record == nullptr || data == nullptr) {
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return NextEntry(record, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find) {
  FindRecord* record = StateOf<FindRecord>(find, HandleRecord::kFind);
  if (record == nullptr) {
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int closed = CNX_SYSCALL(closedir)(record->folder);
  const int e = errno;
  delete record;
  delete RecordOf(find);
  if (closed != 0) {
    SetErrnoError(e);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
