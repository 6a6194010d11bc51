// The 00 00 xx search. Two zero bytes in a row are rare inside coded picture
// data, so the search runs over the payload once, 64 candidate positions at a
// time with vector compares (AVX2 where the processor has it, else SSE2), and
// lets memchr find the zero bytes of the rest.
#include "ts/start_codes.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELLOWAY_X86_BLOCKS 1
#endif

namespace {

constexpr int32_t kBlock = 64;

#if defined(PELLOWAY_X86_BLOCKS)
// One bit per position p of the block where data[p, p + 3) = 00 00 third:
// the bytes at p and p + 1 are both zero when their OR is.
__m128i PatternAt16(const uint8_t* p, __m128i third) {
  const auto at = [p](int32_t i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  };
  const __m128i pair = _mm_cmpeq_epi8(_mm_or_si128(at(0), at(1)), _mm_setzero_si128());
  return _mm_and_si128(pair, _mm_cmpeq_epi8(at(2), third));
}

uint64_t Bits16(__m128i m) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m)));
}

// Whole blocks from pos whose reads end before last + 2; returns the first
// position found, or -1 with pos at the first block not searched.
int32_t SearchBlocksSse2(const uint8_t* data, int32_t& pos, int32_t last, uint8_t third) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(third));
  for (; pos + kBlock <= last; pos += kBlock) {
    const uint8_t* p = data + pos;
    const __m128i m0 = PatternAt16(p, wanted);
    const __m128i m1 = PatternAt16(p + 16, wanted);
    const __m128i m2 = PatternAt16(p + 32, wanted);
    const __m128i m3 = PatternAt16(p + 48, wanted);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) == 0) continue;
    const uint64_t found = Bits16(m0) | Bits16(m1) << 16 | Bits16(m2) << 32 | Bits16(m3) << 48;
    return pos + __builtin_ctzll(found);
  }
  return -1;
}

// As PatternAt16, for 32 positions.
__attribute__((target("avx2"), always_inline)) inline __m256i PatternAt32(const uint8_t* p,
                                                                         __m256i third) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  const __m256i pair = _mm256_cmpeq_epi8(_mm256_or_si256(first, second), _mm256_setzero_si256());
  return _mm256_and_si256(pair, _mm256_cmpeq_epi8(next, third));
}

__attribute__((target("avx2"))) int32_t SearchBlocksAvx2(const uint8_t* data, int32_t& pos,
                                                          int32_t last, uint8_t third) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(third));
  for (; pos + kBlock <= last; pos += kBlock) {
    const __m256i low = PatternAt32(data + pos, wanted);
    const __m256i high = PatternAt32(data + pos + 32, wanted);
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    const auto lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(low));
    const auto highBits = static_cast<uint32_t>(_mm256_movemask_epi8(high));
    return pos + __builtin_ctzll(uint64_t{lowBits} | uint64_t{highBits} << 32);
  }
  return -1;
}

#endif

}  // namespace

bool HasVectorWidth(VectorWidth width) {
#if defined(PELLOWAY_X86_BLOCKS)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return width != VectorWidth::Avx2 || avx2;
#else
  return width == VectorWidth::Bytes;
#endif
}

int32_t FindZeroZeroThen(const uint8_t* data, int32_t from, int32_t last, uint8_t third) {
#if defined(PELLOWAY_X86_BLOCKS)
  static const VectorWidth widest =
      HasVectorWidth(VectorWidth::Avx2) ? VectorWidth::Avx2 : VectorWidth::Sse2;
  return FindZeroZeroThenWith(widest, data, from, last, third);
#else
  return FindZeroZeroThenWith(VectorWidth::Bytes, data, from, last, third);
#endif
}

int32_t FindZeroZeroThenWith(VectorWidth width, const uint8_t* data, int32_t from, int32_t last,
                             uint8_t third) {
  int32_t pos = from < 0 ? 0 : from;
#if defined(PELLOWAY_X86_BLOCKS)
  if (width != VectorWidth::Bytes) {
    const int32_t found = width == VectorWidth::Avx2 ? SearchBlocksAvx2(data, pos, last, third)
                                                     : SearchBlocksSse2(data, pos, last, third);
    if (found >= 0) return found;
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
