// AssembleSection with the table parsers behind it: the input is a sequence
// of records, one byte choosing the table kind and 188 bytes of packet.
#include <cstring>

#include "fuzz/block_cache.h"
#include "fuzz/fuzz_input.h"
#include "ts/ts_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SectionKind kKinds[] = {SectionPat, SectionPmt, SectionSdt,
                                       SectionCat, SectionNit, SectionEit};
  FuzzInput in(data, size);
  TsParser parser;
  while (in.Left() > 0) {
    const uint8_t choice = in.Byte();
    uint8_t packet[TsParser::kPacketSize] = {};
    const uint8_t* here = in.Here();
    const size_t n = in.Take(TsParser::kPacketSize);
    std::memcpy(packet, here, n);
    packet[0] = 0x47;
    // The analysis stops feeding a table once it is complete; the demux
    // thread feeds PMT updates after that. Both ways are exercised.
    if (choice & 0x80) {
      parser.patSection.complete = false;
      parser.pmtSection.complete = false;
    }
    parser.AssembleSection(packet, 0, kKinds[(choice & 0x7F) % 6]);
  }
  return 0;
}
