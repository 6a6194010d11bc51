// Packet layout detection on the first buffer: regular packets, regular
// packets after garbage, and RTP datagrams of 188-byte packets.
#include <cstring>

#include "ts/ts_parser.h"

namespace {

constexpr uint8_t kSync = 0x47;
constexpr int32_t kSearchWindow = 208;
constexpr uint8_t kRtpPayloadTypeMp2t = 33;
constexpr int32_t kMaxGridSlack = 20;  // strides of 188 to 208 bytes: 204-byte or prefixed units

// Index of the first sync byte in the window of 208 bytes at `from`,
// relative to `from`, or -1.
int32_t FindSync(const uint8_t* data, int32_t len, int32_t from) {
  if (from < 0 || from >= len) return -1;
  const int32_t count = len - from < kSearchWindow ? len - from : kSearchWindow;
  const void* hit = std::memchr(data + from, kSync, static_cast<size_t>(count));
  return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - (data + from)) : -1;
}

// Units of 192 bytes whose first sync byte comes 4 bytes in are prefixed
// packets; any other first sync byte is where the packet grid starts (a
// stream cut mid-packet, or a 188-byte stream whose buffer begins 184 bytes
// into a packet).
void SetRegular(int32_t first, int32_t stride, PacketLayout& layout) {
  if (stride == TsParser::kPacketSize + 4 && first >= 4) {
    layout.layout = LayoutPrefixed;
    layout.packetSize = TsParser::kPacketSize;
    layout.startOffset = first - 4;
    return;
  }
  layout.layout = LayoutPlain;
  layout.packetSize = stride;
  layout.startOffset = first;
}

// Sync bytes at every stride from `first` on: how many follow it, and
// whether they run to the buffer's end exactly.
int32_t SyncsOnGrid(const uint8_t* data, int32_t len, int32_t first, int32_t stride,
                    int32_t enough, bool& toTheEnd) {
  int32_t good = 0;
  int64_t pos = static_cast<int64_t>(first) + stride;
  for (; pos < len && good < enough; pos += stride) {
    if (data[pos] != kSync) {
      toTheEnd = false;
      return good;
    }
    ++good;
  }
  toTheEnd = pos == len;
  return good;
}

// The last pass: the first sync byte anywhere in the buffer that begins a
// grid of nine sync bytes, or, within the first search window, of at least
// two that fill the buffer to its end (a short file whose every packet is on
// the grid).
bool FindGrid(const uint8_t* data, int32_t len, PacketLayout& layout) {
  for (int32_t c = 0; c < len;) {
    const void* hit = std::memchr(data + c, kSync, static_cast<size_t>(len - c));
    if (hit == nullptr) return false;
    c = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
    const int32_t r = FindSync(data, len, c + TsParser::kPacketSize);
    if (r >= 0 && r <= kMaxGridSlack) {
      const int32_t stride = TsParser::kPacketSize + r;
      bool toTheEnd = false;
      const int32_t good = SyncsOnGrid(data, len, c, stride, 8, toTheEnd);
      if (good >= 8 || (good >= 1 && toTheEnd && c < kSearchWindow)) {
        SetRegular(c, stride, layout);
        return true;
      }
    }
    ++c;
  }
  return false;
}

// Pass 1: eight syncs at the stride counted from the second sync.
bool DetectRegular(const uint8_t* data, int32_t len, int32_t first, int32_t stride,
                   PacketLayout& layout) {
  int32_t good = 0;
  int32_t bad = 0;
  for (int32_t pos = first + stride; pos < len; pos += stride) {
    if (data[pos] != kSync) {
      if (++bad > 2) return false;
      continue;
    }
    if (++good < 8) continue;
    SetRegular(first, stride, layout);
    return true;
  }
  return false;
}

// Pass 2: after a miss, restart at the next sync (at most twice) and need
// more than eight syncs at the new stride.
bool DetectAfterGarbage(const uint8_t* data, int32_t len, int32_t first, int32_t stride,
                        PacketLayout& layout) {
  int32_t pos = first + stride;
  int32_t restarts = 0;
  int32_t restartOffset = first;
  int32_t good = 0;
  while (pos < len) {
    if (data[pos] == kSync) {
      ++good;
    } else {
      ++restarts;
      good = 0;
      const int32_t k = FindSync(data, len, pos);
      if (k < 0) return false;
      pos += k;
      restartOffset = pos;
      const int32_t r = FindSync(data, len, pos + TsParser::kPacketSize);
      if (r < 0) return false;
      stride = TsParser::kPacketSize + r;
    }
    if (restarts > 2) return false;
    if (good > 8) {
      layout.layout = LayoutPlain;
      layout.startOffset = restartOffset;
      layout.packetSize = stride;
      return true;
    }
    pos += stride;
  }
  return false;
}

}  // namespace

bool TsParser::ParseRtpHeader(const uint8_t* header, int32_t available, RtpHeaderInfo& info) {
  info = RtpHeaderInfo{};
  if (available < 12) return false;
  info.headerLength = 12 + 4 * (header[0] & 0x0F);
  info.payloadType = header[1] & 0x7F;
  info.sequenceNumber = static_cast<uint16_t>(header[2] << 8 | header[3]);
  info.timestamp = static_cast<uint32_t>(header[4]) << 24 | static_cast<uint32_t>(header[5]) << 16 |
                   static_cast<uint32_t>(header[6]) << 8 | header[7];
  info.ssrc = static_cast<uint32_t>(header[8]) << 24 | static_cast<uint32_t>(header[9]) << 16 |
              static_cast<uint32_t>(header[10]) << 8 | header[11];
  if (header[0] & 0x10) {
    const int32_t ext = info.headerLength;
    if (ext + 4 > available) return false;
    info.headerLength += 4 + 4 * (header[ext + 2] << 8 | header[ext + 3]);
  }
  return true;
}

bool TsParser::DetectPacketLayout(const uint8_t* data, int32_t len) {
  packetLayout = PacketLayout{};
  if (data == nullptr || len <= 0) return false;

  const int32_t first = FindSync(data, len, 0);
  const int32_t q = first < 0 ? -1 : FindSync(data, len, first + kPacketSize);
  if (q < 0) return FindGrid(data, len, packetLayout);
  const int32_t stride = kPacketSize + q;
  if (DetectRegular(data, len, first, stride, packetLayout)) return true;
  if (DetectAfterGarbage(data, len, first, stride, packetLayout)) return true;
  packetLayout = PacketLayout{};

  // Pass 3: an RTP datagram of MPEG-2 transport packets at the buffer start.
  // A buffer that begins with an RTP header and a packet behind it is RTP
  // or nothing: its packets are not on one grid.
  RtpHeaderInfo header;
  const bool rtp = ParseRtpHeader(data, len, header) && (data[0] & 0xC0) == 0x80 &&
                   header.headerLength < len && data[header.headerLength] == kSync;
  if (!rtp) return FindGrid(data, len, packetLayout);
  if (header.payloadType != kRtpPayloadTypeMp2t) return false;
  int32_t more = 0;
  for (int64_t pos = static_cast<int64_t>(header.headerLength) + kPacketSize;
       pos < len && data[pos] == kSync; pos += kPacketSize) {
    ++more;
  }
  if (more > 8) return false;
  packetLayout.layout = LayoutRtp;
  packetLayout.packetSize = kPacketSize;
  packetLayout.startOffset = 0;
  packetLayout.packetsPerDatagram = more + 1;
  packetLayout.rtpHeaderLength = header.headerLength;
  rtpReference = header;
  return true;
}
