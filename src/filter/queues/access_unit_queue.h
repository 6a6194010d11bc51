// Lock-protected FIFO of AccessUnit pointers, without an event. A consumer
// peeks at Head, uses the unit, then pops it and frees it itself.
#pragma once
#include <cstdint>

#include "filter/queues/access_unit.h"
#include "platform/win32/critical_section.h"

class AccessUnitQueue {
 public:
  AccessUnitQueue() = default;
  ~AccessUnitQueue();
  AccessUnitQueue(const AccessUnitQueue&) = delete;
  AccessUnitQueue& operator=(const AccessUnitQueue&) = delete;

  void Push(AccessUnit* unit);
  // Removes the head node; the unit is not freed.
  void Pop();
  // Removes and frees every unit with its payload.
  void Clear();
  int32_t Count();
  // The oldest unit, or null; it stays queued.
  AccessUnit* Head();
  // Time-stamp distance between the newest and the oldest unit, in ms,
  // corrected once for the 33-bit wrap.
  int64_t SpanMs();

 private:
  struct Node {
    AccessUnit* unit = nullptr;
    Node* next = nullptr;
  };

  CCritSec lock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t count_ = 0;
};
