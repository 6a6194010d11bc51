// Descriptor of a byte buffer handed between threads: the receiver's pool
// buffers and the batches of transport packets.
#pragma once
#include <cstdint>

class PacketQueue;

struct BufferRecord {
  uint8_t* data = nullptr;
  int32_t end = 0;    // valid bytes from data (fill level)
  int32_t slot = 0;   // index in a fixed-slot PacketQueue; 0 in dynamic mode
  int32_t start = 0;  // first unread byte; the payload is data + start .. data + end
  int32_t capacity = 0;  // bytes allocated at data by NewBufferRecord; 0 when not known
  // A batch that refers to bytes of a fixed-slot queue's buffer instead of
  // holding a copy: data points into the buffer of that queue's slot `slot`,
  // which stays lent (not refilled) until the batch is released. No buffer
  // of its own then (capacity 0).
  PacketQueue* lender = nullptr;
};

// Records that a dynamic PacketQueue owns are made and freed by these two, so
// producer, consumer and queue agree on the allocator. A record that refers
// to a lent slot frees only itself.
BufferRecord* NewBufferRecord(int32_t capacity);
void FreeBufferRecord(BufferRecord* record);

// A bounded queue of freed records kept for reuse, so that a batch freed by
// the consumer thread comes back to the producer without a malloc/free pair
// crossing threads. The record returned longest ago is handed out first: by
// then its lines have left the consumer core's cache for the shared one, and
// writing lines another core still holds costs more than the copy itself.
// Not synchronised: its owner guards it.
// Under AddressSanitizer a kept record is poisoned, so a use after its
// return is reported as it would be after a free.
class BufferRecordPool {
 public:
  static constexpr int32_t kMaxRecords = 64;
  static constexpr int64_t kMaxBytes = 4 << 20;

  BufferRecordPool() = default;
  ~BufferRecordPool();
  BufferRecordPool(const BufferRecordPool&) = delete;
  BufferRecordPool& operator=(const BufferRecordPool&) = delete;

  // A zeroed record whose buffer holds at least capacity bytes, or null when
  // the oldest record is too small (it is freed then) or none is kept.
  BufferRecord* Take(int32_t capacity);
  // Keeps the record, or frees it when the pool is full or its size unknown.
  void Put(BufferRecord* record);
  int32_t Count() const { return count_; }

 private:
  BufferRecord* records_[kMaxRecords] = {};  // a ring, oldest at first_
  int32_t first_ = 0;
  int32_t count_ = 0;
  int64_t bytes_ = 0;
};
