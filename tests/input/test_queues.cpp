/*
 * Exercises the packet queue, its reader, its record pool, its slot loans and the access unit
 * queue on a single thread, so waits either find their condition already met or run into a short
 * time-out. A queue built with false links records that a Pool owns and reports which slots are
 * free; one built with true owns its records and recycles released ones. The path followed is
 * push, reader snapshot, release, then reuse of the slot or record. Access units pass through
 * their own queue, which the tests trim from behind the head and whose popped units the caller
 * frees.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "queues/access_unit_queue.h"
#include "queues/packet_queue.h"
#include "queues/packet_queue_reader.h"
#include "queues/pool_poison.h"
#include "platform/win32/handle.h"

namespace {

// Stands in for the receiver's fixed slots: each record's slot number equals its index, so a test
// can name a slot by indexing. Declare it before the queue; locals are destroyed in reverse order,
// so the records then outlive the queue that points at them.
struct Pool {
  explicit Pool(int n) : records(n) {
    for (int i = 0; i < n; ++i) records[i].slot = i;
  }
  // Sized once and not resized afterwards, because the queues keep raw pointers to the elements
  // and a reallocation would leave those dangling.
  std::vector<BufferRecord> records;
};

// The answer from Push is the slot to fill next, not the one just queued: with slots 0 to i taken
// it is i + 1. The twentieth push answers -1 but is still accepted, as the count of 20 shows, so
// -1 means no room for another and not a refusal.
TEST(PacketQueueFixed, PushAnswersLowestFreeSlotAndMinusOneWhenFull) {
  Pool pool(20);
  PacketQueue q(false);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(q.Push(&pool.records[i]), i + 1);
  EXPECT_EQ(q.Push(&pool.records[19]), -1);
  EXPECT_EQ(q.FirstFreeSlot(), -1);
  EXPECT_EQ(q.Count(), 20);
}

// Slots come free in queue order, not in numeric order. After 3, 0 and 1 the lowest free slot is
// 2; popping 3 leaves it at 2, and only the pop of slot 0 lowers it.
TEST(PacketQueueFixed, FreeSlotAfterPopIsThePoppedSlotWhenLowest) {
  Pool pool(20);
  PacketQueue q(false);
  // Queue slots 3, 0, 1 in that order: the head is slot 3.
  q.Push(&pool.records[3]);
  q.Push(&pool.records[0]);
  EXPECT_EQ(q.Push(&pool.records[1]), 2);
  q.Pop();
  EXPECT_EQ(q.FirstFreeSlot(), 2);
  q.Pop();
  EXPECT_EQ(q.FirstFreeSlot(), 0);
}

// Capacity limits the slot numbers that are offered, not the records that may be queued: slot 5 is
// accepted, yet once 0 and 1 are taken the answer is -1 with three records in the queue.
TEST(PacketQueueFixed, CapacityTwoReportsOnlySlotsZeroAndOne) {
  Pool pool(20);
  PacketQueue q(false);
  q.capacity = 2;
  EXPECT_EQ(q.Push(&pool.records[5]), 0);
  EXPECT_EQ(q.Push(&pool.records[0]), 1);
  EXPECT_EQ(q.Push(&pool.records[1]), -1);
  q.Pop();  // slot 5 is free again, but lies beyond the capacity
  EXPECT_EQ(q.FirstFreeSlot(), -1);
  q.Pop();
  EXPECT_EQ(q.FirstFreeSlot(), 0);
}

// The end offset survives the pop, so a nonzero end does not mean that a record is still queued.
// The producer has to set it again when it refills the slot.
TEST(PacketQueueFixed, PopRewindsStartAndKeepsEnd) {
  Pool pool(2);
  PacketQueue q(false);
  pool.records[1].start = 120;
  pool.records[1].end = 50008;
  q.Push(&pool.records[1]);
  q.Pop();
  EXPECT_EQ(pool.records[1].start, 0);
  EXPECT_EQ(pool.records[1].end, 50008);
  EXPECT_EQ(q.FirstFreeSlot(), 0);
  EXPECT_EQ(q.Count(), 0);
}

TEST(PacketQueueFixed, PopOnEmptyQueueDoesNothing) {
  PacketQueue q(false);
  q.Pop();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.FirstFreeSlot(), 0);
}

TEST(PacketQueueFixed, ClearFreesEverySlotAndNextPushIsHeadAndTail) {
  Pool pool(20);
  PacketQueue q(false);
  for (int i = 0; i < 20; ++i) q.Push(&pool.records[i]);
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.FirstFreeSlot(), 0);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  // Slot 7 is the only one taken, so the lowest free slot is 0. If Clear left an old tail behind,
  // the new node would be linked to that instead of becoming the head.
  EXPECT_EQ(q.Push(&pool.records[7]), 0);
  EXPECT_EQ(q.head, q.tail);
  EXPECT_EQ(q.head->record, &pool.records[7]);
  EXPECT_EQ(q.head->next, nullptr);
}

TEST(PacketQueueDynamic, ClearFreesRecordsAndBuffersThenAcceptsNewOnes) {
  // Run under AddressSanitizer, a record left behind shows as a leak.
  PacketQueue q(true);
  for (int i = 0; i < 5; ++i) q.Push(NewBufferRecord(7896));
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  BufferRecord* r = NewBufferRecord(10);
  EXPECT_EQ(q.Push(r), 0);
  EXPECT_EQ(q.head, q.tail);
  EXPECT_EQ(q.head->record, r);
}

// Zero time-outs make these waits plain polls. A successful wait resets an auto-reset event, which
// is why the second poll after a single push times out.
TEST(PacketQueue, EveryPushSignalsTheAutoResetEventOnce) {
  PacketQueue q(true);
  EXPECT_EQ(WaitForSingleObject(q.itemAdded, 0), WAIT_TIMEOUT);
  q.Push(NewBufferRecord(1));
  EXPECT_EQ(WaitForSingleObject(q.itemAdded, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(q.itemAdded, 0), WAIT_TIMEOUT);
}

TEST(PacketQueueReader, WalksTheSnapshotInOrderAndLeavesLaterEntries) {
  PacketQueue q(true);
  for (int i = 0; i < 3; ++i) {
    BufferRecord* r = NewBufferRecord(4);
    r->end = i;
    q.Push(r);
  }
  // The reader takes its snapshot here, so the push of the late record has to follow this line for
  // the test to mean anything.
  PacketQueueReader reader(q);
  BufferRecord* late = NewBufferRecord(4);
  late->end = 99;
  q.Push(late);
  std::vector<int> seen;
  while (BufferRecord* r = reader.Next()) seen.push_back(r->end);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(q.Count(), 1);
  EXPECT_EQ(q.head->record->end, 99);
}

TEST(PacketQueueReader, FixedSlotEntriesAreReleasedToThePool) {
  Pool pool(20);
  PacketQueue q(false);
  q.Push(&pool.records[0]);
  q.Push(&pool.records[1]);
  PacketQueueReader reader(q);
  EXPECT_EQ(reader.Next(), &pool.records[0]);
  reader.Release();
  EXPECT_EQ(q.FirstFreeSlot(), 0);
  EXPECT_EQ(reader.Next(), &pool.records[1]);
  // No Release follows the second record: the call to Next that finds nothing more also gives back
  // the record handed out before it, which the count of 0 confirms.
  EXPECT_EQ(reader.Next(), nullptr);
  EXPECT_EQ(q.Count(), 0);
}

// Queues one record, then consumes it the way the demux thread does.
void PushAndConsume(PacketQueue& q, BufferRecord* r) {
  // Expects an empty queue, since an older entry would be the first one the reader returns.
  // Afterwards r belongs to the pool (or the queue's own slots) and may be compared by address but
  // not read.
  q.Push(r);
  PacketQueueReader reader(q);
  ASSERT_EQ(reader.Next(), r);
  reader.Release();
}

TEST(PacketQueuePool, AReleasedBatchComesBackZeroedOldestFirst) {
  PacketQueue q(true);
  BufferRecord* first = q.NewRecord(8106);
  BufferRecord* second = q.NewRecord(8106);
  ASSERT_NE(first, second);
  second->end = 7896;
  second->start = 188;
  // Released in the opposite order to their creation, so that reuse by release order can be told
  // apart from reuse by creation order.
  PushAndConsume(q, second);
  PushAndConsume(q, first);
  EXPECT_EQ(q.PooledRecords(), 2);
  // The one released first is the first handed out again.
  BufferRecord* again = q.NewRecord(8106);
  EXPECT_EQ(again, second);
  EXPECT_EQ(again->end, 0);
  EXPECT_EQ(again->start, 0);
  EXPECT_EQ(again->slot, 0);
  EXPECT_GE(again->capacity, 8106);
  again->data[8105] = 1;  // the whole requested size is usable
  // One too small for the request is not handed out.
  BufferRecord* larger = q.NewRecord(8107);
  EXPECT_GE(larger->capacity, 8107);
  larger->data[8106] = 1;
  // The record called first was the only one still pooled. Zero therefore means it was either
  // large enough to serve the request or was discarded as too small; it did not stay behind.
  EXPECT_EQ(q.PooledRecords(), 0);
  BufferRecord* both[] = {again, larger};
  // Hands both records back to the owning queue, so the test has nothing to free itself.
  q.Push(both, 2);
}

TEST(PacketQueuePool, KeepsTheReleaseOrderRoundAfterRound) {
  PacketQueue q(true);
  std::deque<BufferRecord*> released;
  for (int i = 0; i < 3; ++i) released.push_back(q.NewRecord(64));
  for (BufferRecord* r : released) PushAndConsume(q, r);
  // Three records circulate for three times kMaxRecords rounds, enough to carry a ring of that
  // size past its end repeatedly, where a mistake in wrapping would break the order.
  for (int round = 0; round < 3 * BufferRecordPool::kMaxRecords; ++round) {
    BufferRecord* r = q.NewRecord(64);
    ASSERT_EQ(r, released.front()) << round;
    released.pop_front();
    PushAndConsume(q, r);
    released.push_back(r);
  }
  EXPECT_EQ(q.PooledRecords(), 3);
}

TEST(PacketQueuePool, KeepsABoundedNumberOfRecordsAndBytes) {
  struct Case {
    int32_t size;
    int32_t kept;
  };
  // The small size reaches the bound on records first. Records of 1 << 20 bytes reach the byte
  // bound first, so the number kept is kMaxBytes divided by that size.
  const Case cases[] = {
      {8106, BufferRecordPool::kMaxRecords},
      {1 << 20, static_cast<int32_t>(BufferRecordPool::kMaxBytes >> 20)},
  };
  for (const Case& c : cases) {
    PacketQueue q(true);
    // Ten records more than the pool can hold, so that releasing them all must overflow it.
    for (int i = 0; i < BufferRecordPool::kMaxRecords + 10; ++i) q.Push(q.NewRecord(c.size));
    PacketQueueReader reader(q);
    // The body is empty because each further Next releases the previous record, and the last one,
    // returning null, releases the final record.
    while (reader.Next() != nullptr) {
    }
    EXPECT_EQ(q.Count(), 0) << c.size;
    EXPECT_EQ(q.PooledRecords(), c.kept) << c.size;
  }
}

TEST(PacketQueuePool, ClearHandsTheQueuedBatchesToThePool) {
  PacketQueue q(true);
  std::vector<BufferRecord*> queued;
  for (int i = 0; i < 5; ++i) {
    queued.push_back(q.NewRecord(100));
    q.Push(queued.back());
  }
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.PooledRecords(), 5);
  BufferRecord* reused = q.NewRecord(100);
  // Clear releases from the head on, so the record queued first is also the first to be reused.
  EXPECT_EQ(reused, queued.front());
  // Taken out of the pool and not queued again, this record is owned by the test.
  FreeBufferRecord(reused);
}

TEST(PacketQueuePool, BulkPushKeepsTheOrderAndSignalsOnce) {
  PacketQueue q(true);
  BufferRecord* records[3];
  for (int i = 0; i < 3; ++i) {
    records[i] = q.NewRecord(4);
    records[i]->end = i;
  }
  // One signal covers all three records, so a consumer that wakes must drain the queue rather than
  // take one record per wait.
  q.Push(records, 3);
  EXPECT_EQ(WaitForSingleObject(q.itemAdded, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(q.itemAdded, 0), WAIT_TIMEOUT);
  std::vector<int> seen;
  PacketQueueReader reader(q);
  while (BufferRecord* r = reader.Next()) seen.push_back(r->end);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(PacketQueuePoolDeathTest, AddressSanitizerReportsUseOfAReleasedBatch) {
#ifndef PELLOWAY_POOL_POISONING
  GTEST_SKIP() << "needs an AddressSanitizer build";
#else
  // The threadsafe style runs the test binary afresh for each death statement instead of carrying
  // on from a plain fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto touchAfterRelease = [](int32_t offset) {
    PacketQueue q(true);
    BufferRecord* r = q.NewRecord(8106);
    PushAndConsume(q, r);
    r->data[offset] = 0x47;
  };
  // Offsets 0 and 8105 are the first and last bytes of the batch, so the whole requested size has
  // to be fenced.
  EXPECT_DEATH(touchAfterRelease(0), "use-after-poison");
  EXPECT_DEATH(touchAfterRelease(8105), "use-after-poison");
  // Reused for a smaller batch, the bytes past the smaller size stay fenced.
  auto overrunReused = [] {
    PacketQueue q(true);
    PushAndConsume(q, q.NewRecord(8106));
    BufferRecord* smaller = q.NewRecord(1000);
    // The block was made for 8106 bytes, so offset 1000 still lies inside the allocation. Only the
    // poison laid past the smaller size can report this write.
    smaller->data[1000] = 0x47;
  };
  EXPECT_DEATH(overrunReused(), "use-after-poison");
#endif
}

TEST(PacketQueueRemovals, AWaitReturnsAtOnceForARemovalItMissedAndTimesOutWithoutOne) {
  Pool pool(2);
  PacketQueue q(false);
  q.Push(&pool.records[0]);
  // The producer reads the counter first and passes it to the wait. A removal that falls between
  // the two then shows as a changed counter and cannot be missed.
  const uint64_t seen = q.Removals();
  EXPECT_EQ(q.WaitForRemoval(seen, 20), WAIT_TIMEOUT);
  q.Pop();
  EXPECT_EQ(q.Removals(), seen + 1);
  // The counter has already moved past seen, so this returns without sleeping; 10000 ms is only a
  // ceiling.
  EXPECT_EQ(q.WaitForRemoval(seen, 10000), WAIT_OBJECT_0);
  // A removal with nobody waiting leaves no stale signal behind.
  EXPECT_EQ(WaitForSingleObject(q.itemRemoved, 0), WAIT_TIMEOUT);
}

TEST(PacketQueueRemovals, ABacklogWaitReturnsAtOnceAtTheLimitAndTimesOutAbove) {
  Pool pool(3);
  PacketQueue q(false);
  for (int i = 0; i < 3; ++i) q.Push(&pool.records[i]);
  // The limit is inclusive: three queued records satisfy a limit of 3, while a limit of 2 has to
  // wait for a pop.
  EXPECT_EQ(q.WaitForCountAtMost(3, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(q.WaitForCountAtMost(2, 20), WAIT_TIMEOUT);
  q.Pop();
  EXPECT_EQ(q.WaitForCountAtMost(2, 10000), WAIT_OBJECT_0);
}

// --- Slots lent to batches that refer to their bytes ---

TEST(PacketQueueLoans, ALentSlotStaysTakenAfterItsPopUntilItsLastLoanComesBack) {
  Pool pool(2);
  PacketQueue q(false);
  q.capacity = 2;
  EXPECT_EQ(q.Push(&pool.records[0]), 1);
  // Lent while the slot is still queued. Were the pop to come first, the slot would be free at
  // once and the producer could overwrite bytes that batches still refer to.
  q.LendSlot(0, 2);
  const uint64_t seen = q.Removals();
  q.Pop();
  // Popped but lent: neither free nor a removal the producer could use.
  EXPECT_EQ(q.FirstFreeSlot(), 1);
  EXPECT_EQ(q.Removals(), seen);
  EXPECT_EQ(q.LentSlots(), 1);
  // With a capacity of 2, slot 0 is held by its loans and slot 1 by this push, so nothing is left
  // to offer although only one record is queued.
  EXPECT_EQ(q.Push(&pool.records[1]), -1);
  q.Pop();
  q.ReturnSlot(0);
  EXPECT_EQ(q.FirstFreeSlot(), 1);
  EXPECT_EQ(q.WaitForRemoval(q.Removals(), 20), WAIT_TIMEOUT);
  const uint64_t beforeLast = q.Removals();
  // The second of two loans comes back. Only now does the slot become free, and this return, not
  // the earlier pop, counts as the removal that a waiting producer sees.
  q.ReturnSlot(0);
  EXPECT_EQ(q.FirstFreeSlot(), 0);
  EXPECT_EQ(q.LentSlots(), 0);
  EXPECT_EQ(q.WaitForRemoval(beforeLast, 10000), WAIT_OBJECT_0);
}

TEST(PacketQueueLoans, ClearingTheInputKeepsLentSlotsTaken) {
  Pool pool(2);
  PacketQueue q(false);
  q.Push(&pool.records[0]);
  q.Push(&pool.records[1]);
  q.LendSlot(1, 1);
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.FirstFreeSlot(), 0);
  q.Push(&pool.records[0]);
  // Slot 0 is queued again and slot 1 is still lent, so the search skips both and answers 2.
  EXPECT_EQ(q.FirstFreeSlot(), 2);
  q.ReturnSlot(1);
  EXPECT_EQ(q.FirstFreeSlot(), 1);
}

// Batches released one by one by their consumer, or all at once by a flush,
// give their slots back; a batch that owns its bytes lends nothing.
TEST(PacketQueueLoans, ReleasedOrClearedBatchesGiveTheirSlotsBack) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "cleared" : "released");
    Pool pool(2);
    PacketQueue input(false);
    // Declared after the input queue and so destroyed before it: batches left inside hold a lender
    // pointer to that queue.
    PacketQueue batches(true);
    uint8_t bytes[2][376] = {};
    input.Push(&pool.records[0]);
    input.Push(&pool.records[1]);
    for (int32_t slot = 0; slot < 2; ++slot) {
      for (int k = 0; k < 2; ++k) {
        // A loan record has no buffer of its own. Its data points into the slot's bytes, and
        // lender and slot tell the release where to return the loan.
        BufferRecord* batch = batches.NewLoanRecord();
        batch->data = bytes[slot] + 188 * k;
        batch->end = 188;
        batch->lender = &input;
        batch->slot = slot;
        batches.Push(batch);
      }
      // The number lent must equal the number of batches that name the slot, since each released
      // batch returns one loan. A higher number would keep the slot taken for good.
      input.LendSlot(slot, 2);
    }
    batches.Push(batches.NewRecord(188));
    input.Pop();
    input.Pop();
    // Both slots are popped but still lent, so the first free one is 2.
    EXPECT_EQ(input.FirstFreeSlot(), 2);
    if (flush) {
      batches.Clear();
    } else {
      PacketQueueReader reader(batches);
      for (int i = 0; i < 2; ++i) reader.Next();
      reader.Release();
      // Slot 0's batches are back, slot 1's still queued.
      EXPECT_EQ(input.FirstFreeSlot(), 0);
      EXPECT_EQ(input.LentSlots(), 1);
      while (reader.Next() != nullptr) {
      }
    }
    EXPECT_EQ(batches.Count(), 0);
    EXPECT_EQ(input.LentSlots(), 0);
    EXPECT_EQ(input.FirstFreeSlot(), 0);
    input.Push(&pool.records[0]);
    EXPECT_EQ(input.FirstFreeSlot(), 1);
  }
}

// Makes a one-byte unit for tests that look only at the stamp. The caller owns it until it is
// pushed.
AccessUnit* UnitAt(int64_t pts) {
  const uint8_t byte = 0x47;
  AccessUnit* unit = NewAccessUnit(&byte, 1);
  unit->pts = pts;
  return unit;
}

TEST(AccessUnitQueue, SpanMsCases) {
  struct Case {
    std::vector<int64_t> stamps;
    int64_t span;
  };
  // Stamps tick at 90 per millisecond. Across the wrap, 8589934000 is 592 ticks short of 2^33, so
  // up to 500 it is 1092 ticks, or 12 whole milliseconds; 179 ticks give 1.
  const Case cases[] = {
      {{}, 0},
      {{900000}, 0},
      {{0, 90000}, 1000},
      {{8589934000, 500}, 12},  // across the 33-bit wrap
      {{100, 50, 189}, 0},      // newest minus oldest only: 89 ticks
      {{0, 179}, 1},            // truncates
  };
  for (const Case& c : cases) {
    AccessUnitQueue q;
    for (int64_t pts : c.stamps) q.Push(UnitAt(pts));
    EXPECT_EQ(q.SpanMs(), c.span) << c.stamps.size() << " stamps";
  }
}

// A producer ahead of its consumer: units of 1000 bytes, 40 ms apart unless
// the case says otherwise, trimmed to 10,000 bytes and 200 ms after each push.
struct TrimCase {
  const char* name;
  std::vector<int64_t> stamps;
  int32_t left;     // units queued at the end
  int32_t dropped;  // units dropped in all
};

class AccessUnitQueueTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(AccessUnitQueueTrim, DropsTheOldestBehindTheHeadAndMarksTheNext) {
  const TrimCase& c = GetParam();
  AccessUnitQueue q;
  const std::vector<uint8_t> payload(1000, 0x11);
  int32_t dropped = 0;
  AccessUnit* head = nullptr;
  for (int64_t pts : c.stamps) {
    AccessUnit* unit = NewAccessUnit(payload.data(), 1000);
    unit->pts = pts;
    unit->ptsPresent = true;
    // Remembers the first unit pushed, to show later that trimming left it in place.
    if (head == nullptr) head = unit;
    q.Push(unit);
    const AccessUnitQueue::Dropped d = q.Trim(10000, 200);
    EXPECT_EQ(d.bytes, 1000 * d.units);
    dropped += d.units;
  }
  EXPECT_EQ(q.Count(), c.left);
  EXPECT_EQ(dropped, c.dropped);
  EXPECT_EQ(q.Bytes(), 1000 * c.left);
  ASSERT_EQ(q.Head(), head) << "the head may be in its consumer's hands";
  EXPECT_FALSE(head->discontinuity);
  q.Pop();
  // Pop unlinks the unit without freeing it, so the caller must do that.
  FreeAccessUnit(head);
  ASSERT_GT(q.Count(), 0);
  // Units are dropped directly behind the head, so the unit that follows it is the first after the
  // gap and carries the mark.
  EXPECT_EQ(q.Head()->discontinuity, c.dropped > 0);
}

// Stamps are reduced modulo 2^33: starting 7200 below the wrap in steps of 3600, the third stamp
// is 0.
std::vector<int64_t> Stamps(int n, int64_t from, int64_t step) {
  std::vector<int64_t> s;
  for (int i = 0; i < n; ++i) s.push_back((from + i * step) % (int64_t{1} << 33));
  return s;
}

std::vector<int64_t> Joined(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In spanBound the seventh push reaches 240 ms and three units go, leaving four; the eighth brings
// the span to 160 ms and the count to 5. In bytesBound the eleventh push makes 11,000 bytes, and
// dropping to at most 7,500 in whole units leaves 7. In withinBoth the span is exactly 200 ms,
// which is not yet beyond the bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessUnitQueueTrim,
    ::testing::Values(
        TrimCase{"withinBoth", Stamps(6, 0, 3600), 6, 0},
        // 240 ms behind the head is beyond 200 ms: down to 120 ms.
        TrimCase{"spanBound", Stamps(8, 0, 3600), 5, 3},
        // 1 ms apart, the bytes bound comes first: beyond 10,000 bytes, down
        // to 7,500.
        TrimCase{"bytesBound", Stamps(11, 0, 90), 7, 4},
        // A jump back (a looped file) and across the wrap count as no time.
        TrimCase{"jumpBack", Joined(Stamps(4, 900000, 3600), Stamps(3, 0, 3600)), 7, 0},
        TrimCase{"acrossTheWrap", Stamps(6, (int64_t{1} << 33) - 7200, 3600), 6, 0},
        // Reordered pictures: the stream time counts the forward steps once.
        TrimCase{"reordered", {0, 10800, 3600, 7200, 21600, 14400, 18000}, 7, 0}),
    [](const ::testing::TestParamInfo<TrimCase>& i) { return i.param.name; });

TEST(AccessUnitQueue, FifoPeekPopAndClear) {
  AccessUnitQueue q;
  EXPECT_EQ(q.Head(), nullptr);
  q.Pop();
  q.Push(UnitAt(1));
  q.Push(UnitAt(2));
  AccessUnit* head = q.Head();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->pts, 1);
  q.Pop();
  FreeAccessUnit(head);
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Head()->pts, 2);
  // Unlike Pop, Clear disposes of the unit still queued, so the test does not free it.
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.SpanMs(), 0);
  q.Push(UnitAt(5));
  EXPECT_EQ(q.Head()->pts, 5);
}

TEST(AccessUnitQueue, PoppedNodesAreReusedUpToTheBoundInOrder) {
  AccessUnitQueue q;
  const int32_t bound = AccessUnitQueue::kMaxSpareNodes;
  // Empties count units from the head and checks that their stamps run on without a gap. The head
  // is fetched before the pop, because Pop does not return the unit.
  auto drain = [&q](int64_t firstPts, int count) {
    for (int i = 0; i < count; ++i) {
      AccessUnit* head = q.Head();
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(head->pts, firstPts + i);
      q.Pop();
      FreeAccessUnit(head);
    }
  };
  for (int i = 0; i < bound + 36; ++i) q.Push(UnitAt(i));
  drain(0, bound + 36);
  EXPECT_EQ(q.SpareNodes(), bound);  // the rest were freed
  // Reused and new nodes mixed, the queue emptied and refilled in between.
  for (int i = 0; i < bound + 6; ++i) q.Push(UnitAt(1000 + i));
  // The bound + 6 pushes used up all the spare nodes and needed six new ones.
  EXPECT_EQ(q.SpareNodes(), 0);
  drain(1000, 3);
  q.Push(UnitAt(1000 + bound + 6));
  // Of bound + 6 units three were drained and one was added, with the stamp that continues the
  // sequence, which leaves bound + 4.
  EXPECT_EQ(q.Count(), bound + 4);
  drain(1003, bound + 4);
  EXPECT_EQ(q.Head(), nullptr);
  q.Push(UnitAt(7));
  q.Push(UnitAt(8));
  q.Clear();
  // The last drain filled the spares to the bound, the two pushes took two of them, and Clear puts
  // both back.
  EXPECT_EQ(q.SpareNodes(), bound);
  q.Push(UnitAt(9));
  EXPECT_EQ(q.Count(), 1);
  drain(9, 1);
}

}  // namespace
