// Implementation detail of handle.cpp and thread.cpp: the waitable objects
// behind HANDLE. An object's signal lives in one atomic word, so setting,
// polling and taking a signal need no lock; each object's mutex guards only
// its list of blocked waiters. A wait for all holds the mutexes of its
// objects (in address order) and marks them held while it checks them: a
// held object keeps its signal until the check ends (whoever would take or
// reset it waits for the mutex), which makes the wait take all or none.
//
// Objects are never freed: one whose last reference goes returns to the
// pool of its kind and may come back as a new handle, so a stale handle
// still points at a kernel object, closed or reused (as Win32 reuses
// handle values). The pools hold at most as many objects as were ever
// open at once.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/handle.h"

namespace pelloway::win32 {

// One per thread, handed to the thread's waits (a thread waits for one
// thing at a time). Never freed, so a wake-up that arrives after the wait
// ended costs only a spurious return from a later sleep.
struct Waiter {
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kWoken = 1;
  static constexpr uint32_t kAsleep = 2;
  std::atomic<uint32_t> word{kIdle};
  // The thread sleeps on its condition variable while word is kAsleep.
  std::mutex sleepLock;
  std::condition_variable wake;
};

}  // namespace pelloway::win32

class KernelObject {
 public:
  enum class Kind : uint8_t { Event, Thread };
  // Bits of `state`.
  static constexpr uint32_t kSignalled = 1;
  static constexpr uint32_t kHeld = 2;  // a wait for all is checking the object
  static constexpr uint32_t kManualReset = 4;
  // Bit of `life`; the rest counts references.
  static constexpr uint32_t kOpen = 0x80000000u;

  explicit KernelObject(Kind k) : kind(k) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Called by CloseHandle before the handle's reference is dropped (a thread
  // object joins its thread here).
  virtual void OnClose() {}
  // Called when the last reference goes: the object returns to its pool.
  virtual void Recycle() = 0;

  const Kind kind;
  std::atomic<uint32_t> state{0};
  // kOpen while the handle is open, plus the handle's reference, one per
  // blocking wait in progress and one per running thread routine.
  std::atomic<uint32_t> life{0};
  // Waiters registered in `waiters`, readable without the mutex.
  std::atomic<int32_t> sleepers{0};
  std::mutex lock;
  std::vector<pelloway::win32::Waiter*> waiters;  // guarded by lock
};

namespace pelloway::win32 {

// The object behind an open handle of that kind, or nullptr.
KernelObject* LookUp(HANDLE handle, KernelObject::Kind kind);
// Adds a reference unless the handle has been closed.
bool Retain(KernelObject* object);
// Drops a reference; the last one recycles the object.
void Release(KernelObject* object);
// Sets the signal and wakes the waiters that may now be satisfied.
void Signal(KernelObject* object);

// Objects of one kind that have been released, kept for reuse.
template <class T>
class ObjectPool {
 public:
  // A recycled object, or a new one.
  T* Take() {
    std::lock_guard guard(lock_);
    if (free_.empty()) {
      all_.push_back(new T);
      return all_.back();
    }
    T* object = free_.back();
    free_.pop_back();
    return object;
  }
  void Put(T* object) {
    std::lock_guard guard(lock_);
    free_.push_back(object);
  }

 private:
  std::mutex lock_;
  std::vector<T*> free_;
  std::vector<T*> all_;  // keeps handles that are never closed reachable
};

}  // namespace pelloway::win32
