/*
 * Passes records from producer to consumer in order, signalling one event on append and another on
 * removal. Push links a node, either allocated or the embedded one of the record's slot, and
 * RemoveHeadLocked undoes this for Pop, Clear and the destructor. Methods ending in Locked expect
 * the caller to hold the lock.
 */
#include "filter/queues/packet_queue.h"

PacketQueue::PacketQueue(bool dynamicMode) : dynamic(dynamicMode) {
  itemAdded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  itemRemoved = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

PacketQueue::~PacketQueue() {
  while (true) {
    BufferRecord* record = nullptr;
    {
      CAutoLock guard(&lock);
      if (count <= 0) break;
      record = head->record;
    }
    // In dynamic mode the removal below does not touch the record, so it may be freed first. In
    // fixed-slot mode the removal reads the record's slot, so those records must outlive the
    // queue.
    if (dynamic) FreeBufferRecord(record);
    CAutoLock guard(&lock);
    RemoveHeadLocked();
  }
  CloseHandle(itemAdded);
  CloseHandle(itemRemoved);
}

int32_t PacketQueue::Push(BufferRecord* record) {
  int32_t freeSlot;
  {
    CAutoLock guard(&lock);
    Node* node;
    if (dynamic) {
      node = new Node;
    } else {
      // A slot outside the embedded nodes cannot be queued without a node.
      if (record->slot < 0 || record->slot >= kSlotCount) return FirstFreeSlotLocked();
      inUse[record->slot] = 1;
      // The slot must not be queued already: relinking its node would cut off the entries behind
      // it.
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
    freeSlot = FirstFreeSlotLocked();
  }
  // Set after the lock is released, so a woken consumer does not run straight into it.
  SetEvent(itemAdded);
  return freeSlot;
}

void PacketQueue::RemoveHeadLocked() {
  if (count <= 0) return;
  Node* node = head;
  head = node->next;
  if (dynamic) {
    delete node;
  } else {
    inUse[node->record->slot] = 0;
    node->record->start = 0;
    node->next = nullptr;
  }
  --count;
  if (count == 0) tail = nullptr;
}

void PacketQueue::Pop() {
  {
    CAutoLock guard(&lock);
    RemoveHeadLocked();
  }
  SetEvent(itemRemoved);
}

void PacketQueue::Clear() {
  CAutoLock guard(&lock);
  while (count > 0) {
    BufferRecord* record = head->record;
    RemoveHeadLocked();
    if (dynamic) FreeBufferRecord(record);
  }
  for (auto& flag : inUse) flag = 0;
  head = nullptr;
  tail = nullptr;
  SetEvent(itemRemoved);
}

int32_t PacketQueue::FirstFreeSlotLocked() const {
  // A capacity above 20 is cut to the embedded nodes. With slots 0 and 1 in use the result is 2,
  // or -1 if capacity is 2.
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
