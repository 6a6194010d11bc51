// A file's duration and its seek positions, from the time stamps of one PID:
// the first video PID's (else the first PID's) PES, so that other programs'
// clocks never mix in. The file is sampled at 32 points; where the clock
// jumps between two samples (recordings joined end to end) the jump is
// narrowed down by halving and then found between two neighbouring stamps,
// and the duration is the sum of the stretches on either side.
#include <algorithm>
#include <vector>

#include "input/file_clock.h"
#include "input/receiver.h"
#include "ts/ts_parser.h"

namespace {

constexpr int64_t kTailScan = 512000;
constexpr int64_t kTimingSearch = 4000000;  // bytes searched for a video PID
constexpr int32_t kSamples = 32;
// Steps of one PID's stamps that are no jump: back by less than a second (B
// pictures), or forward by no more than eight times the file's rate allows
// plus two seconds.
constexpr int64_t kBackTolerance = 90000;
constexpr int64_t kForwardTolerance = 180000;
constexpr int32_t kMaxSeekWindows = 64;

struct FileStamp {
  int64_t pos = -1;
  int64_t pts = -1;
};

int64_t AlignUp(int64_t from, int32_t size, int32_t sync) {
  const int64_t rest = ((sync - from % size) % size + size) % size;
  return from + rest;
}

bool Jumped(const FileStamp& a, const FileStamp& b, double ticksPerByte) {
  const int64_t d = StampDistance(b.pts, a.pts);
  const double allowed = 8.0 * ticksPerByte * static_cast<double>(b.pos - a.pos) + kForwardTolerance;
  return d < -kBackTolerance || static_cast<double>(d) > allowed;
}

// The median rate of the forward steps between the samples.
double MedianRate(const std::vector<FileStamp>& samples) {
  std::vector<double> rates;
  for (size_t i = 1; i < samples.size(); ++i) {
    const int64_t d = StampDistance(samples[i].pts, samples[i - 1].pts);
    const int64_t bytes = samples[i].pos - samples[i - 1].pos;
    if (d > 0 && bytes > 0) rates.push_back(static_cast<double>(d) / static_cast<double>(bytes));
  }
  if (rates.empty()) return 0;
  std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

void Receiver::ScanStamps(int64_t from, int64_t to,
                          const std::function<bool(int64_t, const PacketStamp&)>& visit) {
  // The PES header reader keeps nothing between packets in info mode: one
  // analyser serves every scan.
  if (!stampReader) stampReader = std::make_unique<TsParser>();
  TsParser& parser = *stampReader;
  int64_t pos = AlignUp(std::max<int64_t>(from, 0), packetSize, syncOffset);
  const int64_t end = std::min(to, fileSize);
  // Reads up to a block at a time, no more than the scan can reach.
  std::vector<uint8_t>& block = scanBlock;
  while (pos < end) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kFileBlockSize, end - pos + TsParser::kPacketSize));
    if (block.size() < static_cast<size_t>(want)) block.resize(kFileBlockSize);
    int32_t got = 0;
    if (!ReadAt(pos, block.data(), want, &got) || got < TsParser::kPacketSize) return;
    int32_t at = 0;
    for (; at + TsParser::kPacketSize <= got; at += packetSize) {
      if (pos + at >= end) return;
      PacketStamp stamp;
      if (ReadPacketStamp(parser, block.data() + at, &stamp) && !visit(pos + at, stamp)) return;
    }
    pos += at;
  }
}

