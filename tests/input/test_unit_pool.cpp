// Access units come from a bounded pool of freed units: reuse, best fit,
// the block freed last first, the bounds, units too large to keep, and units
// freed on another thread than the one that made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "queues/access_unit.h"
#include "queues/pool_poison.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(int32_t n, uint8_t seed) {
  Bytes b;
  b.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(seed + i * 7));
  return b;
}

AccessUnit* Unit(const Bytes& b) { return NewAccessUnit(b.data(), static_cast<int32_t>(b.size())); }

Bytes Payload(const AccessUnit* unit) { return Bytes(unit->data, unit->data + unit->length); }

class UnitPool : public ::testing::Test {
 protected:
  void SetUp() override { ReleasePooledUnits(); }
  void TearDown() override { ReleasePooledUnits(); }
};

TEST_F(UnitPool, AFreedUnitIsReusedWithItsFieldsCleared) {
  AccessUnit* first = Unit(Pattern(1000, 1));
  uint8_t* const block = first->data;
  first->pts = 12345;
  first->ptsPresent = first->discontinuity = first->keyFrame = first->formatChanged = true;
  first->aspectX = first->aspectY = 9;
  first->width = 1920;
  first->fieldCount = 4;
  FreeAccessUnit(first);
  EXPECT_EQ(PooledUnitCount(), 1);

  const Bytes wanted = Pattern(700, 50);
  AccessUnit* second = Unit(wanted);
  EXPECT_EQ(PooledUnitCount(), 0);
  EXPECT_EQ(second->data, block);
  EXPECT_EQ(Payload(second), wanted);
  EXPECT_EQ(second->pts, 0);
  EXPECT_FALSE(second->ptsPresent || second->discontinuity || second->keyFrame ||
               second->formatChanged || second->randomAccess);
  EXPECT_EQ(second->aspectX, 1u);
  EXPECT_EQ(second->aspectY, 1u);
  EXPECT_EQ(second->width, 0u);
  EXPECT_EQ(second->fieldCount, 0);
  FreeAccessUnit(second);
}

TEST_F(UnitPool, TakesTheSmallestKeptBlockThatFits) {
  AccessUnit* small = Unit(Pattern(1000, 1));
  AccessUnit* large = Unit(Pattern(300000, 2));
  uint8_t* const smallBlock = small->data;
  uint8_t* const largeBlock = large->data;
  FreeAccessUnit(large);
  FreeAccessUnit(small);

  // Too large for the small block: the large one serves, not a new one.
  const Bytes mid = Pattern(200000, 3);
  AccessUnit* a = Unit(mid);
  EXPECT_EQ(a->data, largeBlock);
  EXPECT_EQ(Payload(a), mid);
  // Larger than anything kept: a new block, the small one stays kept.
  const Bytes big = Pattern(500000, 4);
  AccessUnit* b = Unit(big);
  EXPECT_NE(b->data, smallBlock);
  EXPECT_EQ(Payload(b), big);
  EXPECT_EQ(PooledUnitCount(), 1);
  AccessUnit* c = Unit(Pattern(10, 5));
  EXPECT_EQ(c->data, smallBlock);
  for (AccessUnit* u : {a, b, c}) FreeAccessUnit(u);
}

// A long run touches only the blocks it has in flight at once: the block
// freed last is handed out first, and one freed long ago stays untouched.
TEST_F(UnitPool, HandsOutTheBlockFreedLast) {
  std::vector<AccessUnit*> units;
  std::vector<uint8_t*> blocks;
  for (int32_t i = 0; i < 4; ++i) {
    units.push_back(Unit(Pattern(2000 + i, 0)));
    blocks.push_back(units.back()->data);
  }
  for (int32_t i : {2, 0, 3, 1}) FreeAccessUnit(units[static_cast<size_t>(i)]);
  for (int32_t i : {1, 3, 0, 2}) {
    AccessUnit* again = Unit(Pattern(100, 1));
    EXPECT_EQ(again->data, blocks[static_cast<size_t>(i)]);
    units[static_cast<size_t>(i)] = again;
  }
  // One unit at a time cycles through a single block.
  FreeAccessUnit(units[0]);
  for (int32_t round = 0; round < 10; ++round) {
    AccessUnit* cycled = Unit(Pattern(500, static_cast<uint8_t>(round)));
    EXPECT_EQ(cycled->data, blocks[0]);
    FreeAccessUnit(cycled);
  }
  for (size_t i = 1; i < units.size(); ++i) FreeAccessUnit(units[i]);
}

TEST_F(UnitPool, KeepsAtMostTheBoundInCountAndBytes) {
  std::vector<AccessUnit*> units;
  for (int32_t i = 0; i < 2 * kUnitPoolBuffers; ++i) units.push_back(Unit(Pattern(100, 0)));
  for (AccessUnit* u : units) FreeAccessUnit(u);
  EXPECT_EQ(PooledUnitCount(), kUnitPoolBuffers);
  ReleasePooledUnits();
  EXPECT_EQ(PooledUnitCount(), 0);

  // Blocks of the largest pooled size: the byte bound keeps fewer.
  units.clear();
  const int64_t keptByBytes = kUnitPoolBytes / kUnitPoolMaxBytes;
  ASSERT_LT(keptByBytes, kUnitPoolBuffers);
  for (int64_t i = 0; i < keptByBytes + 4; ++i) units.push_back(Unit(Pattern(kUnitPoolMaxBytes, 0)));
  for (AccessUnit* u : units) FreeAccessUnit(u);
  EXPECT_EQ(PooledUnitCount(), keptByBytes);
}

