// Owners of Win32 file handles, one for reading and one for writing.
//
// Both open with read and write sharing and the sequential-scan hint, so a
// file being written by one object can be read back through another. Each
// remembers whether a transfer on it has failed; the caller asks the platform
// (GetLastError) why. Neither prints.
#ifndef DUPSUM_FOUNDATION_FILE_H
#define DUPSUM_FOUNDATION_FILE_H

#include <stdint.h>

#include "platform/folder.h"
#include "platform/win32.h"

// The handle and error flag of a file object, and the handling that the two
// file classes share. Only they can use it.
class CnxWinFileHandle {
  friend class CnxWinReadableFile;
  friend class CnxWinWritableFile;

  CnxWinFileHandle() = default;
  ~CnxWinFileHandle();  // closes as Close does
  CnxWinFileHandle(const CnxWinFileHandle&) = delete;
  CnxWinFileHandle& operator=(const CnxWinFileHandle&) = delete;

  // Closes first, then CreateFileA with the access, disposition and flags
  // given and the sharing of both classes: 1 when a handle came, else 0.
  int Open(const char* fileName, DWORD access, DWORD disposition,
           DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN);
  // Closes first, then ReOpenFile of original with the access and flags
  // given and the same sharing: 1 when a handle came, else 0.
  int ReOpen(HANDLE original, DWORD access, DWORD flags);
  // Closes first, then takes a handle opened elsewhere: 1 when it is one.
  int Adopt(HANDLE opened);
  // Safe when closed: then no system call. Clears the error flag.
  void Close();
  // 1 when there is a handle; else 0, with the last error set as the system
  // sets it for a transfer on a bad handle, ERROR_INVALID_HANDLE.
  int IsOpen() const;
  // 1 when a transfer of count bytes may go to the system. A negative count
  // would reach it as a huge unsigned one: 0, with the last error set as the
  // system sets it for a bad argument, ERROR_INVALID_PARAMETER.
  static int AcceptsCount(int count);

  HANDLE handle = INVALID_HANDLE_VALUE;
  int error = 0;  // 1 once a transfer has failed
};

class CnxWinReadableFile {
 public:
  CnxWinReadableFile();
  virtual ~CnxWinReadableFile();  // closes as Close does
  CnxWinReadableFile(const CnxWinReadableFile&) = delete;
  CnxWinReadableFile& operator=(const CnxWinReadableFile&) = delete;

  // Closes first, then opens an existing file: 1 on success, 0 on failure
  // (the object is then closed, its error flag 0).
  int Open(const char* fileName);
  // Closes first, then opens the file that another handle has open, from
  // that handle (ReOpenFile), not by its name: a name may lead elsewhere by
  // now. 1 on success, 0 on failure, as Open.
  int ReOpen(HANDLE original);
  // As ReOpen, but reads come from the medium rather than the system's cache
  // (FILE_FLAG_NO_BUFFERING, and the sequential-scan hint): each read must be
  // of a multiple of 4096 bytes, into memory aligned to 4096, at an offset
  // that is a multiple of 4096; at the end of the file it returns what is left.
  int ReOpenUnbuffered(HANDLE original);
  // As ReOpenUnbuffered, with FILE_FLAG_OVERLAPPED too: the handle's reads
  // are made with an OVERLAPPED each, several under way at once
  // (CNX_SYSCALL(ReadFile) and GetOverlappedResult on GetHandle()); Read
  // is not for it.
  int ReOpenOverlapped(HANDLE original);
  // As Open, but reads come from the medium rather than the system's cache,
  // with ReOpenUnbuffered's rules; the file's clean pages are dropped first,
  // where the system keeps them apart from the reads (Linux).
  int OpenUnbuffered(const char* fileName);
  // Safe on a closed object: then no system call. Clears the error flag.
  void Close();
  // Bytes read (0 at end of file), or -1 with the error flag set. A negative
  // count fails without a system call, the last error ERROR_INVALID_PARAMETER;
  // so does a read on a closed object, ERROR_INVALID_HANDLE.
  int Read(void* buffer, int count);
  // Moves the cursor to position bytes from the start of the file: 1 when it
  // is there, else 0 with the error flag set (on a closed object without a
  // system call, ERROR_INVALID_HANDLE).
  int Seek(int64_t position);
  int HasError() const { return file.error; }
  HANDLE GetHandle() const { return file.handle; }

