// Byte-pattern search shared by the MPEG video, H.264 and HEVC scans: the
// three bytes 00 00 xx that open a start code (xx = 01) or mark an emulation
// prevention byte (xx = 03).
#pragma once
#include <cstdint>

// The first p in [from, last) with data[p, p + 3) = 00 00 `third`, or -1.
// Reads no byte at or past last + 2. Uses the widest vector compares the
// processor has.
int32_t FindZeroZeroThen(const uint8_t* data, int32_t from, int32_t last, uint8_t third);

// The same search with the given compares (the tests and benchmarks compare
// them); Bytes is memchr alone.
enum class VectorWidth { Bytes, Sse2, Avx2 };
bool HasVectorWidth(VectorWidth width);
int32_t FindZeroZeroThenWith(VectorWidth width, const uint8_t* data, int32_t from, int32_t last,
                             uint8_t third);

// The first p in [from, last) where 00 00 01 begins, or -1.
inline int32_t FindStartCodePrefix(const uint8_t* data, int32_t from, int32_t last) {
  return FindZeroZeroThen(data, from, last, 1);
}
