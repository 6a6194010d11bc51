// Audio frame header parsers: the first MPEG audio, AC-3 or LATM header of a
// stream fills its audio format fields.
#include <cstdint>

#include "bits/bit_reader.h"
#include "ts/audio_tables.h"
#include "ts/ts_parser.h"

namespace {

// kbit/s by bitrate_index; index 15 (and the free format 0) give 0.
constexpr int32_t kMpeg1BitRates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
// MPEG-2 and MPEG-2.5: one column for Layer I, one shared by Layers II and III.
constexpr int32_t kMpeg2BitRates[2][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

constexpr int32_t kMpeg1SampleRates[3] = {44100, 48000, 32000};
constexpr int32_t kMpeg2SampleRates[3] = {22050, 24000, 16000};
constexpr int32_t kMpeg25SampleRates[3] = {11025, 12000, 8000};

// Nominal bit rate of each frame size code pair.
constexpr int32_t kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};

constexpr int32_t kAudioObjectTypeSbr = 5;
constexpr int32_t kAudioObjectTypePs = 29;  // parametric stereo, SBR implied

// The reserved layer value (index 3) has no column: it reports 0 kbit/s.
int32_t MpegAudioBitRate(int32_t version, int32_t layerIndex, int32_t bitrateIndex) {
  if (layerIndex < 0 || layerIndex > 2) return 0;
  if (version == 3) return kMpeg1BitRates[layerIndex][bitrateIndex];
  return kMpeg2BitRates[layerIndex == 0 ? 0 : 1][bitrateIndex];
}

// A frame header with no reserved value: version 01, layer 00, bitrate
// index 15 and sampling frequency index 3 are reserved or forbidden.
bool IsMpegAudioHeader(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int32_t version = (h[1] >> 3) & 3;
  const int32_t layer = (h[1] >> 1) & 3;
  const int32_t bitrateIndex = h[2] >> 4;
  const int32_t frequencyIndex = (h[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrateIndex != 15 && frequencyIndex != 3;
}

// lfeon of the AC-3 bit stream information, after the mix levels that acmod
// brings: at most the last bit of byte 6, so `frame` holds 7 bytes.
bool Ac3LfeOn(const uint8_t* frame, int32_t acmod) {
  BitReader reader(frame, 7, 6);
  reader.SkipBits(3);                                // acmod
  if ((acmod & 1) != 0 && acmod != 1) reader.SkipBits(2);  // cmixlev
  if ((acmod & 4) != 0) reader.SkipBits(2);          // surmixlev
  if (acmod == 2) reader.SkipBits(2);                // dsurmod
  return reader.ReadBit() == 1;
}

int32_t SamplingFrequency(BitReader& reader) {
  const int32_t index = reader.ReadBits(4);
  if (index == 15) return reader.ReadBits(24);
  return kAacSampleRates[index];
}

}  // namespace

void TsParser::ParseMpegAudio(const uint8_t* data, int32_t esStart, int32_t end,
                              int32_t programIndex, int32_t streamIndex) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || stream->formatFound || data == nullptr) return;

  // A header is four bytes; a sync in the last three bytes of the packet
  // cannot be read whole and is not taken. A sync followed by reserved
  // values is no header (often a run of 0xFF bytes): the search goes on.
  int32_t p = esStart;
  while (p + 4 <= end && !IsMpegAudioHeader(data + p)) ++p;
  if (p + 4 > end) return;

  stream->headerFound = true;
  const int32_t version = (data[p + 1] >> 3) & 3;
  const int32_t layerIndex = 3 - ((data[p + 1] >> 1) & 3);
  const int32_t bitrateIndex = data[p + 2] >> 4;
  const int32_t frequencyIndex = (data[p + 2] >> 2) & 3;
  const int32_t mode = data[p + 3] >> 6;

  const int32_t* rates = version == 3   ? kMpeg1SampleRates
                         : version == 2 ? kMpeg2SampleRates
                                        : kMpeg25SampleRates;
  const int32_t sampleRate = rates[frequencyIndex];
  const int32_t bitRate = MpegAudioBitRate(version, layerIndex, bitrateIndex);

