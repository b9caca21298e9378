// This file is linked into every program as an object of its own (see
// CMakeLists.txt): from a static library the linker would drop it, since
// nothing the programs call refers to it.
#include "foundation/process_objects.h"

#include <stdlib.h>

#include <new>
#include <type_traits>

namespace {

// Static storage for one T, built with the holder and never destroyed (the
// holder's own destructor is trivial and does nothing), so that the object
// outlives every static destructor and atexit handler; LevelDB's
// NoDestructor is the same idea. A holder is a function's static, so it is
// built on first use, once, whichever thread comes first.
template <class T>
class ProcessObject {
 public:
  ProcessObject() { new (storage) T(); }
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(storage)); }

 private:
  alignas(T) unsigned char storage[sizeof(T)];
};

// A holder with a destructor of its own would be torn down at exit after all.
static_assert(std::is_trivially_destructible<ProcessObject<CnxWinCriticalSection>>::value,
              "a process object is never destroyed");

// Empties the list under its own lock: a thread that is still adding to it
// when the process exits (under the lock, as the list asks) is waited for,
// not cut off in the middle of an Add while the array it writes to is freed.
// The windows' destructors run under the lock, which is re-entrant.
void TearDownNotifyWindows() {
  CnxSyncList<CnxWinNotifyWindow>& windows = CnxGetNotifyWindows();
  windows.Lock(0);
  windows.RemoveAll();
  windows.Unlock();
}

// Builds both objects during static initialisation, before main; a static
// initialiser elsewhere that reaches them earlier builds them then.
struct StartUp {
  StartUp() {
    CnxGetLibraryLock();
    CnxGetNotifyWindows();
  }
} startUp;

}  // namespace

CnxWinCriticalSection& CnxGetLibraryLock() {
  static ProcessObject<CnxWinCriticalSection> lock;
  return lock.Get();
}

CnxSyncList<CnxWinNotifyWindow>& CnxGetNotifyWindows() {
  static ProcessObject<CnxSyncList<CnxWinNotifyWindow>> windows;
  // Registered once, right after the list is built, so that the teardown
  // runs after every atexit handler and static destructor registered later.
  static const int tearDownRegistered = atexit(&TearDownNotifyWindows);
  (void)tearDownRegistered;
  return windows.Get();
}
