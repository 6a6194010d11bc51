/*
 * Runs the source filter in a filter graph, with sinks that record each sample, so that tests can
 * drive it and look at the result. A caller loads a location, waits for analysis to end, connects
 * sinks, then plays. From then on samples reach OnSample through the sinks' callbacks and are
 * stored under one lock, which the counting and waiting methods share. Events are not stored here
 * but read back from the graph's history. The free functions make an ffmpeg test stream and cut it
 * into the PES payloads that recorded samples are compared with.
 */
#include "faults/rig.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "platform/win32/text.h"

namespace faults {

namespace {
const char16_t* const kPinNames[2] = {u"Video", u"Audio"};
// Indexed like kPinNames; with both pins connected the mask is 0x0C.
const uint8_t kOutputBits[2] = {0x04, 0x08};
}  // namespace

Rig::Rig() : made_(std::chrono::steady_clock::now()) {
  HRESULT hr = E_FAIL;
  filter = static_cast<CPushSourceUdp*>(CPushSourceUdp::CreateInstance(nullptr, &hr));
  if (filter == nullptr || hr != S_OK) {
    std::fprintf(stderr, "the filter could not be made (0x%08X)\n", static_cast<unsigned>(hr));
    std::abort();
  }
  // The rig's own reference keeps `filter` valid apart from the graph's; Destroy gives it back
  // last.
  filter->NonDelegatingAddRef();
  graph = new CFilterGraph();
  graph->AddRef();
  graph->AddFilter(filter, u"source");
}

Rig::~Rig() { Destroy(); }

// Runs before the members are destroyed, so a callback during Stop still finds the lock and the
// sample lists. The pointers are nulled, which makes a second call do nothing.
void Rig::Destroy() {
  if (graph != nullptr) {
    graph->Stop();
    graph->Release();  // disconnects and releases the filters it holds
    graph = nullptr;
    sinks[0] = sinks[1] = nullptr;
  }
  if (filter != nullptr) {
    filter->NonDelegatingRelease();
    filter = nullptr;
  }
}

int64_t Rig::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               made_)
      .count();
}

HRESULT Rig::Load(const std::string& location) {
  const std::u16string text = Utf8ToUtf16(location);
  return filter->Load(text.c_str(), nullptr);
}

