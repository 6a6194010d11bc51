// Construction of the analyser. Its work areas are reserved but not written,
// the collectors and the per-stream video states made when first needed: a
// short-lived analyser (file duration, seeking) touches little memory.
#include "ts/ts_parser.h"

TsParser::TsParser()
    : parameterSetArea(std::make_unique_for_overwrite<uint8_t[]>(kParameterSetAreaSize)) {
  ResetSectionBuffers();
}

TsParser::~TsParser() {
  for (std::atomic<VideoStreamState*>& state : videoStates) delete state.load();
}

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
