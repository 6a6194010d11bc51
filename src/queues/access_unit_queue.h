// Lock-protected FIFO of AccessUnit pointers. A consumer peeks at Head, uses
// the unit, then pops it and frees it itself; one that finds the queue empty
// may wait for the next push or the end mark. The producer marks the end of
// its stream after its last push; the consumer sees the end once it has
// taken every unit. A producer that pushes a run of units may hold the
// wake-ups for the run, so a waiting consumer is woken once for it. Popped
// nodes are kept for the next pushes (at most kMaxSpareNodes), so a steady
// stream of units allocates no node and no node crosses between the
// producer's and the consumer's heaps.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "queues/access_unit.h"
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
  // Waits up to `ms` for a unit or the end mark; true when either is there.
  // A push (or the end of a held run) and the mark end the wait at once.
  bool WaitForUnitOrEnd(int ms);
  // Consumers in WaitForUnitOrEnd now.
  int32_t Waiters() const { return waiters_.load(); }
  // From HoldWakeUps to ReleaseWakeUps pushes wake no consumer; the release
  // wakes a waiting one once if the queue then holds a run of kWakeRun units
  // (fewer wait for the consumer's time-out, which takes them in one go, as
  // a wake-up per unit or two costs more than it saves). Only the producer
  // calls them.
  void HoldWakeUps();
  void ReleaseWakeUps();
  // Holds the wake-ups for the life of the scope.
  class WakeUpHold {
   public:
    explicit WakeUpHold(AccessUnitQueue& queue) : queue_(queue) { queue_.HoldWakeUps(); }
    ~WakeUpHold() { queue_.ReleaseWakeUps(); }
    WakeUpHold(const WakeUpHold&) = delete;
    WakeUpHold& operator=(const WakeUpHold&) = delete;

   private:
    AccessUnitQueue& queue_;
  };
  int32_t Count();
  // The oldest unit, or null; it stays queued.
  AccessUnit* Head();
  // Time-stamp distance between the newest and the oldest unit, in ms,
  // corrected once for the 33-bit wrap.
  int64_t SpanMs();
  // Popped nodes kept for reuse.
  int32_t SpareNodes();
  // Payload bytes of the queued units.
  int64_t Bytes();

  struct Dropped {
    int32_t units = 0;
    int64_t bytes = 0;
  };
  // Keeps a queue whose producer runs ahead of its consumer within maxBytes
  // of payload and maxSpanMs of time stamps. Beyond either, the oldest units
  // behind the head (which its consumer may be using) are freed until the
  // queue is within three quarters of both, so drops come in steps; the unit
  // that then follows the head is marked a discontinuity.
  Dropped Trim(int64_t maxBytes, int64_t maxSpanMs);

  static constexpr int32_t kMaxSpareNodes = 64;
  static constexpr int32_t kWakeRun = 8;

 private:
  struct Node {
    AccessUnit* unit = nullptr;
    Node* next = nullptr;
    // Read at push time, so that the queue never reads a unit its consumer
    // holds.
    int32_t bytes = 0;
    int64_t streamTicks = 0;  // stream time covered up to this unit, 90 kHz
  };

  // Under lock_: the stream time the units cover, counted unit by unit over
  // forward steps (so that a time-stamp jump or a 33-bit wrap does not count
  // as the queue's span, and reordered pictures do not count twice).
  void CountStreamTime(Node* node, const AccessUnit& unit);
  // Under lock_: stream time from `from` to the tail in ms.
  int64_t SpanFrom(const Node* from) const;

  bool HasUnitOrEnd();
  // Ends the waits in progress; called without lock_ held.
  void WakeConsumers();

  // Under lock_: a spare node or a new one, and the return of a popped one
  // (poisoned for AddressSanitizer while it is spare).
  Node* TakeNode(AccessUnit* unit);
  void Recycle(Node* node);

  CCritSec lock_;
  // Only for the consumers' wait: taken before lock_ (the wait's test reads
  // the queue) and never while lock_ is held.
  std::mutex waitLock_;
  std::condition_variable arrived_;
  std::atomic<int32_t> waiters_{0};
  bool wakeUpsHeld_ = false;   // under lock_
  bool wakeUpPending_ = false;  // under lock_: a push came while held
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t count_ = 0;
  bool ended_ = false;
  int64_t bytes_ = 0;
  int64_t highestPts_ = -1;  // the latest time stamp the stream time counted to
  int64_t streamTicks_ = 0;
  Node* spare_ = nullptr;
  int32_t spareCount_ = 0;
};
