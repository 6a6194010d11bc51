// The source filter in a graph with a sink on its video and audio pins, as
// a host would run it, for fault and storm tests: events, samples as they
// arrive, seeking through the seek master, and a watchdog that ends a test
// process that hangs.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filter/source_filter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/sink_filter.h"

namespace faults {

enum Pin { kVideo = 0, kAudio = 1 };

struct Sample {
  bool hasStart = false;
  REFERENCE_TIME start = 0;
  bool discontinuity = false;
  std::vector<uint8_t> data;
  int64_t arrivedMs = 0;  // since the rig was made
};

class Rig {
 public:
  Rig();
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  HRESULT Load(const std::string& location);
  // Waits for an event with this code; true when one came in time.
  bool WaitForEvent(LONG code, int milliseconds);
  int EventCount(LONG code) const;
  std::vector<GraphEvent> Events() const;

  // Connects a sink to each of the video and audio pins that offers a type
  // and enables the matching outputs (unless told not to); returns how many
  // were connected.
  int ConnectSinks(bool enableOutputs = true);
  void DisconnectSinks();
  HRESULT Play();  // Pause, then Run
  HRESULT Stop();
  // Seeks the seek master to `seconds` (on a stopped or running graph).
  HRESULT Seek(double seconds);

  std::vector<Sample> Samples(Pin pin) const;
  size_t SampleCount(Pin pin) const;
  bool WaitForSamples(Pin pin, size_t count, int milliseconds) const;
  // Each sample's callback sleeps this long, so a file plays slowly.
  void SetDeliveryDelay(int milliseconds) { delayMs_ = milliseconds; }
  // Keep only counts and times, not the payloads.
  void SetKeepPayloads(bool keep) { keepPayloads_ = keep; }

  int64_t ElapsedMs() const;
  // Releases the graph and the filter now (the destructor otherwise).
  void Destroy();

  CPushSourceUdp* filter = nullptr;
  CFilterGraph* graph = nullptr;
  CSinkFilter* sinks[2] = {nullptr, nullptr};

 private:
  void OnSample(Pin pin, const SinkEvent& event);
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<Sample> samples_[2];
  std::atomic<int> delayMs_{0};
  std::atomic<bool> keepPayloads_{true};
  std::chrono::steady_clock::time_point made_;
};

// Ends the process with a message when it lives longer than its bound: a
// deadlock fails the test instead of hanging CI.
class Watchdog {
 public:
  Watchdog(int seconds, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Sanitizer builds run fewer storm cycles (PELLOWAY_STORM_SCALE, a
// divisor, from the build or the environment).
int Cycles(int full);

// A transport stream made by ffmpeg once per process: MPEG-2 video
// 320x240 at 25 Hz on PID 0x100, MPEG audio on 0x101. Empty when ffmpeg
// is missing.
std::string StreamFile(int seconds);
std::string TempPath(const std::string& name);

// A set of payloads ordered by length, then by their bytes (a plain
// std::set of vectors sends GCC 12's Release build a false overread warning
// from the inlined three-way compare).
struct BytesOrder {
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};
using PayloadSet = std::set<std::vector<uint8_t>, BytesOrder>;

// The payloads of the PES packets of `pid` in a file of 188-byte packets.
std::vector<std::vector<uint8_t>> PesPayloads(const std::string& path, uint16_t pid);

}  // namespace faults
