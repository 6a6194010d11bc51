/*
 * Builds 188-byte transport packets and cuts sections and PES data into them. Everything goes
 * through MakePacket, which settles how header, adaptation field, payload and stuffing share the
 * packet; the two packetizers decide how many bytes each packet takes and draw a counter value for
 * each. Callers must pass the same ContinuityCounters object for all packets of a PID, or its
 * count would start again. InjectBreaks alters counters only in finished packets and leaves that
 * object untouched.
 */
#include "tsgen/packets.h"

#include <algorithm>
#include <cstring>

namespace tsgen {
namespace {

constexpr size_t kRoom = kPacketSize - 4;

size_t AdaptationMinimum(const AdaptationField* af) {
  if (af == nullptr) return 0;
  // One length byte and one flags byte, plus six for a PCR.
  return 2 + (af->pcr ? 6 : 0);
}

void PutPcr(uint8_t* out, int64_t pcr) {
  const uint64_t base = static_cast<uint64_t>(pcr / 300) & ((uint64_t{1} << 33) - 1);
  const uint64_t ext = static_cast<uint64_t>(pcr % 300);
  // 33 bits of base, 6 reserved bits set to one and 9 bits of extension make 48. A PCR of 27000000
  // has base 90000 and extension 0. The value must not be negative, since a negative remainder
  // would spill over the other fields.
  const uint64_t v = (base << 15) | (uint64_t{0x3F} << 9) | ext;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v >> (40 - 8 * i));
}

template <typename Item>
Packet& BytesOf(Item& item);
template <>
Packet& BytesOf(Packet& item) {
  return item;
}
template <>
Packet& BytesOf(TimedPacket& item) {
  return item.bytes;
}

template <typename Item>
void InjectBreaks(std::vector<Item>& packets, const std::vector<ContinuityBreak>& breaks) {
  std::vector<Item> out;
  out.reserve(packets.size() + breaks.size());
  std::map<uint16_t, size_t> ordinal;
  std::map<uint16_t, uint8_t> shift;
  for (auto& item : packets) {
    Packet& p = BytesOf(item);
    const uint16_t pid = PacketPid(p.data());
    // Ordinals count the incoming packets of a PID, so duplicates added here do not move the
    // position of later breaks.
    const size_t n = ordinal[pid]++;
    bool duplicate = false;
    for (const auto& b : breaks) {
      if (b.pid != pid || b.ordinal != n) continue;
      // The shift stays in the map, so later packets of the PID keep the jump and further skips
      // add to it.
      if (b.fault == ContinuityFault::Skip) shift[pid] = static_cast<uint8_t>(shift[pid] + b.amount);
      if (b.fault == ContinuityFault::Duplicate) duplicate = true;
    }
    // Applied before the copies are made, so both carry the same shifted counter.
    p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((p[3] + shift[pid]) & 0x0F));
    out.push_back(item);
    if (duplicate) out.push_back(item);
  }
  packets = std::move(out);
}

}  // namespace

