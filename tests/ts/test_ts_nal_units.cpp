// The start code search and the removal of emulation prevention bytes:
// hand-picked edge cases, and every window of random zero-heavy buffers
// against a byte-by-byte reading of the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ts/nal_units.h"
#include "ts/start_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The rules read one byte position after the other.
NalStart ReferenceNalStart(const Bytes& d, int32_t from, int32_t to) {
  // The window ends early: a start code counts only if its first byte lies below to - 4, so the
  // four bytes read here stay inside it. With to = 8 the last candidate is 3, with to = 9 it is 4.
  // For to below 5 the loop body never runs.
  for (int32_t p = std::max(from, 0); p < to - 4; ++p) {
    // A start code of four bytes contains one of three, one position later. The scan meets the
    // longer form first, so 0 0 0 1 read from 0 gives {4, 4}, while read from 1 it gives {4, 3}.
    // The position returned lies behind the 1, not at the first zero.
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1) return {p + 3, 3};
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0 && d[p + 3] == 1) return {p + 4, 4};
  }
  return {};
}

Bytes ReferenceUnescape(const Bytes& d, int32_t length, int32_t capacity) {
  Bytes out;
  for (int32_t i = 0; i < length && static_cast<int32_t>(out.size()) < capacity;) {
    // An escape needs its three bytes inside the unit, and the end of the unit still counts: 0x41
    // 0 0 3 has length 4 and matches at i = 1. Skipping all three restarts the count of zeros, so
    // 0 0 3 0 0 3 0 becomes five zeros.
    if (i + 2 < length && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 3) {
      out.push_back(0);
      // The capacity can run out between the two zeros: 7 0 0 3 1 with capacity 2 must give 7 0.
      if (static_cast<int32_t>(out.size()) < capacity) out.push_back(0);
      i += 3;
    } else {
      out.push_back(d[i++]);
    }
  }
  return out;
}

// Mostly zeros, start code and escape bytes, so that every pattern and its
// near misses occur at every alignment.
Bytes RandomBytes(std::mt19937& random, size_t size) {
  static constexpr uint8_t kAlphabet[] = {0, 0, 0, 0, 1, 3, 0x47, 0xFF};
  // Both bounds are inclusive, hence the minus one; sizeof equals the element count because the
  // elements are single bytes. Four of the eight entries are 0, so about half the bytes are zero.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 1);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = kAlphabet[pick(random)];
  return bytes;
}

// A buffer whose bytes past `used` are poisoned: no search may count on them.
Bytes Padded(Bytes bytes, size_t used) {
  // Cut first, so that the real bytes behind the window are gone, then add eight ones. A 1 turns
  // two zeros at the end of the window into a start code, so a search that relies on bytes too far
  // on reports a match the test does not expect.
  bytes.resize(used);
  bytes.resize(used + 8, 1);
  return bytes;
}

// The expected pos is the offset just behind the start code, or -1 for none. The test cuts the
// buffer at to, so bytes placed beyond it do not reach the search.
struct NalStartCase {
  const char* name;
  Bytes bytes;
  int32_t from;
  int32_t to;
  int32_t pos;
  int32_t length;
};

class NalStartEdges : public testing::TestWithParam<NalStartCase> {};

TEST_P(NalStartEdges, FindsTheFirstStartCodeOfTheWindow) {
  const NalStartCase& c = GetParam();
  const Bytes bytes = Padded(c.bytes, static_cast<size_t>(c.to));
  const NalStart found = FindNalStart(bytes.data(), c.from, c.to);
  EXPECT_EQ(found.pos, c.pos);
  EXPECT_EQ(found.length, c.pos < 0 ? 0 : c.length);
}

