// E-AC-3: the first independent substream frame of a stream gives its
// sampling rate (the reduced rates included), channels and bit rate. Frames
// with an AC-3 bit stream id are read as AC-3.
#include <cstdint>

#include "ts/audio_tables.h"
#include "ts/ts_parser.h"

namespace {

constexpr int32_t kEac3HeaderSize = 6;
constexpr int32_t kLastAc3Bsid = 10;
constexpr int32_t kLastEac3Bsid = 16;
constexpr int32_t kDependentSubstream = 1;

// fscod 3: the half rates, signalled by fscod2.
constexpr int32_t kEac3ReducedRates[4] = {24000, 22050, 16000, 0};
constexpr int32_t kBlocksPerFrame[4] = {1, 2, 3, 6};

struct Eac3Header {
  int32_t streamType = 0;
  int32_t frameBytes = 0;
  int32_t sampleRate = 0;
  int32_t blocks = 6;
  int32_t acmod = 0;
  bool lfe = false;
  int32_t bsid = 0;
};

Eac3Header ReadHeader(const uint8_t* f) {
  Eac3Header h;
  h.streamType = f[2] >> 6;
  h.frameBytes = ((f[2] & 0x07) << 8 | f[3]) * 2 + 2;
  const int32_t fscod = f[4] >> 6;
  const int32_t code = (f[4] >> 4) & 0x03;  // fscod2 or numblkscod
  if (fscod == 3) {
    h.sampleRate = kEac3ReducedRates[code];
  } else {
    h.sampleRate = kAc3SampleRates[fscod];
    h.blocks = kBlocksPerFrame[code];
  }
  h.acmod = (f[4] >> 1) & 0x07;
  h.lfe = (f[4] & 0x01) != 0;
  h.bsid = f[5] >> 3;
  return h;
}

}  // namespace

void TsParser::ParseEac3(const uint8_t* data, int32_t esStart, int32_t programIndex,
                         int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || stream->formatFound || data == nullptr) return;
  // Dependent substreams extend the independent one before them; the frames
  // are walked to the first independent frame within the packet.
  for (int32_t p = esStart; p + kEac3HeaderSize <= end;) {
    const uint8_t* f = data + p;
    if (f[0] != 0x0B || f[1] != 0x77) return;
    stream->headerFound = true;
    const Eac3Header h = ReadHeader(f);
    if (h.bsid <= kLastAc3Bsid) {
      ParseAc3(data, p, programIndex, streamIndex, end);
      return;
    }
    if (h.bsid > kLastEac3Bsid) return;
    if (h.streamType == kDependentSubstream) {
      p += h.frameBytes;
      continue;
    }
    if (h.sampleRate == 0) return;
    stream->sampleRate = h.sampleRate;
    stream->channels = static_cast<uint16_t>(kAc3Channels[h.acmod] + (h.lfe ? 1 : 0));
    const int64_t bitsPerSecond =
        int64_t{h.frameBytes} * 8 * h.sampleRate / (int64_t{h.blocks} * 256);
    stream->audioBitRate = static_cast<int32_t>(bitsPerSecond / 1000);
    stream->layer = 0;
    stream->audioVersion = 0;
    stream->formatFound = true;
    return;
  }
}
