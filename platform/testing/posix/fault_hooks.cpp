// The armed faults at the C library's calls under our Win32 layer.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "platform/posix/errno_for_code.h"
#include "platform/testing/syscall_override.h"

namespace {

using cnx_fault::Verdict;

// After a short write the next write on that descriptor fails, as a disk
// that filled up in between would make it.
std::map<int, Verdict> pendingAfterShort;

// Returns -1 with errno set; the int converts to the ssize_t and off_t of the hooks that return it
// as well.
int Failed(DWORD code, CnxFault::Errno error) {
  const int host = CnxFaultInjection::HostErrno(error);
  // The host's errno comes first: kEdquot sets EDQUOT whatever code says. kErrnoOfCode gives 0
  // from HostErrno, so errno is then the one that code stands for.
  errno = host != 0 ? host : CnxErrnoForCode(code);
  return -1;
}

int Failed(const Verdict& v) { return Failed(v.code, v.error); }

// An open of name (through open, or openat on a folder's descriptor, whose
// name is then one of the folder's), judged and tracked; open makes it.
template <class Open>
int Opened(const char* name, int flags, Open open) {
  // A query-only open is never matched; its name is kept, for the opens made
  // from it.
  if ((flags & O_PATH) != 0) {
    const int fd = open(name);
    if (fd >= 0) cnx_fault::Track(fd, 0, name);
    return fd;
  }
  const int mode_bits = flags & O_ACCMODE;
  const DWORD access = mode_bits == O_RDONLY   ? GENERIC_READ
                       : mode_bits == O_WRONLY ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
  unsigned faults = 0;
  // The layer's ReOpenFile opens a descriptor's own entry in /proc: an open
  // of that descriptor's file, under the name it was opened by.
  static const char kSelf[] = "/proc/self/fd/";
  std::string stands = name;
  Verdict v;
  if (strncmp(name, kSelf, sizeof kSelf - 1) == 0) {
    v = cnx_fault::ReOpen(atoi(name + sizeof kSelf - 1), access, &faults, &stands);
  } else {
    v = cnx_fault::Open(name, access, &faults);
  }
  if (v.kind == Verdict::kFail) return Failed(v);
  const int fd = open(v.kind == Verdict::kRedirect ? v.instead : name);
  if (fd >= 0) cnx_fault::Track(fd, faults, stands.c_str());
  return fd;
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int HookOpen(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Opened(name, flags, [&](const char* opened) {
    return CnxSyscallOverride::Real_open()(opened, flags, mode);
  });
}

int HookOpenat(int folder, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Opened(name, flags, [&](const char* opened) {
    return CnxSyscallOverride::Real_openat()(folder, opened, flags, mode);
  });
}

ssize_t HookRead(int fd, void* buffer, size_t count) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kRead, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  if (v.kind == Verdict::kEnd) return 0;
  if (v.kind == Verdict::kShort && count > 1) count /= 2;
  const off_t start =
      cnx_fault::FollowsOffsets(fd) ? CnxSyscallOverride::Real_lseek()(fd, 0, SEEK_CUR) : -1;
  const ssize_t r = CnxSyscallOverride::Real_read()(fd, buffer, count);
  if (r > 0) {
    cnx_fault::Returned(v, fd, start, static_cast<unsigned char*>(buffer),
                        static_cast<size_t>(r));
  }
  return r;
}

ssize_t HookWrite(int fd, const void* buffer, size_t count) {
  const auto pending = pendingAfterShort.find(fd);
  // Looked at before Transfer, so the write that fails after a short one is not counted as another
  // matching write.
  if (pending != pendingAfterShort.end()) {
    const Verdict v = pending->second;
    // The verdict is copied first, since erase destroys it. Erasing makes this a single failure:
    // the write after it is put to Transfer again.
    pendingAfterShort.erase(pending);
    return Failed(v);
  }
  const Verdict v = cnx_fault::Transfer(CnxFault::kWrite, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  if (v.kind == Verdict::kShort && count > 0) {
    // A write of 4096 bytes moves 2048, and one of 1 byte moves that byte, so progress is made
    // before the failure.
    const ssize_t w = CnxSyscallOverride::Real_write()(fd, buffer, count > 1 ? count / 2 : 1);
    // The failure is left for the next write because write returns either a count or an error,
    // never both. When the real write failed by itself, its own errno stands and nothing is left
    // pending.
    if (w >= 0) pendingAfterShort[fd] = v;
    return w;
  }
  return CnxSyscallOverride::Real_write()(fd, buffer, count);
}

// A file's data (fdatasync) and a folder's names (fsync) are both its flush.
int HookFdatasync(int fd) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kFlush, fd);
  // The real call is skipped, so a flush that is reported as failed has not synchronised anything
  // here.
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_fdatasync()(fd);
}

