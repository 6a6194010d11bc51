/*
 * Serialises table descriptions into long-form PSI/SI sections. Each builder assembles a body from
 * fixed fields and length-prefixed descriptor loops, then hands it to LongSection, which adds the
 * header and CRC. Nothing is kept between calls, so the caller picks the version and section
 * numbers.
 */
#include "tsgen/sections.h"

#include "tsgen/crc32.h"

namespace tsgen {
namespace {

Bytes Loop(const std::vector<Bytes>& descriptors) {
  Bytes out;
  for (const auto& d : descriptors) Append(out, d);
  return out;
}

// 4 reserved bits and a 12-bit length, then the loop.
void PutLoop(Bytes& out, const Bytes& loop, uint32_t reservedBits = 0xF000u) {
  Put16(out, reservedBits | (loop.size() & 0x0FFFu));
  Append(out, loop);
}

}  // namespace

Bytes LongSection(uint8_t tableId, uint16_t tableIdExtension, const SectionHeader& header, const Bytes& body) {
  // Counts what follows the length field: five header bytes, the body and four CRC bytes. A PAT
  // with one program has a 4-byte body, so the length is 13 and the field is written as 0xB00D.
  const size_t sectionLength = 5 + body.size() + 4;
  Bytes out;
  Put8(out, tableId);
  Put16(out, 0xB000u | (sectionLength & 0x0FFFu));
  Put16(out, tableIdExtension);
  // Version 3 with currentNext set gives 0xC0 | 0x06 | 0x01 = 0xC7.
  Put8(out, 0xC0u | ((header.version & 0x1Fu) << 1) | (header.currentNext ? 1u : 0u));
  Put8(out, header.sectionNumber);
  Put8(out, header.lastSectionNumber);
  Append(out, body);
  // The CRC covers everything from table_id on, so it has to be appended last.
  Put32(out, Crc32Mpeg2(out));
  return out;
}

// Inverts only the last CRC byte, so a second call restores the section. An empty section is left
// alone.
void CorruptCrc(Bytes& section) {
  if (!section.empty()) section.back() ^= 0xFF;
}

Bytes BuildPat(const Pat& pat) {
  Bytes body;
  for (const auto& p : pat.programs) {
    Put16(body, p.programNumber);
    Put16(body, 0xE000u | (p.pid & 0x1FFFu));
  }
  return LongSection(0x00, pat.transportStreamId, pat.header, body);
}

Bytes BuildPmt(const Pmt& pmt) {
  Bytes body;
  Put16(body, 0xE000u | (pmt.pcrPid & 0x1FFFu));
  // An empty loop still writes its length field, as 0xF000.
  PutLoop(body, Loop(pmt.programDescriptors));
  for (const auto& s : pmt.streams) {
    Put8(body, s.streamType);
    Put16(body, 0xE000u | (s.pid & 0x1FFFu));
    PutLoop(body, Loop(s.descriptors));
  }
  return LongSection(0x02, pmt.programNumber, pmt.header, body);
}

Bytes BuildSdt(const Sdt& sdt) {
  Bytes body;
  Put16(body, sdt.originalNetworkId);
  Put8(body, 0xFF);
  for (const auto& s : sdt.services) {
    Put16(body, s.serviceId);
    Put8(body, 0xFCu | (s.eitSchedule ? 2u : 0u) | (s.eitPresentFollowing ? 1u : 0u));
    // Running status and the CA flag take the place of the reserved bits: status 4, no CA and a
    // 10-byte loop give 0x800A.
    PutLoop(body, Loop(s.descriptors),
            static_cast<uint32_t>((s.runningStatus & 7u) << 13) | (s.freeCaMode ? 0x1000u : 0u));
  }
  return LongSection(sdt.tableId, sdt.transportStreamId, sdt.header, body);
}

Bytes BuildNit(const Nit& nit) {
  Bytes body;
  PutLoop(body, Loop(nit.networkDescriptors));
  // Built apart because its total length is written ahead of it.
  Bytes tsLoop;
  for (const auto& t : nit.transportStreams) {
    Put16(tsLoop, t.transportStreamId);
    Put16(tsLoop, t.originalNetworkId);
    PutLoop(tsLoop, Loop(t.descriptors));
  }
  PutLoop(body, tsLoop);
  return LongSection(nit.tableId, nit.networkId, nit.header, body);
}

Bytes BuildCat(const Cat& cat) { return LongSection(0x01, 0xFFFF, cat.header, Loop(cat.descriptors)); }

Bytes BuildEit(const Eit& eit) {
  Bytes body;
  Put16(body, eit.transportStreamId);
  Put16(body, eit.originalNetworkId);
  Put8(body, eit.segmentLastSectionNumber);
  Put8(body, eit.lastTableId);
  for (const auto& e : eit.events) {
    Put16(body, e.eventId);
    // The 40-bit start time goes out as its top byte, then the low 32 bits.
    Put8(body, static_cast<uint32_t>(e.startTime >> 32));
    Put32(body, static_cast<uint32_t>(e.startTime));
    Put24(body, e.duration);
    PutLoop(body, Loop(e.descriptors),
            static_cast<uint32_t>((e.runningStatus & 7u) << 13) | (e.freeCaMode ? 0x1000u : 0u));
  }
  return LongSection(eit.tableId, eit.serviceId, eit.header, body);
}

}  // namespace tsgen
