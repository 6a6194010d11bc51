// The PES header reader: PES start, elementary payload position and PTS for
// the demultiplexer (info mode), and the format search of the analysis.
#include <algorithm>
#include <cstring>

#include "ts/ts_parser.h"

namespace {

bool IsRefusedStreamId(uint8_t id) {
  switch (id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return true;
    default:
      return false;
  }
}

int64_t ReadPts(const uint8_t* b) {
  return static_cast<int64_t>((b[0] >> 1) & 0x07) << 30 | static_cast<int64_t>(b[1]) << 22 |
         static_cast<int64_t>((b[2] >> 1) & 0x7F) << 15 | static_cast<int64_t>(b[3]) << 7 |
         ((b[4] >> 1) & 0x7F);
}

}  // namespace

HRESULT TsParser::ParsePesPacket(const uint8_t* data, int32_t pos, int32_t programIndex,
                                 int32_t streamIndex, PesInfo* info, uint8_t scrambling) {
  const uint8_t* packet = data + pos;
  const int32_t end = pos + kPacketSize;
  const int32_t afc = (packet[3] >> 4) & 0x03;
  int32_t payload = pos + 4;
  if (afc == 2 || afc == 3) {
    if (packet[4] > 183) return E_FAIL;
    payload = pos + 5 + packet[4];
  }
  if (afc == 0 || afc == 2) return E_FAIL;

  StreamRecord* stream = info ? nullptr : StreamAt(programIndex, streamIndex);
  if (!info && stream == nullptr) return S_OK;

  if ((packet[1] & 0x40) == 0) {
    if (info) {
      info->payloadOffset = payload;
      info->pesStart = false;
      return S_OK;
    }
    const uint16_t type = stream->streamType;
    if (type != 0x1B && type != 0x24 && type != 1 && type != 2) return S_OK;
    auto [collector, length, active] = CollectorFor(type);
    if (!active) return S_OK;
    if (length >= kCollectorLimit) {
      active = false;
      length = 0;
      return S_OK;
    }
    // Below the limit one more payload (at most 184 bytes) still fits.
    const int32_t n = end - payload;
    std::memcpy(collector.get() + length, data + payload, static_cast<size_t>(n));
    length += n;
    return S_OK;
  }

  const uint8_t* pes = data + payload;
  if (end - payload < 3 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) {
    if (info) {
      info->payloadOffset = payload;
      info->pesStart = false;
    }
    return S_OK;
  }
  if (info) info->pesStart = true;
  if (end - payload >= 4 && IsRefusedStreamId(pes[3])) return E_FAIL;
  // The fixed header is cut by the packet end: the PES starts here, but where
  // its elementary stream begins is not known.
  if (end - payload < 9) {
    if (info) {
      info->payloadOffset = end;
      info->headerRemainder = kHeaderLengthUnknown;
    }
    return S_OK;
  }
  const int32_t packetLength = pes[4] << 8 | pes[5];
  const int32_t headerLength = pes[8];
  if (headerLength >= 179) return E_FAIL;
  const int32_t esStart = payload + 9 + headerLength;

  if (info) {
    // A header running past the packet still starts the PES: its elementary
    // stream begins in a later packet.
    info->payloadOffset = std::min(esStart, end);
    info->headerRemainder = std::max(esStart - end, 0);
    const int32_t es = packetLength + 6 - 9 - headerLength;
    info->esLength = packetLength != 0 && es > 0 ? static_cast<uint16_t>(es) : 0;
    // The PTS is read only where the header holds it, and only from this
    // packet.
    if ((pes[7] & 0x80) != 0 && headerLength >= 5 && end - payload >= 14) {
      info->pts = ReadPts(pes + 9);
      info->ptsPresent = true;
    }
    return S_OK;
  }

  if (scrambling != 0 || esStart > end) return S_OK;
  // A private-data stream is taken as the audio format its descriptor names,
  // and MPEG audio whose frames are ADTS as AAC.
  if (stream->streamType == 6 && stream->descriptorType != 0) {
    stream->streamType = stream->descriptorType;
  }
  if ((stream->streamType == 3 || stream->streamType == 4) && StartsWithAdts(data, esStart, end)) {
    stream->streamType = 0x0F;
  }
  switch (stream->streamType) {
    case 3:
    case 4:
      ParseMpegAudio(data, esStart, end, programIndex, streamIndex);
      break;
    case 0x81:
      ParseAc3(data, esStart, programIndex, streamIndex, end);
      break;
    case 0x87:
      ParseEac3(data, esStart, programIndex, streamIndex, end);
      break;
    case 0x0F:
      ParseAdts(data, esStart, programIndex, streamIndex, end);
      break;
    case 0x11:
      ParseLatm(data, esStart, programIndex, streamIndex, end);
      break;
    case 1:
    case 2:
    case 0x1B:
    case 0x24:
      ParseVideoPes(data, esStart, end, programIndex, streamIndex, stream->streamType);
      break;
    default:
      break;
  }
  return S_OK;
}

void TsParser::ParseVideoPes(const uint8_t* data, int32_t esStart, int32_t end,
                             int32_t programIndex, int32_t streamIndex, uint16_t streamType) {
  // Streams beyond the per-stream video state table are not parsed.
  if (VideoStateFor(programIndex, streamIndex) == nullptr) return;
  auto [collector, length, active] = CollectorFor(streamType);
  auto parse = [&](const uint8_t* bytes, int32_t from, int32_t to) {
    if (streamType == 0x1B) return ParseH264(bytes, from, programIndex, streamIndex, to);
    if (streamType == 0x24) return ParseHevc(bytes, from, programIndex, streamIndex, to);
    return ParseMpegVideo(bytes, from, programIndex, streamIndex, to);
  };

  if (active && length > 0) {
    if (parse(collector.get(), 0, length) == S_OK) {
      active = false;
      length = 0;
      return;
    }
    length = 0;
  }
  if (parse(data, esStart, end) == S_OK) {
    active = false;
    return;
  }
  const int32_t n = end - esStart;
  if (!collector) collector = std::make_unique_for_overwrite<uint8_t[]>(kCollectorSize);
  std::memcpy(collector.get(), data + esStart, static_cast<size_t>(n));
  length = n;
  active = true;
}

void TsParser::ReleaseCollectors() {
  for (const uint16_t type : {uint16_t{0x1B}, uint16_t{0x24}, uint16_t{0x02}}) {
    auto [collector, length, active] = CollectorFor(type);
    collector.reset();
    length = 0;
    active = false;
  }
}

TsParser::Collector TsParser::CollectorFor(uint16_t streamType) {
  if (streamType == 0x1B) return {h264Collector, h264CollectorLength, h264CollectorActive};
  if (streamType == 0x24) return {hevcCollector, hevcCollectorLength, hevcCollectorActive};
  return {mpegVideoCollector, mpegVideoCollectorLength, mpegVideoCollectorActive};
}
