// The analyser's buffer walk and the delivery-time video scans.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "micro_stream.h"
#include "ts/start_codes.h"
#include "ts/ts_parser.h"

namespace {

// The analysis walk over the whole stream in receiver-sized buffers, limits off
// so that every buffer is walked.
void AnalyseBufferWalk(benchmark::State& state) {
  const auto& s = bench::Stream();
  const int32_t piece = static_cast<int32_t>(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh parser for each pass, since formats found in one pass would cut short the analysis
    // in the next. Making and freeing it is kept off the clock.
    auto parser = std::make_unique<TsParser>();
    parser->limitEnabled = false;
    state.ResumeTiming();
    for (size_t at = 0; at < s.size(); at += piece) {
      const auto n = static_cast<int32_t>(std::min<size_t>(piece, s.size() - at));
      benchmark::DoNotOptimize(parser->AnalyseBuffer(s.data() + at, n));
    }
    bytes += static_cast<int64_t>(s.size());
    state.PauseTiming();
    parser.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(bytes / 188), benchmark::Counter::kIsRate);
}
// Both sizes are whole packets, 266 (50,008 bytes) and 1,024 (192,512 bytes), so no packet is
// split between two buffers.
BENCHMARK(AnalyseBufferWalk)->Arg(50008 / 188 * 188)->Arg(1024 * 188)->Unit(benchmark::kMillisecond);

void ScanH264Payloads(benchmark::State& state) {
  const auto& s = bench::Stream();
  // The payloads are gathered before the timed loop, so only the scan itself is measured.
  const auto units = bench::PesPayloads(s, bench::FirstPid(s, 0x1B));
  if (units.empty()) {
    state.SkipWithError("no H.264 stream");
    return;
  }
  // This parser has analysed nothing, so the scans run without a catalogue.
  TsParser parser;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& u : units) {
      // Cleared for each payload, so that no result of the previous one carries over.
      H264FrameInfo info{};
      parser.ScanH264(u.data(), static_cast<int32_t>(u.size()), info);
      benchmark::DoNotOptimize(info);
      bytes += static_cast<int64_t>(u.size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(units.size()));
}
BENCHMARK(ScanH264Payloads)->Unit(benchmark::kMillisecond);

// The start code search alone over the H.264 payloads, by the width of its
// compares (0 memchr only, 1 SSE2, 2 AVX2): every 00 00 01 of each payload.
void StartCodeSearch(benchmark::State& state) {
  const auto width = static_cast<VectorWidth>(state.range(0));
  // Running compares that the processor lacks would end the whole benchmark program, so such a
  // width is skipped instead.
  if (!HasVectorWidth(width)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const auto& s = bench::Stream();
  const auto units = bench::PesPayloads(s, bench::FirstPid(s, 0x1B));
  int64_t bytes = 0;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& u : units) {
      // The bound leaves room for a three-byte code: in a payload of 10 bytes a code can begin at
      // 7 at the latest, and 8 is passed.
      const auto last = static_cast<int32_t>(u.size()) - 2;
      // Start codes cannot overlap, because the closing 01 cannot begin another one, so going on
      // at p + 3 misses none. A negative result ends the payload.
      for (int32_t p = FindZeroZeroThenWith(width, u.data(), 0, last, 1); p >= 0;
           p = FindZeroZeroThenWith(width, u.data(), p + 3, last, 1)) {
        ++found;
      }
      bytes += static_cast<int64_t>(u.size());
    }
  }
  // Using the count keeps the compiler from dropping the searches as dead code.
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(StartCodeSearch)->Arg(0)->Arg(1)->Arg(2)->ArgName("width")->Unit(benchmark::kMillisecond);

void ScanMpegVideoPayloads(benchmark::State& state) {
  const auto& s = bench::Mpeg2Stream();
  uint16_t pid = bench::FirstPid(s, 0x02);
  // MPEG-1 video is taken only when the stream has no MPEG-2 video.
  if (pid == 0) pid = bench::FirstPid(s, 0x01);
  const auto units = bench::PesPayloads(s, pid);
  // PID 0 belongs to the PAT, whose packets could also yield units, so the PID is tested as well
  // as the list. With the variable unset the stream is empty, FirstPid gives 0 and the benchmark
  // is skipped.
  if (pid == 0 || units.empty()) {
    state.SkipWithError("no MPEG-1/2 video stream (set PELLOWAY_BENCH_MPEG2)");
    return;
  }
  TsParser parser;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& u : units) {
      VideoFrameInfo info{};
      parser.ScanMpegVideo(u.data(), static_cast<int32_t>(u.size()), info);
      benchmark::DoNotOptimize(info);
      bytes += static_cast<int64_t>(u.size());
    }
  }
  state.SetBytesProcessed(bytes);
  // An item is one PES payload, so the item rate is payloads scanned per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(units.size()));
}
BENCHMARK(ScanMpegVideoPayloads)->Unit(benchmark::kMillisecond);

}  // namespace
