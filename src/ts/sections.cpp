// Reassembly of PSI/SI sections from transport packets: pointer field,
// continuation packets, version changes and table completion.
#include <algorithm>
#include <cstring>

#include "ts/ts_parser.h"

namespace {

// Section bytes before what the table parser reads.
int32_t SkippedFields(SectionKind kind) {
  switch (kind) {
    case SectionCat: return 8;
    case SectionPat: return 8;
    case SectionPmt: return 12;
    case SectionSdt: return 11;
    case SectionEit: return 14;
    case SectionNit: return 8;
  }
  return 0;
}

// table_id a kind requires, or -1 for any.
int32_t RequiredTableId(SectionKind kind) {
  switch (kind) {
    case SectionCat: return 0x01;
    case SectionPat: return 0x00;
    case SectionSdt: return 0x42;
    case SectionNit: return 0x40;
    default: return -1;
  }
}

// Appends up to `count` bytes, never past `need` nor past the data area.
void Append(SectionBuffer& buffer, const uint8_t* bytes, int32_t count) {
  const int32_t room = std::min(buffer.need, kSectionDataSize) - buffer.have;
  const int32_t n = std::min(count, room);
  if (n <= 0) return;
  std::memcpy(buffer.data + buffer.have, bytes, static_cast<size_t>(n));
  buffer.have += n;
}

}  // namespace

void TsParser::FinishSection(SectionBuffer& buffer, SectionKind kind) {
  switch (kind) {
    case SectionPat: ParsePat(); break;
    case SectionPmt: ParsePmt(); break;
    case SectionSdt: ParseSdt(); break;
    case SectionNit: ParseNit(); break;
    case SectionCat: ParseCat(); break;
    case SectionEit: break;
  }
  buffer.sectionsDone += 1;
  buffer.inProgress = false;
  // Each program has a PMT section of its own: until every PAT program has
  // had its PMT read, ParsePmt alone decides when the table is complete, so
  // a multiplex catalogues all its programs and not just the first PMT seen.
  if (kind == SectionPmt && !pmtSection.firstPassDone) return;
  if (buffer.sectionsDone > buffer.lastSectionNumber) buffer.complete = true;
}

void TsParser::AssembleSection(const uint8_t* data, int32_t pos, SectionKind kind) {
  CAutoLock catalogue(&catalogueLock);
  SectionBuffer* found = SectionBufferFor(kind);
  if (found == nullptr) return;
  SectionBuffer& buffer = *found;
  const uint8_t* packet = data + pos;

  const bool unitStart = (packet[1] & 0x40) != 0;
  const int32_t afc = (packet[3] >> 4) & 0x03;
  if (afc == 0 || afc == 2) return;
  const int32_t off = afc == 3 ? 5 + packet[4] : 4;
  if (off >= kPacketSize) return;

  if (!unitStart) {
    if (!buffer.inProgress) return;
    Append(buffer, packet + off, std::min(kPacketSize - off, buffer.need - buffer.have));
    if (buffer.have >= buffer.need) FinishSection(buffer, kind);
    return;
  }

  const int32_t pointer = packet[off];
  if (buffer.inProgress && pointer == 0) {
    buffer.inProgress = false;
    buffer.have = 0;
  }
  // Sections that start behind one finished in this packet are read too.
  int32_t s = off + 1 + pointer;
  int32_t tail = pointer;
  while (s < kPacketSize && packet[s] != 0xFF) {
    s = StartSection(packet, off + 1, s, tail, kind);
  }
  if (tail > 0 && buffer.inProgress) {
    // No new section fits in this packet; the pointed bytes still end the
    // previous one.
    Append(buffer, packet + off + 1, std::min(tail, kPacketSize - off - 1));
    FinishSection(buffer, kind);
  }
}

// One section starting at packet[s]; the `tail` bytes before it (at
// packet[from]) end the section in progress. Returns where a further section
// may start in this packet, or kPacketSize when none can.
int32_t TsParser::StartSection(const uint8_t* packet, int32_t from, int32_t s, int32_t& tail,
                               SectionKind kind) {
  SectionBuffer& buffer = *SectionBufferFor(kind);
  const int32_t skip = SkippedFields(kind);
  // The new section's fixed header must lie in this packet.
  const int32_t headerBytes = kind == SectionPmt ? 12 : 8;
  if (s + headerBytes > kPacketSize) return kPacketSize;
  const int32_t pointer = tail;
  tail = 0;

  const uint8_t tableId = packet[s];
  const int32_t sectionLength = (packet[s + 1] & 0x0F) << 8 | packet[s + 2];
  const uint8_t version = (packet[s + 5] >> 1) & 0x1F;
  const bool currentNext = (packet[s + 5] & 0x01) != 0;
  const uint8_t sectionNumber = packet[s + 6];
  const uint8_t lastSectionNumber = packet[s + 7];
  const int32_t next = s + sectionLength + 3;

  if (buffer.complete) {
    if (version == buffer.version || !currentNext) {
      buffer.changed = false;
      return kPacketSize;
    }
    buffer.complete = false;
    buffer.changed = true;
    buffer.sectionsDone = 0;
    buffer.have = 0;
  } else if (buffer.inProgress && version != buffer.version) {
    buffer.sectionsDone = 0;
    buffer.have = 0;
  }

  const int32_t required = RequiredTableId(kind);
  if (required >= 0 && tableId != required) return kPacketSize;

  // The bytes before the new section end the previous one. Its parser still
  // sees the fixed fields of that section, so the new ones are stored after.
  if (pointer > 0 && buffer.inProgress) {
    Append(buffer, packet + from, pointer);
    FinishSection(buffer, kind);
  }
  if (kind == SectionPmt) {
    pmtSection.pcrPid = static_cast<uint16_t>((packet[s + 8] & 0x1F) << 8 | packet[s + 9]);
    pmtSection.programInfoLength =
        static_cast<uint16_t>((packet[s + 10] & 0x0F) << 8 | packet[s + 11]);
    pmtSection.programNumber = static_cast<uint16_t>(packet[s + 3] << 8 | packet[s + 4]);
  } else if (kind == SectionNit) {
    network.networkId = static_cast<uint16_t>(packet[s + 3] << 8 | packet[s + 4]);
  }

  buffer.lastSectionNumber = lastSectionNumber;
  buffer.tableId = tableId;
  buffer.sectionNumber = sectionNumber;
  buffer.version = version;
  buffer.complete = false;
  buffer.need = sectionLength + 3;
  buffer.have = 0;
  buffer.inProgress = false;
  // Longer than any PSI section and than the data area: dropped.
  if (buffer.need > kSectionDataSize) return kPacketSize;

  const int32_t a = std::min(kPacketSize - s, buffer.need);
  if (a > skip) Append(buffer, packet + s + skip, a - skip);
  buffer.inProgress = true;
  if (a != buffer.need) return kPacketSize;
  FinishSection(buffer, kind);
  return next;
}
