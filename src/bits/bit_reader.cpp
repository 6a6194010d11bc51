// Bounded MSB-first bit reading and the Exp-Golomb / LATM value codes.
#include "bits/bit_reader.h"

#include <algorithm>
#include <limits>

BitReader::BitReader(const uint8_t* bytes, std::size_t size, int32_t startByte)
    : data(bytes),
      length(static_cast<int32_t>(
          std::min<std::size_t>(size, std::numeric_limits<int32_t>::max()))),
      bytePos(startByte) {
  if (data == nullptr) length = 0;
}

int64_t BitReader::BitsLeft() const {
  const int64_t left =
      (static_cast<int64_t>(length) - bytePos) * 8 - (bitPos & 7);
  return left > 0 ? left : 0;
}

int32_t BitReader::ReadBit() {
  bitPos &= 7;
  if (bytePos >= length) {
    overrun = true;
    bytePos = length;
    bitPos = 0;
    return 0;
  }
  int32_t bit = 0;
  if (bytePos >= 0 && data != nullptr) {
    bit = (data[bytePos] >> (7 - bitPos)) & 1;
  } else {
    overrun = true;
  }
  if (++bitPos == 8) {
    bitPos = 0;
    ++bytePos;
  }
  return bit;
}

int32_t BitReader::ReadBits(int32_t n) {
  uint32_t value = 0;
  while (n > 0) {
    if (bytePos >= length) {
      // Everything beyond the end is zero bits; shift them in at once.
      overrun = true;
      bytePos = length;
      bitPos = 0;
      value = n >= 32 ? 0 : value << n;
      break;
    }
    value = (value << 1) | static_cast<uint32_t>(ReadBit());
    --n;
  }
  return static_cast<int32_t>(value);
}

void BitReader::SkipBits(int32_t n) {
  if (n <= 0) return;
  bitPos &= 7;
  const int64_t target = static_cast<int64_t>(bytePos) * 8 + bitPos + n;
  const int64_t end = static_cast<int64_t>(length) * 8;
  if (target > end) {
    overrun = true;
    bytePos = length;
    bitPos = 0;
    return;
  }
  if (bytePos < 0) overrun = true;  // skipped bits before the start
  bytePos = static_cast<int32_t>(target >> 3);
  bitPos = static_cast<uint8_t>(target & 7);
}

uint32_t BitReader::ReadUe() {
  // The terminating 1 bit is consumed by the scan; after 32 zero bits z is 31,
  // so the scan always consumed z + 1 bits and the total advance is 2z + 1.
  int32_t zeros = 0;
  int32_t counted = 0;
  while (counted < 32) {
    ++counted;
    if (ReadBit() == 1) break;
    ++zeros;
  }
  const int32_t z = std::min(zeros, 31);
  const uint32_t info = static_cast<uint32_t>(ReadBits(z));
  return ((1u << z) - 1u) + info;
}

int32_t BitReader::ReadSe() {
  const int64_t k = ReadUe();
  return static_cast<int32_t>((k & 1) ? (k + 1) / 2 : -(k / 2));
}

uint32_t BitReader::LatmGetValue() {
  const int32_t bytesForValue = ReadBits(2);
  uint32_t value = 0;
  for (int32_t i = 0; i <= bytesForValue; ++i) {
    value = value * 256u + static_cast<uint32_t>(ReadBits(8));
  }
  return value;
}
