// Annex B NAL unit framing: start code search and emulation prevention.
#include "ts/nal_units.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Bit i set when block[i] is 0, for 64 bytes; 0 at once when none is.
uint64_t ZeroMask64(const uint8_t* block) {
  const __m128i zero = _mm_setzero_si128();
  const auto* v = reinterpret_cast<const __m128i*>(block);
  const __m128i z0 = _mm_cmpeq_epi8(_mm_loadu_si128(v), zero);
  const __m128i z1 = _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), zero);
  const __m128i z2 = _mm_cmpeq_epi8(_mm_loadu_si128(v + 2), zero);
  const __m128i z3 = _mm_cmpeq_epi8(_mm_loadu_si128(v + 3), zero);
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(z0, z1), _mm_or_si128(z2, z3))) == 0) return 0;
  const auto bits = [](__m128i z) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(z)));
  };
  return bits(z0) | bits(z1) << 16 | bits(z2) << 32 | bits(z3) << 48;
}
#endif

}  // namespace

// The first 00 00 01 or 00 00 00 01 beginning in [from, to - 4). Every start
// code begins with two zero bytes, which are rare in slice data: the scan
// looks for such pairs 64 bytes at a time where SSE2 is there, and lets
// memchr find the candidate zero bytes for the rest.
NalStart FindNalStart(const uint8_t* data, int32_t from, int32_t to) {
  const int32_t last = to - 4;
  int32_t pos = std::max(from, 0);
#if defined(__SSE2__)
  // The pair at bit 63 takes its second byte from the next block, which
  // lies below last.
  for (; pos + 64 < last; pos += 64) {
    const uint64_t zeros = ZeroMask64(data + pos);
    if (zeros == 0) continue;
    uint64_t pairs = zeros & ((zeros >> 1) | (uint64_t{data[pos + 64] == 0} << 63));
    for (; pairs != 0; pairs &= pairs - 1) {
      const int32_t at = pos + __builtin_ctzll(pairs);
      if (data[at + 2] == 1) return {at + 3, 3};
      if (data[at + 2] == 0 && data[at + 3] == 1) return {at + 4, 4};
    }
  }
#endif
  for (; pos < last; ++pos) {
    const void* zero = std::memchr(data + pos, 0, static_cast<size_t>(last - pos));
    if (zero == nullptr) break;
    pos = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data);
    if (data[pos + 1] != 0) continue;
    if (data[pos + 2] == 1) return {pos + 3, 3};
    if (data[pos + 2] == 0 && data[pos + 3] == 1) return {pos + 4, 4};
  }
  return {};
}

// Copies the unit without its emulation prevention bytes; at most `capacity` bytes.
int32_t UnescapeNal(const uint8_t* data, int32_t start, int32_t length, uint8_t* out,
                    int32_t capacity) {
  const uint8_t* unit = data + start;
  int32_t written = 0;
  int32_t i = 0;
  while (i < length && written < capacity) {
    if (i + 2 < length && unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 3) {
      out[written++] = 0;
      if (written < capacity) out[written++] = 0;
      i += 3;
      continue;
    }
    out[written++] = unit[i++];
  }
  return written;
}

