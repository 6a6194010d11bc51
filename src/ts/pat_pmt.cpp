// The program association and program map tables: PAT entries, and one
// StreamRecord per PMT elementary stream with its descriptors.
#include <algorithm>
#include <cstring>

#include "ts/ts_parser.h"

namespace {

constexpr uint8_t kTagCa = 0x09;
constexpr uint8_t kTagLanguage = 0x0A;
constexpr uint8_t kTagTeletext = 0x56;
constexpr uint8_t kTagSubtitling = 0x59;
constexpr uint8_t kTagAc3 = 0x6A;
constexpr uint8_t kTagEnhancedAc3 = 0x7A;

// Byte i of data, or 0 at and beyond `limit`.
uint8_t At(const uint8_t* data, int32_t limit, int32_t i) { return i < limit ? data[i] : 0; }

// Bytes at or beyond `limit` become zero, and the fourth is always the terminator.
void CopyLanguage(char (&language)[4], const uint8_t* data, int32_t limit, int32_t at) {
  for (int32_t k = 0; k < 3; ++k) language[k] = static_cast<char>(At(data, limit, at + k));
  language[3] = 0;
}

}  // namespace

// Accepts exactly the types StreamKindOf puts in kinds 0 and 1; a type added to one list belongs
// in the other too.
bool TsParser::IsSupportedStreamType(uint16_t streamType) {
  switch (streamType) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x0F: case 0x11: case 0x1B: case 0x24:
    case 0x81: case 0x87:
      return true;
    default: return false;
  }
}

// 0 is video, 1 audio, 2 anything else. Private streams of type 6 are kind 2 even when a
// descriptor names their audio format.
int32_t TsParser::StreamKindOf(uint16_t streamType) {
  switch (streamType) {
    case 0x01: case 0x02: case 0x1B: case 0x24: return 0;
    case 0x03: case 0x04: case 0x0F: case 0x11: case 0x81: case 0x87: return 1;
    default: return 2;
  }
}

void TsParser::ParsePat() {
  const SectionBuffer& b = patSection;
  const int32_t loop = b.need - 12;
  // `loop` keeps the CRC out and `have` keeps the read within the bytes received. A `need` of 20
  // leaves 8 bytes, two entries.
  for (int32_t i = 0; i < loop && i + 4 <= b.have; i += 4) {
    PatEntry entry;
    entry.programNumber = static_cast<uint16_t>(b.data[i] << 8 | b.data[i + 1]);
    entry.pmtPid = static_cast<uint16_t>((b.data[i + 2] & 0x1F) << 8 | b.data[i + 3]);
    // Program 0 carries the PID of the network table instead of a PMT. It is still stored with the
    // others, which is why ParsePmt has to mark it done.
    if (entry.programNumber == 0) nitPid = entry.pmtPid;
    patEntries.push_back(entry);
  }
}

