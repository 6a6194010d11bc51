// Reassembly of PSI/SI sections from transport packets: pointer field,
// sections and section headers continued over several packets, several
// sections in one packet, the table_id, CRC_32, current_next_indicator and
// version checks, and table completion.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/text.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"

namespace {

// Bytes from table_id through section_length, and the long-form header
// through last_section_number.
constexpr int32_t kLengthBytes = 3;
constexpr int32_t kLongHeaderBytes = 8;
constexpr int32_t kCrcBytes = 4;
constexpr uint8_t kStuffing = 0xFF;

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

// table_id a kind takes, or -1 for any. Other tables share these PIDs
// (SDT-other and BAT on 0x11, NIT-other on the NIT PID).
int32_t RequiredTableId(SectionKind kind) {
  switch (kind) {
    case SectionCat: return 0x01;
    case SectionPat: return 0x00;
    case SectionPmt: return 0x02;
    case SectionSdt: return 0x42;
    case SectionNit: return 0x40;
    default: return -1;
  }
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// CRC_32 of ISO/IEC 13818-1 Annex A over a whole section, its CRC field
// included: 0 for a sound section.
uint32_t SectionCrc(const uint8_t* bytes, int32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

void Drop(SectionBuffer& buffer) {
  buffer.inProgress = false;
  buffer.have = 0;
  buffer.need = 0;
}

}  // namespace

void TsParser::AssembleSection(const uint8_t* data, int32_t pos, SectionKind kind) {
  uint32_t errors = 0;
  uint8_t tableId = 0;
  bool failed = false;
  {
    CAutoLock catalogue(&catalogueLock);
    const uint32_t before = crcErrors;
    AssembleSectionLocked(data, pos, kind);
    errors = crcErrors;
    tableId = lastCrcErrorTable;
    failed = errors != before;
  }
  // Traced once the catalogue lock, always the last one taken, is released.
  if (failed) TraceCrcError(tableId, errors);
}

void TsParser::AssembleSectionLocked(const uint8_t* data, int32_t pos, SectionKind kind) {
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
    // Only stuffing may follow a section that ends here: a new section
    // starts in a packet with payload_unit_start_indicator.
    if (buffer.inProgress) TakeSectionBytes(buffer, kind, packet + off, kPacketSize - off);
    return;
  }

  const int32_t pointer = packet[off];
  const int32_t first = off + 1 + pointer;
  if (first > kPacketSize) {
    Drop(buffer);
    return;
  }
  // The pointed bytes end the section in progress; what they leave missing
  // was lost.
  if (buffer.inProgress) {
    TakeSectionBytes(buffer, kind, packet + off + 1, pointer);
    if (buffer.inProgress) Drop(buffer);
  }
  for (int32_t s = first; s < kPacketSize && packet[s] != kStuffing;) {
    buffer.inProgress = true;
    buffer.have = 0;
    buffer.need = kLengthBytes;
    s += TakeSectionBytes(buffer, kind, packet + s, kPacketSize - s);
    // Still open: it goes on in the next packet. Dropped as unreadable: the
    // rest of the packet cannot be placed.
    if (buffer.inProgress || buffer.need == 0) break;
  }
}

// Stores up to `count` bytes of the section in progress, learns its length
// from its first three bytes and finishes it with its last byte. Returns the
// bytes taken.
int32_t TsParser::TakeSectionBytes(SectionBuffer& buffer, SectionKind kind, const uint8_t* bytes,
                                   int32_t count) {
  int32_t taken = 0;
  while (buffer.inProgress && taken < count) {
    const int32_t n = std::min(count - taken, buffer.need - buffer.have);
    std::memcpy(buffer.data + buffer.have, bytes + taken, static_cast<size_t>(n));
    buffer.have += n;
    taken += n;
    if (buffer.have < buffer.need) break;
    if (buffer.need == kLengthBytes) {
      const int32_t need = kLengthBytes + ((buffer.data[1] & 0x0F) << 8 | buffer.data[2]);
      // Shorter than a long-form header and its CRC, or longer than any PSI
      // section and than the data area: dropped.
      if (need < SkippedFields(kind) + kCrcBytes || need < kLongHeaderBytes + kCrcBytes ||
          need > kSectionDataSize) {
        Drop(buffer);
        break;
      }
      buffer.need = need;
      continue;
    }
    buffer.inProgress = false;
    FinishSection(buffer, kind);
  }
  return taken;
}

// A whole section is in `data`, from its table_id. Sections of other tables,
// damaged ones and those not yet applicable are left alone.
void TsParser::FinishSection(SectionBuffer& buffer, SectionKind kind) {
  const uint8_t* d = buffer.data;
  const int32_t required = RequiredTableId(kind);
  if (required >= 0 && d[0] != required) return;
  if (SectionCrc(d, buffer.need) != 0) {
    ++crcErrors;
    lastCrcErrorTable = d[0];
    return;
  }
  if ((d[5] & 0x01) == 0) return;  // current_next_indicator 0: not valid yet

  const uint8_t version = (d[5] >> 1) & 0x1F;
  const uint8_t sectionNumber = d[6];
  const uint8_t lastSectionNumber = d[7];
  if (kind == SectionPmt) {
    FinishPmtSection(version);
    return;
  }
  if (buffer.complete) {
    if (version == buffer.version) {
      buffer.changed = false;
      return;
    }
    buffer.complete = false;
    buffer.changed = true;
    buffer.sectionsDone = 0;
    buffer.sectionsSeen.reset();
  } else if (buffer.sectionsDone > 0 && version != buffer.version) {
    buffer.sectionsDone = 0;
    buffer.sectionsSeen.reset();
  }
  buffer.tableId = d[0];
  buffer.version = version;
  buffer.sectionNumber = sectionNumber;
  buffer.lastSectionNumber = lastSectionNumber;
  // A repeated section adds nothing.
  if (buffer.sectionsSeen.test(sectionNumber)) return;
  buffer.sectionsSeen.set(sectionNumber);
  if (kind == SectionNit) network.networkId = static_cast<uint16_t>(d[3] << 8 | d[4]);

  StoreTableBytes(buffer, kind);
  switch (kind) {
    case SectionPat: ParsePat(); break;
    case SectionSdt: ParseSdt(); break;
    case SectionNit: ParseNit(); break;
    case SectionCat: ParseCat(); break;
    default: break;
  }
  buffer.sectionsDone += 1;
  bool all = true;
  for (int32_t n = 0; n <= lastSectionNumber; ++n) all = all && buffer.sectionsSeen.test(n);
  if (all) buffer.complete = true;
}

// Each program has a PMT section of its own, all in one buffer. Until streams
// are chosen, every program not yet catalogued is; afterwards only a new
// version of the chosen program's PMT is read, into updatedStreams.
void TsParser::FinishPmtSection(uint8_t version) {
  PmtSectionBuffer& b = pmtSection;
  const uint8_t* d = b.data;
  const uint16_t programNumber = static_cast<uint16_t>(d[3] << 8 | d[4]);
  bool known = false;
  for (const ProgramRecord& program : programs) known = known || program.programNumber == programNumber;
  if (known) {
    if (followedProgram < 0 || programNumber != followedProgram) return;
    if (version == followedPmtVersion) {
      b.changed = false;
      return;
    }
    followedPmtVersion = version;
  } else if (b.firstPassDone || followedProgram >= 0) {
    // The catalogue no longer grows once other threads read it.
    return;
  }
  b.tableId = d[0];
  b.version = version;
  b.sectionNumber = d[6];
  b.lastSectionNumber = d[7];
  b.programNumber = programNumber;
  b.pcrPid = static_cast<uint16_t>((d[8] & 0x1F) << 8 | d[9]);
  b.programInfoLength = static_cast<uint16_t>((d[10] & 0x0F) << 8 | d[11]);
  StoreTableBytes(b, SectionPmt);
  b.changed = known;
  ParsePmt();
  b.sectionsDone = 1;
  if (known) b.complete = true;
}

// The table parsers read `data` from the first byte after the fixed fields.
void TsParser::StoreTableBytes(SectionBuffer& buffer, SectionKind kind) {
  const int32_t skip = SkippedFields(kind);
  std::memmove(buffer.data, buffer.data + skip, static_cast<size_t>(buffer.need - skip));
  buffer.have = buffer.need - skip;
}

void TsParser::TraceCrcError(uint8_t tableId, uint32_t errors) {
  char text[96];
  std::snprintf(text, sizeof text, "Parser: section of table 0x%02X discarded, CRC error (%u so far).\n",
                tableId, static_cast<unsigned>(errors));
  const std::u16string line = Utf8ToUtf16(text);
  OutputDebugStringW(line.c_str());
}
