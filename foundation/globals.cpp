// This file is linked into every program as an object of its own (see
// CMakeLists.txt): from a static library the linker would drop it, since
// nothing the programs call refers to it.
#include "foundation/globals.h"

#include <stdlib.h>

#include <new>

namespace {

// Static storage for one T that is built on first use and torn down by an
// atexit handler. The holder has no destructor of its own, so the handler is
// the only teardown, and its state flag keeps it to one run.
template <class T>
class ProcessObject {
 public:
  static T& Get() {
    if (state == kUnbuilt) {
      new (storage) T();
      state = kAlive;
      atexit(&Destroy);
    }
    return *Object();
  }

 private:
  enum { kUnbuilt = 0, kAlive = 1, kDestroyed = 2 };

  static T* Object() { return std::launder(reinterpret_cast<T*>(storage)); }
  static void Destroy() {
    if (state != kAlive) return;
    state = kDestroyed;
    Object()->~T();
  }

  alignas(T) static unsigned char storage[sizeof(T)];
  static int state;
};

template <class T>
alignas(T) unsigned char ProcessObject<T>::storage[sizeof(T)];
template <class T>
int ProcessObject<T>::state = kUnbuilt;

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
  return ProcessObject<CnxWinCriticalSection>::Get();
}

CnxSyncList<CnxWinNotifyWindow>& CnxGetNotifyWindows() {
  return ProcessObject<CnxSyncList<CnxWinNotifyWindow>>::Get();
}
