// The armed faults and their bookkeeping, shared by the platforms' hooks.
#include "platform/testing/fault_injection.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/interrupt.h"
#include "platform/testing/syscall_override.h"

namespace {

// Decides which of the process's file calls a test makes fail, stop short or lie, and counts the
// calls each fault has met. The platform's hooks ask for a verdict on an open, hand the returned
// fault mask to Track under the new handle, and from then on Transfer and Returned find a handle's
// faults by that mask. Renames and questions by name have no handle and are matched by name each
// time. All of it rests on process-wide state, which a CnxFaultInjection fills before the hooks go
// in and empties after they are out.
struct Armed {
  CnxFault fault;
  std::string name;
  int seen = 0;
  int opens = 0;  // matching opens, for fault.opening
};

// A fault's index here is its bit in the handles' masks, so the order must not change while
// handles are tracked. Only the first 32 faults can meet opens or calls on handles.
std::vector<Armed> armed;
std::map<intptr_t, unsigned> tracked;  // handle -> bit i: fault i is about its file
std::map<intptr_t, std::string> openedAs;  // handle -> the name it was opened by

// Where the last component of a name begins.
const char* LastComponent(const char* name) {
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

// The name, or one ending in /name or \name; or the new file that the
// command makes to put in name's place (".NAME.dupsum-XXXXXX").
bool NameMatches(const std::string& rule, const char* name) {
  const size_t length = strlen(name);
  if (length >= rule.size()) {
    // Rule "src.bin" meets "dir/src.bin": the tail starts at 4, after a '/'. It refuses
    // "mysrc.bin", where 'y' comes before the tail. Testing tail == name first keeps tail[-1] from
    // reading before the string.
    const char* tail = name + length - rule.size();
    if (rule == tail && (tail == name || tail[-1] == '/' || tail[-1] == '\\')) return true;
  }
  // Only the prefix is compared, so whatever follows ".dupsum-" matches. A rule that holds a
  // folder never matches here, since the last component has no separator.
  const std::string newFile = "." + rule + ".dupsum-";
  return strncmp(LastComponent(name), newFile.c_str(), newFile.size()) == 0;
}

// The verdict on an open of name, and the faults its handle carries. A
// reopen from a handle takes no name, so no kRedirect fault meets it.
cnx_fault::Verdict Opening(const char* name, DWORD access, unsigned* faults, bool byName);

bool lying = false;
CnxFileIdentity liedAbout, liedAs;
int told = 0;

bool operator==(const CnxFileIdentity& a, const CnxFileIdentity& b) {
  return a.volumeSerialNumber == b.volumeSerialNumber && a.fileIndexHigh == b.fileIndexHigh &&
         a.fileIndexLow == b.fileIndexLow;
}

cnx_fault::Verdict Pass() {
  return {cnx_fault::Verdict::kPass, 0, 0, nullptr, CnxFault::kErrnoOfCode};
}

// Counts a matching call of fault i and says what becomes of it.
cnx_fault::Verdict Judge(Armed& a) {
  ++a.seen;
  const bool onward = a.fault.action == CnxFault::kFailOnward || a.fault.action == CnxFault::kPipe ||
                      a.fault.action == CnxFault::kShowSize || a.fault.action == CnxFault::kEnd;
  // With nth 2, a kFail fault fires on the second matching call alone, a kFailOnward fault on the
  // second, third and so on.
  const bool fires = onward ? a.seen >= a.fault.nth : a.seen == a.fault.nth;
  if (!fires) return Pass();
  cnx_fault::Verdict v = Pass();
  v.code = a.fault.code;
  v.error = a.fault.error;
  switch (a.fault.action) {
    case CnxFault::kShort:
      v.kind = cnx_fault::Verdict::kShort;
      break;
    case CnxFault::kFlip:
    case CnxFault::kFlipAt:
      v.kind = cnx_fault::Verdict::kFlip;
      v.offset = a.fault.offset;
      break;
    case CnxFault::kRedirect:
      v.kind = cnx_fault::Verdict::kRedirect;
      v.instead = a.fault.instead;
      break;
    case CnxFault::kPipe:
      v.kind = cnx_fault::Verdict::kPipe;
      break;
    case CnxFault::kInterrupt:
      CnxDeliverInterrupt();
      return Pass();
    case CnxFault::kRun:
      // The count was raised before this, so a matching call that the function itself makes
      // through the hooks counts as a later one and cannot fire this fault again. The function
      // must not arm or disarm faults: a refers into armed.
      a.fault.run();
      return Pass();
    case CnxFault::kShowSize:
      v.kind = cnx_fault::Verdict::kShowSize;
      v.offset = a.fault.offset;
      break;
    case CnxFault::kEnd:
      v.kind = cnx_fault::Verdict::kEnd;
      break;
    default:
      v.kind = cnx_fault::Verdict::kFail;
      break;
  }
  return v;
}

// Calls visit with each armed fault that the handle's file carries.
template <class Visit>
void ForEachCarried(intptr_t id, Visit visit) {
  const auto at = tracked.find(id);
  if (at == tracked.end()) return;
  for (size_t i = 0; i < armed.size() && i < 32; ++i) {
    if ((at->second & (1u << i)) != 0) visit(armed[i]);
  }
}

cnx_fault::Verdict Opening(const char* name, DWORD access, unsigned* faults, bool byName) {
  *faults = 0;
  cnx_fault::Verdict verdict = Pass();
  for (size_t i = 0; i < armed.size() && i < 32; ++i) {
    Armed& a = armed[i];
    if (!NameMatches(a.name, name)) continue;
    // An open for both reading and writing meets a fault that names either access.
    if (a.fault.access != 0 && (a.fault.access & access) == 0) continue;
    if (a.fault.call != CnxFault::kOpen) {
      // Faults on other calls are only attached here. With opening 2, the first matching open gets
      // no bit and the second does; an open that then fails has still been counted.
      ++a.opens;
      if (a.fault.opening == 0 || a.fault.opening == a.opens) *faults |= 1u << i;
      continue;
    }
    // Skipped before Judge, so a reopen does not use up the redirect's nth.
    if (!byName && a.fault.action == CnxFault::kRedirect) continue;
    const cnx_fault::Verdict v = Judge(a);
    // The first fault to fire gives the verdict, but the loop goes on so that later faults still
    // count this call.
    if (v.kind != cnx_fault::Verdict::kPass && verdict.kind == cnx_fault::Verdict::kPass) {
      verdict = v;
    }
  }
  return verdict;
}

}  // namespace

CnxFaultInjection::CnxFaultInjection(const std::vector<CnxFault>& faults) {
  armed.clear();
  tracked.clear();
  openedAs.clear();
  for (const CnxFault& f : faults) {
    Armed a;
    a.fault = f;
    // The name is copied, but fault.instead stays the caller's pointer and must outlive the
    // object.
    a.name = f.name;
    armed.push_back(a);
  }
  cnx_fault::InstallHooks();
}

CnxFaultInjection::~CnxFaultInjection() {
  // The real functions come back first, so no hook runs on emptied state.
  CnxSyscallOverride::RestoreAll();
  armed.clear();
  tracked.clear();
  openedAs.clear();
}

int CnxFaultInjection::Seen(size_t i) const { return i < armed.size() ? armed[i].seen : -1; }

CnxIdentityLie::CnxIdentityLie(const CnxFileIdentity& real, const CnxFileIdentity& shown) {
  lying = true;
  liedAbout = real;
  liedAs = shown;
  told = 0;
  cnx_fault::InstallIdentityHook();
}

CnxIdentityLie::~CnxIdentityLie() {
  // This takes out every override, an armed fault's hooks included, which is why the two objects
  // cannot overlap.
  CnxSyscallOverride::RestoreAll();
  lying = false;
}

int CnxIdentityLie::Told() const { return told; }

namespace cnx_fault {

bool Shown(const CnxFileIdentity& real, CnxFileIdentity* shown) {
  if (!lying || !(real == liedAbout)) return false;
  ++told;
  *shown = liedAs;
  return true;
}

Verdict Open(const char* name, DWORD access, unsigned* faults) {
  return Opening(name, access, faults, true);
}

Verdict ReOpen(intptr_t original, DWORD access, unsigned* faults, std::string* name) {
  const auto at = openedAs.find(original);
  *name = at != openedAs.end() ? at->second : std::string();
  *faults = 0;
  if (at == openedAs.end()) return Pass();
  return Opening(name->c_str(), access, faults, false);
}

Verdict Rename(const char* to) {
  Verdict verdict = Pass();
  for (Armed& a : armed) {
    if (a.fault.call != CnxFault::kRename || !NameMatches(a.name, to)) continue;
    const Verdict v = Judge(a);
    if (v.kind != Verdict::kPass && verdict.kind == Verdict::kPass) verdict = v;
  }
  return verdict;
}

void Track(intptr_t id, unsigned faults, const char* name) {
  // A number given again is a new handle, whatever closed the last one (a
  // descriptor that closedir closed never met the close hook).
  if (faults != 0) {
    tracked[id] = faults;
  } else {
    tracked.erase(id);
  }
  // Kept even when the handle carries no fault, because ReOpen needs the name to match faults
  // against.
  openedAs[id] = name;
}

void Forget(intptr_t id) {
  tracked.erase(id);
  openedAs.erase(id);
}

Verdict Transfer(CnxFault::Call call, intptr_t id) {
  Verdict verdict = Pass();
  ForEachCarried(id, [&](Armed& a) {
    if (a.fault.call != call) return;
    if (a.fault.action == CnxFault::kFlipAt) return;  // counted by Returned
    const Verdict v = Judge(a);
    if (v.kind != Verdict::kPass && verdict.kind == Verdict::kPass) verdict = v;
  });
  return verdict;
}

Verdict Asked(CnxFault::Call call, const char* name) {
  Verdict verdict = Pass();
  for (Armed& a : armed) {
    if (a.fault.call != call || !NameMatches(a.name, name)) continue;
    const Verdict v = Judge(a);
    if (v.kind != Verdict::kPass && verdict.kind == Verdict::kPass) verdict = v;
  }
  return verdict;
}

bool FollowsOffsets(intptr_t id) {
  bool follows = false;
  // Stays true after the fault has fired, since Returned goes on counting.
  ForEachCarried(id, [&](Armed& a) { follows = follows || a.fault.action == CnxFault::kFlipAt; });
  return follows;
}

void Returned(const Verdict& v, intptr_t id, int64_t start, unsigned char* bytes, size_t got) {
  if (got == 0) return;
  if (v.kind == Verdict::kFlip) {
    const uint64_t offset = static_cast<uint64_t>(v.offset);
    // Offset 10 in a read of 4 bytes inverts byte 3.
    bytes[offset < got ? offset : got - 1] ^= 0xFF;
  }
  if (start < 0) return;
  ForEachCarried(id, [&](Armed& a) {
    if (a.fault.action != CnxFault::kFlipAt) return;
    // For offset 5000, a read of 4096 bytes from 4096 holds the byte at index 904; a read from 0
    // does not and is not counted.
    if (a.fault.offset < start || a.fault.offset - start >= static_cast<int64_t>(got)) return;
    if (Judge(a).kind == Verdict::kFlip) bytes[a.fault.offset - start] ^= 0xFF;
  });
}

}  // namespace cnx_fault

std::string CnxFaultInjection::FailureText(DWORD code, CnxFault::Errno error) {
  const int host = HostErrno(error);
  if (host != 0) return std::string(strerror(host)) + "\n";
  SetLastError(ERROR_SUCCESS);
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast and
  // the LocalFree below.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string line = length != 0 && text != nullptr ? text : "";
  if (text != nullptr) LocalFree(text);
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  return line;
}
