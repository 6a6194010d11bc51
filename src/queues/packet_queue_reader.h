// The consumer side of a PacketQueue: take a snapshot of head and count, then
// walk exactly that many entries in FIFO order, popping each one after it has
// been processed. Entries appended meanwhile wait for the next snapshot.
#pragma once
#include <cstdint>

#include "queues/packet_queue.h"

class PacketQueueReader {
 public:
  explicit PacketQueueReader(PacketQueue& queue);

  int32_t Count() const { return count_; }
  // The next record of the snapshot, or null when all have been taken. A
  // record stays queued until Release, or until the next call of Next, which
  // releases it first; a caller that stops early leaves it queued.
  BufferRecord* Next();
  // Pops the record returned by the last Next; in dynamic mode the record
  // goes back to the queue's record pool, or is freed when the pool is full.
  void Release();

 private:
  PacketQueue& queue_;
  PacketQueue::Node* head_;
  int32_t count_;
  int32_t taken_ = 0;
  BufferRecord* current_ = nullptr;
  bool headKnown_ = false;  // head_ is the queue's head after the last release
};
