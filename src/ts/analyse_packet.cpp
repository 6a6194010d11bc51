// Routing of one packet during the analysis: tables first, then the PES
// starts of catalogued streams whose format is still unknown.
#include "ts/ts_parser.h"

void TsParser::AnalysePacket(const uint8_t* data, int32_t pos) {
  const uint8_t* packet = data + pos;
  const uint16_t pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
  const uint8_t scrambling = packet[3] >> 6;

  if (pid == 0x0011 && !sdtSection.complete) AssembleSection(data, pos, SectionSdt);
  if (pid == 0x0001 && !catSection.complete) AssembleSection(data, pos, SectionCat);

  if (!patSection.complete) {
    if (pid == 0) AssembleSection(data, pos, SectionPat);
    return;
  }

  if (!pmtSection.complete) {
    // Programs sharing one PMT PID get the packet once, not once per program.
    for (const PatEntry& entry : patEntries) {
      if (entry.programNumber != 0 && !entry.done && entry.pmtPid == pid) {
        AssembleSection(data, pos, SectionPmt);
        break;
      }
    }
  }

  bool pending = false;
  for (size_t p = 0; p < programs.size(); ++p) {
    for (size_t s = 0; s < programs[p].streams.size(); ++s) {
      const StreamRecord& stream = programs[p].streams[s];
      if (!stream.supported || stream.formatFound) continue;
      pending = true;
      if (stream.pid == pid) {
        ParsePesPacket(data, pos, static_cast<int32_t>(p), static_cast<int32_t>(s), nullptr,
                       scrambling);
      }
    }
  }
  if (pmtSection.complete && !pending) allStreamsFound = true;
}
