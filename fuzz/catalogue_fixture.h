// A catalogue with one stream of every kind the analyser reads headers of, so
// that a fuzzer can address each parser by stream index.
#pragma once
#include <cstdint>

#include "ts/ts_parser.h"

inline constexpr uint16_t kFuzzStreamTypes[] = {0x01, 0x02, 0x1B, 0x03, 0x04, 0x11, 0x81,
                                                0x06, 0x1B, 0x02, 0x24, 0x87, 0x0F, 0x06};
inline constexpr int32_t kFuzzStreamCount = 14;

inline void FillFuzzCatalogue(TsParser& parser) {
  ProgramRecord program;
  program.programNumber = 1;
  for (int32_t i = 0; i < kFuzzStreamCount; ++i) {
    StreamRecord s;
    s.streamType = kFuzzStreamTypes[i];
    s.pid = static_cast<uint16_t>(0x100 + i);
    s.supported = TsParser::IsSupportedStreamType(s.streamType);
    // The private-data streams: AC-3 and E-AC-3 by descriptor.
    if (s.streamType == 0x06) s.descriptorType = i == 7 ? kDescriptorAc3 : kDescriptorEnhancedAc3;
    if (s.descriptorType != 0) s.supported = true;
    program.streams.push_back(s);
  }
  parser.programs.push_back(program);
}