Packet MakePacket(const PacketHeader& header, const AdaptationField* adaptation, const uint8_t* payload, size_t length,
                  Fill fill) {
  Packet p;
  // Everything not overwritten below remains 0xFF, which supplies the stuffing both in the
  // adaptation field and after a payload.
  p.fill(0xFF);
  const size_t minimum = AdaptationMinimum(adaptation);
  length = std::min(length, kRoom - minimum);
  size_t afTotal = minimum;
  // The field grows to take all the room the payload leaves. A 100-byte payload gives 84 bytes: a
  // length byte of 83, a flags byte and 82 stuffing bytes.
  if (fill == Fill::Adaptation) afTotal = kRoom - length;
  if (afTotal == 1 && adaptation != nullptr) afTotal = 2;  // flags need their byte
  if (afTotal + length > kRoom) length = kRoom - afTotal;

  // 3 means field and payload, 2 field only, 1 payload only. With Fill::Payload and no adaptation
  // field it is 1 even for an empty payload, as NullPacket needs.
  const uint8_t afc = afTotal > 0 ? (length > 0 ? 3 : 2) : 1;
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((header.transportError ? 0x80 : 0) | (header.payloadUnitStart ? 0x40 : 0) |
                              (header.priority ? 0x20 : 0) | ((header.pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(header.pid);
  p[3] = static_cast<uint8_t>(((header.scrambling & 3) << 6) | (afc << 4) | (header.continuityCounter & 0x0F));
  size_t at = 4;
  if (afTotal > 0) {
    // The length byte does not count itself. A single spare byte is therefore filled by a field of
    // length 0, without flags.
    p[at] = static_cast<uint8_t>(afTotal - 1);
    if (afTotal > 1) {
      uint8_t flags = 0;
      if (adaptation != nullptr) {
        flags = static_cast<uint8_t>((adaptation->discontinuity ? 0x80 : 0) | (adaptation->randomAccess ? 0x40 : 0) |
                                     (adaptation->esPriority ? 0x20 : 0) | (adaptation->pcr ? 0x10 : 0));
      }
      p[at + 1] = flags;
      if (adaptation != nullptr && adaptation->pcr) PutPcr(&p[at + 2], *adaptation->pcr);
    }
    at += afTotal;
  }
  if (length > 0) std::memcpy(&p[at], payload, length);
  return p;
}

uint8_t ContinuityCounters::Next(uint16_t pid) {
  uint8_t& v = next_[pid];
  // Returns the value before the increment, so a PID not seen before starts at 0.
  const uint8_t now = v;
  v = (v + 1) & 0x0F;
  return now;
}

uint8_t ContinuityCounters::Peek(uint16_t pid) const {
  const auto it = next_.find(pid);
  return it == next_.end() ? 0 : it->second;
}

std::vector<Packet> PacketizeSections(uint16_t pid, const std::vector<Bytes>& sections, ContinuityCounters& cc,
                                      bool sharePackets) {
  std::vector<Packet> out;
  size_t si = 0;
  size_t off = 0;
  while (si < sections.size() && sections[si].empty()) ++si;
  while (si < sections.size()) {
    Bytes payload;
    bool start = false;
    const size_t rest = sections[si].size() - off;
    if (off == 0) {
      start = true;
      // The pointer field takes one byte, so a packet that opens with a section has 183 bytes for
      // section data.
      payload.push_back(0);
    } else if (sharePackets && si + 1 < sections.size() && rest + 1 < kRoom) {
      start = true;  // the next section begins inside this packet
      // The pointer skips the tail of the running section. After 183 of 200 bytes, 17 remain, so
      // the next section starts 17 bytes behind the pointer. With a tail of 183 or more no other
      // section would fit, and the packet goes without a pointer.
      payload.push_back(static_cast<uint8_t>(rest));
    }
    while (payload.size() < kRoom && si < sections.size()) {
      const Bytes& s = sections[si];
      const size_t take = std::min(kRoom - payload.size(), s.size() - off);
      payload.insert(payload.end(), s.begin() + static_cast<std::ptrdiff_t>(off),
                     s.begin() + static_cast<std::ptrdiff_t>(off + take));
      off += take;
      if (off < s.size()) break;
      ++si;
      off = 0;
      while (si < sections.size() && sections[si].empty()) ++si;
      // A packet without a pointer field cannot announce a new section, so it stops at the end of
      // the current one even when sharing.
      if (!sharePackets || !start) break;
    }
    PacketHeader h;
    h.pid = pid;
    h.payloadUnitStart = start;
    h.continuityCounter = cc.Next(pid);
    out.push_back(MakePacket(h, nullptr, payload.data(), payload.size(), Fill::Payload));
  }
  return out;
}

void PutTimestamp(Bytes& out, uint8_t prefix, int64_t value) {
  // Masking wraps the value modulo 2^33, negative ones included. Its bits are split 3, 15 and 15,
  // each group followed by a marker bit of 1.
  const uint64_t v = static_cast<uint64_t>(value) & ((uint64_t{1} << 33) - 1);
  Put8(out, static_cast<uint32_t>((prefix & 0x0F) << 4) | static_cast<uint32_t>(((v >> 30) & 7) << 1) | 1);
  Put16(out, static_cast<uint32_t>(((v >> 15) & 0x7FFF) << 1) | 1);
  Put16(out, static_cast<uint32_t>((v & 0x7FFF) << 1) | 1);
}

int64_t ReadTimestamp(const uint8_t* b) {
  // The inverse of PutTimestamp; the prefix and marker bits are dropped unchecked.
  return (int64_t{(b[0] >> 1) & 0x07} << 30) | (int64_t{b[1]} << 22) | (int64_t{(b[2] >> 1) & 0x7F} << 15) |
         (int64_t{b[3]} << 7) | int64_t{(b[4] >> 1) & 0x7F};
}

Bytes BuildPes(const PesOptions& options, const Bytes& payload) {
  Bytes header;
  uint8_t ptsDtsFlags = 0;
  if (options.pts && options.dts) {
    ptsDtsFlags = 3;
    PutTimestamp(header, 0x3, *options.pts);
    PutTimestamp(header, 0x1, *options.dts);
  } else if (options.pts) {
    ptsDtsFlags = 2;
    PutTimestamp(header, 0x2, *options.pts);
  }
  header.insert(header.end(), options.headerStuffing, 0xFF);

  Bytes out{0x00, 0x00, 0x01, options.streamId};
  // The length field counts what follows it: two flag bytes, the header length byte, the header
  // data and the payload. A PTS alone with 576 payload bytes gives 3 + 5 + 576 = 584.
  const size_t length = 3 + header.size() + payload.size();
  Put16(out, options.unbounded || length > 0xFFFF ? 0 : static_cast<uint32_t>(length));
  Put8(out, 0x80u | (options.dataAlignment ? 0x04u : 0u));
  Put8(out, static_cast<uint32_t>(ptsDtsFlags) << 6);
  // This field is one byte, so time stamps (5 or 10 bytes) and headerStuffing together must not
  // exceed 255.
  Put8(out, static_cast<uint32_t>(header.size()));
  Append(out, header);
  Append(out, payload);
  return out;
}

std::vector<Packet> PacketizePes(uint16_t pid, const Bytes& pes, ContinuityCounters& cc,
                                 const PesPacketOptions& options) {
  std::vector<Packet> out;
  AdaptationField first;
  first.pcr = options.pcr;
  first.randomAccess = options.randomAccess;
  first.discontinuity = options.discontinuity;
  const bool firstHasField = options.pcr || options.randomAccess || options.discontinuity;
  size_t off = 0;
  // The body runs at least once, so an empty PES still yields one packet, without payload.
  do {
    const bool isFirst = off == 0;
    const AdaptationField* af = isFirst && firstHasField ? &first : nullptr;
    // A PCR in the first packet reduces its payload to 176 bytes; later packets hold up to 184.
    // Each takes all it can, so only the last one needs extra stuffing.
    const size_t room = kRoom - AdaptationMinimum(af);
    const size_t take = std::min(room, pes.size() - off);
    PacketHeader h;
    h.pid = pid;
    h.payloadUnitStart = isFirst;
    h.scrambling = options.scrambling;
    h.continuityCounter = cc.Next(pid);
    out.push_back(MakePacket(h, af, pes.data() + off, take, Fill::Adaptation));
    off += take;
  } while (off < pes.size());
  return out;
}

Packet PcrPacket(uint16_t pid, int64_t pcr, uint8_t continuityCounter) {
  PacketHeader h;
  h.pid = pid;
  h.continuityCounter = continuityCounter;
  AdaptationField af;
  af.pcr = pcr;
  return MakePacket(h, &af, nullptr, 0, Fill::Adaptation);
}

Packet NullPacket() {
  PacketHeader h;
  h.pid = kNullPid;
  return MakePacket(h, nullptr, nullptr, 0, Fill::Payload);
}

void InjectContinuityBreaks(std::vector<Packet>& packets, const std::vector<ContinuityBreak>& breaks) {
  InjectBreaks(packets, breaks);
}

void InjectContinuityBreaks(std::vector<TimedPacket>& packets, const std::vector<ContinuityBreak>& breaks) {
  InjectBreaks(packets, breaks);
}

size_t PayloadOffset(const uint8_t* p) {
  const uint8_t afc = PacketAfc(p);
  if (afc == 0 || afc == 2) return kPacketSize;
  if (afc == 1) return 4;
  // Four header bytes, the length byte, then the field itself: a length of 83 puts the payload at
  // 88. An oversized length is clamped so the result stays within the packet.
  const size_t off = 5 + size_t{p[4]};
  return off > kPacketSize ? kPacketSize : off;
}

}  // namespace tsgen
