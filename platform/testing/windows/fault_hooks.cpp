// The armed faults at kernel32's file functions.
#include <stdint.h>

#include <map>
#include <string>

#include "platform/testing/fault_injection.h"
#include "platform/testing/syscall_override.h"

namespace {

using cnx_fault::Verdict;

// Stands between callers of the system-call table and kernel32, so that a test can make file calls
// fail, stop short or report altered results. InstallHooks puts the hooks in the table; a hook
// typically asks cnx_fault for a verdict, acts on it, and otherwise calls the real function
// through Real_NAME, which does not pass through the table again. Opens tie a handle to its faults
// and name with Track, later calls look it up by the integer Id gives, and HookClose drops it.
// Overlapped reads need two steps: the verdict taken at the start waits in overlappedReads until
// GetOverlappedResult delivers the bytes.
intptr_t Id(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

HANDLE WINAPI HookCreate(LPCSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile) {
  const auto real = CnxSyscallOverride::Real_CreateFileA();
  // Only the two generic bits count as a transfer, so an open with FILE_READ_ATTRIBUTES alone
  // gives 0 here and takes the query-only path.
  const DWORD transfer = access & (GENERIC_READ | GENERIC_WRITE);
  // A query-only open is never matched; its name is kept, for the opens made
  // from it.
  if (transfer == 0) {
    const HANDLE h = real(name, access, sharing, security, disposition, flags, templateFile);
    if (h != INVALID_HANDLE_VALUE) cnx_fault::Track(Id(h), 0, name);
    return h;
  }
  unsigned faults = 0;
  // The verdict comes before the real open, so a failed one leaves the disk untouched:
  // CREATE_ALWAYS, say, truncates nothing. The faults it reports are bound to the handle only once
  // there is one.
  const Verdict v = cnx_fault::Open(name, transfer, &faults);
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = real(v.kind == Verdict::kRedirect ? v.instead : name, access, sharing, security,
                        disposition, flags, templateFile);
  // After a redirect the handle is still tracked under the name the caller asked for, not the one
  // really opened.
  if (h != INVALID_HANDLE_VALUE) cnx_fault::Track(Id(h), faults, name);
  return h;
}

HANDLE WINAPI HookReOpen(HANDLE original, DWORD access, DWORD sharing, DWORD flags) {
  const auto real = CnxSyscallOverride::Real_ReOpenFile();
  unsigned faults = 0;
  std::string name;
  // There is no path argument to match here, so the original handle's id stands in for it, and the
  // name comes back through the last argument for tracking the new handle.
  const Verdict v =
      cnx_fault::ReOpen(Id(original), access & (GENERIC_READ | GENERIC_WRITE), &faults, &name);
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = real(original, access, sharing, flags);
  if (h != INVALID_HANDLE_VALUE) cnx_fault::Track(Id(h), faults, name.c_str());
  return h;
}

// Reads with an OVERLAPPED: each read's verdict is taken when it is
// started, as a read's is; a failure or the end is said at once, and a flip
// is made on what the read brought when GetOverlappedResult gives it.
struct OverlappedRead {
  Verdict v;
  intptr_t id;
  // The file offset asked for, kept because the bytes are looked at only after the read has
  // finished.
  int64_t start;
  unsigned char* buffer;
};
// Keyed by the OVERLAPPED's address, so it must be the same object in both calls. An entry lives
// from the start of a read until its final result, or until the start fails; starting another read
// with the same OVERLAPPED replaces it.
std::map<LPOVERLAPPED, OverlappedRead> overlappedReads;

BOOL HookReadOverlapped(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done,
                        LPOVERLAPPED overlapped) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kRead, Id(h));
  if (v.kind == Verdict::kFail || v.kind == Verdict::kEnd) {
    if (done != nullptr) *done = 0;
    SetLastError(v.kind == Verdict::kEnd ? ERROR_HANDLE_EOF : v.code);
    return FALSE;
  }
  // A read of 4096 becomes 2048. A count of 1 is left alone, since halving it would give 0 and
  // look like the end of the file.
  if (v.kind == Verdict::kShort && count > 1) count /= 2;
  // The two halves make one 64-bit offset: OffsetHigh 1 and Offset 4096 give 4294971392. The cast
  // before the shift keeps the high half from being lost.
  const int64_t start = static_cast<int64_t>(
      (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
  overlappedReads[overlapped] = {v, Id(h), start, static_cast<unsigned char*>(buffer)};
  const BOOL ok = CnxSyscallOverride::Real_ReadFile()(h, buffer, count, done, overlapped);
  // ERROR_IO_PENDING means the read is under way, so its entry stays. A read that finishes at once
  // keeps its entry too, for GetOverlappedResult. On another failure the entry goes, and the code
  // is set again because erasing may change the last error.
  if (!ok && GetLastError() != ERROR_IO_PENDING) {
    const DWORD code = GetLastError();
    overlappedReads.erase(overlapped);
    SetLastError(code);
  }
  return ok;
}

BOOL WINAPI HookOverlappedResult(HANDLE h, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait) {
  const BOOL ok = CnxSyscallOverride::Real_GetOverlappedResult()(h, overlapped, got, wait);
  const DWORD code = GetLastError();
  const auto read = overlappedReads.find(overlapped);
  // ERROR_IO_INCOMPLETE says the read is still running, so its entry must stay for the next call;
  // success or another error is final.
  if (read != overlappedReads.end() && (ok || code != ERROR_IO_INCOMPLETE)) {
    const OverlappedRead& r = read->second;
    if (ok && got != nullptr && *got > 0) {
      // r refers into the map, so this must come before the erase. An offset of -1 is passed for a
      // handle whose offsets are not followed.
      cnx_fault::Returned(r.v, r.id, cnx_fault::FollowsOffsets(r.id) ? r.start : -1, r.buffer,
                          *got);
    }
    overlappedReads.erase(read);
    SetLastError(code);
  }
  return ok;
}

BOOL WINAPI HookRead(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) return HookReadOverlapped(h, buffer, count, done, overlapped);
  const Verdict v = cnx_fault::Transfer(CnxFault::kRead, Id(h));
  if (v.kind == Verdict::kFail) {
    if (done != nullptr) *done = 0;
    SetLastError(v.code);
    return FALSE;
  }
  // Without an OVERLAPPED, the end of a file is a successful read of 0 bytes, unlike the
  // ERROR_HANDLE_EOF of the overlapped path.
  if (v.kind == Verdict::kEnd) {
    if (done != nullptr) *done = 0;
    return TRUE;
  }
  if (v.kind == Verdict::kShort && count > 1) count /= 2;
  LARGE_INTEGER start;
  start.QuadPart = -1;
  // The position must be taken before the read moves the cursor. A move by 0 from FILE_CURRENT
  // reports it, and the real function is used so that this query is not taken for a seek of the
  // caller's. If it fails, the start stays -1.
  if (cnx_fault::FollowsOffsets(Id(h))) {
    LARGE_INTEGER none;
    none.QuadPart = 0;
    if (!CnxSyscallOverride::Real_SetFilePointerEx()(h, none, &start, FILE_CURRENT)) {
      start.QuadPart = -1;
    }
  }
  DWORD got = 0;
  const BOOL ok = CnxSyscallOverride::Real_ReadFile()(h, buffer, count, &got, overlapped);
  if (ok) {
    cnx_fault::Returned(v, Id(h), start.QuadPart, static_cast<unsigned char*>(buffer), got);
  }
  if (done != nullptr) *done = got;
  return ok;
}

BOOL WINAPI HookWrite(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kWrite, Id(h));
  if (v.kind == Verdict::kPass) {
    return CnxSyscallOverride::Real_WriteFile()(h, buffer, count, done, overlapped);
  }
  DWORD written = 0;
  // A short write really puts bytes in the file before failing: 10 asked writes 5, and 1 asked
  // writes 1. The caller gets FALSE with the part written in done.
  if (v.kind == Verdict::kShort && count > 0) {
    CnxSyscallOverride::Real_WriteFile()(h, buffer, count > 1 ? count / 2 : 1, &written,
                                         overlapped);
  }
  if (done != nullptr) *done = written;
  SetLastError(v.code);
  return FALSE;
}

