// Reads with an OVERLAPPED on Linux: several reads of one handle under way at
// once, on one thread, through the kernel's native AIO (io_submit on the
// handle's descriptor; with O_DIRECT the reads go to the medium while the
// caller works on what came before). glibc's POSIX AIO would be threads of
// its own. io_uring would serve as well; AIO's four system calls need no
// library and no rings to map, for the few reads of 1 MiB in flight here.
//
// Where AIO is refused, the reads are made at once through the layer's
// ordinary ReadFile, at the offset asked, with its answers to a file system
// that refuses O_DIRECT: no AIO at all (io_setup fails: ENOSYS, EAGAIN when
// the system's aio-max-nr is reached), or a read refused with EINVAL (at its
// submission or its completion: O_DIRECT that the file system takes at the
// open and refuses at the read). A read that comes back shorter than asked
// in the middle of the file (FUSE's direct_io does that) is read on, as the
// synchronous ReadFile does.
#include "platform/posix/overlapped_reads.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/posix/errno_for_code.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

int io_setup(unsigned events, aio_context_t* context) {
  return static_cast<int>(syscall(SYS_io_setup, events, context));
}

int io_destroy(aio_context_t context) { return static_cast<int>(syscall(SYS_io_destroy, context)); }

int io_submit(aio_context_t context, long count, struct iocb** requests) {
  return static_cast<int>(syscall(SYS_io_submit, context, count, requests));
}

int io_getevents(aio_context_t context, long least, long most, struct io_event* events,
                 struct timespec* timeout) {
  return static_cast<int>(syscall(SYS_io_getevents, context, least, most, events, timeout));
}

namespace cnx_posix {
namespace {

// What Internal holds: the read under way, done, or at the end of the file;
// any other value is the errno it failed with.
const ULONG_PTR kUnderWay = 0x103;  // STATUS_PENDING's value, as on Windows
const ULONG_PTR kDone = 0;
const ULONG_PTR kAtTheEnd = 0xC0000011;  // STATUS_END_OF_FILE's

// Reads that one handle may have under way at once.
const unsigned kMostUnderWay = 64;

struct Request {
  struct iocb block;
  LPOVERLAPPED overlapped;
  char* buffer;
  DWORD count;
  int64_t offset;
  bool done = false;
  int64_t result = 0;  // the kernel's: bytes, or -errno
};

struct Reads {
  aio_context_t context = 0;
  bool atOnce = false;  // AIO refused: every read is made at once
  std::map<LPOVERLAPPED, Request*> underWay;
};

// The AIO contexts of handles that have ended, kept for the next handles:
// io_destroy waits for the kernel's RCU grace period, tens of milliseconds,
// which a run over many small files would pay once a file. A context comes
// back here only once every read of its handle has ended, so it holds no
// event for another; no more are kept than handles ever read at once.
std::mutex idleLock;
std::vector<aio_context_t>* idleContexts = nullptr;  // never freed: the process's end frees them

aio_context_t TakeContext() {
  {
    std::lock_guard<std::mutex> hold(idleLock);
    if (idleContexts != nullptr && !idleContexts->empty()) {
      const aio_context_t context = idleContexts->back();
      idleContexts->pop_back();
      return context;
    }
  }
  aio_context_t context = 0;
  if (CNX_SYSCALL(io_setup)(kMostUnderWay, &context) != 0) return 0;
  return context;
}

void GiveBack(aio_context_t context) {
  std::lock_guard<std::mutex> hold(idleLock);
  if (idleContexts == nullptr) idleContexts = new std::vector<aio_context_t>;
  idleContexts->push_back(context);
}

Reads* ReadsOf(HandleRecord* record) {
  if (record->reads == nullptr) {
    Reads* reads = new Reads;
    reads->context = TakeContext();
    reads->atOnce = reads->context == 0;
    record->reads = reads;
  }
  return static_cast<Reads*>(record->reads);
}

// The read at offset made now, by the layer's ReadFile (which reads on after
// a short read and turns a refused O_DIRECT off): its bytes in *got, or
// false with the errno.
bool ReadNow(HANDLE file, char* buffer, DWORD count, int64_t offset, DWORD* got, int* error) {
  *got = 0;
  if (CNX_SYSCALL(lseek)(HandleToFd(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
    *error = errno;
    return false;
  }
  if (!ReadFile(file, buffer, count, got, nullptr)) {
    *error = CnxErrnoForCode(GetLastError());
    if (*error <= 0) *error = EIO;
    return false;
  }
  return true;
}

// The OVERLAPPED's outcome, as GetOverlappedResult gives it.
BOOL Outcome(LPOVERLAPPED overlapped, LPDWORD transferred) {
  if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  switch (overlapped->Internal) {
    case kDone:
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    case kAtTheEnd:
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    default:
      SetErrnoError(static_cast<int>(overlapped->Internal));
      return FALSE;
  }
}

void Settle(LPOVERLAPPED overlapped, bool ok, DWORD got, int error, DWORD count) {
  overlapped->InternalHigh = got;
  overlapped->Internal = !ok ? static_cast<ULONG_PTR>(error)
                         : got == 0 && count > 0 ? kAtTheEnd
                                                 : kDone;
}

// Waits for at least one read of the handle to end and notes each that did.
bool Reap(Reads* reads) {
  struct io_event events[16];
  const int n = RetryOnEintr(
      [&] { return CNX_SYSCALL(io_getevents)(reads->context, 1, 16, events, nullptr); });
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) {
    Request* request = reinterpret_cast<Request*>(static_cast<uintptr_t>(events[i].data));
    request->result = events[i].res;
    request->done = true;
  }
  return true;
}

// A read that the kernel ended, settled as ReadFile would have: refused
// (EINVAL) it is made again at once, and so is every later read; short in
// the middle of the file it is read on.
void Finish(HANDLE file, Reads* reads, Request* request) {
  DWORD got = 0;
  int error = 0;
  bool ok = true;
  if (request->result == -EINVAL) {
    reads->atOnce = true;
    ok = ReadNow(file, request->buffer, request->count, request->offset, &got, &error);
  } else if (request->result < 0) {
    ok = false;
    error = static_cast<int>(-request->result);
  } else {
    got = static_cast<DWORD>(request->result);
    if (got > 0 && got < request->count) {
      DWORD more = 0;
      ok = ReadNow(file, request->buffer + got, request->count - got,
                   request->offset + got, &more, &error);
      got += more;
    }
  }
  Settle(request->overlapped, ok, got, error, request->count);
}

}  // namespace

BOOL ReadOverlapped(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                    LPOVERLAPPED overlapped) {
  if (bytesRead != nullptr) *bytesRead = 0;
  HandleRecord* const record = RecordOf(file);
  const int fd = HandleToFd(file);
  if (fd < 0) {
    SetErrnoError(EBADF);
    return FALSE;
  }
  const int64_t offset =
      static_cast<int64_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                           overlapped->Offset);
  char* const bytes = static_cast<char*>(buffer);
  Reads* const reads = record->overlapped ? ReadsOf(record) : nullptr;
  if (reads != nullptr && !reads->atOnce) {
    Request* request = new Request;
    memset(&request->block, 0, sizeof request->block);
    request->block.aio_fildes = static_cast<uint32_t>(fd);
    request->block.aio_lio_opcode = IOCB_CMD_PREAD;
    request->block.aio_buf = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes));
    request->block.aio_nbytes = bytesToRead;
    request->block.aio_offset = offset;
    request->block.aio_data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(request));
    request->overlapped = overlapped;
    request->buffer = bytes;
    request->count = bytesToRead;
    request->offset = offset;
    struct iocb* list[1] = {&request->block};
    const int submitted =
        RetryOnEintr([&] { return CNX_SYSCALL(io_submit)(reads->context, 1, list); });
    if (submitted == 1) {
      overlapped->Internal = kUnderWay;
      overlapped->InternalHigh = 0;
      reads->underWay[overlapped] = request;
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    const int e = submitted < 0 ? errno : EAGAIN;
    delete request;
    // Refused, not failed: this read and the later ones are made at once.
    if (e != EINVAL && e != EAGAIN && e != ENOSYS && e != EOPNOTSUPP) {
      SetErrnoError(e);
      return FALSE;
    }
    reads->atOnce = true;
  }
  DWORD got = 0;
  int error = 0;
  const bool ok = ReadNow(file, bytes, bytesToRead, offset, &got, &error);
  Settle(overlapped, ok, got, error, bytesToRead);
  return Outcome(overlapped, bytesRead);
}