// Polls the whole history, so an event that came before the call counts at once. A code that never
// occurs turns this into a plain wait.
bool Rig::WaitForEvent(LONG code, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (EventCount(code) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int Rig::EventCount(LONG code) const {
  int n = 0;
  for (const GraphEvent& e : Events()) n += e.code == code ? 1 : 0;
  return n;
}

std::vector<GraphEvent> Rig::Events() const { return graph->EventHistory(); }

int Rig::ConnectSinks(bool enableOutputs) {
  int connected = 0;
  uint8_t mask = 0;
  for (int k = 0; k < 2; ++k) {
    IPin* pin = nullptr;
    if (filter->FindPin(kPinNames[k], &pin) != S_OK) continue;
    // A sink made by an earlier call is used again after DisconnectSinks, which leaves it in the
    // graph.
    if (sinks[k] == nullptr) {
      const Pin which = static_cast<Pin>(k);
      sinks[k] = new CSinkFilter([](const CMediaType&) { return true; },
                                 [this, which](const SinkEvent& e) { OnSample(which, e); },
                                 RenderMode::AsFast, kPinNames[k]);
      graph->AddFilter(sinks[k], kPinNames[k]);
    }
    if (graph->Connect(pin, sinks[k]->InputPin()) == S_OK) {
      ++connected;
      mask |= kOutputBits[k];
    }
    pin->Release();
  }
  if (enableOutputs) filter->EnableOutputs(mask);
  return connected;
}

void Rig::DisconnectSinks() {
  for (int k = 0; k < 2; ++k) {
    IPin* pin = nullptr;
    if (filter->FindPin(kPinNames[k], &pin) != S_OK) continue;
    graph->Disconnect(pin);
    // The graph's Disconnect breaks only the end it is given, so both pins need a call.
    if (sinks[k] != nullptr) graph->Disconnect(sinks[k]->InputPin());
    pin->Release();
  }
}

HRESULT Rig::Play() {
  const HRESULT hr = graph->Pause();
  if (FAILED(hr)) return hr;
  return graph->Run();
}

HRESULT Rig::Stop() { return graph->Stop(); }

HRESULT Rig::Seek(double seconds) {
  IPin* pin = nullptr;
  // The video pin is chosen once a video sink has been made, otherwise the audio pin.
  if (filter->FindPin(kPinNames[sinks[0] != nullptr ? 0 : 1], &pin) != S_OK) return E_FAIL;
  IMediaSeeking* seeking = nullptr;
  pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  pin->Release();
  if (seeking == nullptr) return E_NOINTERFACE;
  // Positions are in units of 100 ns: 1.5 s becomes 15,000,000.
  LONGLONG position = static_cast<LONGLONG>(seconds * 1e7);
  const HRESULT hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning);
  seeking->Release();
  return hr;
}

void Rig::OnSample(Pin pin, const SinkEvent& event) {
  if (event.kind != SinkEvent::Kind::Sample) return;
  Sample s;
  s.hasStart = event.hasStart;
  s.start = event.start;
  s.discontinuity = event.discontinuity;
  if (keepPayloads_) s.data = event.data;
  s.arrivedMs = ElapsedMs();
  {
    std::lock_guard<std::mutex> guard(lock_);
    samples_[pin].push_back(std::move(s));
  }
  arrived_.notify_all();
  // Sleeps after the lock is released, so the delivering thread is held back while readers can
  // still get at the samples.
  if (const int delay = delayMs_; delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
}

std::vector<Sample> Rig::Samples(Pin pin) const {
  std::lock_guard<std::mutex> guard(lock_);
  return samples_[pin];
}

size_t Rig::SampleCount(Pin pin) const {
  std::lock_guard<std::mutex> guard(lock_);
  return samples_[pin].size();
}

bool Rig::WaitForSamples(Pin pin, size_t count, int milliseconds) const {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [&] { return samples_[pin].size() >= count; });
}

Watchdog::Watchdog(int seconds, std::string what) {
  thread_ = std::thread([this, seconds, what = std::move(what)] {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate also covers a watchdog that is destroyed before its thread starts to wait.
    if (!done_.wait_for(guard, std::chrono::seconds(seconds), [this] { return finished_; })) {
      std::fprintf(stderr, "watchdog: %s did not end within %d s\n", what.c_str(), seconds);
      std::fflush(stderr);
      // Skips destructors and exit handlers, which might wait on the very deadlock being reported.
      std::_Exit(3);
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

int Cycles(int full) {
  int scale = 1;
#ifdef PELLOWAY_STORM_SCALE
  scale = PELLOWAY_STORM_SCALE;
#endif
  // The environment overrides the build's value; text that is no number gives 0 and so ends up as
  // 1.
  if (const char* env = std::getenv("PELLOWAY_STORM_SCALE")) scale = std::atoi(env);
  if (scale < 1) scale = 1;
  // With a scale of 20, 50 cycles become 2, and 10 become 1 rather than 0.
  return full / scale > 0 ? full / scale : 1;
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "pelloway_faults_" + std::to_string(getpid()) + "_" + name;
}

std::string StreamFile(int seconds) {
  static std::mutex lock;
  static std::map<int, std::string> made;
  // Held while ffmpeg runs, so a second caller wanting the same length waits and gets the finished
  // file.
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = made.find(seconds); it != made.end()) return it->second;
  const std::string path = TempPath(std::to_string(seconds) + "s.ts");
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t " +
      std::to_string(seconds) + " -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 -f mpegts " + path +
      " > /dev/null 2>&1";
  // A failure is remembered as an empty path and not tried again.
  if (std::system(command.c_str()) != 0) return made[seconds] = "";
  return made[seconds] = path;
}

std::vector<std::vector<uint8_t>> PesPayloads(const std::string& path, uint16_t pid) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> pes;
  std::vector<uint8_t> current;
  bool open = false;
  auto finish = [&] {
    if (open && current.size() >= 9) {
      // Nine fixed bytes plus the length held in the ninth: a value of 5 puts the payload at byte
      // 14.
      const size_t header = 9u + current[8];
      if (header <= current.size()) pes.emplace_back(current.begin() + header, current.end());
    }
    current.clear();
  };
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const uint8_t* p = &bytes[at];
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
    size_t offset = 4;
    // The adaptation field's length byte does not count itself: a length of 7 moves the payload
    // from 4 to 12.
    if (p[3] & 0x20) offset += 1u + p[4];
    if (!(p[3] & 0x10) || offset >= 188) continue;
    // A unit start closes the PES before it; packets ahead of the first start are left out.
    if (p[1] & 0x40) {
      finish();
      open = true;
    }
    if (open) current.insert(current.end(), p + offset, p + 188);
  }
  // No later start closes the last PES, so it is finished here.
  finish();
  return pes;
}

}  // namespace faults
