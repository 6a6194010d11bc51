// Hand-built transport stream bytes for the analyser tests: packets,
// long-form sections, PES packets and RTP datagrams.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tsfix {

using Bytes = std::vector<uint8_t>;

// Writes big-endian and keeps just the low 16 bits of v, so a caller can OR flag bits above a
// short field or pass a 32-bit value in two halves.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Works most significant bit first, starting from all ones and with no final inversion. Because
// Section appends the result big-endian, running this over a finished section, CRC included, gives
// 0.
inline uint32_t Crc32(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : b) {
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A long-form section with its CRC.
inline Bytes Section(uint8_t tableId, uint16_t extension, uint8_t version, bool currentNext,
                     uint8_t sectionNumber, uint8_t lastSectionNumber, const Bytes& body) {
  Bytes s{tableId};
  // The length counts what follows it: five more header bytes, the body and four CRC bytes, hence
  // the 9. A PAT with one program has a 4-byte body, so the length is 13, the field is 0xB00D and
  // the section is 16 bytes. The length has 12 bits, which limits the body to 4086 bytes.
  Put16(s, 0xB000u | static_cast<uint32_t>(body.size() + 9));
  Put16(s, extension);
  // The two reserved top bits are set, the version takes five bits and bit 0 is the current/next
  // flag. Version 3, current, gives 0xC7.
  s.push_back(static_cast<uint8_t>(0xC0 | (version & 0x1F) << 1 | (currentNext ? 1 : 0)));
  s.push_back(sectionNumber);
  s.push_back(lastSectionNumber);
  Append(s, body);
  // The CRC covers everything from the table id on, so it has to be taken after the body is in
  // place.
  const uint32_t crc = Crc32(s);
  Put16(s, crc >> 16);
  Put16(s, crc & 0xFFFF);
  return s;
}

struct PatProgram {
  uint16_t number;
  uint16_t pid;
};

// The transport stream id is fixed at 1, and the PAT is one current section numbered 0 of 0.
inline Bytes Pat(std::initializer_list<PatProgram> programs, uint8_t version = 0) {
  Bytes body;
  for (const PatProgram& p : programs) {
    Put16(body, p.number);
    // The three reserved bits above the 13-bit PID are set: PID 0x100 is written as 0xE100.
    Put16(body, 0xE000u | p.pid);
  }
  return Section(0x00, 1, version, true, 0, 0, body);
}

inline Bytes Descriptor(uint8_t tag, const Bytes& body) {
  // The length is a single byte, so a body may hold at most 255 bytes.
  Bytes d{tag, static_cast<uint8_t>(body.size())};
  Append(d, body);
  return d;
}

// Reads exactly three characters, so code must have at least that many. The closing 0x00 is the
// audio type.
inline Bytes Language(const char* code) {
  return Descriptor(0x0A, {static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1]),
                           static_cast<uint8_t>(code[2]), 0x00});
}

struct PmtStream {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

// The body is 4 bytes plus the program descriptors, then 5 bytes plus descriptors for each stream.
// One stream with no descriptors at all gives a 9-byte body and a section length of 18.
inline Bytes Pmt(uint16_t programNumber, uint16_t pcrPid, const std::vector<PmtStream>& streams,
                 uint8_t version = 0, bool currentNext = true, const Bytes& programInfo = {}) {
  Bytes body;
  Put16(body, 0xE000u | pcrPid);
  Put16(body, 0xF000u | static_cast<uint32_t>(programInfo.size()));
  Append(body, programInfo);
  for (const PmtStream& s : streams) {
    body.push_back(s.type);
    Put16(body, 0xE000u | s.pid);
    Put16(body, 0xF000u | static_cast<uint32_t>(s.descriptors.size()));
    Append(body, s.descriptors);
  }
  return Section(0x02, programNumber, version, currentNext, 0, 0, body);
}

// One 188-byte packet: header, optional adaptation field of `adaptation`
// bytes (its length byte included), the payload, then 0xFF stuffing.
inline Bytes Packet(uint16_t pid, bool unitStart, uint8_t cc, const Bytes& payload,
                    int adaptation = 0, uint8_t scrambling = 0) {
  Bytes p{0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8 & 0x1F)),
          static_cast<uint8_t>(pid), 0};
  // 1 is payload only, 2 adaptation field only, 3 both. With no adaptation field the value stays 1
  // even for an empty payload, which is what NullPackets relies on.
  const uint8_t afc = adaptation > 0 ? (payload.empty() ? 2 : 3) : 1;
  p[3] = static_cast<uint8_t>(scrambling << 6 | afc << 4 | (cc & 0x0F));
  if (adaptation > 0) {
    // The length byte does not count itself. An adaptation of 10 writes 9, a zero flags byte and
    // eight 0xFF; an adaptation of 1 writes a lone 0 and no flags byte. The value must not exceed
    // 184, the room after the header.
    p.push_back(static_cast<uint8_t>(adaptation - 1));
    if (adaptation > 1) p.push_back(0x00);
    while (static_cast<int>(p.size()) < 4 + adaptation) p.push_back(0xFF);
  }
  for (uint8_t b : payload) {
    // Payload beyond the packet's end is dropped silently, so callers must cut it to size first.
    if (p.size() == 188) break;
    p.push_back(b);
  }
  p.resize(188, 0xFF);
  return p;
}

