/*
 * Walks the entries counted at construction, popping each record before handing out the next, so
 * the one last returned stays queued while in use.
 */
#include "queues/packet_queue_reader.h"

PacketQueueReader::PacketQueueReader(PacketQueue& queue) : queue_(queue) {
  CAutoLock guard(&queue_.lock);
  head_ = queue_.head;
  count_ = queue_.count;
}

BufferRecord* PacketQueueReader::Next() {
  if (current_ != nullptr) Release();
  if (taken_ >= count_) return nullptr;
  PacketQueue::Node* node = head_;
  // After a fixed-slot Pop head_ is stale, so the current head is read under the lock.
  if (taken_ > 0 && !headKnown_) {
    CAutoLock guard(&queue_.lock);
    node = queue_.head;
  }
  headKnown_ = false;
  ++taken_;
  current_ = node != nullptr ? node->record : nullptr;
  return current_;
}

void PacketQueueReader::Release() {
  if (current_ == nullptr) return;
  current_ = nullptr;
  if (queue_.Dynamic()) {
    // The pop reads the next head under its lock; Next then needs no other.
    head_ = queue_.PopAndRelease();
    headKnown_ = true;
  } else {
    queue_.Pop();
  }
}
