// Critical sections: re-entrant like Win32's, so a thread holding a lock may
// take it again (Load holds settingsLock while StartPipeline takes it too).
// A thread that finds the lock taken spins a little before it sleeps, as a
// Win32 critical section may: the sections guarded are short, and a sleep
// and its wake-up cost far more than the wait.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define PELLOWAY_TSAN_MUTEX(call) call
#else
#define PELLOWAY_TSAN_MUTEX(call)
#endif

class CCritSec {
 public:
  CCritSec() { PELLOWAY_TSAN_MUTEX(__tsan_mutex_create(this, 0)); }
  ~CCritSec() { PELLOWAY_TSAN_MUTEX(__tsan_mutex_destroy(this, 0)); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() {
    const uintptr_t self = static_cast<uintptr_t>(pthread_self());
    // Only this thread can have stored its own id.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    PELLOWAY_TSAN_MUTEX(__tsan_mutex_pre_lock(this, 0));
    uint32_t free = kFree;
    if (!word_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) LockContended();
    PELLOWAY_TSAN_MUTEX(__tsan_mutex_post_lock(this, 0, 0));
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void Unlock() {
    if (--depth_ > 0) return;
    owner_.store(0, std::memory_order_relaxed);
    PELLOWAY_TSAN_MUTEX(__tsan_mutex_pre_unlock(this, 0));
    if (word_.exchange(kFree, std::memory_order_release) == kContended) WakeOne();
    PELLOWAY_TSAN_MUTEX(__tsan_mutex_post_unlock(this, 0));
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kContended = 2;  // held, and a thread may sleep on it

  void LockContended();
  void WakeOne();

  std::atomic<uint32_t> word_{kFree};
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;  // used by the owner only
};

#undef PELLOWAY_TSAN_MUTEX

// Holds a CCritSec for the lifetime of the scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};
