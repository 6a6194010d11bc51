// The DVB subtitle decoder on encoder-made display sets: a caption, then a set
// that clears the page, with rising page versions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/dvbsub_encoder.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;

void DvbProcessSegments(benchmark::State& state) {
  const auto scale = static_cast<int32_t>(state.range(0));
  std::vector<enc::Bytes> sets;
  for (int i = 0; i < 16; i += 2) {
    // Each pass makes a caption with version i and a clearing set with version i + 1, so the
    // sixteen sets carry versions 0 to 15, the full range of the four-bit page version. When the
    // timed loop starts over, 15 is followed by 0, which is again a change of version.
    sets.push_back(enc::EncodeDisplaySet(enc::CaptionDisplaySet(
        "Caption " + std::to_string(i) + " of the benchmark", 1, static_cast<uint8_t>(i), 5, scale)));
    sets.push_back(enc::EncodeDisplaySet(enc::ClearingDisplaySet(1, static_cast<uint8_t>(i + 1))));
  }
  // One decoder serves all iterations, so its setup stays untimed and its state carries over from
  // set to set.
  DvbSubtitleDecoder decoder;
  int64_t bytes = 0;
  int64_t count = 0;
  for (auto _ : state) {
    for (const auto& set : sets) {
      uint32_t* canvas = nullptr;
      uint8_t timeOut = 0;
      benchmark::DoNotOptimize(decoder.ProcessSegments(set.data(), static_cast<int32_t>(set.size()),
                                                       1, 1, &canvas, &timeOut));
      bytes += static_cast<int64_t>(set.size());
    }
    count += static_cast<int64_t>(sets.size());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(count);
}
BENCHMARK(DvbProcessSegments)->Arg(3)->ArgName("scale");

}  // namespace