// Section bytes packetised from a PUSI packet with pointer field 0; the last
// packet is padded with 0xFF.
inline Bytes SectionPackets(uint16_t pid, const Bytes& section, uint8_t cc = 0) {
  Bytes out;
  size_t at = 0;
  bool first = true;
  // Testing first as well makes an empty section still yield one packet, holding just the pointer
  // field.
  while (at < section.size() || first) {
    Bytes payload;
    if (first) payload.push_back(0);
    // The pointer field leaves 183 bytes in the first packet and 184 in later ones: a 200-byte
    // section is split into 183 and 17.
    const size_t room = 184 - payload.size();
    const size_t n = section.size() - at < room ? section.size() - at : room;
    payload.insert(payload.end(), section.begin() + static_cast<long>(at),
                   section.begin() + static_cast<long>(at + n));
    at += n;
    // cc may run past 15 because Packet keeps just its low four bits.
    Append(out, Packet(pid, first, cc++, payload));
    first = false;
  }
  return out;
}

inline Bytes NullPackets(int count) {
  Bytes out;
  // The empty payload leaves 184 bytes of 0xFF after the header.
  for (int i = 0; i < count; ++i) Append(out, Packet(0x1FFF, false, 0, {}));
  return out;
}

// Spreads a 33-bit timestamp over five bytes as 3, 15 and 15 bits, each group closed by a marker
// bit of 1. With prefix 2, a pts of 90000 becomes 21 00 05 BF 21 in hex.
inline Bytes PtsBytes(uint8_t prefix, int64_t pts) {
  return {static_cast<uint8_t>(prefix << 4 | ((pts >> 30) & 0x07) << 1 | 1),
          static_cast<uint8_t>(pts >> 22), static_cast<uint8_t>(((pts >> 15) & 0x7F) << 1 | 1),
          static_cast<uint8_t>(pts >> 7), static_cast<uint8_t>((pts & 0x7F) << 1 | 1)};
}

// A PES header (with PTS when pts >= 0) followed by the payload.
inline Bytes Pes(uint8_t streamId, int64_t pts, const Bytes& payload, bool bounded = true) {
  Bytes h{0x00, 0x00, 0x01, streamId};
  const size_t headerData = pts >= 0 ? 5 : 0;
  // Counts the bytes after the length field: three header bytes, the PTS and the payload, so 100
  // payload bytes with a PTS give 108. Unbounded packets carry 0. The field has 16 bits, so a
  // larger bounded length would wrap.
  const size_t length = bounded ? 3 + headerData + payload.size() : 0;
  Put16(h, static_cast<uint32_t>(length));
  h.push_back(0x80);
  // 0x80 announces a PTS without a DTS, which must agree with the prefix 2 given to PtsBytes.
  h.push_back(pts >= 0 ? 0x80 : 0x00);
  h.push_back(static_cast<uint8_t>(headerData));
  if (pts >= 0) Append(h, PtsBytes(2, pts));
  Append(h, payload);
  return h;
}

// PES bytes cut into packets; the last packet is filled by adaptation stuffing.
inline Bytes PesPackets(uint16_t pid, const Bytes& pes, uint8_t cc = 0) {
  Bytes out;
  size_t at = 0;
  bool first = true;
  while (at < pes.size()) {
    const size_t left = pes.size() - at;
    Bytes payload(pes.begin() + static_cast<long>(at),
                  pes.begin() + static_cast<long>(at + (left < 184 ? left : 184)));
    // Trailing 0xFF would be read as PES data, so the gap goes in front of the payload instead. A
    // 200-byte PES gives 184 bytes, then 16 behind a 168-byte adaptation field.
    const int adaptation = left < 184 ? static_cast<int>(184 - left) : 0;
    Append(out, Packet(pid, first, cc++, payload, adaptation));
    at += payload.size();
    first = false;
  }
  return out;
}

