// Lock-protected FIFO of AccessUnit pointers, without an event. A consumer
// peeks at Head, uses the unit, then pops it and frees it itself. The
// producer marks the end of its stream after its last push; the consumer
// sees the end once it has taken every unit. Popped
// nodes are kept for the next pushes (at most kMaxSpareNodes), so a steady
// stream of units allocates no node and no node crosses between the
// producer's and the consumer's heaps.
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
  // Removes and frees every unit with its payload; the end mark goes too.
  void Clear();
  // No unit follows the ones queued (until Clear).
  void MarkEnded();
  // The end was marked and every unit has been taken.
  bool Drained();
  int32_t Count();
  // The oldest unit, or null; it stays queued.
  AccessUnit* Head();
  // Time-stamp distance between the newest and the oldest unit, in ms,
  // corrected once for the 33-bit wrap.
  int64_t SpanMs();
  // Popped nodes kept for reuse.
  int32_t SpareNodes();

  static constexpr int32_t kMaxSpareNodes = 64;

 private:
  struct Node {
    AccessUnit* unit = nullptr;
    Node* next = nullptr;
  };

  // Under lock_: a spare node or a new one, and the return of a popped one
  // (poisoned for AddressSanitizer while it is spare).
  Node* TakeNode(AccessUnit* unit);
  void Recycle(Node* node);

  CCritSec lock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t count_ = 0;
  bool ended_ = false;
  Node* spare_ = nullptr;
  int32_t spareCount_ = 0;
};
