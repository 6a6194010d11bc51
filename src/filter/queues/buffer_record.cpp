/*
 * Allocates and frees records with their buffers; a capacity of zero or less still yields one
 * byte.
 */
#include "filter/queues/buffer_record.h"

BufferRecord* NewBufferRecord(int32_t capacity) {
  auto* record = new BufferRecord;
  record->data = new uint8_t[capacity > 0 ? capacity : 1];
  return record;
}

void FreeBufferRecord(BufferRecord* record) {
  if (record == nullptr) return;
  delete[] record->data;
  delete record;
}
