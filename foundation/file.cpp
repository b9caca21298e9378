#include "foundation/file.h"

namespace {

const DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

void CloseIfOpen(HANDLE& handle, int& error) {
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  error = 0;
}

}  // namespace

CnxWinReadableFile::CnxWinReadableFile() : handle(INVALID_HANDLE_VALUE), error(0) {}

CnxWinReadableFile::~CnxWinReadableFile() { Close(); }

int CnxWinReadableFile::Open(const char* fileName) {
  Close();
  handle = CreateFileA(fileName, GENERIC_READ, kSharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

void CnxWinReadableFile::Close() { CloseIfOpen(handle, error); }

int CnxWinReadableFile::Read(void* buffer, int count) {
  DWORD read = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(count), &read, nullptr)) {
    error = 1;
    return -1;
  }
  return static_cast<int>(read);
}

CnxWinWritableFile::CnxWinWritableFile() : handle(INVALID_HANDLE_VALUE), error(0) {}

CnxWinWritableFile::~CnxWinWritableFile() { Close(); }

int CnxWinWritableFile::Open(const char* fileName) {
  Close();
  handle = CreateFileA(fileName, GENERIC_WRITE, kSharing, nullptr, CREATE_ALWAYS,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

void CnxWinWritableFile::Close() { CloseIfOpen(handle, error); }

int CnxWinWritableFile::Write(const void* buffer, int count) {
  DWORD written = 0;
  if (!WriteFile(handle, buffer, static_cast<DWORD>(count), &written, nullptr) ||
      written != static_cast<DWORD>(count)) {
    error = 1;
    return 0;
  }
  return 1;
}

int CnxWinWritableFile::Flush() {
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    error = 1;
    return 0;
  }
  if (FlushFileBuffers(handle)) return 1;
  // A console, /dev/null or a pipe cannot be synchronised and has nothing to
  // lose: only a file on a disk has failed here.
  const DWORD code = GetLastError();
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  SetLastError(code);
  error = 1;
  return 0;
}
