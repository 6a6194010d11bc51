// Token-bucket pacing on a monotonic clock: each send of n bytes costs
// n × 8 / rate seconds of credit; a sender that falls behind may catch up
// by at most `burst` bytes at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace sender {

// Monotonic nanoseconds.
int64_t MonotonicNs();

class Pacer {
 public:
  using Clock = std::function<int64_t()>;
  using SleepUntil = std::function<void(int64_t)>;

  // bitsPerSecond 0: no pacing.
  Pacer(double bitsPerSecond, size_t burstBytes, Clock clock = MonotonicNs, SleepUntil sleepUntil = nullptr);

  // Blocks until `bytes` may be sent and charges them.
  void Wait(size_t bytes);
  // Restarts the schedule from now (after a deliberate stop).
  void Restart();

 private:
  double nsPerByte_;
  int64_t burstNs_;
  Clock clock_;
  SleepUntil sleepUntil_;
  int64_t next_ = -1;  // earliest time of the next send
};

// Sleeps with the kernel until shortly before `deadline`, then spins, so
// that the wake-up is accurate to a few microseconds.
void SleepUntilNs(int64_t deadline);

}  // namespace sender
