/*
 * Supplies a millisecond tick count, read from the steady clock or from a replaceable source, and
 * a sleep built on std::this_thread.
 */
#include "platform/win32/time.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<TickCountSource> tickSource{nullptr};
}  // namespace

DWORD GetTickCount() {
  // One load serves both test and call, so a concurrent reset to nullptr cannot fall between them.
  if (const TickCountSource source = tickSource.load()) return source();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits gives the Win32 wrap after about 49.7 days.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickCountSource(TickCountSource source) { tickSource.store(source); }

DWORD SleepEx(DWORD milliseconds, BOOL /*alertable*/) {
  if (milliseconds == INFINITE) {
    // Never returns; taken as a number, INFINITE would end after about 49.7 days.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return 0;
}
