// ParsePesPacket in both modes over a catalogue of every stream kind, which
// drives the PES header reader, the video collectors and the audio and video
// header parsers. Records: one control byte (stream index, info mode,
// scrambling) and 188 bytes of packet.
#include <cstring>

#include "fuzz/catalogue_fixture.h"
#include "fuzz/block_cache.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  TsParser parser;
  FillFuzzCatalogue(parser);
  while (in.Left() > 0) {
    const uint8_t control = in.Byte();
    uint8_t packet[TsParser::kPacketSize] = {};
    const uint8_t* here = in.Here();
    std::memcpy(packet, here, in.Take(TsParser::kPacketSize));
    packet[0] = 0x47;
    const int32_t stream = (control & 0x0F) % kFuzzStreamCount;
    // A found format stops the analysis of a stream; let it go on sometimes.
    if (control & 0x80) parser.programs[0].streams[static_cast<size_t>(stream)].formatFound = false;
    if (control & 0x10) {
      PesInfo info;
      parser.ParsePesPacket(packet, 0, 0, 0, &info, 0);
    } else {
      parser.ParsePesPacket(packet, 0, 0, stream, nullptr,
                            static_cast<uint8_t>((control >> 5) & 3));
    }
  }
  return 0;
}
