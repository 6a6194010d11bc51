// Events, handle bookkeeping and the waits on kernel objects.
#include "platform/win32/handle.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "platform/win32/kernel_object.h"

namespace pelloway::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps while the waiter's word holds `expected`, until woken or the
// deadline (nullptr for none). May return early.
void SleepWhile(Waiter& waiter, uint32_t expected, const Clock::time_point* deadline) {
  std::unique_lock guard(waiter.sleepLock);
  const auto changed = [&] { return waiter.word.load() != expected; };
  if (deadline != nullptr) {
    waiter.wake.wait_until(guard, *deadline, changed);
  } else {
    waiter.wake.wait(guard, changed);
  }
}

// Called after the word was changed: passing through the waiter's mutex
// means the sleeper either sees the change before it sleeps or is asleep
// in its condition variable when the notification comes.
void Wake(Waiter& waiter) {
  { std::lock_guard guard(waiter.sleepLock); }
  waiter.wake.notify_one();
}

// The waiters of ended threads, reused by new threads.
ObjectPool<Waiter>& WaiterPool() {
  static auto* pool = new ObjectPool<Waiter>;
  return *pool;
}

struct ThreadWaiter {
  Waiter* waiter = WaiterPool().Take();
  ThreadWaiter() = default;
  ThreadWaiter(const ThreadWaiter&) = delete;
  ThreadWaiter& operator=(const ThreadWaiter&) = delete;
  ~ThreadWaiter() { WaiterPool().Put(waiter); }
};

Waiter& ThisThreadWaiter() {
  thread_local ThreadWaiter mine;
  return *mine.waiter;
}

// Wakes the registered waiters that sleep; the system calls are made after
// the list's mutex is let go, so a woken waiter does not run into it.
void WakeSleepers(KernelObject* object) {
  if (object->sleepers.load() == 0) return;
  Waiter* asleep[8];
  size_t count = 0;
  {
    std::lock_guard guard(object->lock);
    for (Waiter* waiter : object->waiters) {
      if (waiter->word.exchange(Waiter::kWoken) != Waiter::kAsleep) continue;
      if (count < std::size(asleep)) {
        asleep[count++] = waiter;
      } else {
        Wake(*waiter);
      }
    }
  }
  for (size_t i = 0; i < count; ++i) Wake(*asleep[i]);
}

// Takes one object's signal under its mutex: no wait for all holds it then.
bool TakeLocked(KernelObject* object) {
  std::lock_guard guard(object->lock);
  uint32_t s = object->state.load();
  while ((s & KernelObject::kSignalled) != 0) {
    if (object->state.compare_exchange_weak(s, s & ~KernelObject::kSignalled)) return true;
  }
  return false;
}

// True when the object satisfies a wait now; an auto-reset event is
// consumed by it.
bool Take(KernelObject* object) {
  uint32_t s = object->state.load();
  for (;;) {
    if ((s & KernelObject::kSignalled) == 0) return false;
    if ((s & KernelObject::kManualReset) != 0) return true;
    if ((s & KernelObject::kHeld) != 0) return TakeLocked(object);
    if (object->state.compare_exchange_weak(s, s & ~KernelObject::kSignalled)) return true;
  }
}

// A wait for all: every object is signalled at one moment, and the
// auto-reset ones are consumed together, or nothing changes.
bool TakeAll(KernelObject* const* objects, DWORD count) {
  KernelObject* sorted[MAXIMUM_WAIT_OBJECTS];
  std::copy(objects, objects + count, sorted);
  std::sort(sorted, sorted + count, std::less<KernelObject*>());
  for (DWORD i = 0; i < count; ++i) sorted[i]->lock.lock();
  DWORD held = 0;
  bool all = true;
  // Once held an object keeps its signal, so after the last one is looked
  // at all of them are signalled together.
  while (all && held < count) {
    all = (sorted[held++]->state.fetch_or(KernelObject::kHeld) & KernelObject::kSignalled) != 0;
  }
  for (DWORD i = 0; i < held; ++i) {
    const bool consume = all && (sorted[i]->state.load() & KernelObject::kManualReset) == 0;
    sorted[i]->state.fetch_and(~(KernelObject::kHeld | (consume ? KernelObject::kSignalled : 0)));
  }
  for (DWORD i = count; i > 0; --i) sorted[i - 1]->lock.unlock();
  return all;
}

