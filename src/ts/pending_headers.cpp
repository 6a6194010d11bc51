// Placeholders for the header parsers and media-type helpers until their own
// files land; they find no format and change nothing.
#include "ts/ts_parser.h"

void TsParser::ParseMpegAudio(const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}
void TsParser::ParseAc3(const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}
void TsParser::ParseLatm(const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}
HRESULT TsParser::ParseMpegVideo(const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  return E_FAIL;
}
HRESULT TsParser::ParseH264(const uint8_t*, int32_t, int32_t, int32_t, int32_t) { return E_FAIL; }
void TsParser::ScanMpegVideo(const uint8_t*, int32_t, VideoFrameInfo&) {}
void TsParser::ScanH264(const uint8_t*, int32_t, H264FrameInfo&) {}
void TsParser::ReduceRatio(uint32_t&, uint32_t&) {}
