// Stream-time arithmetic of the pins: 90 kHz time stamps with a 33-bit wrap
// period turned into 100-ns stream times, and the wrap test between two
// consecutive time stamps.
#pragma once
#include <cstdint>

namespace pintime {

constexpr int64_t kWrapPeriod = int64_t{1} << 33;         // 8,589,934,592 ticks
constexpr int64_t kJumpWindow = 900'000;                   // 10 s in ticks
// How far a video time stamp may step back in delivery order without being a
// jump: B-pictures are sent after the later pictures they refer to, a few
// frame periods at most (16 B-pictures at 25 frames/s are 0.64 s).
constexpr int64_t kReorderWindow = 90'000;                 // 1 s in ticks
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

// A time stamp extended with the wraps counted before it.
inline int64_t Extend(int64_t pts, int64_t wrapCount) { return pts + wrapCount * kWrapPeriod; }

// a - b taken the short way round the 33-bit period, in [-2^32, 2^32): the
// two values may have been extended with wrap counts that differ by one.
inline int64_t NearestDelta(int64_t a, int64_t b) {
  const int64_t half = kWrapPeriod / 2;
  int64_t d = (a - b) % kWrapPeriod;
  if (d >= half) d -= kWrapPeriod;
  if (d < -half) d += kWrapPeriod;
  return d;
}

// Stream times before the rate's division, back from sample times.
inline int64_t UnscaleByRate(int64_t time, double rate) {
  return static_cast<int64_t>(static_cast<double>(time) * rate);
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

// The jump rule of both pins, for a step that is no wrap: forward by more
// than 10 s, or back by more than the reordering of pictures.
inline bool IsJump(int64_t delta) { return delta > kJumpWindow || delta < -kReorderWindow; }

}  // namespace pintime
