#include "queues/access_unit.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "queues/pool_poison.h"

namespace {

// The record sits at the start of its block, the payload room after it.
struct UnitBlock {
  AccessUnit unit;
  int32_t capacity = 0;
};

constexpr std::align_val_t kBlockAlign{64};
constexpr size_t kHeaderSize = (sizeof(UnitBlock) + 63) & ~size_t{63};
// Payload room is a power of two from 4096 bytes, so units of similar size
// share blocks.
constexpr int32_t kSmallestRoom = 4096;

int32_t RoomFor(int32_t length) {
  if (length > kUnitPoolMaxBytes) return length;
  int32_t room = kSmallestRoom;
  while (room < length) room *= 2;
  return room;
}

// Under AddressSanitizer a pooled block is poisoned whole and a unit handed
// out only has its record and its length bytes addressable, so reads after
// FreeAccessUnit and past the payload are still reported.
void Poison(void* at, size_t bytes) { PoisonPooled(at, bytes); }
void Unpoison(void* at, size_t bytes) { UnpoisonPooled(at, bytes); }

UnitBlock* AllocateBlock(int32_t room) {
  void* memory = ::operator new(kHeaderSize + static_cast<size_t>(room), kBlockAlign);
  auto* block = new (memory) UnitBlock;
  block->capacity = room;
  return block;
}

void DeleteBlock(UnitBlock* block, int32_t room) {
  Unpoison(block, kHeaderSize + static_cast<size_t>(room));
  ::operator delete(block, kBlockAlign);
}

uint8_t* PayloadOf(UnitBlock* block) { return reinterpret_cast<uint8_t*>(block) + kHeaderSize; }

class UnitPool {
 public:
  // The room is kept here too: the block itself is poisoned while kept.
  struct Kept {
    UnitBlock* block = nullptr;
    int32_t room = 0;
  };

  // The kept block of the smallest room that fits length bytes, the one
  // freed last among equals; a null block when none fits. The block freed
  // last is the likeliest still in a cache, and the blocks freed longest
  // ago, never touched again, are all a long run adds to its memory.
  Kept Take(int32_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    int32_t best = -1;
    for (int32_t i = count_ - 1; i >= 0; --i) {
      if (kept_[i].room < length) continue;
      if (best < 0 || kept_[i].room < kept_[best].room) best = i;
    }
    if (best < 0) return Kept{};
    const Kept taken = kept_[best];
    for (int32_t i = best + 1; i < count_; ++i) kept_[i - 1] = kept_[i];
    --count_;
    keptBytes_ -= taken.room;
    return taken;
  }

  // Keeps the block unless the pool is full by count or by bytes; then it
  // is freed.
  void Give(UnitBlock* block) {
    const int32_t room = block->capacity;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (count_ < kUnitPoolBuffers && keptBytes_ + room <= kUnitPoolBytes) {
        Poison(block, kHeaderSize + static_cast<size_t>(room));
        kept_[count_++] = Kept{block, room};
        keptBytes_ += room;
        return;
      }
    }
    DeleteBlock(block, room);
  }

  int32_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }

  void Release() {
    Kept taken[kUnitPoolBuffers];
    int32_t n = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      n = count_;
      for (int32_t i = 0; i < n; ++i) taken[i] = kept_[i];
      count_ = 0;
      keptBytes_ = 0;
    }
    for (int32_t i = 0; i < n; ++i) DeleteBlock(taken[i].block, taken[i].room);
  }

 private:
  std::mutex lock_;
  Kept kept_[kUnitPoolBuffers];  // in the order they were freed
  int32_t count_ = 0;
  int64_t keptBytes_ = 0;
};

// Never destroyed: units may be freed by objects that outlive the statics.
UnitPool& Pool() {
  static auto* pool = new UnitPool;
  return *pool;
}

}  // namespace

AccessUnit* NewAccessUnitWithRoom(int32_t room) {
  const int32_t n = room > 0 ? room : 0;
  // A kept block is poisoned whole, its room known from the pool.
  UnitPool::Kept kept = n <= kUnitPoolMaxBytes ? Pool().Take(n) : UnitPool::Kept{};
  if (kept.block == nullptr) {
    const int32_t room = RoomFor(n);
    kept = UnitPool::Kept{AllocateBlock(room), room};
  }
  UnitBlock* block = kept.block;
  // The record and the whole room are addressable until the unit is sealed.
  Unpoison(block, kHeaderSize + static_cast<size_t>(kept.room));
  AccessUnit* unit = &block->unit;
  *unit = AccessUnit{};
  unit->data = PayloadOf(block);
  return unit;
}

int32_t UnitRoom(const AccessUnit* unit) {
  return reinterpret_cast<const UnitBlock*>(unit)->capacity;
}

AccessUnit* GrowAccessUnit(AccessUnit* unit, int32_t keep, int32_t room) {
  AccessUnit* larger = NewAccessUnitWithRoom(room);
  if (keep > 0) std::memcpy(larger->data, unit->data, static_cast<size_t>(keep));
  FreeAccessUnit(unit);
  return larger;
}

void SealAccessUnit(AccessUnit* unit, int32_t length) {
  const int32_t room = UnitRoom(unit);
  const int32_t n = length < 0 ? 0 : length > room ? room : length;
  unit->length = n;
  Poison(unit->data + n, static_cast<size_t>(room - n));
}

AccessUnit* NewAccessUnit(const uint8_t* payload, int32_t length) {
  const int32_t n = length > 0 ? length : 0;
  AccessUnit* unit = NewAccessUnitWithRoom(n);
  if (n > 0 && payload != nullptr) std::memcpy(unit->data, payload, static_cast<size_t>(n));
  SealAccessUnit(unit, n);
  return unit;
}

void FreeAccessUnit(AccessUnit* unit) {
  if (unit == nullptr) return;
  // The record is the block's first member.
  auto* block = reinterpret_cast<UnitBlock*>(unit);
  if (block->capacity <= kUnitPoolMaxBytes) {
    Pool().Give(block);
  } else {
    DeleteBlock(block, block->capacity);
  }
}

int32_t PooledUnitCount() { return Pool().Count(); }

void ReleasePooledUnits() { Pool().Release(); }