void EndOverlappedReads(HandleRecord* record) {
  Reads* const reads = static_cast<Reads*>(record->reads);
  if (reads == nullptr) return;
  // The kernel writes into the callers' memory until each read has ended.
  bool waiting = true;
  while (waiting) {
    waiting = false;
    for (const auto& entry : reads->underWay) waiting = waiting || !entry.second->done;
    if (waiting && !Reap(reads)) break;
  }
  for (const auto& entry : reads->underWay) delete entry.second;
  // A context with a read still under way (its wait failed) is ended, never
  // handed to another handle.
  if (reads->context != 0) {
    if (waiting) {
      (void)CNX_SYSCALL(io_destroy)(reads->context);
    } else {
      GiveBack(reads->context);
    }
  }
  delete reads;
  record->reads = nullptr;
}

void EndIdleAioContexts() {
  std::vector<aio_context_t> contexts;
  {
    std::lock_guard<std::mutex> hold(idleLock);
    if (idleContexts != nullptr) contexts.swap(*idleContexts);
  }
  for (const aio_context_t context : contexts) (void)CNX_SYSCALL(io_destroy)(context);
}

BOOL CloseEvent(HandleRecord* record) {
  delete record;
  return TRUE;
}

}  // namespace cnx_posix

extern "C" {

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  using namespace cnx_posix;
  if (transferred != nullptr) *transferred = 0;
  HandleRecord* const record = RecordOf(file);
  if (record == nullptr || record->kind != HandleRecord::kDescriptor || overlapped == nullptr) {
    SetErrnoError(EINVAL, ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (overlapped->Internal != kUnderWay) return Outcome(overlapped, transferred);
  Reads* const reads = static_cast<Reads*>(record->reads);
  const auto found = reads == nullptr ? std::map<LPOVERLAPPED, Request*>::iterator()
                                      : reads->underWay.find(overlapped);
  if (reads == nullptr || found == reads->underWay.end()) {
    SetErrnoError(EINVAL, ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Request* const request = found->second;
  while (!request->done) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    if (!Reap(reads)) {
      SetErrnoError(errno);
      return FALSE;
    }
  }
  reads->underWay.erase(found);
  Finish(file, reads, request);
  delete request;
  return Outcome(overlapped, transferred);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL /*manualReset*/,
                    BOOL /*initialState*/, LPCSTR /*name*/) {
  return new cnx_posix::HandleRecord(cnx_posix::HandleRecord::kEvent, -1);
}

}  // extern "C"
