// Construction of the analyser: the large work areas are allocated once here.
#include "ts/ts_parser.h"

TsParser::TsParser()
    : videoStates(std::make_unique<VideoStreamState[]>(kMaxVideoPrograms * kMaxVideoStreams)),
      parameterSetArea(std::make_unique<uint8_t[]>(kParameterSetAreaSize)),
      h264Collector(std::make_unique<uint8_t[]>(kCollectorSize)),
      mpegVideoCollector(std::make_unique<uint8_t[]>(kCollectorSize)),
      hevcCollector(std::make_unique<uint8_t[]>(kCollectorSize)) {
  ResetSectionBuffers();
}

TsParser::~TsParser() = default;

void TsParser::ResetSectionBuffers() {
  pmtSection = PmtSectionBuffer{};
  sdtSection = SectionBuffer{};
  patSection = SectionBuffer{};
  eitSection = SectionBuffer{};
  nitSection = SectionBuffer{};
  catSection = SectionBuffer{};
}

SectionBuffer* TsParser::SectionBufferFor(SectionKind kind) {
  switch (kind) {
    case SectionCat: return &catSection;
    case SectionPat: return &patSection;
    case SectionPmt: return &pmtSection;
    case SectionSdt: return &sdtSection;
    case SectionEit: return &eitSection;
    case SectionNit: return &nitSection;
  }
  return nullptr;
}