BOOL WINAPI HookFlush(HANDLE h) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kFlush, Id(h));
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    return FALSE;
  }
  return CnxSyscallOverride::Real_FlushFileBuffers()(h);
}

BOOL WINAPI HookInformation(HANDLE h, LPBY_HANDLE_FILE_INFORMATION information) {
  const Verdict size = cnx_fault::Transfer(CnxFault::kSize, Id(h));
  const BOOL ok = CnxSyscallOverride::Real_GetFileInformationByHandle()(h, information);
  if (ok && size.kind == Verdict::kShowSize) {
    // The size shown is split into its halves: 4294967301 gives high 1 and low 5. Only the
    // reported size changes, not the file.
    information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.offset) >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size.offset);
  }
  CnxFileIdentity shown;
  // The real identity is looked up whether or not the size was replaced; without a substitute the
  // real one stays.
  if (!ok || !cnx_fault::Shown({information->dwVolumeSerialNumber, information->nFileIndexHigh,
                                information->nFileIndexLow},
                               &shown)) {
    return ok;
  }
  information->dwVolumeSerialNumber = shown.volumeSerialNumber;
  information->nFileIndexHigh = shown.fileIndexHigh;
  information->nFileIndexLow = shown.fileIndexLow;
  return ok;
}

BOOL WINAPI HookSeek(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kSeek, Id(h));
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    return FALSE;
  }
  return CnxSyscallOverride::Real_SetFilePointerEx()(h, distance, newPointer, method);
}

