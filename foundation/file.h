// Owners of Win32 file handles, one for reading and one for writing.
//
// Both open with read and write sharing and the sequential-scan hint, so a
// file being written by one object can be read back through another. Each
// remembers whether a transfer on it has failed; the caller asks the platform
// (GetLastError) why. Neither prints.
#ifndef DUPSUM_FOUNDATION_FILE_H
#define DUPSUM_FOUNDATION_FILE_H

#include "platform/win32.h"

class CnxWinReadableFile {
 public:
  CnxWinReadableFile();
  virtual ~CnxWinReadableFile();  // closes as Close does
  CnxWinReadableFile(const CnxWinReadableFile&) = delete;
  CnxWinReadableFile& operator=(const CnxWinReadableFile&) = delete;

  // Closes first, then opens an existing file: 1 on success, 0 on failure
  // (the object is then closed, its error flag 0).
  int Open(const char* fileName);
  // Safe on a closed object: then no system call. Clears the error flag.
  void Close();
  // Bytes read (0 at end of file), or -1 with the error flag set.
  int Read(void* buffer, int count);
  int HasError() const { return error; }

 private:
  HANDLE handle;
  int error;
};

class CnxWinWritableFile {
 public:
  CnxWinWritableFile();
  virtual ~CnxWinWritableFile();
  CnxWinWritableFile(const CnxWinWritableFile&) = delete;
  CnxWinWritableFile& operator=(const CnxWinWritableFile&) = delete;

  // Closes first, then creates the file or truncates an existing one.
  int Open(const char* fileName);
  void Close();
  // 1 when all count bytes were written, else 0 with the error flag set.
  int Write(const void* buffer, int count);
  // Puts what was written on the medium (FlushFileBuffers): 1 when it is
  // there, or when the file is a device or pipe that has no medium to reach;
  // else 0 with the error flag set.
  int Flush();
  int HasError() const { return error; }

 private:
  HANDLE handle;
  int error;
};

#endif  // DUPSUM_FOUNDATION_FILE_H
