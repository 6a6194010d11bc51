// Checks of the stream times pelloway play gave the samples it wrote: each
// sample is found in the stream by its payload, so that it has the time
// stamp it carried; then video and audio with the same time stamp must lie
// within 40 ms of each other, no stream time may step back by more than the
// reordering of pictures, and none lies before 0 or hours ahead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace e2e {

constexpr int64_t kTogether = 400'000;      // 40 ms
constexpr int64_t kReordering = 2'000'000;  // 200 ms: x264's B-pictures at 25 frames/s

// One delivered sample, found in the stream.
struct Found {
  int64_t start = 0;
  bool discontinuity = false;
  size_t pes = 0;  // index in the stream's PES of its pin
  int64_t pts = 0;
  int segment = 0;  // a stop and play or a rate change starts the next
  int loop = 0;     // the copy of the clip it came from
};

struct Delivery {
  std::vector<Found> found;
  size_t unmatched = 0;         // samples whose payload is no PES of the stream
  std::vector<size_t> skipped;  // PES not delivered between the first and the last found
};

// The pin's samples (samples.jsonl) cut out of the payload it wrote, each
// matched to the next PES of the stream with the same payload; a copy of
// the clip holds perLoop PES.
Delivery Match(const std::vector<Pes>& pes, size_t perLoop, const std::string& samples,
               const std::string& pin, const std::vector<uint8_t>& payload);
// Marks where a new base starts (a discontinuity that goes back by half a
// second or more); returns the number of segments.
int MarkSegments(std::vector<Found>& found);
void ExpectForwardOnly(const std::vector<Found>& found, int64_t reordering, const char* pin);
void ExpectInRange(const std::vector<Found>& found, double contentSeconds, const char* pin);
// Each audio sample against the video's stream time at the same time stamp
// (between the two pictures around it, in the same segment and loop);
// returns the number compared.
int ExpectTogether(const std::vector<Found>& video, const std::vector<Found>& audio);

}  // namespace e2e
