// The 00 00 xx search. Two zero bytes in a row are rare inside coded picture
// data, so the search runs over the payload once, 64 candidate positions at a
// time where SSE2 is there, and lets memchr find the zero bytes of the rest.
#include "ts/start_codes.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Bit i set when 00 00 third begins at block + i, for i in [0, 16); reads
// block[0, 18).
int32_t PatternMask16(const uint8_t* block, __m128i third) {
  const __m128i zero = _mm_setzero_si128();
  const auto at = [block](int32_t i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
  };
  const __m128i first = _mm_cmpeq_epi8(at(0), zero);
  const __m128i second = _mm_cmpeq_epi8(at(1), zero);
  const __m128i last = _mm_cmpeq_epi8(at(2), third);
  return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(first, second), last));
}

// Bit i set when the pattern begins at block + i, for i in [0, 64); reads
// block[0, 66).
uint64_t PatternMask64(const uint8_t* block, __m128i third) {
  const auto m0 = static_cast<uint64_t>(static_cast<uint32_t>(PatternMask16(block, third)));
  const auto m1 = static_cast<uint64_t>(static_cast<uint32_t>(PatternMask16(block + 16, third)));
  const auto m2 = static_cast<uint64_t>(static_cast<uint32_t>(PatternMask16(block + 32, third)));
  const auto m3 = static_cast<uint64_t>(static_cast<uint32_t>(PatternMask16(block + 48, third)));
  return m0 | m1 << 16 | m2 << 32 | m3 << 48;
}
#endif

}  // namespace

int32_t FindZeroZeroThen(const uint8_t* data, int32_t from, int32_t last, uint8_t third) {
  int32_t pos = from < 0 ? 0 : from;
#if defined(__SSE2__)
  // Whole blocks whose last candidate lies below last; the block's reads end
  // at last + 2.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(third));
  for (; pos + 64 <= last; pos += 64) {
    const uint64_t found = PatternMask64(data + pos, wanted);
    if (found != 0) return pos + __builtin_ctzll(found);
  }
#endif
  while (pos < last) {
    const void* zero = std::memchr(data + pos, 0, static_cast<size_t>(last - pos));
    if (zero == nullptr) return -1;
    pos = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data);
    if (data[pos + 1] == 0 && data[pos + 2] == third) return pos;
    ++pos;
  }
  return -1;
}
