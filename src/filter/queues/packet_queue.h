// Lock-protected FIFO of BufferRecord pointers with an auto-reset event set
// on every append. Dynamic mode allocates a node per append and owns the
// records it holds; fixed-slot mode uses 20 embedded nodes addressed by the
// record's slot and never allocates.
#pragma once
#include <cstdint>

#include "filter/queues/buffer_record.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/handle.h"

class PacketQueue {
 public:
  static constexpr int32_t kSlotCount = 20;

  struct Node {
    BufferRecord* record = nullptr;
    Node* next = nullptr;
  };

  explicit PacketQueue(bool dynamic);
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Appends and returns the lowest slot below capacity still free after the
  // append, or -1 when all of them are in use.
  int32_t Push(BufferRecord* record);
  // Removes the head entry without freeing its record. Fixed-slot mode frees
  // the slot and rewinds the record's start to 0.
  void Pop();
  // Removes every entry; dynamic mode frees the records and their buffers.
  void Clear();
  int32_t FirstFreeSlot();
  int32_t Count();
  bool Dynamic() const { return dynamic; }

  // Consumers take the lock and read head and count directly; only the
  // consumer removes entries, so the head it read stays valid while it works.
  CCritSec lock;
  Node* head = nullptr;
  Node* tail = nullptr;
  int32_t count = 0;
  int32_t capacity = kSlotCount;
  HANDLE itemAdded = nullptr;
  // Auto-reset, set whenever entries are removed: a producer waiting for a
  // free slot wakes on it instead of sleeping out its polling interval.
  HANDLE itemRemoved = nullptr;

 private:
  void RemoveHeadLocked();
  int32_t FirstFreeSlotLocked() const;

  Node slots[kSlotCount];
  bool dynamic;
  uint8_t inUse[kSlotCount] = {};
};
