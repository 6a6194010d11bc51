// Small pieces shared by the filter framework tests: a clock the test
// moves by hand, a source pin on CSourceStream driven by a script, and a
// recorder of what a sink filter reports.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dshow/filter_graph.h"
#include "platform/dshow/sink_filter.h"
#include "platform/dshow/source_stream.h"

namespace dshow_test {

class ManualClock : public IReferenceClock, public CUnknown {
 public:
  ManualClock() : CUnknown(u"ManualClock", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    *time = now.load();
    return S_OK;
  }
  std::atomic<REFERENCE_TIME> now{1'000'000'000};
};

inline CMediaType H264Type() {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_H264);
  type.SetFormatType(&FORMAT_VideoInfo2);
  type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
  return type;
}

// One step of the test source's FillBuffer.
struct Step {
  enum Kind { Data, EndOfStream, Error } kind = Data;
  std::vector<BYTE> bytes;
  REFERENCE_TIME start = -1;  // -1: no time
  REFERENCE_TIME stop = -1;
  bool sync = false;
  bool discontinuity = false;
  bool attachType = false;
  HRESULT error = E_FAIL;
};

class ScriptedPin;

class ScriptedSource : public CSource {
 public:
  ScriptedSource();
  ScriptedPin* pin;
  // Like a source filter that tells its pins to stop delivering before the
  // framework stops their threads.
  HRESULT Stop() override;
};

// FillBuffer waits for the next step (polling as a queue reader does) and
// returns S_FALSE when its stop flag is set, as the product's pins do.
class ScriptedPin : public CSourceStream {
 public:
  ScriptedPin(ScriptedSource* filter, HRESULT* hr)
      : CSourceStream(nullptr, hr, filter, u"Out") {}

  void Push(Step step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  void SetStop(bool value) { stopFlag = value; }

  HRESULT GetMediaType(CMediaType* type) override {
    *type = H264Type();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    if (request->cBuffers < 1) request->cBuffers = 2;
    request->cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    grantedSizes.push_back(actual.cbBuffer);
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT OnThreadCreate() override {
    ++threadCreates;
    return createResult;
  }
  HRESULT OnThreadDestroy() override {
    ++threadDestroys;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    stopFlag = false;
    ++startPlays;
    return DeliverNewSegment(0, MAX_TIME, 1.0);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    ++fills;
    Step step;
    for (;;) {
      // Besides its stop flag the pin watches for a pending command: a Stop
      // sent just after Pause can come before OnThreadStartPlay has cleared
      // the flag the filter's Stop set.
      if (stopFlag || CheckRequest(nullptr)) return S_FALSE;
      {
        std::lock_guard lock(mutex);
        if (!steps.empty()) {
          step = std::move(steps.front());
          steps.pop_front();
          break;
        }
      }
      waiting = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiting = false;
    if (step.kind == Step::EndOfStream) return S_FALSE;
    if (step.kind == Step::Error) return step.error;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    std::copy(step.bytes.begin(), step.bytes.end(), buffer);
    sample->SetActualDataLength(static_cast<LONG>(step.bytes.size()));
    if (step.start >= 0) {
      REFERENCE_TIME stop = step.stop;
      sample->SetTime(&step.start, step.stop >= 0 ? &stop : nullptr);
    }
    sample->SetSyncPoint(step.sync);
    sample->SetDiscontinuity(step.discontinuity);
    if (step.attachType) {
      CMediaType type = H264Type();
      sample->SetMediaType(&type);
    }
    return S_OK;
  }

  LONG bufferSize = 4096;
  HRESULT createResult = S_OK;
  std::vector<LONG> grantedSizes;  // one per DecideBufferSize
  std::atomic<int> threadCreates{0};
  std::atomic<int> threadDestroys{0};
  std::atomic<int> startPlays{0};
  std::atomic<int> fills{0};
  std::atomic<bool> waiting{false};
  std::atomic<bool> stopFlag{false};
  std::mutex mutex;
  std::deque<Step> steps;
};

inline ScriptedSource::ScriptedSource()
    : CSource(u"ScriptedSource", nullptr, GUID_NULL), pin(new ScriptedPin(this, nullptr)) {}

inline HRESULT ScriptedSource::Stop() {
  for (CSourceStream* stream : m_paStreams) static_cast<ScriptedPin*>(stream)->SetStop(true);
  return CSource::Stop();
}

// Collects what a sink reports and lets the test wait for it.
class Recorder {
 public:
  SinkCallback Callback() {
    return [this](const SinkEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  // Waits until `count` events of `kind` have arrived.
  bool WaitFor(SinkEvent::Kind kind, size_t count, int milliseconds = 5000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return CountLocked(kind) >= count; });
  }
  size_t Count(SinkEvent::Kind kind) {
    std::lock_guard lock(mutex_);
    return CountLocked(kind);
  }
  std::vector<SinkEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<SinkEvent::Kind> Kinds() {
    std::lock_guard lock(mutex_);
    std::vector<SinkEvent::Kind> kinds;
    for (const auto& e : events_) kinds.push_back(e.kind);
    return kinds;
  }
  std::vector<SinkEvent> Samples() {
    std::lock_guard lock(mutex_);
    std::vector<SinkEvent> samples;
    for (const auto& e : events_) {
      if (e.kind == SinkEvent::Kind::Sample) samples.push_back(e);
    }
    return samples;
  }

 private:
  size_t CountLocked(SinkEvent::Kind kind) const {
    size_t n = 0;
    for (const auto& e : events_) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SinkEvent> events_;
};

// A graph holding a scripted source connected to a sink.
struct SourceToSink {
  explicit SourceToSink(RenderMode mode = RenderMode::AsFast,
                        std::vector<CMediaType> accepted = {H264Type()}) {
    graph = new CFilterGraph();
    graph->AddRef();
    source = new ScriptedSource();
    sink = new CSinkFilter(std::move(accepted), recorder.Callback(), mode);
    graph->AddFilter(source, u"source");
    graph->AddFilter(sink, u"sink");
  }
  ~SourceToSink() { graph->Release(); }
  HRESULT Connect() { return graph->Connect(source->pin, sink->InputPin()); }

  Recorder recorder;
  CFilterGraph* graph;
  ScriptedSource* source;
  CSinkFilter* sink;
};

inline Step Data(std::vector<BYTE> bytes, REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1) {
  Step step;
  step.bytes = std::move(bytes);
  step.start = start;
  step.stop = stop;
  return step;
}

inline Step EndOfStreamStep() {
  Step step;
  step.kind = Step::EndOfStream;
  return step;
}

// Polls `condition` for up to five seconds.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dshow_test