void TsParser::ParsePmt() {
  PmtSectionBuffer& b = pmtSection;
  const uint8_t* d = b.data;
  // Four more than the 12 of the PAT: the PCR PID and program info length are held in the buffer's
  // own fields, not in its data.
  const int32_t limit = std::min(b.need - 16, b.have);
  // A new version of a catalogued program's PMT is read into updatedStreams;
  // the catalogue itself does not change once other threads read it.
  const bool firstPass = !b.changed;
  if (!firstPass) updatedStreams.clear();

  // Program descriptors are only stepped over. The stream loop starts where the last one ends,
  // even if that lies past programInfoLength.
  int32_t i = 0;
  while (i < b.programInfoLength && i + 2 <= limit) i += 2 + d[i + 1];

  std::vector<StreamRecord> streams;
  while (i + 5 <= limit) {
    StreamRecord s;
    s.streamType = d[i];
    s.pid = static_cast<uint16_t>((d[i + 1] & 0x1F) << 8 | d[i + 2]);
    s.pcrPid = b.pcrPid;
    const int32_t infoLength = (d[i + 3] & 0x0F) << 8 | d[i + 4];
    const int32_t entryEnd = std::min(i + 5 + infoLength, limit);
    for (int32_t k = i + 5; k + 2 <= entryEnd;) {
      const uint8_t tag = d[k];
      const int32_t length = d[k + 1];
      const int32_t body = k + 2;
      // Leaves only the descriptor loop: the stream is still recorded with what was read so far,
      // and the next entry is found through infoLength.
      if (body + length > entryEnd) break;  // runs past the entry: not trusted
      if (tag == kTagCa && length >= 4) {
        CaEntry ca;
        ca.caSystemId = static_cast<uint16_t>(d[body] << 8 | d[body + 1]);
        ca.caPid = static_cast<uint16_t>((d[body + 2] & 0x1F) << 8 | d[body + 3]);
        // Tells these entries from those ParseCat adds to the same list with source 1.
        ca.source = 0x11;
        caEntries.push_back(ca);
        caFound = true;
      } else if (tag == kTagLanguage && length >= 3) {
        // Takes the first language of the descriptor; a later language descriptor in the same
        // entry overwrites it.
        CopyLanguage(s.language, d, body + length, body);
      } else if (tag == kTagTeletext) {
        // A trailing partial entry counts; its missing bytes read as zero.
        const int32_t end = body + length;
        // Rounds up to whole 5-byte entries: a length of 7 gives (7 + 4) / 5 = 2, the second with
        // two language letters and zeros.
        for (int32_t e = 0; e < (length + 4) / 5; ++e) {
          const int32_t at = body + 5 * e;
          TeletextEntry t;
          CopyLanguage(t.language, d, end, at);
          // The type is the upper five bits and the magazine the lower three: 0x11 gives type 2,
          // magazine 1.
          t.teletextType = At(d, end, at + 3) >> 3;
          t.magazineNumber = At(d, end, at + 3) & 0x07;
          t.pageNumber = At(d, end, at + 4);
          s.teletext.push_back(t);
        }
      } else if (tag == kTagSubtitling) {
        const int32_t end = body + length;
        // Rounds up as for teletext, with 8-byte entries: 8 bytes give one, 9 give two.
        for (int32_t e = 0; e < (length + 7) / 8; ++e) {
          const int32_t at = body + 8 * e;
          SubtitleEntry t;
          CopyLanguage(t.language, d, end, at);
          t.subtitlingType = At(d, end, at + 3);
          t.compositionPageId = static_cast<uint16_t>(At(d, end, at + 4) << 8 | At(d, end, at + 5));
          t.ancillaryPageId = static_cast<uint16_t>(At(d, end, at + 6) << 8 | At(d, end, at + 7));
          s.subtitles.push_back(t);
        }
      } else if (tag == kTagAc3 && s.streamType == 6) {
        // streamType stays 6 here; ParsePesPacket later replaces it with this value, once a PES
        // header has been read.
        s.descriptorType = kDescriptorAc3;
      } else if (tag == kTagEnhancedAc3 && s.streamType == 6) {
        s.descriptorType = kDescriptorEnhancedAc3;
      }
      k = body + length;
    }
    // Must follow the descriptor loop, which sets descriptorType; a private stream counts as
    // supported only through it.
    s.supported = IsSupportedStreamType(s.streamType) || s.descriptorType != 0;
    (firstPass ? streams : updatedStreams).push_back(std::move(s));
    i += 5 + infoLength;
  }

  // A re-read ends here, leaving `programs`, the PAT entries and the completion flags as they
  // were.
  if (!firstPass) return;
  ProgramRecord program;
  program.programNumber = b.programNumber;
  program.streams = std::move(streams);
  program.pmtVersion = b.version;
  programs.push_back(std::move(program));
  bool undone = false;
  for (PatEntry& entry : patEntries) {
    // Program 0 is marked along with the program just read, because no PMT will come for it and it
    // would hold up completion.
    if (entry.programNumber == b.programNumber || entry.programNumber == 0) entry.done = true;
    if (!entry.done) undone = true;
  }
  // With PAT programs 0, 1 and 2, the PMT of 1 leaves 2 open; the flags are set once 2 has been
  // read as well.
  if (!undone) {
    b.complete = true;
    b.firstPassDone = true;
  }
}