// The filler 0xAA occurs in neither pattern. The code must fit, offset + code.size() <= size,
// because std::copy does not grow the vector.
Bytes At(size_t offset, Bytes code, size_t size) {
  Bytes bytes(size, 0xAA);
  std::copy(code.begin(), code.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// In RunOfZerosEndsInFourBytes the 1 is at 6 and the match starts at 3, giving 3 + 4 = 7. The
// cases at 62, 63 and 64 place the code around byte 64, where a search that works in blocks of 64
// has its seam.
INSTANTIATE_TEST_SUITE_P(
    Cases, NalStartEdges,
    testing::Values(
        NalStartCase{"ThreeBytesAtTheStart", At(0, {0, 0, 1, 0x65}, 8), 0, 8, 3, 3},
        NalStartCase{"FourBytesAtTheStart", At(0, {0, 0, 0, 1, 0x65}, 9), 0, 9, 4, 4},
        NalStartCase{"FromInsideFourBytesFindsThree", At(0, {0, 0, 0, 1, 0x65}, 9), 1, 9, 4, 3},
        NalStartCase{"RunOfZerosEndsInFourBytes", At(0, {0, 0, 0, 0, 0, 0, 1}, 12), 0, 12, 7, 4},
        NalStartCase{"ZerosWithoutOne", At(0, {0, 0, 0, 0, 0, 0, 2}, 12), 0, 12, -1, 0},
        NalStartCase{"EscapeIsNoStartCode", At(2, {0, 0, 3, 1}, 12), 0, 12, -1, 0},
        NalStartCase{"LastPositionOfTheWindow", At(4, {0, 0, 1}, 9), 0, 9, 7, 3},
        NalStartCase{"FourBytesBeforeTheLastPosition", At(3, {0, 0, 0, 1}, 9), 0, 9, 7, 4},
        NalStartCase{"FourBytesAtTheLastPosition", At(4, {0, 0, 0, 1}, 9), 0, 9, 8, 4},
        NalStartCase{"ThreeBytesOnePastTheWindow", At(4, {0, 0, 1}, 8), 0, 8, -1, 0},
        NalStartCase{"SplitOverTheEnd", At(5, {0, 0}, 7), 0, 7, -1, 0},
        NalStartCase{"ZeroBeforeFromIsNotTaken", At(3, {0, 0, 0, 1}, 12), 4, 12, 7, 3},
        NalStartCase{"NegativeFromStartsAtZero", At(0, {0, 0, 1}, 8), -5, 8, 3, 3},
        NalStartCase{"LastByteOfTheFirstBlock", At(63, {0, 0, 1}, 200), 0, 200, 66, 3},
        NalStartCase{"FirstByteOfTheSecondBlock", At(64, {0, 0, 1}, 200), 0, 200, 67, 3},
        NalStartCase{"FourBytesAcrossBlocks", At(62, {0, 0, 0, 1}, 200), 0, 200, 66, 4},
        NalStartCase{"BehindTheLastWholeBlock", At(190, {0, 0, 1}, 200), 0, 200, 193, 3},
        NalStartCase{"EmptyWindow", At(0, {0, 0, 1}, 8), 4, 4, -1, 0}),
    [](const testing::TestParamInfo<NalStartCase>& info) { return std::string(info.param.name); });

TEST(NalStartSearch, EveryWindowOfRandomBuffersMatchesTheRules) {
  std::mt19937 random(21);
  for (size_t size : {0u, 5u, 17u, 64u, 65u, 66u, 67u, 130u, 200u, 333u}) {
    for (int round = 0; round < 20; ++round) {
      const Bytes bytes = RandomBytes(random, size);
      const auto n = static_cast<int32_t>(size);
      for (int32_t to = 0; to <= n; ++to) {
        const Bytes padded = Padded(bytes, static_cast<size_t>(to));
        // The starts thin out as they grow: steps of one up to 16, of two up to 32, then three and
        // more. The last possible start, from == to, is an empty window.
        for (int32_t from = 0; from <= to; from += 1 + from / 16) {
          const NalStart want = ReferenceNalStart(padded, from, to);
          const NalStart got = FindNalStart(padded.data(), from, to);
          ASSERT_EQ(got.pos, want.pos) << "size " << size << " from " << from << " to " << to;
          ASSERT_EQ(got.length, want.length) << "size " << size << " from " << from << " to " << to;
        }
      }
    }
  }
}

class PatternSearch : public testing::TestWithParam<VectorWidth> {};

TEST_P(PatternSearch, FindsTheFirstPatternBeforeTheLimitOnly) {
  const VectorWidth width = GetParam();
  if (!HasVectorWidth(width)) GTEST_SKIP() << "not on this processor";
  std::mt19937 random(7);
  for (size_t size : {3u, 40u, 66u, 67u, 150u, 260u}) {
    const Bytes bytes = RandomBytes(random, size);
    // The limit is exclusive and applies to the first byte of the pattern. A pattern at last - 1
    // ends at last + 1, so last + 2 readable bytes are enough.
    for (int32_t last = 0; last + 2 <= static_cast<int32_t>(size); ++last) {
      // Two zeros at last and last + 1 are followed by a poison 1, so with third = 1 a search that
      // goes one position too far is caught.
      const Bytes padded = Padded(bytes, static_cast<size_t>(last + 2));
      for (const uint8_t third : {uint8_t{1}, uint8_t{3}}) {
        for (int32_t from = 0; from <= last; from += 1 + from / 8) {
          int32_t want = -1;
          for (int32_t p = from; p < last && want < 0; ++p) {
            if (padded[p] == 0 && padded[p + 1] == 0 && padded[p + 2] == third) want = p;
          }
          ASSERT_EQ(FindZeroZeroThenWith(width, padded.data(), from, last, third), want)
              << "size " << size << " from " << from << " last " << last << " third "
              << int{third};
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, PatternSearch,
                         testing::Values(VectorWidth::Bytes, VectorWidth::Sse2, VectorWidth::Avx2),
                         [](const testing::TestParamInfo<VectorWidth>& info) {
                           switch (info.param) {
                             case VectorWidth::Bytes: return std::string("Bytes");
                             case VectorWidth::Sse2: return std::string("Sse2");
                             case VectorWidth::Avx2: return std::string("Avx2");
                           }
                           // Reached only by a value outside the three cases; without it the
                           // function could end without returning a string.
                           return std::string("Unknown");
                         });

struct UnescapeCase {
  const char* name;
  Bytes unit;
  int32_t capacity;
  Bytes expected;
};

class UnescapeEdges : public testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeEdges, DropsEachEscapeByteWithinCapacity) {
  const UnescapeCase& c = GetParam();
  // The four extra bytes make out[capacity] a valid element even for capacity 0, and 0xEE occurs
  // in none of the units, so an overrun by one shows.
  Bytes out(static_cast<size_t>(c.capacity) + 4, 0xEE);
  const int32_t n = UnescapeNal(c.unit.data(), 0, static_cast<int32_t>(c.unit.size()), out.data(),
                                c.capacity);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expected);
  EXPECT_EQ(out[static_cast<size_t>(c.capacity)], 0xEE);  // nothing beyond the capacity
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeEdges,
    testing::Values(
        UnescapeCase{"NoEscape", {0x67, 0, 1, 2}, 16, {0x67, 0, 1, 2}},
        UnescapeCase{"OneEscape", {0x67, 0, 0, 3, 1, 9}, 16, {0x67, 0, 0, 1, 9}},
        UnescapeCase{"EscapesInARow", {0, 0, 3, 0, 0, 3, 0}, 16, {0, 0, 0, 0, 0}},
        UnescapeCase{"EscapeEndingTheUnit", {0x41, 0, 0, 3}, 16, {0x41, 0, 0}},
        UnescapeCase{"ZerosEndingTheUnit", {0x41, 3, 0, 0}, 16, {0x41, 3, 0, 0}},
        UnescapeCase{"CapacityCutsARun", {1, 2, 3, 4, 5, 6}, 4, {1, 2, 3, 4}},
        UnescapeCase{"CapacityBetweenTheZeros", {7, 0, 0, 3, 1}, 2, {7, 0}},
        UnescapeCase{"CapacityAtTheEscape", {7, 7, 0, 0, 3, 1}, 2, {7, 7}},
        UnescapeCase{"NoCapacity", {1, 2}, 0, {}}),
    [](const testing::TestParamInfo<UnescapeCase>& info) { return std::string(info.param.name); });

TEST(Unescape, RandomUnitsMatchTheRules) {
  std::mt19937 random(3);
  for (size_t size : {0u, 2u, 3u, 64u, 66u, 67u, 140u, 300u}) {
    for (int round = 0; round < 30; ++round) {
      const Bytes unit = RandomBytes(random, size);
      const auto n = static_cast<int32_t>(size);
      // The last two are the exact fit and one byte to spare; the small ones cut the output, also
      // in the middle of an escape.
      for (int32_t capacity : {0, 1, 2, 31, 64, n, n + 1}) {
        const Bytes want = ReferenceUnescape(unit, n, capacity);
        // At least one element, so that data() points to real storage when the capacity is 0.
        Bytes out(static_cast<size_t>(std::max(capacity, 1)));
        const int32_t got = UnescapeNal(unit.data(), 0, n, out.data(), capacity);
        ASSERT_EQ(Bytes(out.begin(), out.begin() + got), want)
            << "size " << size << " capacity " << capacity;
      }
    }
  }
}

}  // namespace