 private:
  CnxWinFileHandle file;
};

class CnxWinWritableFile {
 public:
  CnxWinWritableFile();
  virtual ~CnxWinWritableFile();
  CnxWinWritableFile(const CnxWinWritableFile&) = delete;
  CnxWinWritableFile& operator=(const CnxWinWritableFile&) = delete;

  // Closes first, then creates the file or truncates an existing one. Both
  // opens ask for write access and the right to read the file's attributes,
  // so that the handle can say which file it is (GetFileInformationByHandle).
  int Open(const char* fileName);
  // Closes first, then creates a file that is not there yet (CREATE_NEW):
  // nothing else can be this file. A name that is taken fails, with
  // ERROR_FILE_EXISTS. On POSIX the file is its owner's alone (mode 0600)
  // until its bits are set.
  int OpenNew(const char* fileName);
  // As OpenNew, for a file of folder, made through the folder's own handle
  // (CnxFolder::CreateNew).
  int OpenNewIn(CnxFolder& folder, const char* fileName);
  void Close();
  // 1 when all count bytes were written, else 0 with the error flag set; a
  // negative count fails as Read's does. On a closed object every write, of
  // 0 bytes too, fails without a system call: ERROR_INVALID_HANDLE.
  int Write(const void* buffer, int count);
  // Sets aside the space of size bytes for the file before they are written
  // (SetFileInformationByHandle, FileAllocationInfo), the file's size left
  // as it is: 1 when the space is set aside, and when the file system cannot
  // set space aside (nothing is then reserved, and the last error is
  // cleared); else 0 with the system's reason: no room, ERROR_DISK_FULL;
  // more than a file there can hold, ERROR_FILE_TOO_LARGE. On a closed
  // object 0 without a system call, ERROR_INVALID_HANDLE.
  int Reserve(int64_t size);
  // Gives back what Reserve set aside past the end of what was written: the
  // file's allocation set to its length (FileAllocationInfo again, which
  // frees the excess), so that a file that came out shorter than its
  // reservation holds no space beyond its end. 1 when there is nothing left
  // beyond the end (nothing was reserved, or the system cannot say how much
  // is set aside), else 0 with the system's reason and the error flag set.
  int EndReservation();
  // Puts what was written on the medium (FlushFileBuffers): 1 when it is
  // there, or when the file is a device or pipe that has no medium to reach;
  // else 0 with the error flag set.
  int Flush();
  int HasError() const { return file.error; }
  HANDLE GetHandle() const { return file.handle; }

 private:
  CnxWinFileHandle file;
  int reserved = 0;  // 1 once Reserve set space aside, until Close
};

// A handle that can only be asked who a file is and what kind it is
// (FILE_READ_ATTRIBUTES): it neither reads nor writes the file, so a FIFO is
// not waited for. Closed by its destructor.
class CnxWinFileQuery {
 public:
  CnxWinFileQuery() = default;
  ~CnxWinFileQuery();
  CnxWinFileQuery(const CnxWinFileQuery&) = delete;
  CnxWinFileQuery& operator=(const CnxWinFileQuery&) = delete;

  // Closes first, then opens an existing file: 1 on success, else 0 with the
  // system's reason as the last error.
  int Open(const char* fileName);
  void Close();
  HANDLE GetHandle() const { return handle; }

 private:
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// 1 when two open handles are one file (its volume and file index); 0 when
// they are two, or when either cannot say which file it is.
int CnxIsSameFile(HANDLE a, HANDLE b);

// What an open handle is. A disk handle that cannot say which file it is
// counts as no regular file: a Windows volume or drive is one.
enum CnxFileKind { kCnxRegularFile, kCnxNoRegularFile, kCnxKindUnknown };
// kCnxKindUnknown when GetFileType fails (the last error says why).
CnxFileKind CnxGetFileKind(HANDLE file);

// The size in bytes of the file open at a handle, as the system reports it
// now; -1 when the handle cannot say (the last error says why).
int64_t CnxGetFileSize(HANDLE file);

#endif  // DUPSUM_FOUNDATION_FILE_H
