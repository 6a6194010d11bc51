#include "queues/packet_queue.h"

#include <cstdint>

#include "queues/pool_poison.h"

PacketQueue::PacketQueue(bool dynamicMode) : dynamic(dynamicMode) {
  itemAdded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  itemRemoved = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

PacketQueue::~PacketQueue() {
  {
    CAutoLock guard(&lock);
    while (count > 0) {
      BufferRecord* record = RemoveHeadLocked();
      if (dynamic) FreeBufferRecord(record);
    }
    while (spareCount_ > 0) {
      Node* node = spareNodes_[--spareCount_];
      UnpoisonPooled(node, sizeof *node);
      delete node;
    }
  }
  CloseHandle(itemAdded);
  CloseHandle(itemRemoved);
}

void PacketQueue::AppendLocked(BufferRecord* record) {
  Node* node;
  if (dynamic) {
    if (spareCount_ > 0) {
      node = spareNodes_[--spareCount_];
      UnpoisonPooled(node, sizeof *node);
    } else {
      node = new Node;
    }
  } else {
    inUse[record->slot] = 1;
    node = &slots[record->slot];
  }
  node->record = record;
  node->next = nullptr;
  if (count >= 1) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  ++count;
}

int32_t PacketQueue::Push(BufferRecord* record) { return Push(&record, 1); }

int32_t PacketQueue::Push(BufferRecord* const* records, int32_t n) {
  int32_t freeSlot;
  {
    CAutoLock guard(&lock);
    for (int32_t i = 0; i < n; ++i) {
      // A slot outside the embedded nodes cannot be queued without a node.
      if (!dynamic && (records[i]->slot < 0 || records[i]->slot >= kSlotCount)) {
        if (i == 0) return FirstFreeSlotLocked();
        break;
      }
      AppendLocked(records[i]);
    }
    freeSlot = FirstFreeSlotLocked();
  }
  SetEvent(itemAdded);
  return freeSlot;
}

BufferRecord* PacketQueue::RemoveHeadLocked() {
  if (count <= 0) return nullptr;
  Node* node = head;
  BufferRecord* record = node->record;
  head = node->next;
  if (dynamic) {
    if (spareCount_ < kSpareNodes) {
      PoisonPooled(node, sizeof *node);
      spareNodes_[spareCount_++] = node;
    } else {
      delete node;
    }
  } else {
    inUse[record->slot] = 0;
    record->start = 0;
    node->next = nullptr;
  }
  --count;
  if (count == 0) tail = nullptr;
  return record;
}

bool PacketQueue::NoteRemovalLocked() {
  ++removals_;
  return removalWaiters_ > 0 && count <= wakeAtCount_;
}

void PacketQueue::SignalRemoval(bool wake) {
  if (wake) SetEvent(itemRemoved);
}

void PacketQueue::Pop() {
  bool wake = false;
  {
    CAutoLock guard(&lock);
    if (count > 0) {
      RemoveHeadLocked();
      wake = NoteRemovalLocked();
    }
  }
  SignalRemoval(wake);
}

PacketQueue::Node* PacketQueue::PopAndRelease() {
  bool wake = false;
  Node* next = nullptr;
  {
    CAutoLock guard(&lock);
    if (count > 0) {
      BufferRecord* record = RemoveHeadLocked();
      if (dynamic) recordPool_.Put(record);
      wake = NoteRemovalLocked();
    }
    next = head;
  }
  SignalRemoval(wake);
  return next;
}

void PacketQueue::Clear() {
  bool wake = false;
  {
    CAutoLock guard(&lock);
    while (count > 0) {
      BufferRecord* record = RemoveHeadLocked();
      if (dynamic) recordPool_.Put(record);
    }
    for (auto& flag : inUse) flag = 0;
    head = nullptr;
    tail = nullptr;
    wake = NoteRemovalLocked();
  }
  SignalRemoval(wake);
}

BufferRecord* PacketQueue::NewRecord(int32_t capacity) {
  BufferRecord* record;
  {
    CAutoLock guard(&lock);
    record = recordPool_.Take(capacity);
  }
  return record != nullptr ? record : NewBufferRecord(capacity);
}

void PacketQueue::NewRecords(int32_t capacity, BufferRecord** out, int32_t n) {
  {
    CAutoLock guard(&lock);
    for (int32_t i = 0; i < n; ++i) out[i] = recordPool_.Take(capacity);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (out[i] == nullptr) out[i] = NewBufferRecord(capacity);
  }
}

void PacketQueue::ReleaseRecord(BufferRecord* record) {
  CAutoLock guard(&lock);
  recordPool_.Put(record);
}

int32_t PacketQueue::PooledRecords() {
  CAutoLock guard(&lock);
  return recordPool_.Count();
}

uint64_t PacketQueue::Removals() {
  CAutoLock guard(&lock);
  return removals_;
}

DWORD PacketQueue::WaitForRemoval(uint64_t seen, DWORD ms) {
  {
    CAutoLock guard(&lock);
    if (removals_ != seen) return WAIT_OBJECT_0;
    ++removalWaiters_;
    wakeAtCount_ = INT32_MAX;
  }
  return WaitRegistered(ms);
}

DWORD PacketQueue::WaitForCountAtMost(int32_t limit, DWORD ms) {
  {
    CAutoLock guard(&lock);
    if (count <= limit) return WAIT_OBJECT_0;
    ++removalWaiters_;
    wakeAtCount_ = limit;
  }
  return WaitRegistered(ms);
}

DWORD PacketQueue::WaitRegistered(DWORD ms) {
  const DWORD result = WaitForSingleObject(itemRemoved, ms);
  CAutoLock guard(&lock);
  --removalWaiters_;
  return result;
}

int32_t PacketQueue::FirstFreeSlotLocked() const {
  const int32_t limit = capacity < kSlotCount ? capacity : kSlotCount;
  for (int32_t i = 0; i < limit; ++i) {
    if (inUse[i] == 0) return i;
  }
  return -1;
}

int32_t PacketQueue::FirstFreeSlot() {
  CAutoLock guard(&lock);
  return FirstFreeSlotLocked();
}

int32_t PacketQueue::Count() {
  CAutoLock guard(&lock);
  return count;
}
