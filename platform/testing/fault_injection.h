// For tests only: makes chosen file calls of this process fail, stop short
// or lie, in process, through the system-call table (platform/syscalls.h).
//
// On Windows the faults sit at kernel32's functions. On POSIX they sit at the
// C library's calls under our Win32 layer, so a fault's Win32 code travels
// there as its errno and comes back through the layer's own translation.
// Either way the code under test sees what a real failure would show it.
// Opens with query-only access (identity checks) are never matched, but a
// handle opened from one (ReOpenFile) is of its file. On POSIX
// the folder that the layer opens to synchronise a new file's name is opened
// as any file is, so a fault names it as it was opened ("." for a file named
// without a folder) and meets its fsync as a kFlush.
#ifndef DUPSUM_PLATFORM_FAULT_INJECTION_H
#define DUPSUM_PLATFORM_FAULT_INJECTION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/win32.h"

struct CnxFault {
  // kReserve: the space set aside for a new file before its first block
  // (fallocate on POSIX, SetFileInformationByHandle on Windows); kSize: a
  // query of a file's size (fstat on POSIX, GetFileInformationByHandle on
  // Windows); kCarry: a new file given what the file it replaces carries
  // (fchmod on POSIX, SetFileInformationByHandle with FileBasicInfo on
  // Windows); kWritable: the question, by name, whether a file may be
  // written (faccessat on POSIX, GetFileAttributesA on Windows), which a
  // firing fault answers as a file the process may not write: POSIX's
  // errno of the fault's code, Windows' read-only attribute; kRename: a
  // rename of a file onto the name (rename on POSIX, MoveFileExA on
  // Windows).
  enum Call {
    kOpen, kRead, kWrite, kFlush, kSeek, kType, kReserve, kSize, kCarry, kWritable, kRename
  };
  enum Action {
    kFail,        // the nth matching call fails with code
    kFailOnward,  // the nth and every later matching call fail with code
    kShort,       // the nth matching write moves half its bytes (at least
                  // one) and then fails with code; the nth matching read
                  // asks for half its count (at least one)
    kFlip,        // the nth matching read succeeds, but the byte at offset
                  // (the last one when fewer came) is inverted
    kFlipAt,      // the nth matching read that returns the byte at offset of
                  // the file inverts it; only reads that return it count
    kRedirect,    // the nth matching open by name opens the file named
                  // instead, as though the name had been turned to lead there
                  // just then; a reopen from a handle is never redirected
    kPipe,        // the nth and every later type query (kType) of the file
                  // answer a pipe
    kShowSize,    // the nth and every later size query (kSize) of the file
                  // answer offset bytes
    kInterrupt,   // before the nth matching call, which is then made as
                  // ever, the user's request to stop reaches the process
                  // (CnxDeliverInterrupt, platform/interrupt.h)
    kEnd,         // the nth and every later matching read returns nothing,
                  // as at the end of the file
    kRun,         // before the nth matching call, which is then made as
                  // ever, a function of the test's runs: another program's
                  // change to the files just then (a name turned, a FIFO
                  // put in a file's place)
  };
  // On POSIX a fault can fail with an errno of the host's rather than the
  // one its code stands for, so that the text is the host's own for it.
  enum Errno { kErrnoOfCode, kEdquot, kEinval, kEnosys };
  Call call;
  Action action;
  // The file as opened: that name, or one ending in /name or \name, or the
  // new file that the command makes to put in its place; a handle opened
  // from another (ReOpenFile) is of the other's file.
  const char* name;
  DWORD access;      // GENERIC_READ or GENERIC_WRITE of its open; 0 for any
  int nth;           // which matching call, from 1; each fault counts its own
  DWORD code;        // the Win32 error (kFail, kFailOnward and writes' kShort)
  int64_t offset;    // kFlip: in what the read returned; kFlipAt: in the file;
                     // kShowSize: the size shown
  int opening = 0;   // calls on a handle: only on the handle of the opening-th
                     // matching open, from 1; 0 for every handle of the file
  const char* instead = nullptr;  // kRedirect only
  Errno error = kErrnoOfCode;     // POSIX only; code is what the layer makes of it
  void (*run)() = nullptr;        // kRun only

