// Packet layouts of a stream on disk or in a datagram: 188-byte packets,
// 192-byte units (a 4-byte prefix before each packet) and 204-byte packets
// (16 bytes of parity, here a fill byte, after each packet).
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tsgen/bytes.h"
#include "tsgen/packets.h"

namespace tsgen {

struct LayoutOptions {
  int unitSize = 188;  // 188, 192 or 204
  // 192: the prefix; default is 2 zero copy-permission bits and a 30-bit
  // arrival time stamp, the packet's time in 27 MHz ticks modulo 2^30.
  std::optional<uint32_t> fixedPrefix;
  uint8_t parityFill = 0x00;  // 204: the 16 trailing bytes
};

// Arrival time stamp prefix of a packet leaving at `time` (27 MHz ticks).
uint32_t ArrivalTimePrefix(int64_t time);

Bytes WriteLayout(const std::vector<TimedPacket>& packets, const LayoutOptions& options);
Bytes WriteLayout(const std::vector<Packet>& packets, const LayoutOptions& options);

// Concatenated packets (188 bytes each).
Bytes Concatenate(const std::vector<Packet>& packets);
Bytes Concatenate(const std::vector<TimedPacket>& packets);

}  // namespace tsgen
