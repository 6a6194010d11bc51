#include "input/file_clock.h"

#include "ts/start_codes.h"
#include "ts/ts_parser.h"

namespace {

constexpr uint8_t kSync = 0x47;
constexpr int32_t kUnits[] = {188, 192, 204};
constexpr int32_t kGridPackets = 1024;  // packets looked at per candidate grid

struct GridScore {
  int32_t firstHit = -1;
  int32_t hits = 0;
};

GridScore ScoreGrid(const uint8_t* data, int32_t length, int32_t offset, int32_t unit) {
  GridScore score;
  int32_t seen = 0;
  for (int64_t p = offset; p < length && seen < kGridPackets; p += unit) {
    const bool hit = data[p] == kSync;
    if (score.firstHit < 0) {
      if (!hit) continue;
      score.firstHit = static_cast<int32_t>(p);
    }
    ++seen;
    if (hit) ++score.hits;
    if (seen - score.hits > seen / 10 + 2) break;
  }
  if (score.firstHit < 0 || score.hits * 10 < seen * 9) return GridScore{};
  return score;
}

}  // namespace

bool FindFileGrid(const uint8_t* data, int32_t length, FileGrid* grid) {
  GridScore best;
  for (const int32_t unit : kUnits) {
    for (int32_t offset = 0; offset < unit && offset < length; ++offset) {
      const GridScore score = ScoreGrid(data, length, offset, unit);
      if (score.hits <= best.hits) continue;
      best = score;
      grid->unit = unit;
      grid->syncOffset = score.firstHit;
      grid->prefixed = unit == 192;
    }
  }
  return best.hits > 0;
}

bool ReadPacketStamp(TsParser& parser, const uint8_t* packet, PacketStamp* stamp) {
  if (packet[0] != kSync || (packet[1] & 0x40) == 0) return false;
  PesInfo info{};
  if (parser.ParsePesPacket(packet, 0, -1, -1, &info, 0) != S_OK || !info.ptsPresent) return false;
  stamp->pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
  stamp->pts = info.pts;
  // The stream_id follows the start code at the start of the payload.
  const int32_t afc = (packet[3] >> 4) & 0x03;
  const int32_t payload = afc == 3 ? 5 + packet[4] : 4;
  stamp->video = payload + 3 < TsParser::kPacketSize && (packet[payload + 3] & 0xF0) == 0xE0;
  const bool randomAccess = afc == 3 && packet[4] > 0 && (packet[5] & 0x40) != 0;
  const int32_t es = info.payloadOffset;
  stamp->key = randomAccess || (es > 0 && es < TsParser::kPacketSize &&
                                BeginsKeyPicture(packet + es, TsParser::kPacketSize - es));
  return true;
}

bool BeginsKeyPicture(const uint8_t* es, int32_t length) {
  // MPEG-1/2 video begins with its own start codes (0x00 or 0xB0 and up),
  // H.264 and HEVC with a NAL unit; the first start code tells which. Only
  // start codes whose code byte and the byte after it lie in the bytes count.
  int32_t mpeg = -1;
  for (int32_t i = FindStartCodePrefix(es, 0, length - 4); i >= 0;
       i = FindStartCodePrefix(es, i + 1, length - 4)) {
    const uint8_t code = es[i + 3];
    if (mpeg < 0) mpeg = code == 0x00 || code >= 0xB0 ? 1 : 0;
    if (mpeg == 1) {
      // A sequence header or GOP, or a picture whose coding type is I.
      if (code == 0xB3 || code == 0xB8) return true;
      if (code == 0x00 && i + 5 < length && ((es[i + 5] >> 3) & 0x07) == 1) return true;
      continue;
    }
    // H.264: an IDR slice or a sequence parameter set.
    const uint8_t h264 = code & 0x1F;
    if ((code & 0x80) == 0 && (h264 == 5 || h264 == 7)) return true;
    // HEVC: a random-access picture (types 16 to 21) or a parameter set.
    const uint8_t hevc = (code >> 1) & 0x3F;
    const bool hevcHeader = (code & 0x81) == 0 && (es[i + 4] & 0x07) != 0;
    if (hevcHeader && ((hevc >= 16 && hevc <= 21) || hevc == 32 || hevc == 33)) return true;
  }
  return false;
}

int64_t StampDistance(int64_t b, int64_t a) {
  int64_t d = b - a;
  if (d > kPtsPeriod / 2) d -= kPtsPeriod;
  if (d <= -kPtsPeriod / 2) d += kPtsPeriod;
  return d;
}
