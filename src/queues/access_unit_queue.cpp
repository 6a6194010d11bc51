/*
 * Keeps access units in a singly linked list under lock_, each node carrying the byte count and
 * running stream time noted at its push, so totals and spans need no walk through the list. Push
 * links a node at the tail and then wakes waiting consumers; Pop unlinks the head and leaves its
 * unit to the caller. Waiting uses a second mutex that is taken before lock_, so every wake-up is
 * sent after lock_ has been released. Emptied nodes pass through a bounded spare list back to
 * Push.
 */
#include "queues/access_unit_queue.h"

#include <chrono>
#include <vector>

#include "queues/pool_poison.h"

namespace {
constexpr int64_t kPtsPeriod = int64_t{1} << 33;
constexpr int64_t kLongestStep = 900000;     // 10 s: beyond it a step is a jump
constexpr int64_t kLongestReorder = 90000;  // 1 s back: reordered pictures
}

// Clear runs first because it moves queued nodes to the spare list, which the loop then deletes.
AccessUnitQueue::~AccessUnitQueue() {
  Clear();
  while (spare_ != nullptr) {
    UnpoisonPooled(spare_, sizeof(Node));
    Node* next = spare_->next;
    delete spare_;
    spare_ = next;
  }
}

AccessUnitQueue::Node* AccessUnitQueue::TakeNode(AccessUnit* unit) {
  if (spare_ == nullptr) return new Node{unit, nullptr};
  Node* node = spare_;
  // Must come before next is read, as a spare node is poisoned under AddressSanitizer.
  UnpoisonPooled(node, sizeof(Node));
  spare_ = node->next;
  --spareCount_;
  *node = Node{unit, nullptr};
  return node;
}

// Overwrites or deletes the node, so callers read its link and byte count beforehand.
void AccessUnitQueue::Recycle(Node* node) {
  if (spareCount_ >= kMaxSpareNodes) {
    delete node;
    return;
  }
  *node = Node{nullptr, spare_};
  PoisonPooled(node, sizeof(Node));
  spare_ = node;
  ++spareCount_;
}

void AccessUnitQueue::Push(AccessUnit* unit) {
  bool wake = false;
  {
    CAutoLock guard(&lock_);
    Node* node = TakeNode(unit);
    node->bytes = unit->length;
    CountStreamTime(node, *unit);
    bytes_ += node->bytes;
    if (count_ >= 1) {
      tail_->next = node;
    } else {
      head_ = node;
    }
    tail_ = node;
    ++count_;
    if (wakeUpsHeld_) wakeUpPending_ = true;
    wake = !wakeUpsHeld_;
  }
  if (wake) WakeConsumers();
}

void AccessUnitQueue::HoldWakeUps() {
  CAutoLock guard(&lock_);
  wakeUpsHeld_ = true;
}

void AccessUnitQueue::ReleaseWakeUps() {
  bool wake = false;
  {
    CAutoLock guard(&lock_);
    // Counts the whole queue, not just the held run: with 7 units already waiting, one held push
    // reaches 8 and wakes.
    wake = wakeUpPending_ && count_ >= kWakeRun;
    wakeUpsHeld_ = false;
    wakeUpPending_ = false;
  }
  if (wake) WakeConsumers();
}

void AccessUnitQueue::WakeConsumers() {
  // A consumer counts itself before it tests the queue, so one that missed
  // this push is counted here. Taking waitLock_ orders the wake-up after its
  // test: it is then waiting, and is woken.
  if (waiters_.load() == 0) return;
  { std::lock_guard<std::mutex> hold(waitLock_); }
  arrived_.notify_all();
}

bool AccessUnitQueue::HasUnitOrEnd() {
  CAutoLock guard(&lock_);
  return count_ > 0 || ended_;
}

bool AccessUnitQueue::WaitForUnitOrEnd(int ms) {
  std::unique_lock<std::mutex> hold(waitLock_);
  waiters_.fetch_add(1);
  // The predicate takes lock_ while waitLock_ is held, which fixes the lock order. It is tested
  // once more at the time-out, so a unit that arrived without a wake-up still yields true.
  const bool ready =
      arrived_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return HasUnitOrEnd(); });
  waiters_.fetch_sub(1);
  return ready;
}

