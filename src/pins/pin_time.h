// Stream-time arithmetic of the pins: 90 kHz time stamps with a 33-bit wrap
// period turned into 100-ns stream times, and the wrap test between two
// consecutive time stamps.
#pragma once
#include <cstdint>

namespace pintime {

constexpr int64_t kWrapPeriod = int64_t{1} << 33;         // 8,589,934,592 ticks
constexpr int64_t kJumpWindow = 900'000;                   // 10 s in ticks
constexpr int64_t kFirstSampleTime = 1'000'000;            // 100 ms
constexpr int64_t kWrapSpan = kWrapPeriod * 1000 / 9;      // 954,437,176,888

// Graph event codes the pins raise.
constexpr int32_t kEventAudioFollowsVideo = 800016;
constexpr int32_t kEventVideoTimeBase = 800017;
constexpr int32_t kEventAudioTimeBase = 800032;
constexpr int32_t kEventTimestampWrap = 800034;
constexpr int32_t kEventTimestampJump = 800035;
constexpr int32_t kEventAspectChanged = 800048;
constexpr int32_t kEventPictureSizeChanged = 800049;
constexpr int32_t kEventActiveFormatChanged = 800050;
constexpr int32_t kVideoTag = 194;
constexpr int32_t kAudioTag = 195;

inline int64_t TicksTo100ns(int64_t ticks) { return ticks * 1000 / 9; }

// raw / rate in double precision, truncated toward zero.
inline int64_t ScaleByRate(int64_t raw, double rate) {
  return static_cast<int64_t>(static_cast<double>(raw) / rate);
}

enum class Step { ForwardWrap, BackwardWrap, Other };

inline Step ClassifyStep(int64_t pts, int64_t lastPts) {
  const int64_t delta = pts - lastPts;
  if (pts < kJumpWindow && delta <= -(kWrapPeriod - kJumpWindow)) return Step::ForwardWrap;
  if (pts >= kWrapPeriod - kJumpWindow && delta >= kWrapPeriod - kJumpWindow) {
    return Step::BackwardWrap;
  }
  return Step::Other;
}

}  // namespace pintime
