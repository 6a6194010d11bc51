// Implementation detail of handle.cpp and thread.cpp: the waitable objects
// behind HANDLE. Every object's state is guarded by one process-wide mutex,
// which makes a wait for several objects atomic (it takes all or none).
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win32/handle.h"

namespace pelloway::win32 {

// The process-wide lock of every kernel object's state.
std::mutex& KernelLock();

// One thread blocked in a wait; signalled objects wake it through its own
// condition variable (used with KernelLock).
struct Waiter {
  std::condition_variable wake;
};

}  // namespace pelloway::win32

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // The following run with KernelLock held.
  virtual bool IsSignalled() const = 0;
  // Called when a wait is satisfied by this object (auto-reset events reset).
  virtual void Consume() {}
  // Called by CloseHandle without KernelLock, before the handle's reference
  // is dropped (a thread object joins its thread here).
  virtual void OnClose() {}
  void WakeWaiters() {
    for (auto* waiter : waiters) waiter->wake.notify_one();
  }

  std::vector<pelloway::win32::Waiter*> waiters;
  // The handle's reference plus one per wait in progress and per running
  // thread routine; the object is deleted when it falls to zero.
  int references = 1;
  bool closed = false;
};

namespace pelloway::win32 {

// Records a new object as a valid handle.
HANDLE RegisterHandle(KernelObject* object);
// Returns the object when `handle` is a live, unclosed handle (KernelLock held).
KernelObject* LookUpLocked(HANDLE handle);
// Drops one reference and deletes the object at zero (KernelLock held).
void ReleaseLocked(KernelObject* object);

}  // namespace pelloway::win32