void AccessUnitQueue::Pop() {
  CAutoLock guard(&lock_);
  // Popping an empty queue does nothing. The unit is not returned, so the consumer fetches it with
  // Head first.
  if (count_ <= 0) return;
  Node* next = head_->next;
  bytes_ -= head_->bytes;
  Recycle(head_);
  head_ = next;
  if (--count_ == 0) tail_ = nullptr;
}

void AccessUnitQueue::Clear() {
  CAutoLock guard(&lock_);
  while (count_ > 0) {
    Node* next = head_->next;
    FreeAccessUnit(head_->unit);
    Recycle(head_);
    head_ = next;
    --count_;
  }
  head_ = nullptr;
  tail_ = nullptr;
  ended_ = false;
  bytes_ = 0;
  // The next stamped unit then counts a step of 0. streamTicks_ can run on, because only
  // differences between nodes are used.
  highestPts_ = -1;
}

void AccessUnitQueue::MarkEnded() {
  {
    CAutoLock guard(&lock_);
    ended_ = true;
  }
  WakeConsumers();
}

bool AccessUnitQueue::Drained() {
  CAutoLock guard(&lock_);
  return ended_ && count_ == 0;
}

int32_t AccessUnitQueue::Count() {
  CAutoLock guard(&lock_);
  return count_;
}

int32_t AccessUnitQueue::SpareNodes() {
  CAutoLock guard(&lock_);
  return spareCount_;
}

AccessUnit* AccessUnitQueue::Head() {
  CAutoLock guard(&lock_);
  return head_ != nullptr ? head_->unit : nullptr;
}

int64_t AccessUnitQueue::SpanMs() {
  int64_t d = 0;
  {
    CAutoLock guard(&lock_);
    if (count_ >= 2) {
      d = tail_->unit->pts - head_->unit->pts;
      if (d < 0) d += kPtsPeriod;
    }
  }
  return d / 90;
}

int64_t AccessUnitQueue::Bytes() {
  CAutoLock guard(&lock_);
  return bytes_;
}

// With highestPts_ at 90000, a stamp of 93600 adds 3600 ticks. A following 91800 is 1800 back,
// which wraps to just under the period, so it neither adds time nor moves highestPts_. A stamp
// 1000000 ahead moves highestPts_ but adds nothing. A unit without a stamp takes the stream time
// reached so far.
void AccessUnitQueue::CountStreamTime(Node* node, const AccessUnit& unit) {
  if (unit.ptsPresent) {
    int64_t step = highestPts_ < 0 ? 0 : unit.pts - highestPts_;
    if (step < 0) step += kPtsPeriod;
    if (step <= kLongestStep) {
      streamTicks_ += step;
      highestPts_ = unit.pts;
    } else if (step < kPtsPeriod - kLongestReorder) {
      highestPts_ = unit.pts;  // a jump: the stream time goes on from here
    }
  }
  node->streamTicks = streamTicks_;
}

int64_t AccessUnitQueue::SpanFrom(const Node* from) const {
  return (tail_->streamTicks - from->streamTicks) / 90;
}

AccessUnitQueue::Dropped AccessUnitQueue::Trim(int64_t maxBytes, int64_t maxSpanMs) {
  Dropped dropped;
  std::vector<AccessUnit*> freed;
  {
    CAutoLock guard(&lock_);
    // The span starts behind the head because the head is never dropped, while bytes_ includes it.
    // Below three units there is nothing between head and tail to drop.
    if (count_ < 3 || (bytes_ <= maxBytes && SpanFrom(head_->next) <= maxSpanMs)) return dropped;
    const int64_t bytesTarget = maxBytes / 4 * 3;
    const int64_t spanTarget = maxSpanMs / 4 * 3;
    // Stopping at two units keeps the tail in place, so tail_ stays valid and head_->next is not
    // null after the loop.
    while (count_ > 2 && (bytes_ > bytesTarget || SpanFrom(head_->next) > spanTarget)) {
      Node* oldest = head_->next;
      head_->next = oldest->next;
      bytes_ -= oldest->bytes;
      dropped.bytes += oldest->bytes;
      ++dropped.units;
      freed.push_back(oldest->unit);
      Recycle(oldest);
      --count_;
    }
    head_->next->unit->discontinuity = true;
  }
  // Freed after lock_ is released, so the other side does not wait while a long run of units is
  // returned.
  for (AccessUnit* unit : freed) FreeAccessUnit(unit);
  return dropped;
}
