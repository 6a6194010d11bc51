// A minimal section and descriptor reader written for the tests, apart from
// the generator, so that what the generator writes is read back field by
// field by code that does not share its mistakes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace reader {

using Bytes = std::vector<uint8_t>;

// Bit-at-a-time CRC-32/MPEG-2, as in the standard's shift-register model.
inline uint32_t SlowCrc(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : data)
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((byte >> bit) & 1) != ((crc >> 31) & 1);
      crc <<= 1;
      if (in) crc ^= 0x04C11DB7u;
    }
  return crc;
}

struct Section {
  uint8_t tableId = 0;
  bool syntax = false;
  size_t sectionLength = 0;
  uint16_t extension = 0;
  uint8_t version = 0;
  bool currentNext = false;
  uint8_t number = 0;
  uint8_t last = 0;
  Bytes body;  // after last_section_number, before the CRC
  uint32_t crc = 0;
};

// Checks the framing and the CRC; the caller asserts on the fields.
inline Section ReadSection(const Bytes& s) {
  Section out;
  EXPECT_GE(s.size(), 12u);
  if (s.size() < 12) return out;
  out.tableId = s[0];
  out.syntax = (s[1] & 0x80) != 0;
  out.sectionLength = ((s[1] & 0x0F) << 8) | s[2];
  EXPECT_EQ(out.sectionLength + 3, s.size()) << "section_length disagrees with the bytes";
  EXPECT_EQ(s[1] & 0x30, 0x30) << "reserved bits";
  out.extension = static_cast<uint16_t>((s[3] << 8) | s[4]);
  out.version = (s[5] >> 1) & 0x1F;
  out.currentNext = (s[5] & 1) != 0;
  out.number = s[6];
  out.last = s[7];
  out.body.assign(s.begin() + 8, s.end() - 4);
  out.crc = (uint32_t{s[s.size() - 4]} << 24) | (uint32_t{s[s.size() - 3]} << 16) | (uint32_t{s[s.size() - 2]} << 8) |
            s[s.size() - 1];
  EXPECT_EQ(SlowCrc(Bytes(s.begin(), s.end() - 4)), out.crc) << "CRC-32";
  return out;
}

using Descriptor = std::pair<uint8_t, Bytes>;

// Descriptors in [at, at + length) of data; fails the test on overruns.
inline std::vector<Descriptor> ReadDescriptors(const Bytes& data, size_t at, size_t length) {
  std::vector<Descriptor> out;
  const size_t end = at + length;
  EXPECT_LE(end, data.size());
  while (at + 2 <= end && end <= data.size()) {
    const size_t n = data[at + 1];
    EXPECT_LE(at + 2 + n, end) << "descriptor runs past its loop";
    if (at + 2 + n > end) break;
    out.emplace_back(data[at], Bytes(data.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                     data.begin() + static_cast<std::ptrdiff_t>(at + 2 + n)));
    at += 2 + n;
  }
  EXPECT_EQ(at, end) << "descriptor loop does not end at its length";
  return out;
}

inline uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
inline size_t Len12(const Bytes& b, size_t at) { return ((b[at] & 0x0F) << 8) | b[at + 1]; }

}  // namespace reader
