/*
 * Spaces sends by keeping one absolute time, the earliest moment the next send may start; each
 * wait sleeps until that time and then moves it on by the cost of the bytes charged.
 */
#include "sender/pacer.h"

#include <ctime>

namespace sender {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
  constexpr int64_t kSpin = 150000;  // last 150 µs spent polling the clock
  int64_t now = MonotonicNs();
  if (deadline - now > kSpin) {
    const int64_t wake = deadline - kSpin;
    timespec ts{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
  while (MonotonicNs() < deadline) {
  }
}

Pacer::Pacer(double bitsPerSecond, size_t burstBytes, Clock clock, SleepUntil sleepUntil)
    : nsPerByte_(bitsPerSecond > 0 ? 8e9 / bitsPerSecond : 0),
      burstNs_(static_cast<int64_t>(static_cast<double>(burstBytes) * nsPerByte_)),
      clock_(std::move(clock)),
      sleepUntil_(sleepUntil ? std::move(sleepUntil) : SleepUntil(SleepUntilNs)) {}

void Pacer::Restart() { next_ = -1; }

void Pacer::Wait(size_t bytes) {
  if (nsPerByte_ == 0) return;
  const int64_t now = clock_();
  // After a stall the schedule is pulled up to burstNs_ before now. At 8 Mbit/s (1000 ns a byte) a
  // burst of 5000 bytes lets at most 5 ms be made up.
  if (next_ < 0 || next_ < now - burstNs_) next_ = next_ < 0 ? now : now - burstNs_;
  if (next_ > now) sleepUntil_(next_);
  next_ += static_cast<int64_t>(static_cast<double>(bytes) * nsPerByte_);
}

}  // namespace sender
