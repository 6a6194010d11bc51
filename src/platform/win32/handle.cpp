// Events, handle bookkeeping and the waits on kernel objects.
#include "platform/win32/handle.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/win32/kernel_object.h"

namespace pelloway::win32 {
namespace {

// Never destroyed: threads may still close handles while the process exits.
std::unordered_set<KernelObject*>& LiveObjects() {
  static auto* live = new std::unordered_set<KernelObject*>;
  return *live;
}

}  // namespace

std::mutex& KernelLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

HANDLE RegisterHandle(KernelObject* object) {
  std::lock_guard lock(KernelLock());
  LiveObjects().insert(object);
  return object;
}

KernelObject* LookUpLocked(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  auto& live = LiveObjects();
  const auto found = live.find(handle);
  if (found == live.end() || (*found)->closed) return nullptr;
  return *found;
}

void ReleaseLocked(KernelObject* object) {
  if (--object->references > 0) return;
  LiveObjects().erase(object);
  delete object;
}

}  // namespace pelloway::win32

namespace {

using namespace pelloway::win32;

class EventObject final : public KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  bool IsSignalled() const override { return signalled_; }
  void Consume() override {
    if (!manualReset_) signalled_ = false;
  }
  void Set() {
    signalled_ = true;
    WakeWaiters();
  }
  void Reset() { signalled_ = false; }

 private:
  const bool manualReset_;
  bool signalled_;
};

EventObject* LookUpEventLocked(HANDLE handle) {
  return dynamic_cast<EventObject*>(LookUpLocked(handle));
}

// Takes what the wait asks for if it is available now; WAIT_TIMEOUT if not.
DWORD TryAcquire(KernelObject* const* objects, DWORD count, bool waitAll) {
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i) {
      if (!objects[i]->IsSignalled()) return WAIT_TIMEOUT;
    }
    for (DWORD i = 0; i < count; ++i) objects[i]->Consume();
    return WAIT_OBJECT_0;
  }
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->IsSignalled()) {
      objects[i]->Consume();
      return WAIT_OBJECT_0 + i;
    }
  }
  return WAIT_TIMEOUT;
}

bool HasDuplicates(KernelObject* const* objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    for (DWORD j = i + 1; j < count; ++j) {
      if (objects[i] == objects[j]) return true;
    }
  }
  return false;
}

}  // namespace

HANDLE CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState, LPCWSTR /*name*/) {
  return RegisterHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  std::lock_guard lock(KernelLock());
  EventObject* object = LookUpEventLocked(event);
  if (object == nullptr) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::lock_guard lock(KernelLock());
  EventObject* object = LookUpEventLocked(event);
  if (object == nullptr) return FALSE;
  object->Reset();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  KernelObject* object = nullptr;
  {
    std::lock_guard lock(KernelLock());
    object = LookUpLocked(handle);
    if (object == nullptr) return FALSE;
    object->closed = true;
  }
  object->OnClose();
  std::lock_guard lock(KernelLock());
  ReleaseLocked(object);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock lock(KernelLock());
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = LookUpLocked(handles[i]);
    if (objects[i] == nullptr) return WAIT_FAILED;
  }
  // Win32 refuses the same object twice in a wait for all.
  if (waitAll && HasDuplicates(objects, count)) return WAIT_FAILED;

  DWORD result = TryAcquire(objects, count, waitAll != FALSE);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

  // The wait keeps the objects alive even if their handles are closed meanwhile.
  Waiter waiter;
  for (DWORD i = 0; i < count; ++i) {
    ++objects[i]->references;
    objects[i]->waiters.push_back(&waiter);
  }
  for (;;) {
    if (milliseconds == INFINITE) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      result = TryAcquire(objects, count, waitAll != FALSE);
      break;
    }
    result = TryAcquire(objects, count, waitAll != FALSE);
    if (result != WAIT_TIMEOUT) break;
  }
  for (DWORD i = 0; i < count; ++i) {
    auto& waiters = objects[i]->waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter));
    ReleaseLocked(objects[i]);
  }
  return result;
}
