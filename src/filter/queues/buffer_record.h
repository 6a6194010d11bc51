// Descriptor of a byte buffer handed between threads: the receiver's pool
// buffers and the batches of transport packets.
#pragma once
#include <cstdint>

struct BufferRecord {
  uint8_t* data = nullptr;
  int32_t end = 0;    // valid bytes from data (fill level)
  int32_t slot = 0;   // index in a fixed-slot PacketQueue; 0 in dynamic mode
  int32_t start = 0;  // first unread byte; the payload is data + start .. data + end
};

// Records that a dynamic PacketQueue owns are made and freed by these two, so
// producer, consumer and queue agree on the allocator.
BufferRecord* NewBufferRecord(int32_t capacity);
void FreeBufferRecord(BufferRecord* record);
