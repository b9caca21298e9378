#include "foundation/file.h"
#include "platform/syscalls.h"

CnxWinFileHandle::~CnxWinFileHandle() { Close(); }

int CnxWinFileHandle::Open(const char* fileName, DWORD access, DWORD disposition, DWORD flags) {
  Close();
  handle = CNX_SYSCALL(CreateFileA)(fileName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    disposition, flags, nullptr);
  return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

int CnxWinFileHandle::ReOpen(HANDLE original, DWORD access, DWORD flags) {
  Close();
  handle = CNX_SYSCALL(ReOpenFile)(original, access, FILE_SHARE_READ | FILE_SHARE_WRITE, flags);
  return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

int CnxWinFileHandle::Adopt(HANDLE opened) {
  Close();
  handle = opened;
  return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

void CnxWinFileHandle::Close() {
  if (handle != INVALID_HANDLE_VALUE) {
    CNX_SYSCALL(CloseHandle)(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  error = 0;
}

int CnxWinFileHandle::IsOpen() const {
  if (handle != INVALID_HANDLE_VALUE) return 1;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

int CnxWinFileHandle::AcceptsCount(int count) {
  if (count >= 0) return 1;
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

CnxWinReadableFile::CnxWinReadableFile() = default;

CnxWinReadableFile::~CnxWinReadableFile() = default;  // the handle's owner closes it

int CnxWinReadableFile::Open(const char* fileName) {
  return file.Open(fileName, GENERIC_READ, OPEN_EXISTING);
}

int CnxWinReadableFile::OpenUnbuffered(const char* fileName) {
  return file.Open(fileName, GENERIC_READ, OPEN_EXISTING,
                   FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
}

int CnxWinReadableFile::ReOpen(HANDLE original) {
  return file.ReOpen(original, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
}

int CnxWinReadableFile::ReOpenUnbuffered(HANDLE original) {
  return file.ReOpen(original, GENERIC_READ, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
}

int CnxWinReadableFile::ReOpenOverlapped(HANDLE original) {
  return file.ReOpen(original, GENERIC_READ,
                     FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED);
}

void CnxWinReadableFile::Close() { file.Close(); }

int CnxWinReadableFile::Read(void* buffer, int count) {
  DWORD read = 0;
  if (!file.IsOpen() || !CnxWinFileHandle::AcceptsCount(count) ||
      !CNX_SYSCALL(ReadFile)(file.handle, buffer, static_cast<DWORD>(count), &read, nullptr)) {
    file.error = 1;
    return -1;
  }
  return static_cast<int>(read);
}

int CnxWinReadableFile::Seek(int64_t position) {
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  if (file.IsOpen() && CNX_SYSCALL(SetFilePointerEx)(file.handle, distance, nullptr, FILE_BEGIN)) {
    return 1;
  }
  file.error = 1;
  return 0;
}

CnxWinWritableFile::CnxWinWritableFile() = default;

CnxWinWritableFile::~CnxWinWritableFile() = default;

// Windows lets GetFileInformationByHandle read a handle only with
// FILE_READ_ATTRIBUTES; wine does not enforce that, so no test under wine
// would miss it.
const DWORD kWriterAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

int CnxWinWritableFile::Open(const char* fileName) {
  return file.Open(fileName, kWriterAccess, CREATE_ALWAYS);
}

int CnxWinWritableFile::OpenNew(const char* fileName) {
  return file.Open(fileName, kWriterAccess, CREATE_NEW);
}

void CnxWinWritableFile::Close() {
  file.Close();
  reserved = 0;
}

int CnxWinWritableFile::OpenNewIn(CnxFolder& folder, const char* fileName) {
  return file.Adopt(folder.CreateNew(fileName));
}

int CnxWinWritableFile::Write(const void* buffer, int count) {
  DWORD written = 0;
  // Checked here: a write of nothing would succeed on any handle.
  if (!file.IsOpen() || !CnxWinFileHandle::AcceptsCount(count) ||
      !CNX_SYSCALL(WriteFile)(file.handle, buffer, static_cast<DWORD>(count), &written, nullptr) ||
      written != static_cast<DWORD>(count)) {
    file.error = 1;
    return 0;
  }
  return 1;
}

namespace {

// The file's allocation set to size bytes: 1 when it is, 0 when the system
// or the file system cannot set space aside (the last error then cleared),
// -1 for any other failure, with the system's reason.
int SetAllocation(HANDLE file, int64_t size) {
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = size;
  if (CNX_SYSCALL(SetFileInformationByHandle)(file, FileAllocationInfo, &allocation,
                                              sizeof allocation)) {
    return 1;
  }
  // What a system or file system that cannot set space aside answers: our
  // POSIX layer for EOPNOTSUPP, Windows for a volume or a redirector without
  // allocation, and wine, which has not implemented the class.
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
      code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED) {
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return -1;
}

}  // namespace

int CnxWinWritableFile::Reserve(int64_t size) {
  if (!file.IsOpen()) return 0;
  const int set = SetAllocation(file.handle, size);
  if (set > 0) reserved = 1;
  return set >= 0 ? 1 : 0;
}

int CnxWinWritableFile::EndReservation() {
  if (!reserved) return 1;
  // The length from the file itself: an allocation below it would cut the
  // file there.
  const int64_t length = file.IsOpen() ? CnxGetFileSize(file.handle) : -1;
  if (length < 0 || SetAllocation(file.handle, length) < 0) {
    file.error = 1;
    return 0;
  }
  reserved = 0;
  return 1;
}

int CnxWinWritableFile::Flush() {
  if (!file.IsOpen()) {
    file.error = 1;
    return 0;
  }
  // A console, /dev/null or a pipe has no medium to reach and nothing to
  // lose; flushing a pipe would only wait for its reader.
  const DWORD type = CNX_SYSCALL(GetFileType)(file.handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) return 1;
  if (CNX_SYSCALL(FlushFileBuffers)(file.handle)) return 1;
  file.error = 1;
  return 0;
}

CnxWinFileQuery::~CnxWinFileQuery() { Close(); }

int CnxWinFileQuery::Open(const char* fileName) {
  Close();
  // Every sharing: a handle that only asks stands in the way of no rename
  // or removal by another run.
  handle = CNX_SYSCALL(CreateFileA)(fileName, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  return handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

void CnxWinFileQuery::Close() {
  if (handle != INVALID_HANDLE_VALUE) {
    CNX_SYSCALL(CloseHandle)(handle);
    handle = INVALID_HANDLE_VALUE;
  }
}

int CnxIsSameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE &&
                 CNX_SYSCALL(GetFileInformationByHandle)(a, &ia) &&
                 CNX_SYSCALL(GetFileInformationByHandle)(b, &ib) &&
                 ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                 ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow
             ? 1
             : 0;
}

CnxFileKind CnxGetFileKind(HANDLE file) {
  const DWORD type = CNX_SYSCALL(GetFileType)(file);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return kCnxKindUnknown;
  if (type != FILE_TYPE_DISK) return kCnxNoRegularFile;
  // A block device is a disk to GetFileType too. A regular file answers
  // GetFileInformationByHandle, and its attributes do not say "device"; a
  // Windows volume or drive does not answer it (ERROR_INVALID_PARAMETER),
  // our POSIX layer's block device says "device".
  BY_HANDLE_FILE_INFORMATION info;
  if (!CNX_SYSCALL(GetFileInformationByHandle)(file, &info)) return kCnxNoRegularFile;
  const DWORD notAFile = FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY;
  return (info.dwFileAttributes & notAFile) != 0 ? kCnxNoRegularFile : kCnxRegularFile;
}

int64_t CnxGetFileSize(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!CNX_SYSCALL(GetFileInformationByHandle)(file, &info)) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                              info.nFileSizeLow);
}