int64_t Receiver::ComputeDuration() {
  // The framing is found anew for every file.
  syncOffset = 0;
  hasTimecodePrefix = false;
  timingPid = -1;
  stretchCount = 0;
  scanBlock.resize(kFileBlockSize);
  int32_t got = 0;
  ReadAt(0, scanBlock.data(), kFileBlockSize, &got);
  FileGrid grid;
  if (!FindFileGrid(scanBlock.data(), got, &grid)) return -1;
  packetSize = grid.unit;
  syncOffset = grid.syncOffset;
  hasTimecodePrefix = grid.prefixed;

  // The timing PID: the first video PID within the first bytes, else the
  // first PID that has a time stamp at all.
  FileStamp first;
  FileStamp firstAny;
  int32_t anyPid = -1;
  ScanStamps(syncOffset, fileSize, [&](int64_t pos, const PacketStamp& s) {
    if (anyPid < 0) {
      anyPid = s.pid;
      firstAny = {pos, s.pts};
    }
    if (s.video) {
      timingPid = s.pid;
      first = {pos, s.pts};
      return false;
    }
    return pos - firstAny.pos < kTimingSearch;
  });
  if (timingPid < 0) {
    timingPid = anyPid;
    first = firstAny;
  }
  if (timingPid < 0) return -1;
  firstPts = first.pts;

  auto stampAt = [&](int64_t from, int64_t to) {
    FileStamp found;
    ScanStamps(from, to, [&](int64_t pos, const PacketStamp& s) {
      if (s.pid != timingPid) return true;
      found = {pos, s.pts};
      return false;
    });
    return found;
  };
  FileStamp last = first;
  ScanStamps(std::max(fileSize - kTailScan, first.pos), fileSize,
             [&](int64_t pos, const PacketStamp& s) {
               if (s.pid == timingPid) last = {pos, s.pts};
               return true;
             });
  lastPts = last.pts;

  std::vector<FileStamp> samples = {first};
  for (int32_t i = 1; i < kSamples; ++i) {
    const int64_t from = first.pos + (last.pos - first.pos) * i / kSamples;
    const FileStamp s = stampAt(from, from + kTailScan);
    if (s.pos > samples.back().pos && s.pos < last.pos) samples.push_back(s);
  }
  if (last.pos > samples.back().pos) samples.push_back(last);
  const double rate = MedianRate(samples);

  // Narrows a jump between two samples down to the two neighbouring stamps
  // it lies between; false when none is found there after all.
  auto locate = [&](FileStamp a, FileStamp b, FileStamp* before, FileStamp* after) {
    while (b.pos - a.pos > kTailScan) {
      const FileStamp m = stampAt(a.pos + (b.pos - a.pos) / 2, b.pos);
      if (m.pos < 0) break;
      if (Jumped(a, m, rate)) {
        b = m;
      } else {
        a = m;
      }
    }
    FileStamp previous = a;
    bool found = false;
    ScanStamps(a.pos + 1, b.pos + 1, [&](int64_t pos, const PacketStamp& s) {
      if (s.pid != timingPid) return true;
      const FileStamp current{pos, s.pts};
      if (Jumped(previous, current, rate)) {
        *before = previous;
        *after = current;
        found = true;
        return false;
      }
      previous = current;
      return true;
    });
    return found;
  };

  ClockStretch current{first.pos, fileSize, first.pts, last.pts, 0, 0};
  for (size_t i = 1; i < samples.size() && stretchCount < kMaxStretches - 1; ++i) {
    FileStamp before;
    FileStamp after;
    if (!Jumped(samples[i - 1], samples[i], rate) || !locate(samples[i - 1], samples[i], &before, &after)) {
      continue;
    }
    current.lastPts = before.pts;
    current.endPos = after.pos;
    stretches[stretchCount++] = current;
    current = ClockStretch{after.pos, fileSize, after.pts, last.pts, 0, 0};
  }
  stretches[stretchCount++] = current;
  int64_t total = 0;
  for (int32_t i = 0; i < stretchCount; ++i) {
    ClockStretch& s = stretches[i];
    s.startMs = total;
    s.lengthMs = std::max<int64_t>(StampDistance(s.lastPts, s.firstPts), 0) / 90;
    total += s.lengthMs;
  }
  durationMs = total;
  return durationMs;
}

int64_t Receiver::FindSeekPosition(int64_t ms) {
  int32_t k = 0;
  while (k + 1 < stretchCount && ms >= stretches[k].startMs + stretches[k].lengthMs) ++k;
  const ClockStretch& s = stretches[k];
  const int64_t into = std::clamp<int64_t>(ms - s.startMs, 0, s.lengthMs);
  const int64_t targetPts = (s.firstPts + into * 90) % kPtsPeriod;
  const int64_t span = s.endPos - s.startPos;
  const int64_t estimate = s.startPos + (s.lengthMs > 0 ? static_cast<int64_t>(static_cast<double>(span) * into / s.lengthMs) : 0);
  // From a little before the estimate, the last key picture of the timing
  // PID at or before the target (any PES start when it is no video); when
  // the window began past it, a window further back.
  int64_t windowStart = std::max(s.startPos, estimate - kTailScan);
  for (int32_t tries = 0; tries < kMaxSeekWindows; ++tries) {
    int64_t best = -1;
    ScanStamps(windowStart, s.endPos, [&](int64_t pos, const PacketStamp& p) {
      if (static_cast<int32_t>(p.pid) != timingPid) return true;
      const int64_t d = StampDistance(targetPts, p.pts);
      if (d < -kBackTolerance) return false;
      if ((p.key || !p.video) && d >= 0) best = pos;
      return true;
    });
    if (best >= 0) return best;
    if (windowStart <= s.startPos) break;
    windowStart = std::max(s.startPos, windowStart - kTailScan);
  }
  return k == 0 ? 0 : s.startPos;
}
