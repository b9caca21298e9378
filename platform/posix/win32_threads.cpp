// Processes and threads on POSIX: the process's number, a thread started
// detached (CreateThread), waited for (WaitForSingleObject, which here
// waits only for a thread) and let go with CloseHandle.
#include "platform/syscalls.h"
#include "platform/posix/handles.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

using cnx_posix::HandleRecord;
using cnx_posix::SetErrnoError;
using cnx_posix::StateOf;

namespace {

// A thread's state (a handle of kind kThread). Held by the handle and by the
// thread itself: whichever lets go last releases it. The thread is detached,
// so a handle closed while it runs leaves it to end alone, as on Windows.
struct ThreadRecord {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  pthread_mutex_t lock;
  pthread_cond_t endedSignal;  // on CLOCK_MONOTONIC
  bool ended;
  int holders;
};

void LetGo(ThreadRecord* record) {
  pthread_mutex_lock(&record->lock);
  const bool last = --record->holders == 0;
  pthread_mutex_unlock(&record->lock);
  if (!last) return;
  pthread_cond_destroy(&record->endedSignal);
  pthread_mutex_destroy(&record->lock);
  delete record;
}

void* RunThread(void* argument) {
  ThreadRecord* record = static_cast<ThreadRecord*>(argument);
  (void)record->start(record->parameter);
  pthread_mutex_lock(&record->lock);
  record->ended = true;
  pthread_cond_broadcast(&record->endedSignal);
  pthread_mutex_unlock(&record->lock);
  LetGo(record);
  return nullptr;
}

}  // namespace

BOOL cnx_posix::CloseThreadHandle(HandleRecord* handle) {
  ThreadRecord* record = static_cast<ThreadRecord*>(handle->state);
  delete handle;
  LetGo(record);
  return TRUE;
}

extern "C" {

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  if (start == nullptr || stackSize != 0 || flags != 0) {
    SetErrnoError(EINVAL);
    return nullptr;
  }
  ThreadRecord* record = new ThreadRecord;
  record->start = start;
  record->parameter = parameter;
  pthread_mutex_init(&record->lock, nullptr);
  pthread_condattr_t conditions;
  pthread_condattr_init(&conditions);
  pthread_condattr_setclock(&conditions, CLOCK_MONOTONIC);
  pthread_cond_init(&record->endedSignal, &conditions);
  pthread_condattr_destroy(&conditions);
  record->ended = false;
  record->holders = 2;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = CNX_SYSCALL(pthread_create)(&thread, &attributes, RunThread, record);
  pthread_attr_destroy(&attributes);
  if (e != 0) {
    --record->holders;  // no thread holds it
    LetGo(record);
    SetErrnoError(e);
    return nullptr;
  }
  static std::atomic<DWORD> lastId{0};
  if (threadId != nullptr) *threadId = ++lastId;
  HandleRecord* handle = new HandleRecord(HandleRecord::kThread, -1);
  handle->state = record;
  return handle;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  ThreadRecord* record = StateOf<ThreadRecord>(object, HandleRecord::kThread);
  if (record == nullptr) {
    SetErrnoError(EBADF, ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&record->lock);
  int e = 0;
  while (!record->ended && e != ETIMEDOUT) {
    e = milliseconds == INFINITE ? pthread_cond_wait(&record->endedSignal, &record->lock)
                                 : pthread_cond_timedwait(&record->endedSignal, &record->lock,
                                                          &until);
  }
  const bool ended = record->ended;
  pthread_mutex_unlock(&record->lock);
  return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // extern "C"
