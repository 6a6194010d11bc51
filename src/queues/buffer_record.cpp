/*
 * Allocates and frees buffer records and recycles released ones through a ring. Put appends at the
 * back, Take removes from the front, and both adjust the byte total that limits what is kept.
 */
#include "queues/buffer_record.h"

#include "queues/pool_poison.h"

BufferRecord* NewBufferRecord(int32_t capacity) {
  auto* record = new BufferRecord;
  record->capacity = capacity > 0 ? capacity : 1;
  record->data = new uint8_t[static_cast<size_t>(record->capacity)];
  return record;
}

void FreeBufferRecord(BufferRecord* record) {
  if (record == nullptr) return;
  if (record->lender == nullptr) delete[] record->data;
  delete record;
}

BufferRecordPool::~BufferRecordPool() {
  while (count_ > 0) {
    BufferRecord* record = records_[(first_ + --count_) % kMaxRecords];
    UnpoisonPooled(record, sizeof *record);
    FreeBufferRecord(record);
  }
}

BufferRecord* BufferRecordPool::Take(int32_t capacity) {
  if (count_ == 0) return nullptr;
  BufferRecord* record = records_[first_];
  first_ = (first_ + 1) % kMaxRecords;
  --count_;
  UnpoisonPooled(record, sizeof *record);
  // Subtracted before the size test, because the record has left the ring even when it is freed as
  // too small.
  bytes_ -= record->capacity;
  if (record->capacity < capacity) {
    FreeBufferRecord(record);
    return nullptr;
  }
  // Bytes beyond what the caller asked for stay poisoned: an overrun of the
  // requested size is still reported.
  UnpoisonPooled(record->data, static_cast<size_t>(capacity > 0 ? capacity : 1));
  record->end = 0;
  record->slot = 0;
  record->start = 0;
  return record;
}

void BufferRecordPool::Put(BufferRecord* record) {
  if (record == nullptr) return;
  if (record->capacity <= 0 || count_ == kMaxRecords || bytes_ + record->capacity > kMaxBytes) {
    FreeBufferRecord(record);
    return;
  }
  bytes_ += record->capacity;
  // The buffer goes first: once the record itself is poisoned, its data pointer may not be read.
  PoisonPooled(record->data, static_cast<size_t>(record->capacity));
  PoisonPooled(record, sizeof *record);
  // With first_ 62 and count_ 3 the index is 65 % 64 = 1.
  records_[(first_ + count_++) % kMaxRecords] = record;
}
