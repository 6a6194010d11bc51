// The analysis entry: limits of the analysis, and the packet walks over each
// buffer with the bytes of a unit cut at a buffer's end carried to the next.
#include <cstring>

#include "platform/win32/time.h"
#include "ts/ts_parser.h"

namespace {

constexpr uint8_t kSync = 0x47;
constexpr uint32_t kEarlyFinishFrom = 3001;
constexpr uint32_t kEarlyFinishTo = 5999;
constexpr uint32_t kLiveLimit = 6001;
constexpr int32_t kRtpCarryAppend = 268;  // room for an 80-byte header and one packet

bool HasKnownVideoAndAudio(const ProgramRecord& program) {
  int32_t video = 0;
  int32_t audio = 0;
  for (const StreamRecord& s : program.streams) {
    if (!s.formatFound) continue;
    const int32_t kind = TsParser::StreamKindOf(s.streamType);
    if (kind == 0) ++video;
    if (kind == 1) ++audio;
  }
  return video > 0 && audio > 0;
}

}  // namespace

bool TsParser::AnalyseBuffer(const uint8_t* data, int32_t len) {
  CAutoLock catalogue(&catalogueLock);
  if (firstCall) {
    startTick = GetTickCount();
    firstCall = false;
    if (!DetectPacketLayout(data, len)) {
      analysisDone = true;
      return false;
    }
  }
  if (packetLayout.packetSize <= 0) return false;  // no layout was ever found
  if (data == nullptr || len <= 0) return true;
  if (limitEnabled && CheckLimits()) {
    ReleaseCollectors();
    return true;
  }

  if (packetLayout.layout == LayoutRtp) {
    WalkRtp(data, len);
  } else {
    WalkPlain(data, len, packetLayout.layout == LayoutPrefixed ? 4 : 0);
  }

  if (!analysisDone && patSection.complete && pmtSection.complete && allStreamsFound) {
    analysisDone = true;
  }
  if (analysisDone || audioVideoReady) ReleaseCollectors();
  return true;
}

// True when the buffer is not to be walked.
bool TsParser::CheckLimits() {
  if (sourceKind == 1) {
    const uint32_t elapsed = GetTickCount() - startTick;
    if (elapsed >= kEarlyFinishFrom && elapsed <= kEarlyFinishTo) {
      for (const ProgramRecord& program : programs) {
        if (HasKnownVideoAndAudio(program)) {
          audioVideoReady = true;
          return true;
        }
      }
      return false;
    }
    if (elapsed >= kLiveLimit) {
      analysisDone = true;
      return true;
    }
    return false;
  }
  if (sourceKind == 2) {
    bufferCount += 1;
    const int64_t total = static_cast<int64_t>(bufferCount) * bufferBytes;
    // The first buffer is always walked: a file shorter than one charged
    // buffer would otherwise end its analysis without a single packet read.
    if (bufferCount > 1 && (total > kFileAnalysisCap || total > byteLimit)) {
      analysisDone = true;
      return true;
    }
  }
  return false;
}

namespace {

// Hands the packets the walker finds on the grid to the analysis.
class AnalysisSink final : public PacketWalker::Sink {
 public:
  explicit AnalysisSink(TsParser& parser) : parser_(parser) {}
  void Packets(const uint8_t* first, int32_t count, int32_t stride) override {
    for (int32_t k = 0; k < count; ++k) parser_.AnalysePacket(first + k * stride, 0);
  }

 private:
  TsParser& parser_;
};

}  // namespace

void TsParser::DropCarry() {
  carryLength = 0;
  resumeOffset = 0;
  plainWalker.Restart();
}

void TsParser::WalkPlain(const uint8_t* data, int32_t len, int32_t prefix) {
  if (!plainWalkerReady) {
    plainWalker.SetLayout(packetLayout.packetSize, prefix, packetLayout.startOffset);
    plainWalkerReady = true;
  }
  AnalysisSink sink(*this);
  plainWalker.Walk(data, len, sink);
}

void TsParser::WalkRtp(const uint8_t* data, int32_t len) {
  int32_t start = 0;
  if (resumeOffset > 0) {
    const int32_t old = carryLength;
    if (carry[0] == kSync && old < kPacketSize) {
      const int32_t missing = kPacketSize - old;
      if (missing > len) {
        std::memcpy(carry + old, data, static_cast<size_t>(len));
        carryLength = resumeOffset = old + len;
        return;
      }
      std::memcpy(carry + old, data, static_cast<size_t>(missing));
      AnalysePacket(carry, 0);
      start = missing;
    } else {
      int32_t append = kRtpCarryAppend;
      if (append > len) append = len;
      if (append > kCarrySize - old) append = kCarrySize - old;
      std::memcpy(carry + old, data, static_cast<size_t>(append));
      RtpHeaderInfo header;
      const int32_t filled = old + append;
      if (ParseRtpHeader(carry, filled, header) && header.ssrc == rtpReference.ssrc &&
          header.headerLength + kPacketSize <= filled) {
        AnalysePacket(carry, header.headerLength);
        start = header.headerLength + kPacketSize - old;
      }
      // Otherwise the carried bytes are dropped and the walk starts at 0.
    }
  }
  carryLength = 0;
  resumeOffset = 0;
  if (start >= len) return;

  int32_t pos = start;
  if (data[pos] != kSync) {
    RtpHeaderInfo header;
    if (ParseRtpHeader(data + pos, len - pos, header) && header.ssrc == rtpReference.ssrc) {
      pos += header.headerLength;
    } else {
      pos = ResyncRtp(data, len, pos);
    }
  }
  if (pos >= len) return;

  int32_t cur = pos;
  while (cur + kPacketSize < len) {
    const int32_t next = cur + kPacketSize;
    AnalysePacket(data, cur);
    if (data[next] == kSync) {
      cur = next;
      continue;
    }
    if (next + 12 >= len) {
      cur = next;
      break;
    }
    RtpHeaderInfo header;
    if (!ParseRtpHeader(data + next, len - next, header) || next + header.headerLength >= len) {
      cur = next;
      break;
    }
    cur = next + header.headerLength;
  }

  if (cur + kPacketSize == len) {
    if (data[cur] == kSync) AnalysePacket(data, cur);
    return;
  }
  const int32_t rest = len - cur;
  if (rest <= 0 || rest > kCarrySize) return;  // nothing left, or too long to carry: dropped
  std::memcpy(carry, data + cur, static_cast<size_t>(rest));
  carryLength = resumeOffset = rest;
}

// After a datagram of a foreign source at `pos`: the first packet behind an
// RTP header of the reference source, or len when there is none.
int32_t TsParser::ResyncRtp(const uint8_t* data, int32_t len, int32_t pos) const {
  const uint8_t ssrc[4] = {static_cast<uint8_t>(rtpReference.ssrc >> 24),
                           static_cast<uint8_t>(rtpReference.ssrc >> 16),
                           static_cast<uint8_t>(rtpReference.ssrc >> 8),
                           static_cast<uint8_t>(rtpReference.ssrc)};
  for (int32_t c = pos + 1; c + 12 <= len; ++c) {
    if ((data[c] & 0xC0) != 0x80) continue;
    if (std::memcmp(data + c + 8, ssrc, 4) != 0) continue;
    RtpHeaderInfo header;
    if (!ParseRtpHeader(data + c, len - c, header)) continue;
    if (header.payloadType != rtpReference.payloadType) continue;
    const int64_t first = static_cast<int64_t>(c) + header.headerLength;
    if (first < len && data[first] == kSync) return static_cast<int32_t>(first);
  }
  return len;
}