DWORD WINAPI HookType(HANDLE h) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kType, Id(h));
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    // FILE_TYPE_UNKNOWN is also a valid answer, so the last error is what marks it as a failure.
    return FILE_TYPE_UNKNOWN;
  }
  const DWORD type = CnxSyscallOverride::Real_GetFileType()(h);
  return v.kind == Verdict::kPipe ? FILE_TYPE_PIPE : type;
}

BOOL WINAPI HookSetInformation(HANDLE h, FILE_INFO_BY_HANDLE_CLASS type, LPVOID information,
                               DWORD size) {
  // Only these two classes are matched against faults; others go straight to the real call.
  if (type == FileAllocationInfo || type == FileBasicInfo) {
    const Verdict v =
        cnx_fault::Transfer(type == FileBasicInfo ? CnxFault::kCarry : CnxFault::kReserve, Id(h));
    if (v.kind == Verdict::kFail) {
      SetLastError(v.code);
      return FALSE;
    }
  }
  return CnxSyscallOverride::Real_SetFileInformationByHandle()(h, type, information, size);
}

// A file that is shown as one the process may not write has the read-only
// attribute, as Windows marks it.
DWORD WINAPI HookAttributes(LPCSTR name) {
  const DWORD attributes = CnxSyscallOverride::Real_GetFileAttributesA()(name);
  const Verdict v = cnx_fault::Asked(CnxFault::kWritable, name);
  // INVALID_FILE_ATTRIBUTES has all bits set and means failure, so it is returned as it is.
  // Otherwise the read-only bit is added to the real ones: 0x80 becomes 0x81.
  if (v.kind != Verdict::kFail || attributes == INVALID_FILE_ATTRIBUTES) return attributes;
  return attributes | FILE_ATTRIBUTE_READONLY;
}

BOOL WINAPI HookMove(LPCSTR from, LPCSTR to, DWORD flags) {
  // Matched by the destination name; the source plays no part in the verdict.
  const Verdict v = cnx_fault::Rename(to);
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    return FALSE;
  }
  return CnxSyscallOverride::Real_MoveFileExA()(from, to, flags);
}

// A second name for a file, as a file moved aside first gets: a rename onto
// that name.
BOOL WINAPI HookHardLink(LPCSTR name, LPCSTR existing, LPSECURITY_ATTRIBUTES security) {
  const Verdict v = cnx_fault::Rename(name);
  if (v.kind == Verdict::kFail) {
    SetLastError(v.code);
    return FALSE;
  }
  return CnxSyscallOverride::Real_CreateHardLinkA()(name, existing, security);
}

BOOL WINAPI HookClose(HANDLE h) {
  // Forgotten before the real close, because Windows may give the same handle value to another
  // open as soon as it is closed, and forgetting afterwards could drop that one's tracking.
  cnx_fault::Forget(Id(h));
  return CnxSyscallOverride::Real_CloseHandle()(h);
}

}  // namespace

void cnx_fault::InstallHooks() {
  CnxSyscallOverride::Set_CreateFileA(HookCreate);
  CnxSyscallOverride::Set_ReOpenFile(HookReOpen);
  // Entries left from earlier reads are dropped, since a new OVERLAPPED may lie at an old one's
  // address.
  overlappedReads.clear();
  CnxSyscallOverride::Set_ReadFile(HookRead);
  CnxSyscallOverride::Set_GetOverlappedResult(HookOverlappedResult);
  CnxSyscallOverride::Set_WriteFile(HookWrite);
  CnxSyscallOverride::Set_FlushFileBuffers(HookFlush);
  CnxSyscallOverride::Set_SetFilePointerEx(HookSeek);
  CnxSyscallOverride::Set_GetFileType(HookType);
  CnxSyscallOverride::Set_GetFileInformationByHandle(HookInformation);
  CnxSyscallOverride::Set_SetFileInformationByHandle(HookSetInformation);
  CnxSyscallOverride::Set_GetFileAttributesA(HookAttributes);
  CnxSyscallOverride::Set_CloseHandle(HookClose);
  CnxSyscallOverride::Set_MoveFileExA(HookMove);
  CnxSyscallOverride::Set_CreateHardLinkA(HookHardLink);
}

// Replaces this one entry and leaves the rest of the table as it is.
void cnx_fault::InstallIdentityHook() {
  CnxSyscallOverride::Set_GetFileInformationByHandle(HookInformation);
}

// kernel32's calls fail with Win32 codes, and a new file's name needs no
// flush of its folder.
int CnxFaultInjection::HostErrno(CnxFault::Errno) { return 0; }

bool CnxFaultInjection::SyncsFolders() { return false; }

bool CnxFaultInjection::ReadsGoOnAfterAShortRead() { return false; }
