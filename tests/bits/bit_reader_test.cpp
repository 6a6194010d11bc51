/*
 * Runs a table of short byte strings through the bit reader, one operation per row from a chosen
 * byte and bit. The parameterised test compares the returned value, the distance the cursor moved
 * and the overrun flag, so a read that gives the right value but stops at the wrong bit still
 * fails. A separate test mixes bit reads with a caller that moves the cursor by hand.
 */
#include "bits/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct BitCase {
  std::string name;
  std::vector<uint8_t> bytes;
  int32_t startByte;
  // Counted from the most significant bit: 8 bits from bit 4 of 0A BC give 0xAB.
  uint8_t startBit;
  // Widening to int64_t keeps signed and unsigned results apart: ReadBits(32) of FF FF FF FE shows
  // as -2, four FF bytes from LatmGetValue as 0xFFFFFFFF.
  std::function<int64_t(BitReader&)> op;
  int64_t expected;
  int64_t advanceBits;  // cursor movement from the start position
  bool overrun;
};

// One number for the whole position, so an advance across bytes is a plain subtraction: byte 1,
// bit 2 is 10.
int64_t Bits(const BitReader& r) { return int64_t{r.bytePos} * 8 + r.bitPos; }

const std::vector<BitCase>& Cases() {
  using R = BitReader;
  // In the ue rows, 00100 has two leading zeros and reads as 2^2 - 1 + 0 = 3 in 5 bits. The zero
  // count is capped at 31, so a longer run takes 31 zeros, one more bit and 31 value bits: 63 in
  // all.
  static const std::vector<BitCase> cases = {
      {"bit7_moves_to_next_byte", {0x01, 0x80}, 0, 7, [](R& r) { return r.ReadBit(); }, 1, 1, false},
      {"read_bits_zero", {0xFF}, 0, 3, [](R& r) { return r.ReadBits(0); }, 0, 0, false},
      {"read_bits_negative", {0xFF}, 0, 3, [](R& r) { return r.ReadBits(-5); }, 0, 0, false},
      {"read_bits_across_bytes", {0x0A, 0xBC}, 0, 4, [](R& r) { return r.ReadBits(8); }, 0xAB, 8, false},
      {"read_bits_32_pattern", {0xFF, 0xFF, 0xFF, 0xFE}, 0, 0, [](R& r) { return r.ReadBits(32); }, -2, 32, false},
      {"read_bits_over_32_keeps_last", {0xAB, 0x12, 0x34, 0x56, 0x78}, 0, 0,
       [](R& r) { return r.ReadBits(40); }, 0x12345678, 40, false},
      {"ue_1", {0x80}, 0, 0, [](R& r) { return r.ReadUe(); }, 0, 1, false},
      {"ue_010", {0x40}, 0, 0, [](R& r) { return r.ReadUe(); }, 1, 3, false},
      {"ue_011", {0x60}, 0, 0, [](R& r) { return r.ReadUe(); }, 2, 3, false},
      {"ue_00100", {0x20}, 0, 0, [](R& r) { return r.ReadUe(); }, 3, 5, false},
      {"ue_0001000", {0x10}, 0, 0, [](R& r) { return r.ReadUe(); }, 7, 7, false},
      {"ue_mid_byte", {0x01, 0x00}, 0, 6, [](R& r) { return r.ReadUe(); }, 1, 3, false},
      {"ue_32_zeros_caps_at_31", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0,
       [](R& r) { return r.ReadUe(); }, 0x7FFFFFFF, 63, false},
      {"ue_32_zeros_then_ones", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0,
       [](R& r) { return r.ReadUe(); }, 0x7FFFFFFFll + 0x7FFFFFFF, 63, false},
      {"se_one", {0x40}, 0, 0, [](R& r) { return r.ReadSe(); }, 1, 3, false},
      {"se_minus_one", {0x60}, 0, 0, [](R& r) { return r.ReadSe(); }, -1, 3, false},
      {"se_minus_three", {0x38}, 0, 0, [](R& r) { return r.ReadSe(); }, -3, 5, false},
      {"latm_two_bytes", {0x44, 0x8D, 0x00}, 0, 0, [](R& r) { return r.LatmGetValue(); }, 0x1234, 18, false},
      {"latm_four_bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, 0, 0,
       [](R& r) { return r.LatmGetValue(); }, 0xFFFFFFFFll, 34, false},
      {"skip_within", {0, 0, 0}, 0, 5, [](R& r) { r.SkipBits(11); return 0; }, 0, 11, false},
      {"skip_negative_does_nothing", {0, 0}, 1, 2, [](R& r) { r.SkipBits(-4); return 0; }, 0, 0, false},
      // Past the end: zero bits, overrun set, cursor stops at the end.
      {"bits_past_end_are_zero", {0xFF}, 0, 4, [](R& r) { return r.ReadBits(8); }, 0xF0, 4, true},
      {"bit_at_end", {0xFF}, 1, 0, [](R& r) { return r.ReadBit(); }, 0, 0, true},
      {"ue_past_end", {0x00}, 0, 0, [](R& r) { return r.ReadUe(); }, 0x7FFFFFFF, 8, true},
      {"skip_past_end", {0, 0}, 0, 3, [](R& r) { r.SkipBits(100); return 0; }, 0, 13, true},
      {"huge_read_past_end", {0x80}, 0, 0, [](R& r) { return r.ReadBits(1 << 30); }, 0, 8, true},
  };
  return cases;
}

class BitReaderCases : public ::testing::TestWithParam<BitCase> {};

TEST_P(BitReaderCases, ValueAdvanceAndOverrun) {
  const BitCase& c = GetParam();
  BitReader r(c.bytes.data(), c.bytes.size(), c.startByte);
  // The constructor takes only a start byte, so the bit is set before the start position is noted.
  r.bitPos = c.startBit;
  const int64_t start = Bits(r);
  const int64_t value = c.op(r);
  EXPECT_EQ(value, c.expected);
  EXPECT_EQ(Bits(r) - start, c.advanceBits);
  // Byte 0 with bit 8 would give the same sum as byte 1 with bit 0, so the advance alone cannot
  // show a cursor left unnormalised.
  EXPECT_LT(r.bitPos, 8);
  EXPECT_EQ(r.overrun, c.overrun);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, BitReaderCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BitReader, MixesBitReadsWithByteAccessAtTheCursor) {
  const uint8_t bytes[] = {0xA5, 0x3C, 0x7E};
  BitReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.ReadBits(4), 0xA);
  r.bytePos += 1;  // caller moves to the next boundary itself
  r.bitPos = 0;
  EXPECT_EQ(r.data[r.bytePos], 0x3C);
  // Twelve bits take all of 3C and the upper half of 7E, which leaves 4 of the 24 bits.
  EXPECT_EQ(r.ReadBits(12), 0x3C7);
  EXPECT_EQ(r.BitsLeft(), 4);
  EXPECT_FALSE(r.overrun);
}

}  // namespace