// Every 188-byte packet given its own 4-byte prefix.
inline Bytes Prefixed(const Bytes& packets) {
  Bytes out;
  // An incomplete packet at the end is left out.
  for (size_t at = 0; at + 188 <= packets.size(); at += 188) {
    const uint32_t stamp = static_cast<uint32_t>(at);
    // The prefix is the packet's byte offset in the input with the top two bits cleared, so the
    // second packet gets 00 00 00 BC.
    Bytes prefix{static_cast<uint8_t>(stamp >> 24 & 0x3F), static_cast<uint8_t>(stamp >> 16),
                 static_cast<uint8_t>(stamp >> 8), static_cast<uint8_t>(stamp)};
    // Keep the prefix free of sync bytes.
    for (uint8_t& b : prefix) if (b == 0x47) b = 0x48;
    Append(out, prefix);
    out.insert(out.end(), packets.begin() + static_cast<long>(at),
               packets.begin() + static_cast<long>(at + 188));
  }
  return out;
}

// Every 188-byte packet followed by 16 parity bytes.
inline Bytes With204(const Bytes& packets) {
  Bytes out;
  for (size_t at = 0; at + 188 <= packets.size(); at += 188) {
    out.insert(out.end(), packets.begin() + static_cast<long>(at),
               packets.begin() + static_cast<long>(at + 188));
    // A constant filler, not computed parity; it differs from the 0x47 sync byte.
    out.insert(out.end(), 16, 0xA5);
  }
  return out;
}

struct RtpOptions {
  uint32_t ssrc = 0x11223344;
  // 33 is the static RTP payload type for MPEG transport streams.
  uint8_t payloadType = 33;
  int csrcCount = 0;
  int extensionWords = -1;  // -1: no extension header
  int packetsPerDatagram = 7;
};

inline Bytes RtpHeader(const RtpOptions& o, uint16_t sequence, uint32_t timestamp) {
  // 0x80 is RTP version 2 and 0x10 the extension flag. csrcCount must stay within 0 to 15, since
  // the field has four bits while the loop below writes every entry.
  Bytes h{static_cast<uint8_t>(0x80 | (o.extensionWords >= 0 ? 0x10 : 0) | (o.csrcCount & 0x0F)),
          static_cast<uint8_t>(o.payloadType & 0x7F)};
  Put16(h, sequence);
  Put16(h, timestamp >> 16);
  Put16(h, timestamp & 0xFFFF);
  Put16(h, o.ssrc >> 16);
  Put16(h, o.ssrc & 0xFFFF);
  for (int i = 0; i < o.csrcCount; ++i) Append(h, {0x00, 0x00, 0x10, static_cast<uint8_t>(i)});
  if (o.extensionWords >= 0) {
    Append(h, {0xBE, 0xDE});
    // Counts 32-bit words after this 4-byte extension header, so 0 is valid and means an extension
    // with no data.
    Put16(h, static_cast<uint32_t>(o.extensionWords));
    for (int i = 0; i < o.extensionWords; ++i) Append(h, {0x01, 0x02, 0x03, 0x04});
  }
  return h;
}

// Packets framed into RTP datagrams; a last short datagram takes the rest.
inline Bytes Rtp(const Bytes& packets, const RtpOptions& o, uint16_t firstSequence = 100) {
  Bytes out;
  uint16_t sequence = firstSequence;
  // packetsPerDatagram must be positive, or the loop would not advance. The default of 7 gives
  // 1316 bytes.
  const size_t datagram = static_cast<size_t>(o.packetsPerDatagram) * 188;
  for (size_t at = 0; at < packets.size(); at += datagram) {
    // The timestamp moves 9000 ticks per datagram, 100 ms on a 90 kHz clock.
    Append(out, RtpHeader(o, sequence, 9000u * sequence));
    ++sequence;
    const size_t n = packets.size() - at < datagram ? packets.size() - at : datagram;
    out.insert(out.end(), packets.begin() + static_cast<long>(at),
               packets.begin() + static_cast<long>(at + n));
  }
  return out;
}

}  // namespace tsfix