int HookFsync(int fd) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kFlush, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_fsync()(fd);
}

// The wait for a piece's write-back during the copy (CnxWriteBehind) is a
// flush of part of the file; its start alone, which waits for nothing, is not.
int HookSyncFileRange(int fd, off_t offset, off_t length, unsigned int flags) {
  if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
    const Verdict v = cnx_fault::Transfer(CnxFault::kFlush, fd);
    if (v.kind == Verdict::kFail) return Failed(v);
  }
  return CnxSyscallOverride::Real_sync_file_range()(fd, offset, length, flags);
}

// Declared noexcept because the C library's lseek may be, and from C++17 that is part of the
// pointer type that Set_lseek takes.
off_t HookLseek(int fd, off_t offset, int whence) noexcept {
  const Verdict v = cnx_fault::Transfer(CnxFault::kSeek, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_lseek()(fd, offset, whence);
}

int HookFstat(int fd, struct stat* st) noexcept {
  // One fstat answers both the type and the size, so it counts as a kType and as a kSize call.
  // When the type query fails, the size query is not asked and its faults count nothing.
  const Verdict v = cnx_fault::Transfer(CnxFault::kType, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  const Verdict size = cnx_fault::Transfer(CnxFault::kSize, fd);
  const int r = CnxSyscallOverride::Real_fstat()(fd, st);
  if (r != 0) return r;
  // Only the type bits change: a regular file with permissions 0644 becomes a FIFO with
  // permissions 0644.
  if (v.kind == Verdict::kPipe) st->st_mode = (st->st_mode & ~S_IFMT) | S_IFIFO;
  if (size.kind == Verdict::kShowSize) st->st_size = static_cast<off_t>(size.offset);
  // The fields as the layer makes them: the device folded to 32 bits, the
  // inode in two halves; and back, for a file that is shown as another.
  const uint64_t device = static_cast<uint64_t>(st->st_dev);
  const uint64_t inode = static_cast<uint64_t>(st->st_ino);
  // Device 0x100000002 folds to 2 ^ 1 = 3, and inode 0x500000007 splits into 5 and 7. This must
  // stay the layer's own folding, or the identity would not match the one a test read through the
  // layer.
  const CnxFileIdentity real = {static_cast<DWORD>(device ^ (device >> 32)),
                                static_cast<DWORD>(inode >> 32), static_cast<DWORD>(inode)};
  CnxFileIdentity shown;
  if (cnx_fault::Shown(real, &shown)) {
    // The shown number has no bits above 32, so folding it again gives the same number back.
    st->st_dev = static_cast<dev_t>(shown.volumeSerialNumber);
    st->st_ino = static_cast<ino_t>((static_cast<uint64_t>(shown.fileIndexHigh) << 32) |
                                    shown.fileIndexLow);
  }
  return r;
}

int HookFallocate(int fd, int mode, off_t offset, off_t length) {
  const Verdict v = cnx_fault::Transfer(CnxFault::kReserve, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_fallocate()(fd, mode, offset, length);
}

int HookFchmod(int fd, mode_t mode) noexcept {
  const Verdict v = cnx_fault::Transfer(CnxFault::kCarry, fd);
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_fchmod()(fd, mode);
}

int HookFaccessat(int folder, const char* name, int mode, int flags) noexcept {
  const Verdict v = cnx_fault::Asked(CnxFault::kWritable, name);
  if (v.kind == Verdict::kFail && (mode & W_OK) != 0) return Failed(v);
  return CnxSyscallOverride::Real_faccessat()(folder, name, mode, flags);
}

int HookRename(const char* from, const char* to) noexcept {
  const Verdict v = cnx_fault::Rename(to);
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_rename()(from, to);
}

int HookRenameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  const Verdict v = cnx_fault::Rename(to);
  if (v.kind == Verdict::kFail) return Failed(v);
  return CnxSyscallOverride::Real_renameat()(fromFolder, from, toFolder, to);
}

// Reads through AIO (the layer's reads with an OVERLAPPED): each read's
// verdict is taken at its submission, in the order of submission, as a
// read's is; a failure or the end is its completion, made up here, and a
// flip is made on what its completion brought.
struct AioRead {
  Verdict v;
  int fd;
  int64_t offset;
  unsigned char* buffer;
};
std::map<uint64_t, AioRead> aioReads;   // by the request's address
std::vector<struct io_event> madeUp;    // completions that no read made

int HookIoSubmit(aio_context_t context, long count, struct iocb** requests) {
  for (long i = 0; i < count; ++i) {
    struct iocb* request = requests[i];
    const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(request));
    const int fd = static_cast<int>(request->aio_fildes);
    const Verdict v = request->aio_lio_opcode == IOCB_CMD_PREAD
                          ? cnx_fault::Transfer(CnxFault::kRead, fd)
                          : Verdict{Verdict::kPass, 0, 0, nullptr, CnxFault::kErrnoOfCode};
    if (v.kind == Verdict::kFail || v.kind == Verdict::kEnd) {
      struct io_event event = {};
      event.data = request->aio_data;
      event.obj = id;
      event.res = v.kind == Verdict::kEnd ? 0 : (Failed(v), -errno);
      madeUp.push_back(event);
      continue;
    }
    if (v.kind == Verdict::kShort && request->aio_nbytes > 1) request->aio_nbytes /= 2;
    aioReads[id] = {v, fd, static_cast<int64_t>(request->aio_offset),
                    reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(request->aio_buf))};
    struct iocb* one[1] = {request};
    const int r = CnxSyscallOverride::Real_io_submit()(context, 1, one);
    if (r != 1) {
      aioReads.erase(id);
      return i > 0 ? static_cast<int>(i) : r;
    }
  }
  return static_cast<int>(count);
}