  // Builders that name what a fault does, so that a row of faults reads as
  // the fault: the call on a file (its name, and its open's access, 0 for
  // any), then which matching call (the first unless Nth says) and what it
  // does, e.g. CnxFault::Read("src.bin").Nth(2).Fails(ERROR_IO_DEVICE).
  static CnxFault Open(const char* name, DWORD access = 0) { return Of(kOpen, name, access); }
  static CnxFault Read(const char* name, DWORD access = 0) { return Of(kRead, name, access); }
  static CnxFault Write(const char* name, DWORD access = 0) { return Of(kWrite, name, access); }
  static CnxFault Flush(const char* name, DWORD access = 0) { return Of(kFlush, name, access); }
  static CnxFault Seek(const char* name, DWORD access = 0) { return Of(kSeek, name, access); }
  static CnxFault TypeQuery(const char* name) { return Of(kType, name, 0); }
  static CnxFault Carry(const char* name) { return Of(kCarry, name, 0); }
  // The file shows as one the process may not write (ERROR_ACCESS_DENIED).
  static CnxFault ReadOnly(const char* name) {
    return Of(kWritable, name, 0).Fails(ERROR_ACCESS_DENIED);
  }
  // A rename whose new name is name (kFail only).
  static CnxFault Rename(const char* name) { return Of(kRename, name, 0); }

  CnxFault Nth(int n) const { return With(&CnxFault::nth, n); }
  // Calls on the handle of the n-th matching open only.
  CnxFault OnOpening(int n) const { return With(&CnxFault::opening, n); }
  CnxFault Fails(DWORD failure) const { return Doing(kFail).With(&CnxFault::code, failure); }
  CnxFault FailsOnward(DWORD failure) const {
    return Doing(kFailOnward).With(&CnxFault::code, failure);
  }
  CnxFault StopsShort(DWORD failure = 0) const {
    return Doing(kShort).With(&CnxFault::code, failure);
  }
  CnxFault Flips(int64_t at) const { return Doing(kFlip).With(&CnxFault::offset, at); }
  CnxFault EndsHere() const { return Doing(kEnd); }
  CnxFault FlipsFileByte(int64_t at) const { return Doing(kFlipAt).With(&CnxFault::offset, at); }
  CnxFault RedirectsTo(const char* other) const {
    return Doing(kRedirect).With(&CnxFault::instead, other);
  }
  CnxFault AnswersPipe() const { return Doing(kPipe); }
  CnxFault Interrupts() const { return Doing(kInterrupt); }
  CnxFault Runs(void (*change)()) const { return Doing(kRun).With(&CnxFault::run, change); }
  // On POSIX, with that errno of the host's; code stays what the layer makes
  // of it.
  CnxFault WithErrno(Errno e) const { return With(&CnxFault::error, e); }

 private:
  static CnxFault Of(Call c, const char* file, DWORD openAccess) {
    return {c, kFail, file, openAccess, 1, 0, 0};
  }
  CnxFault Doing(Action a) const { return With(&CnxFault::action, a); }
  template <class T, class V>
  CnxFault With(T CnxFault::*field, V value) const {
    CnxFault f = *this;
    f.*field = value;
    return f;
  }
};

// Arms the faults for the life of the object (one at a time); its end puts
// every system call back.
class CnxFaultInjection {
 public:
  explicit CnxFaultInjection(const std::vector<CnxFault>& faults);
  ~CnxFaultInjection();
  CnxFaultInjection(const CnxFaultInjection&) = delete;
  CnxFaultInjection& operator=(const CnxFaultInjection&) = delete;

  // Matching calls that fault i has seen: a fault that never fired shows 0.
  int Seen(size_t i) const;

