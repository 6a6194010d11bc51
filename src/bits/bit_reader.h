// Most-significant-bit-first reader over a byte buffer, shared by the header
// parsers and the DVB subtitle pixel decoders.
#pragma once
#include <cstddef>
#include <cstdint>

// The cursor is plain data: callers may read or move bytePos/bitPos directly
// and mix bit reads with byte access at the cursor.
//
// The reader is bounded by `length`. Bits at or beyond the end (or before the
// start) read as zero and set `overrun`; a read that runs past the end leaves
// the cursor at the end of the data (bytePos == length, bitPos == 0), so the
// cursor never wanders beyond the buffer and callers looping on bytePos stop.
struct BitReader {
  const uint8_t* data = nullptr;  // not owned
  int32_t length = 0;             // bytes readable from data
  int32_t bytePos = 0;            // byte that holds the next bit
  uint8_t bitPos = 0;             // 0 = most significant bit (0x80) ... 7
  bool overrun = false;           // set once a read touched bits outside the data

  BitReader() = default;
  BitReader(const uint8_t* bytes, std::size_t size, int32_t startByte = 0);

  // The next n bits, first bit most significant; 0 and no advance when n <= 0.
  // With n > 32 only the last 32 bits remain (two's-complement pattern).
  int32_t ReadBits(int32_t n);
  int32_t ReadBit();
  // Advances n bits; a negative count does nothing.
  void SkipBits(int32_t n);
  // Unsigned Exp-Golomb ue(v); the leading-zero count is capped at 31.
  uint32_t ReadUe();
  // Signed Exp-Golomb se(v), mapped from ue(v): 1, -1, 2, -2, ...
  int32_t ReadSe();
  // ISO/IEC 14496-3 LatmGetValue(): 2-bit byte count minus one, then the bytes.
  uint32_t LatmGetValue();

  bool ByteAligned() const { return bitPos == 0; }
  // Bits between the cursor and the end of the data (0 once at or past it).
  int64_t BitsLeft() const;
};