int HookIoGetevents(aio_context_t context, long least, long most, struct io_event* events,
                    struct timespec* timeout) {
  if (!madeUp.empty()) {
    long n = 0;
    for (; n < most && !madeUp.empty(); ++n) {
      events[n] = madeUp.front();
      madeUp.erase(madeUp.begin());
    }
    return static_cast<int>(n);
  }
  const int r = CnxSyscallOverride::Real_io_getevents()(context, least, most, events, timeout);
  for (int i = 0; i < r; ++i) {
    const auto read = aioReads.find(events[i].obj);
    if (read == aioReads.end()) continue;
    const AioRead& a = read->second;
    if (events[i].res > 0) {
      cnx_fault::Returned(a.v, a.fd, cnx_fault::FollowsOffsets(a.fd) ? a.offset : -1, a.buffer,
                          static_cast<size_t>(events[i].res));
    }
    aioReads.erase(read);
  }
  return r;
}

int HookClose(int fd) {
  // Forgotten before the real close: once closed, the number can go to another thread's open at
  // once, and forgetting it then would drop the new file's tracking.
  cnx_fault::Forget(fd);
  // A failure still pending must not meet the next file that gets this descriptor number.
  pendingAfterShort.erase(fd);
  return CnxSyscallOverride::Real_close()(fd);
}

}  // namespace

void cnx_fault::InstallHooks() {
  pendingAfterShort.clear();
  aioReads.clear();
  madeUp.clear();
  CnxSyscallOverride::Set_io_submit(HookIoSubmit);
  CnxSyscallOverride::Set_io_getevents(HookIoGetevents);
  CnxSyscallOverride::Set_open(HookOpen);
  CnxSyscallOverride::Set_read(HookRead);
  CnxSyscallOverride::Set_write(HookWrite);
  CnxSyscallOverride::Set_fdatasync(HookFdatasync);
  CnxSyscallOverride::Set_fsync(HookFsync);
  CnxSyscallOverride::Set_sync_file_range(HookSyncFileRange);
  CnxSyscallOverride::Set_lseek(HookLseek);
  CnxSyscallOverride::Set_fstat(HookFstat);
  CnxSyscallOverride::Set_fallocate(HookFallocate);
  CnxSyscallOverride::Set_fchmod(HookFchmod);
  CnxSyscallOverride::Set_faccessat(HookFaccessat);
  CnxSyscallOverride::Set_close(HookClose);
  CnxSyscallOverride::Set_rename(HookRename);
  CnxSyscallOverride::Set_openat(HookOpenat);
  CnxSyscallOverride::Set_renameat(HookRenameat);
}

// Opens are not hooked here, so no descriptor gets tracked through HookOpen; the identity is
// compared on each successful fstat instead.
void cnx_fault::InstallIdentityHook() { CnxSyscallOverride::Set_fstat(HookFstat); }

int CnxFaultInjection::HostErrno(CnxFault::Errno error) {
  switch (error) {
    case CnxFault::kEdquot:
      return EDQUOT;
    case CnxFault::kEinval:
      return EINVAL;
    case CnxFault::kEnosys:
      return ENOSYS;
    default:
      // Tells Failed to translate the fault's Win32 code instead.
      return 0;
  }
}

bool CnxFaultInjection::SyncsFolders() { return true; }

bool CnxFaultInjection::ReadsGoOnAfterAShortRead() { return true; }