  // What only some platforms' hooks reach, as they tell it. The host's errno
  // that a fault's error stands for; 0 where faults carry Win32 codes only
  // (kernel32's calls on Windows).
  static int HostErrno(CnxFault::Errno error);
  // The system's text for a fault's failure, as FormatMessageA gives it
  // (the host's own for the fault's errno where it carries one), CRs left
  // out; empty when the system has none.
  static std::string FailureText(DWORD code, CnxFault::Errno error);
  // Whether a new file's flush also synchronises the folder that holds it,
  // so that a fault can be aimed at that folder's sync (POSIX).
  static bool SyncsFolders();
  // Whether a read of a file that returns less than asked in its middle is
  // met under the library's ReadFile, which reads on (POSIX), rather than at
  // it (kernel32's, whose reads of a file return less only at its end).
  static bool ReadsGoOnAfterAShortRead();
};

// A file's identity as GetFileInformationByHandle reports it: the fields that
// tell whether two handles lead to one file.
struct CnxFileIdentity {
  DWORD volumeSerialNumber;
  DWORD fileIndexHigh;
  DWORD fileIndexLow;
};

// For the life of the object (one at a time, and not beside a
// CnxFaultInjection), GetFileInformationByHandle reports the file whose
// identity is real as shown; its other fields, and every other file, as they
// are. On POSIX the lie is told at fstat, so that the layer's own translation
// still makes the fields. Its end puts every system call back.
class CnxIdentityLie {
 public:
  CnxIdentityLie(const CnxFileIdentity& real, const CnxFileIdentity& shown);
  ~CnxIdentityLie();
  CnxIdentityLie(const CnxIdentityLie&) = delete;
  CnxIdentityLie& operator=(const CnxIdentityLie&) = delete;

  // Answers that were changed so far (on POSIX every fstat of the file
  // counts, its open's too).
  int Told() const;
};

// What the platform's hooks (platform/*/fault_hooks.cpp) ask of the armed
// faults; a handle or descriptor is identified by its value.
namespace cnx_fault {

struct Verdict {
  enum Kind { kPass, kFail, kShort, kFlip, kRedirect, kPipe, kShowSize, kEnd } kind;
  DWORD code;
  int64_t offset;
  const char* instead;  // kRedirect: the name to open in its place
  CnxFault::Errno error;
};

// An open of name with that access: the open's verdict (pass, fail or
// redirect), and which faults the new handle carries when it passes.
Verdict Open(const char* name, DWORD access, unsigned* faults);
// An open of the file that handle original has open, from that handle
// (ReOpenFile): an open of the name original was opened by, which *name
// receives, but no redirect, since no name is looked up. A handle that was
// not tracked carries no fault.
Verdict ReOpen(intptr_t original, DWORD access, unsigned* faults, std::string* name);
// A rename of a file onto the name to: pass or fail.
Verdict Rename(const char* to);
// A handle that an open (or a reopen) gave, with the name it stands for.
void Track(intptr_t id, unsigned faults, const char* name);
void Forget(intptr_t id);
// A read, write, flush, seek, type or size query, a reservation or a
// carry-over, on a handle, before it is made.
Verdict Transfer(CnxFault::Call call, intptr_t id);
// A question about the file at name (kWritable), before it is asked.
Verdict Asked(CnxFault::Call call, const char* name);
// Whether the reads of a handle must say where in the file they began: a
// kFlipAt fault is about its file.
bool FollowsOffsets(intptr_t id);
// After a read of the handle that returned got bytes from file offset start
// (-1 when not followed): inverts the byte of the read's kFlip verdict, and
// counts and applies the kFlipAt faults whose byte it returned.
void Returned(const Verdict& v, intptr_t id, int64_t start, unsigned char* bytes, size_t got);

// Puts the hooks of the armed faults in the table's entries; the end of the
// CnxFaultInjection puts the real functions back.
void InstallHooks();

// Whether a CnxIdentityLie shows the file of identity real as another, and
// as which; and the hook that asks it.
bool Shown(const CnxFileIdentity& real, CnxFileIdentity* shown);
void InstallIdentityHook();

}  // namespace cnx_fault

#endif  // DUPSUM_PLATFORM_FAULT_INJECTION_H
