// A consumer waiting on an empty access-unit queue is woken by the next push
// or by the end mark, not by the end of its time-out; a producer that holds
// its wake-ups for a run of units wakes it once, when the run ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "queues/access_unit_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLongWaitMs = 20000;

AccessUnit* OneByteUnit() {
  const uint8_t byte = 0x47;
  return NewAccessUnit(&byte, 1);
}

void WaitUntilWaiting(const AccessUnitQueue& q) {
  while (q.Waiters() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(AccessUnitQueueWait, AnEmptyQueueTimesOut) {
  AccessUnitQueue q;
  EXPECT_FALSE(q.WaitForUnitOrEnd(20));
  q.Push(OneByteUnit());
  EXPECT_TRUE(q.WaitForUnitOrEnd(kLongWaitMs));
}

// The consumer's time-out is far beyond the test's bound: only the push or
// the mark can end its wait in time.
TEST(AccessUnitQueueWait, APushOrTheEndWakesAWaitingConsumer) {
  for (const bool end : {false, true}) {
    SCOPED_TRACE(end ? "end" : "push");
    AccessUnitQueue q;
    std::thread producer([&q, end] {
      WaitUntilWaiting(q);
      if (end) {
        q.MarkEnded();
      } else {
        q.Push(OneByteUnit());
      }
    });
    const auto started = Clock::now();
    const bool ready = q.WaitForUnitOrEnd(kLongWaitMs);
    const auto waited = Clock::now() - started;
    producer.join();
    EXPECT_TRUE(ready);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(q.Count(), end ? 0 : 1);
    EXPECT_EQ(q.Drained(), end);
  }
}

// Pushes while the wake-ups are held leave the consumer asleep; the release
// wakes it once the run is long enough, and it finds the whole run. A shorter
// run is left to the consumer's time-out.
TEST(AccessUnitQueueWait, AHeldRunWakesTheConsumerOnceAtItsEnd) {
  AccessUnitQueue q;
  std::atomic<bool> returned{false};
  std::atomic<int32_t> found{0};
  std::thread consumer([&] {
    q.WaitForUnitOrEnd(kLongWaitMs);
    found = q.Count();
    returned = true;
  });
  WaitUntilWaiting(q);
  {
    AccessUnitQueue::WakeUpHold run(q);
    q.Push(OneByteUnit());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load()) << "woken by a run of one unit";
  {
    AccessUnitQueue::WakeUpHold run(q);
    for (int i = 1; i < AccessUnitQueue::kWakeRun; ++i) q.Push(OneByteUnit());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "woken before the run ended";
  }
  const auto released = Clock::now();
  consumer.join();
  EXPECT_LT(Clock::now() - released, std::chrono::seconds(10));
  EXPECT_EQ(found.load(), AccessUnitQueue::kWakeRun);
  // The mark wakes a consumer even within a held run.
  std::thread late([&q] {
    AccessUnitQueue::WakeUpHold run(q);
    WaitUntilWaiting(q);
    q.MarkEnded();
  });
  while (q.Head() != nullptr) {
    AccessUnit* unit = q.Head();
    q.Pop();
    FreeAccessUnit(unit);
  }
  const auto started = Clock::now();
  EXPECT_TRUE(q.WaitForUnitOrEnd(kLongWaitMs));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  late.join();
  EXPECT_TRUE(q.Drained());
}

}  // namespace
