// Finding delivered samples in the stream and checking their stream times.
#include "e2e/stream_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace e2e {

namespace {
constexpr int64_t kNewSegment = 5'000'000;  // a new base starts 0.5 s back or more
}  // namespace

// The pin's samples (samples.jsonl) cut out of the payload it wrote, each
// matched to the next PES of the stream with the same payload.
Delivery Match(const std::vector<Pes>& pes, size_t perLoop, const std::string& samples,
               const std::string& pin, const std::vector<uint8_t>& payload) {
  Delivery d;
  size_t at = 0;
  size_t next = 0;
  for (const std::string& line : ReadLines(samples)) {
    const auto j = ParseJson(line);
    if (!j || (*j)["pin"].text != pin) continue;
    const size_t size = static_cast<size_t>((*j)["size"].Int());
    if (at + size > payload.size()) break;
    const std::vector<uint8_t> bytes(payload.begin() + static_cast<long>(at),
                                     payload.begin() + static_cast<long>(at + size));
    at += size;
    size_t k = next;
    while (k < pes.size() && pes[k].payload != bytes) ++k;
    if (k == pes.size()) {
      ++d.unmatched;
      continue;
    }
    if (!d.found.empty()) {
      for (size_t s = next; s < k; ++s) d.skipped.push_back(s);
    }
    Found f;
    f.start = (*j)["start"].Int();
    f.discontinuity = (*j)["discontinuity"].boolean;
    f.pes = k;
    f.pts = pes[k].pts;
    f.loop = static_cast<int>(k / perLoop);
    d.found.push_back(f);
    next = k + 1;
  }
  return d;
}

// A new segment starts where a discontinuity goes back by more than any
// reordering: the base taken after a stop and play or a rate change.
int MarkSegments(std::vector<Found>& found) {
  int segment = 0;
  int64_t latest = -1;
  for (Found& f : found) {
    if (f.discontinuity && latest >= 0 && f.start < latest - kNewSegment) {
      ++segment;
      latest = -1;
    }
    f.segment = segment;
    latest = std::max(latest, f.start);
  }
  return segment + 1;
}

void ExpectForwardOnly(const std::vector<Found>& found, int64_t reordering, const char* pin) {
  int64_t latest = -1;
  int segment = 0;
  for (const Found& f : found) {
    if (f.segment != segment) {
      segment = f.segment;
      latest = -1;
    }
    EXPECT_GE(f.start, latest - reordering)
        << pin << " steps back at PES " << f.pes << " (pts " << f.pts << ")";
    latest = std::max(latest, f.start);
  }
}

void ExpectInRange(const std::vector<Found>& found, double contentSeconds, const char* pin) {
  for (const Found& f : found) {
    EXPECT_GE(f.start, 0) << pin << " PES " << f.pes;
    EXPECT_LE(f.start, static_cast<int64_t>((contentSeconds + 5) * 1e7)) << pin << " PES " << f.pes;
  }
}

// Each audio sample against the video's stream time at the same time stamp
// (between the two video pictures around it, in the same segment and loop).
int ExpectTogether(const std::vector<Found>& video, const std::vector<Found>& audio) {
  std::map<std::pair<int, int>, std::vector<std::pair<int64_t, int64_t>>> pictures;
  for (const Found& v : video) pictures[{v.segment, v.loop}].push_back({v.pts, v.start});
  for (auto& [key, list] : pictures) std::sort(list.begin(), list.end());
  int compared = 0;
  for (const Found& a : audio) {
    const auto it = pictures.find({a.segment, a.loop});
    if (it == pictures.end()) continue;
    const auto& list = it->second;
    const auto after = std::lower_bound(list.begin(), list.end(), std::make_pair(a.pts, INT64_MIN));
    if (after == list.begin() || after == list.end()) continue;
    const auto before = after - 1;
    if (after->first - before->first > 9'000) continue;  // a gap of lost pictures
    const double at = static_cast<double>(before->second) +
                      static_cast<double>(after->second - before->second) *
                          static_cast<double>(a.pts - before->first) /
                          static_cast<double>(after->first - before->first);
    ++compared;
    EXPECT_LE(std::fabs(static_cast<double>(a.start) - at), static_cast<double>(kTogether))
        << "audio PES " << a.pes << " (pts " << a.pts << ", segment " << a.segment << ", loop "
        << a.loop << ") at " << a.start << ", video at " << static_cast<int64_t>(at);
  }
  return compared;
}

}  // namespace e2e