// Takes what the wait asks for if it is available now; WAIT_TIMEOUT if not.
DWORD TryAcquire(KernelObject* const* objects, DWORD count, bool waitAll) {
  if (waitAll && count > 1) return TakeAll(objects, count) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  for (DWORD i = 0; i < count; ++i) {
    if (Take(objects[i])) return WAIT_OBJECT_0 + i;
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

// The blocking part of a wait: the thread's waiter is registered with every
// object, then sleeps until a signal it may use arrives or the deadline
// passes (nullptr: none). Registering before each attempt and setting the
// signal before looking for waiters (both sequentially consistent) means
// a signal either is seen by the attempt or finds the waiter.
DWORD Block(KernelObject* const* objects, DWORD count, bool waitAll, const Clock::time_point* deadline) {
  // The wait keeps the objects alive even if their handles are closed meanwhile.
  for (DWORD i = 0; i < count; ++i) {
    if (!Retain(objects[i])) {
      for (DWORD j = 0; j < i; ++j) Release(objects[j]);
      return WAIT_FAILED;
    }
  }
  Waiter& me = ThisThreadWaiter();
  for (DWORD i = 0; i < count; ++i) {
    std::lock_guard guard(objects[i]->lock);
    objects[i]->waiters.push_back(&me);
    objects[i]->sleepers.fetch_add(1);
  }
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    me.word.store(Waiter::kIdle);
    result = TryAcquire(objects, count, waitAll);
    if (result != WAIT_TIMEOUT) break;
    if (deadline != nullptr && Clock::now() >= *deadline) break;
    uint32_t idle = Waiter::kIdle;
    if (me.word.compare_exchange_strong(idle, Waiter::kAsleep)) {
      SleepWhile(me, Waiter::kAsleep, deadline);
    }
  }
  for (DWORD i = 0; i < count; ++i) {
    std::lock_guard guard(objects[i]->lock);
    auto& waiters = objects[i]->waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &me));
    objects[i]->sleepers.fetch_sub(1);
  }
  for (DWORD i = 0; i < count; ++i) Release(objects[i]);
  return result;
}

class EventObject final : public KernelObject {
 public:
  EventObject() : KernelObject(Kind::Event) {}
  void Recycle() override;
};

ObjectPool<EventObject>& EventPool() {
  static auto* pool = new ObjectPool<EventObject>;
  return *pool;
}

void EventObject::Recycle() { EventPool().Put(this); }

}  // namespace

KernelObject* LookUp(HANDLE handle, KernelObject::Kind kind) {
  if (handle == nullptr || handle->kind != kind) return nullptr;
  return (handle->life.load(std::memory_order_acquire) & KernelObject::kOpen) != 0 ? handle
                                                                                  : nullptr;
}

bool Retain(KernelObject* object) {
  uint32_t life = object->life.load();
  do {
    if ((life & KernelObject::kOpen) == 0) return false;
  } while (!object->life.compare_exchange_weak(life, life + 1));
  return true;
}

void Release(KernelObject* object) {
  if (object->life.fetch_sub(1, std::memory_order_acq_rel) == 1) object->Recycle();
}

void Signal(KernelObject* object) {
  // Setting a signalled object changes nothing and wakes no one.
  if ((object->state.fetch_or(KernelObject::kSignalled) & KernelObject::kSignalled) != 0) return;
  WakeSleepers(object);
}

}  // namespace pelloway::win32

using namespace pelloway::win32;

HANDLE CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState, LPCWSTR /*name*/) {
  KernelObject* event = EventPool().Take();
  event->state.store((manualReset != FALSE ? KernelObject::kManualReset : 0) |
                     (initialState != FALSE ? KernelObject::kSignalled : 0));
  event->life.store(KernelObject::kOpen | 1, std::memory_order_release);
  return event;
}

BOOL SetEvent(HANDLE event) {
  KernelObject* object = LookUp(event, KernelObject::Kind::Event);
  if (object == nullptr) return FALSE;
  Signal(object);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  KernelObject* object = LookUp(event, KernelObject::Kind::Event);
  if (object == nullptr) return FALSE;
  uint32_t s = object->state.load();
  while ((s & KernelObject::kSignalled) != 0) {
    if ((s & KernelObject::kHeld) != 0) {
      // A wait for all is checking the event: the reset comes after it.
      std::lock_guard guard(object->lock);
      object->state.fetch_and(~KernelObject::kSignalled);
      break;
    }
    if (object->state.compare_exchange_weak(s, s & ~KernelObject::kSignalled)) break;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr) return FALSE;
  uint32_t life = handle->life.load();
  do {
    if ((life & KernelObject::kOpen) == 0) return FALSE;
  } while (!handle->life.compare_exchange_weak(life, life & ~KernelObject::kOpen));
  handle->OnClose();
  Release(handle);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = handles[i];
    if (objects[i] == nullptr ||
        (objects[i]->life.load(std::memory_order_acquire) & KernelObject::kOpen) == 0) {
      return WAIT_FAILED;
    }
  }
  // Win32 refuses the same object twice in a wait for all.
  if (waitAll && HasDuplicates(objects, count)) return WAIT_FAILED;

  const DWORD result = TryAcquire(objects, count, waitAll != FALSE);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  if (milliseconds == INFINITE) return Block(objects, count, waitAll != FALSE, nullptr);
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  return Block(objects, count, waitAll != FALSE, &deadline);
}
