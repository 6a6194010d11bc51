#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "queues/packet_queue.h"
#include "platform/win32/handle.h"

namespace {

// A producer waiting for room is woken by the consumer's removal, not by the
// end of its time-out, also when the removal comes while it is asleep.
TEST(PacketQueueRemovals, AWaitingProducerWakesOnTheRemoval) {
  BufferRecord record;
  PacketQueue q(false);
  q.Push(&record);
  const uint64_t seen = q.Removals();
  std::thread consumer([&q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.Pop();
  });
  const auto started = std::chrono::steady_clock::now();
  const DWORD result = q.WaitForRemoval(seen, 20000);
  const auto waited = std::chrono::steady_clock::now() - started;
  consumer.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(q.Count(), 0);
}

// A producer held back by a backlog sleeps through the removals that leave
// the backlog above its limit and wakes on the one that reaches it.
TEST(PacketQueueRemovals, ABacklogWaitWakesOnlyAtTheLimit) {
  BufferRecord records[5];
  PacketQueue q(false);
  for (int i = 0; i < 5; ++i) {
    records[i].slot = i;
    q.Push(&records[i]);
  }
  std::thread consumer([&q] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      q.Pop();
    }
  });
  const DWORD result = q.WaitForCountAtMost(2, 20000);
  const int32_t left = q.Count();
  consumer.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_LE(left, 2);
}

}  // namespace