  stream->sampleRate = sampleRate;
  stream->layer = static_cast<uint16_t>(layerIndex + 1);
  stream->audioVersion = static_cast<uint16_t>(version);
  stream->channels = mode == 3 ? 1 : 2;
  stream->audioBitRate = bitRate;
  stream->formatFound = true;
}

void TsParser::ParseAc3(const uint8_t* data, int32_t esStart, int32_t programIndex,
                        int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || stream->formatFound || data == nullptr) return;
  if (end - esStart < 7) return;
  const uint8_t* frame = data + esStart;
  if (frame[0] != 0x0B || frame[1] != 0x77) return;

  stream->headerFound = true;
  const int32_t fscod = frame[4] >> 6;
  const int32_t frmsizecod = frame[4] & 0x3F;
  const int32_t acmod = frame[6] >> 5;
  stream->sampleRate = kAc3SampleRates[fscod];
  stream->audioBitRate = frmsizecod < 38 ? kAc3BitRates[frmsizecod / 2] : 0;
  stream->channels = static_cast<uint16_t>(kAc3Channels[acmod] + (Ac3LfeOn(frame, acmod) ? 1 : 0));
  stream->layer = 0;
  stream->audioVersion = 0;
  stream->formatFound = true;
}

void TsParser::ParseLatm(const uint8_t* data, int32_t esStart, int32_t programIndex,
                         int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || stream->formatFound || data == nullptr) return;
  if (end - esStart < 3) return;
  const uint8_t* frame = data + esStart;
  if (frame[0] != 0x56 || (frame[1] & 0xE0) != 0xE0) return;
  stream->headerFound = true;

  // Past the 11-bit sync word and the 13-bit frame length.
  BitReader reader(frame, static_cast<std::size_t>(end - esStart), 3);
  const bool useSameStreamMux = reader.ReadBit() != 0;
  if (!useSameStreamMux) ParseStreamMuxConfig(reader, *stream);
  if (stream->sampleRate != 0) stream->formatFound = true;
}

void TsParser::ParseStreamMuxConfig(BitReader& reader, StreamRecord& stream) {
  const int32_t audioMuxVersion = reader.ReadBit();
  if (audioMuxVersion == 1) {
    if (reader.ReadBit() == 1) return;  // audioMuxVersionA: a syntax not defined yet
    reader.LatmGetValue();              // taraBufferFullness
  }
  reader.ReadBit();    // allStreamsSameTimeFraming
  reader.ReadBits(6);  // numSubFrames
  reader.ReadBits(4);  // numProgram
  const int32_t numLayer = reader.ReadBits(3);
  for (int32_t layer = 0; layer <= numLayer; ++layer) {
    const bool useSameConfig = layer != 0 && reader.ReadBit() == 1;
    if (useSameConfig) continue;
    if (audioMuxVersion == 1) {
      const uint32_t ascLen = reader.LatmGetValue();
      ParseAudioSpecificConfig(reader, stream);
      reader.SkipBits(static_cast<int32_t>(ascLen & 0x7FFFFFFF));
      return;
    }
    ParseAudioSpecificConfig(reader, stream);
  }
}

void TsParser::ParseAudioSpecificConfig(BitReader& reader, StreamRecord& stream) {
  const uint32_t audioObjectType = GetAudioObjectType(reader);
  const int32_t samplingFrequency = SamplingFrequency(reader);
  const int32_t channelConfiguration = reader.ReadBits(4);
  // With SBR signalled the output runs at the extension's rate; otherwise at
  // the configured one.
  int32_t outputFrequency = samplingFrequency;
  if (audioObjectType == kAudioObjectTypeSbr || audioObjectType == kAudioObjectTypePs) {
    outputFrequency = SamplingFrequency(reader);  // extensionSamplingFrequency
    GetAudioObjectType(reader);
  }
  // A configuration cut by the end of the payload is no configuration.
  if (reader.overrun) return;
  stream.sampleRate = outputFrequency;
  stream.channels = AacChannels(channelConfiguration);
  stream.layer = 0;
  stream.audioVersion = 0;
  stream.audioBitRate = 0;
}

uint32_t TsParser::GetAudioObjectType(BitReader& reader) {
  const uint32_t type = static_cast<uint32_t>(reader.ReadBits(5));
  if (type == 31) return 32 + static_cast<uint32_t>(reader.ReadBits(6));
  return type;
}
