// The contended paths of CCritSec: a short spin, then a futex sleep.
#include "platform/win32/critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// About a microsecond or two: longer than the sections guarded usually last.
constexpr int kSpins = 100;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void CCritSec::LockContended() {
  for (int i = 0; i < kSpins; ++i) {
    CpuRelax();
    uint32_t s = word_.load(std::memory_order_relaxed);
    if (s == kFree && word_.compare_exchange_weak(s, kHeld, std::memory_order_acquire)) return;
  }
  // From here the word says "contended" while held, so the unlock wakes a sleeper.
  while (word_.exchange(kContended, std::memory_order_acquire) != kFree) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT | FUTEX_PRIVATE_FLAG,
            kContended, nullptr, nullptr, 0);
  }
}

void CCritSec::WakeOne() {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1,
          nullptr, nullptr, 0);
}
