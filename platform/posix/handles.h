// What a HANDLE of our POSIX layer is: a pointer to one record per open,
// which keeps beside the descriptor what the layer remembers of that open
// (the folder of a file it created, the write-behind, O_DIRECT), so that the
// state lives and ends with the handle, whatever the descriptor's number.
//
// A handle of another kind than an open descriptor gets a kind of its own
// here; HandleToFd gives -1 for it, so the file calls fail on it with EBADF.
#ifndef DUPSUM_PLATFORM_POSIX_HANDLES_H
#define DUPSUM_PLATFORM_POSIX_HANDLES_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/win32.h"

namespace cnx_posix {

struct HandleRecord {
  // kFind: a folder's search (FindFirstFileA), closed with FindClose;
  // kThread: a thread (CreateThread), closed with CloseHandle; kEvent: an
  // event (CreateEventA), closed with CloseHandle.
  enum Kind { kDescriptor, kFind, kThread, kEvent };

  HandleRecord(Kind k, int descriptor, bool isStandard = false)
      : kind(k), fd(descriptor), standard(isStandard) {}
  HandleRecord(const HandleRecord&) = delete;
  HandleRecord& operator=(const HandleRecord&) = delete;

  const Kind kind;
  const int fd;
  // One of GetStdHandle's three: CloseHandle closes its descriptor, but the
  // record stays, as GetStdHandle goes on giving it.
  const bool standard;
  // Opened with O_DIRECT, which a refused read may still turn off.
  std::atomic<bool> direct{false};
  // Opened with FILE_FLAG_OVERLAPPED: its reads with an OVERLAPPED go to
  // AIO (overlapped_reads.h), whose state for the handle is reads.
  bool overlapped = false;
  void* reads = nullptr;
  // Write-behind (a file written in sequence): -1 for none, else the bytes
  // written since the kernel was last asked to start writing them out.
  std::atomic<int64_t> unflushed{-1};
  // A file opened with a creating disposition: the folder that holds it,
  // opened with it, which its first flush synchronises (-1 and why in
  // folderError when it could not be opened).
  std::mutex folderLock;
  bool folderPending = false;
  int folderFd = -1;
  int folderError = 0;
  // A search's or a thread's own state, which the functions of its kind own.
  void* state = nullptr;
};

// The record of a handle; null for INVALID_HANDLE_VALUE and for null.
HandleRecord* RecordOf(HANDLE h);
// The descriptor that a handle has open; -1 when it has none (an invalid
// handle, a handle of another kind).
int HandleToFd(HANDLE h);
// A new handle that owns the descriptor: CloseHandle closes it.
HANDLE FdToHandle(int fd);
// The last error for a failed call of the C library: the layer's code for
// errno e (or the code given), which keeps e for FormatMessageA's text.
void SetErrnoError(int e);
void SetErrnoError(int e, DWORD code);
// The layer's code for errno e (the table of win32_errors.cpp).
DWORD CodeForErrno(int e);
// The last error for a failed call on a name, as CreateFileA sets it: a
// missing file's ENOENT is ERROR_PATH_NOT_FOUND when its folder is missing.
void SetNameError(int e, const char* name);
// The folder that holds a file name: "." for a bare name, "/" for one just
// under the root.
std::string FolderOf(const char* name);
// open(), retried while a signal interrupts it; a file made new (O_EXCL) is
// its owner's alone (0600), any other 0666 less the umask.
int OpenRetrying(const char* name, int flags);
// Opens the folder of name and puts the names in it on the medium, as the
// first flush of a file made there does; false with the last error set.
bool SyncFolderOf(const char* name);

// The state of a handle of that kind, or null for any other handle.
template <class State>
State* StateOf(HANDLE h, HandleRecord::Kind kind) {
  HandleRecord* record = RecordOf(h);
  return record != nullptr && record->kind == kind ? static_cast<State*>(record->state) : nullptr;
}

// Releases a thread's handle (CreateThread, win32_threads.cpp), for
// CloseHandle; TRUE.
BOOL CloseThreadHandle(HandleRecord* handle);

}  // namespace cnx_posix

#endif  // DUPSUM_PLATFORM_POSIX_HANDLES_H
