// The parse-and-push thread's reframing and the demux thread's PES assembly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>

#include "filter/pes_assembly.h"
#include "queues/access_unit_queue.h"
#include "queues/packet_queue.h"
#include "queues/packet_queue_reader.h"
#include "filter/reframer.h"
#include "micro_stream.h"
#include "ts/ts_parser.h"

namespace {

// Takes the batches as the demux thread does, so they go back to the pool.
void DrainBatches(PacketQueue& queue) {
  PacketQueueReader reader(queue);
  while (reader.Next() != nullptr) {
  }
}

// Receiver buffers of whole datagrams (50,008 bytes = 38 x 1,316) cut into
// batches of 42 packets; cut 1 cuts buffers of 50,000 bytes, so that every
// buffer ends inside a packet that the next one completes (as HTTP input).
// lend 1 hands each buffer over as a slot of a fixed-slot input queue that
// the batches may refer to instead of copying it, as the push phase does.
void ReframeBuffers(benchmark::State& state) {
  const auto& s = bench::Stream();
  const int32_t piece = state.range(0) != 0 ? 50000 : 50008;
  const bool lend = state.range(1) != 0;
  PacketQueue input(false);
  BufferRecord slot;
  PacketQueue queue(true);
  Reframer reframer(queue);
  PacketLayout layout;
  layout.layout = LayoutPlain;
  layout.packetSize = 188;
  reframer.SetLayout(layout);
  reframer.SetLoanBudget(lend ? 1 : 0);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += static_cast<size_t>(piece)) {
      const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), s.size() - at));
      slot.data = const_cast<uint8_t*>(s.data() + at);
      slot.end = n;
      input.Push(&slot);
      reframer.ReframeBuffer(slot.data, n, &input, slot.slot);
      input.Pop();
      DrainBatches(queue);
    }
    bytes += static_cast<int64_t>(s.size());
  }
  state.SetBytesProcessed(bytes);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(bytes / 188), benchmark::Counter::kIsRate);
}
BENCHMARK(ReframeBuffers)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"cut", "lend"})
    ->Unit(benchmark::kMillisecond);

class CountingHost : public PesAssemblyHost {
 public:
  void RaiseEvent(int32_t, int32_t, int32_t) override {}
  void EmitAccessUnit(PesAssembly& assembly, AccessUnitQueue& queue) override {
    queue.Push(TakeUnitFromAssembly(assembly));
    ResetAfterEmit(assembly);
    ++units;
  }
  int64_t units = 0;
};

// What the demux thread does per packet of a selected stream: the PES reader in
// info mode, then the assembly. Completed units are freed once `depth` newer
// ones are out, as a pin behind a queue of that many units frees them: with
// 0 every block comes back at once while still in the cache, with 60 (what a
// file run queues) the blocks cycle through memory larger than the cache.
void RoutePesAssembly(benchmark::State& state) {
  const auto& s = bench::Stream();
  const auto streamType = static_cast<uint16_t>(state.range(0));
  const auto depth = static_cast<size_t>(state.range(1));
  const uint16_t pid = bench::FirstPid(s, streamType);
  if (pid == 0) {
    state.SkipWithError("stream type not in the benchmark stream");
    return;
  }
  TsParser parser;
  PesAssembly assembly;
  InitAssembly(assembly);
  assembly.streamType = streamType;
  AccessUnitQueue queue;
  CountingHost host;
  std::deque<AccessUnit*> held;
  bool started = false;
  int64_t packets = 0;
  for (auto _ : state) {
    for (size_t at = 0; at + 188 <= s.size(); at += 188) {
      const uint8_t* p = &s[at];
      if ((((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
      PesInfo info;
      const HRESULT hr = parser.ParsePesPacket(p, 0, -1, -1, &info, 0);
      AssemblePes(p, SUCCEEDED(hr) ? &info : nullptr, assembly, queue, started, host);
      while (AccessUnit* unit = queue.Head()) {
        queue.Pop();
        held.push_back(unit);
      }
      while (held.size() > depth) {
        FreeAccessUnit(held.front());
        held.pop_front();
      }
      ++packets;
    }
  }
  for (AccessUnit* unit : held) FreeAccessUnit(unit);
  ReleaseAssembly(assembly);
  state.SetBytesProcessed(packets * 188);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.counters["units"] = static_cast<double>(host.units);
}
BENCHMARK(RoutePesAssembly)
    ->ArgsProduct({{0x1B, 0x81}, {0, 60}})
    ->ArgNames({"stream_type", "depth"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
