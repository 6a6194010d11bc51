/*
 * Serializes packets into one contiguous buffer, adding a prefix or trailing bytes according to
 * the unit size. Both WriteLayout overloads send each packet through PutUnit, and Concatenate is
 * the same path with default options.
 */
#include "tsgen/layout.h"

namespace tsgen {
namespace {

void PutUnit(Bytes& out, const Packet& p, int64_t time, const LayoutOptions& options) {
  // A unit size other than 192 or 204 writes the bare packet.
  if (options.unitSize == 192) Put32(out, options.fixedPrefix ? *options.fixedPrefix : ArrivalTimePrefix(time));
  out.insert(out.end(), p.begin(), p.end());
  if (options.unitSize == 204) out.insert(out.end(), 16, options.parityFill);
}

}  // namespace

uint32_t ArrivalTimePrefix(int64_t time) {
  // 2^30 ticks last about 39.8 seconds, after which the stamp starts again from zero.
  return static_cast<uint32_t>(static_cast<uint64_t>(time) & ((uint64_t{1} << 30) - 1));
}

Bytes WriteLayout(const std::vector<TimedPacket>& packets, const LayoutOptions& options) {
  Bytes out;
  out.reserve(packets.size() * static_cast<size_t>(options.unitSize));
  for (const auto& p : packets) PutUnit(out, p.bytes, p.time, options);
  return out;
}

Bytes WriteLayout(const std::vector<Packet>& packets, const LayoutOptions& options) {
  Bytes out;
  out.reserve(packets.size() * static_cast<size_t>(options.unitSize));
  // Untimed packets count as leaving at 0, so their 192-byte prefix is zero unless fixedPrefix is
  // set.
  for (const auto& p : packets) PutUnit(out, p, 0, options);
  return out;
}

Bytes Concatenate(const std::vector<Packet>& packets) { return WriteLayout(packets, LayoutOptions{}); }
Bytes Concatenate(const std::vector<TimedPacket>& packets) { return WriteLayout(packets, LayoutOptions{}); }

}  // namespace tsgen
