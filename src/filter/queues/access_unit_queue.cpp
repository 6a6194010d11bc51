/*
 * Links units through heap nodes under one lock, with count_ deciding whether head_ and tail_ may
 * be followed. Units still queued at destruction are freed with it.
 */
#include "filter/queues/access_unit_queue.h"

namespace {
constexpr int64_t kPtsPeriod = int64_t{1} << 33;
}

AccessUnitQueue::~AccessUnitQueue() { Clear(); }

void AccessUnitQueue::Push(AccessUnit* unit) {
  auto* node = new Node{unit, nullptr};
  CAutoLock guard(&lock_);
  if (count_ >= 1) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  ++count_;
}

void AccessUnitQueue::Pop() {
  CAutoLock guard(&lock_);
  if (count_ <= 0) return;
  Node* next = head_->next;
  delete head_;
  head_ = next;
  if (--count_ == 0) tail_ = nullptr;
}

void AccessUnitQueue::Clear() {
  CAutoLock guard(&lock_);
  while (count_ > 0) {
    Node* next = head_->next;
    FreeAccessUnit(head_->unit);
    delete head_;
    head_ = next;
    --count_;
  }
  head_ = nullptr;
  tail_ = nullptr;
}

int32_t AccessUnitQueue::Count() {
  CAutoLock guard(&lock_);
  return count_;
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
      // Stamps run at 90 kHz and wrap at 2^33: from 8589934000 to 500 the difference is
      // -8589933500, corrected to 1092, which gives 12 ms.
      d = tail_->unit->pts - head_->unit->pts;
      if (d < 0) d += kPtsPeriod;
    }
  }
  return d / 90;
}
