// AAC in ADTS: the first frame header of a stream gives its profile, sampling
// rate and channels. The same header also identifies ADTS frames carried
// under an MPEG audio stream type.
#include <cstdint>

#include "ts/audio_tables.h"
#include "ts/ts_parser.h"

namespace {

constexpr int32_t kAdtsHeaderSize = 7;
constexpr int32_t kAdtsCrcSize = 2;

// The 12-bit sync 0xFFF followed by layer 00, which MPEG audio never uses.
bool IsAdtsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// The first MPEG audio style sync (11 bits) in [from, end - 1), or -1.
int32_t FirstSync(const uint8_t* data, int32_t from, int32_t end) {
  for (int32_t p = from; p + 1 < end; ++p) {
    if (data[p] == 0xFF && (data[p + 1] & 0xE0) == 0xE0) return p;
  }
  return -1;
}

}  // namespace

bool TsParser::StartsWithAdts(const uint8_t* data, int32_t esStart, int32_t end) {
  if (data == nullptr) return false;
  const int32_t p = FirstSync(data, esStart, end);
  return p >= 0 && IsAdtsSync(data + p);
}

void TsParser::ParseAdts(const uint8_t* data, int32_t esStart, int32_t programIndex,
                         int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || stream->formatFound || data == nullptr) return;
  int32_t p = esStart;
  while (p + 1 < end && !IsAdtsSync(data + p)) ++p;
  if (p + kAdtsHeaderSize > end) return;
  const uint8_t* h = data + p;
  const bool crc = (h[1] & 0x01) == 0;  // protection_absent clear: a CRC follows
  const int32_t headerSize = kAdtsHeaderSize + (crc ? kAdtsCrcSize : 0);
  if (p + headerSize > end) return;
  stream->headerFound = true;

  const int32_t frameLength = (h[3] & 0x03) << 11 | h[4] << 3 | h[5] >> 5;
  const int32_t sampleRate = kAacSampleRates[(h[2] >> 2) & 0x0F];
  // A frame shorter than its own header is no frame.
  if (frameLength < headerSize || sampleRate == 0) return;
  const int32_t channelConfiguration = (h[2] & 0x01) << 2 | h[3] >> 6;
  stream->profile = (h[2] >> 6) + 1;  // the audio object type
  stream->sampleRate = sampleRate;
  stream->channels = AacChannels(channelConfiguration);
  stream->layer = 0;
  stream->audioVersion = 0;
  stream->audioBitRate = 0;
  stream->formatFound = true;
}
