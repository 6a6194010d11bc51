// Annex B NAL unit framing shared by the H.264 and HEVC parsers: start code
// search and removal of emulation prevention bytes.
#pragma once
#include <cstdint>

struct NalStart {
  int32_t pos = -1;  // first byte after the start code, -1 when none
  int32_t length = 0;
};

// The first 00 00 01 or 00 00 00 01 beginning in [from, to - 4).
NalStart FindNalStart(const uint8_t* data, int32_t from, int32_t to);

// Copies data[start, start + length) without its emulation prevention bytes;
// at most `capacity` bytes. Returns the count written.
int32_t UnescapeNal(const uint8_t* data, int32_t start, int32_t length, uint8_t* out,
                    int32_t capacity);