TEST_F(UnitPool, UnitsBeyondThePooledSizeAreNotKept) {
  const Bytes wanted = Pattern(kUnitPoolMaxBytes + 1, 8);
  AccessUnit* unit = Unit(wanted);
  EXPECT_EQ(Payload(unit), wanted);
  FreeAccessUnit(unit);
  EXPECT_EQ(PooledUnitCount(), 0);

  AccessUnit* largest = Unit(Pattern(kUnitPoolMaxBytes, 9));
  FreeAccessUnit(largest);
  EXPECT_EQ(PooledUnitCount(), 1);
}

TEST_F(UnitPool, EmptyAndNullPayloads) {
  AccessUnit* empty = NewAccessUnit(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
  AccessUnit* negative = NewAccessUnit(nullptr, -5);
  EXPECT_EQ(negative->length, 0);
  FreeAccessUnit(empty);
  FreeAccessUnit(negative);
  FreeAccessUnit(nullptr);
  const Bytes wanted = Pattern(64, 10);
  AccessUnit* unit = Unit(wanted);
  EXPECT_EQ(Payload(unit), wanted);
  FreeAccessUnit(unit);
}

// A producer writing in place: the whole room is writable, a larger block
// keeps the bytes written so far, and the sealed length is the payload.
TEST_F(UnitPool, UnitsWrittenInPlaceGrowAndSeal) {
  AccessUnit* unit = NewAccessUnitWithRoom(5000);
  EXPECT_EQ(unit->length, 0);
  ASSERT_GE(UnitRoom(unit), 5000);
  const Bytes first = Pattern(UnitRoom(unit), 3);
  std::copy(first.begin(), first.end(), unit->data);
  unit->pts = 77;
  AccessUnit* larger = GrowAccessUnit(unit, 4000, 3 * UnitRoom(unit));
  ASSERT_GE(UnitRoom(larger), 3 * static_cast<int32_t>(first.size()));
  EXPECT_EQ(larger->pts, 0);
  EXPECT_EQ(PooledUnitCount(), 1);  // the smaller block went back
  const Bytes more = Pattern(9000, 5);
  std::copy(more.begin(), more.end(), larger->data + 4000);
  SealAccessUnit(larger, 13000);
  Bytes wanted(first.begin(), first.begin() + 4000);
  wanted.insert(wanted.end(), more.begin(), more.end());
  EXPECT_EQ(Payload(larger), wanted);
  FreeAccessUnit(larger);
}

// The demux thread makes units, a pin thread frees them: each unit arrives
// with its own bytes while blocks travel back through the pool.
TEST_F(UnitPool, UnitsFreedOnAnotherThreadKeepTheirContents) {
  constexpr int32_t kUnits = 3000;
  std::vector<AccessUnit*> handed(kUnits, nullptr);
  std::vector<int32_t> ready(kUnits, 0);
  std::atomic<int32_t> produced{0};
  int32_t bad = 0;
  std::thread consumer([&] {
    for (int32_t i = 0; i < kUnits; ++i) {
      while (produced.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      AccessUnit* u = handed[static_cast<size_t>(i)];
      if (Payload(u) != Pattern(u->length, static_cast<uint8_t>(i))) ++bad;
      FreeAccessUnit(u);
    }
  });
  for (int32_t i = 0; i < kUnits; ++i) {
    handed[static_cast<size_t>(i)] = Unit(Pattern(100 + (i * 977) % 60000, static_cast<uint8_t>(i)));
    produced.store(i + 1, std::memory_order_release);
  }
  consumer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_LE(PooledUnitCount(), kUnitPoolBuffers);
}

#ifdef PELLOWAY_POOL_POISONING
// A kept block is poisoned: a read through a freed unit is still reported,
// as is a read past the payload of a unit in a larger block.
TEST_F(UnitPool, AddressSanitizerSeesUseAfterFreeAndOverruns) {
  EXPECT_DEATH(
      {
        AccessUnit* unit = Unit(Pattern(100, 1));
        const uint8_t* data = unit->data;
        FreeAccessUnit(unit);
        EXPECT_EQ(PooledUnitCount(), 1);
        volatile uint8_t byte = data[0];
        (void)byte;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        AccessUnit* unit = Unit(Pattern(100, 1));
        volatile uint8_t byte = unit->data[100];
        (void)byte;
      },
      "use-after-poison");
  // Written in place: past the sealed length nothing is readable.
  EXPECT_DEATH(
      {
        AccessUnit* unit = NewAccessUnitWithRoom(8000);
        unit->data[7000] = 1;
        SealAccessUnit(unit, 6000);
        volatile uint8_t byte = unit->data[7000];
        (void)byte;
      },
      "use-after-poison");
}
#endif

}  // namespace
