// A sink filter for hosts and tests: one input pin that accepts the media
// types it is given (partial types match any value they leave GUID_NULL) or
// those a predicate accepts, and hands a copy of every sample and every
// stream event to a callback. A sink whose callback needs only the sizes
// can be told not to copy the sample bytes.
//
// Rendering: AsFast hands each sample on as it arrives. RealTime holds a
// timed sample until the graph is running and the stream time has reached
// its start time (a pause holds it); Stop and BeginFlush end the wait and
// the sample is dropped. End of stream raises EC_COMPLETE while running (or at
// the next Run when it arrives paused).
//
// The callback runs on the thread that delivered (the source's streaming
// thread for samples and end of stream, the flushing thread for flushes),
// one call at a time. It must not change the sink's state.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

struct SinkEvent {
  enum class Kind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment };
  Kind kind = Kind::Sample;
  // Sample
  std::vector<BYTE> data;  // empty when the sink does not copy payloads
  size_t length = 0;       // the sample's data length, copied or not
  // The sample's own bytes, copied or not; valid only during the callback.
  const BYTE* bytes = nullptr;
  bool hasStart = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool preroll = false;
  bool discontinuity = false;
  // The sample's media time (a position in the stream's own units, such as
  // a frame number), when it has one.
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool hasMediaType = false;
  CMediaType mediaType;  // the type attached to the sample
  // The sink's stream time when the callback was called; -1 without a clock.
  REFERENCE_TIME renderedAt = -1;
  // NewSegment
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
  double rate = 1.0;
};

using SinkCallback = std::function<void(const SinkEvent&)>;
using MediaTypePredicate = std::function<bool(const CMediaType&)>;

enum class RenderMode { AsFast, RealTime };

extern const CLSID CLSID_PellowaySink;

class CSinkFilter;

class CSinkInputPin : public CBaseInputPin {
 public:
  CSinkInputPin(CSinkFilter* filter, CCritSec* lock, LPCWSTR name);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CSinkFilter* sink_;
};

class CSinkFilter : public CBaseFilter {
 public:
  CSinkFilter(std::vector<CMediaType> accepted, SinkCallback callback, RenderMode mode,
              LPCWSTR pinName = u"In");
  CSinkFilter(MediaTypePredicate accept, SinkCallback callback, RenderMode mode,
              LPCWSTR pinName = u"In");
  ~CSinkFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override;
  CSinkInputPin* InputPin() { return pin_.get(); }

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

  // Whether samples' bytes are copied into SinkEvent::data (the default);
  // without the copy a callback still sees each sample's length.
  void SetCopyPayloads(bool copy) { copyPayloads_ = copy; }

 private:
  friend class CSinkInputPin;

  bool Accepts(const CMediaType& type) const;
  void Report(SinkEvent& event);
  // Waits until the sample's start time is due; false when interrupted.
  bool WaitUntilDue(REFERENCE_TIME start);
  // Ends every wait in progress (stop, flush).
  void Interrupt();
  void ReportEndOfStream();

  CCritSec lock_;
  std::unique_ptr<CSinkInputPin> pin_;
  MediaTypePredicate accept_;
  SinkCallback callback_;
  RenderMode mode_;
  std::atomic<bool> copyPayloads_{true};

  std::mutex callbackLock_;  // one callback at a time
  std::mutex renderLock_;    // guards the fields below
  std::condition_variable renderWake_;
  uint64_t interruptions_ = 0;
  bool completePending_ = false;
};
