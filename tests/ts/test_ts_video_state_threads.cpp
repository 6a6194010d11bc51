// The per-stream video states are made on first use while the demux thread
// may look them up: two threads asking for the same stream get one state.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ts/ts_parser.h"

namespace {

TEST(VideoStateThreads, ConcurrentFirstUsesMakeOneStatePerStream) {
  auto parser = std::make_unique<TsParser>();
  constexpr int kStreams = TsParser::kMaxVideoStreams;
  std::vector<VideoStreamState*> seen[2];
  std::atomic<int> ready{0};
  auto make = [&](int which) {
    ++ready;
    while (ready.load() < 3) {
    }
    for (int s = 0; s < kStreams; ++s) seen[which].push_back(parser->VideoStateFor(4, s));
  };
  std::atomic<int> found{0};
  auto look = [&] {
    ++ready;
    while (ready.load() < 3) {
    }
    for (int round = 0; round < 100; ++round) {
      for (int s = 0; s < kStreams; ++s) {
        const VideoStreamState* state = parser->FindVideoState(4, s);
        if (state != nullptr && !state->spsDone) ++found;
      }
    }
  };
  std::thread a(make, 0);
  std::thread b(make, 1);
  std::thread c(look);
  a.join();
  b.join();
  c.join();
  for (int s = 0; s < kStreams; ++s) {
    ASSERT_NE(seen[0][s], nullptr);
    EXPECT_EQ(seen[0][s], seen[1][s]) << "stream " << s;
    EXPECT_EQ(parser->FindVideoState(4, s), seen[0][s]);
  }
}

}  // namespace
