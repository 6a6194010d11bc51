// A filter with stand-in pins for tests of the filter core: the pins record
// what the filter drives on them, and the filter records its graph events.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "queues/packet_queue.h"
#include "filter/source_filter.h"
#include "input/receiver.h"
#include "platform/dshow/base_pin.h"
#include "platform/win32/handle.h"
#include "platform/win32/time.h"

class StandInPin : public CBaseOutputPin,
                   public VideoPinControl,
                   public AudioPinControl,
                   public SubtitlePinControl {
 public:
  StandInPin(CSource* filter, HRESULT* hr, const char16_t* name)
      : CBaseOutputPin(nullptr, filter, filter->pStateLock(), hr, name),
        stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StandInPin() override { CloseHandle(stopEvent); }

  HRESULT CheckMediaType(const CMediaType*) override { return S_FALSE; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }

  CBasePin* BasePin() override { return this; }
  HANDLE StopEvent() override { return stopEvent; }
  void SetSourceKind(uint8_t kind) override { sourceKind = kind; }
  void SetStopPosition(REFERENCE_TIME stop) override { stopPosition = stop; }
  void SetSeekMaster(bool master) override { seekMaster = master; }
  void SetStreamFormat(int64_t, int64_t, int32_t, int32_t, int32_t width, int32_t) override {
    formatWidth = width;
  }
  void SetAudioHeaderFound(bool found) override { audioHeaderFound = found; }
  void SetStartCorrectionOff(int32_t value) override { startCorrectionOff = value; }
  void SetEnabled(bool value) override { enabled = value; }
  void SetFollowVideo(bool value) override { followVideo = value; }
  void SetPageIds(uint16_t composition, uint16_t ancillary) override {
    compositionPageId = composition;
    ancillaryPageId = ancillary;
  }
  void SetSubtitleFormat(int32_t kind, const RECT*, const RECT*, uint32_t, uint32_t) override {
    subtitleKind = kind;
  }
  bool CopyFrame(uint8_t* pixels, size_t capacity, int32_t* width, int32_t* height) override {
    *width = 0;
    *height = 0;
    return pixels != nullptr && capacity > 0;
  }
  DWORD RunDecodingThread() override {
    WaitForSingleObject(stopEvent, INFINITE);
    return 0;
  }

  HANDLE stopEvent;
  std::atomic<uint8_t> sourceKind{1};
  REFERENCE_TIME stopPosition = 0;
  bool seekMaster = false;
  int32_t formatWidth = 0;
  bool audioHeaderFound = false;
  int32_t startCorrectionOff = 0;
  bool enabled = false;
  bool followVideo = false;
  uint16_t compositionPageId = 0;
  uint16_t ancillaryPageId = 0;
  int32_t subtitleKind = -1;
};

inline HRESULT MakeStandInPins(CSource* filter, PinHost*, FilterPins& pins) {
  HRESULT hr = S_OK;
  auto* video = new StandInPin(filter, &hr, u"Video");
  auto* audio = new StandInPin(filter, &hr, u"Audio");
  auto* subtitle = new StandInPin(filter, &hr, u"DVB-Subtitles");
  pins.video = video;
  pins.audio = audio;
  pins.subtitle = subtitle;
  return hr;
}

class RecordingFilter : public CPushSourceUdp {
 public:
  explicit RecordingFilter(HRESULT* hr) : CPushSourceUdp(nullptr, hr, MakeStandInPins) {}
  // The pipeline ends before this part of the object goes, so no thread
  // reports into it while it is being destroyed.
  ~RecordingFilter() override {
    StopPipeline();
    for (HANDLE thread : {parseThread, demuxThread, subtitleThread}) {
      if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
    }
  }

  HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) override {
    std::lock_guard<std::mutex> guard(eventsLock);
    events.push_back({code, {param1, param2}});
    return S_OK;
  }

  int EventCount(int32_t code) {
    std::lock_guard<std::mutex> guard(eventsLock);
    int n = 0;
    for (const auto& e : events) n += e.first == code;
    return n;
  }

  StandInPin* Pin(int index) {
    FilterPinControl* pin = index == 0   ? static_cast<FilterPinControl*>(pins.video)
                            : index == 1 ? static_cast<FilterPinControl*>(pins.audio)
                                         : static_cast<FilterPinControl*>(pins.subtitle);
    return static_cast<StandInPin*>(pin->BasePin());
  }

  std::mutex eventsLock;
  std::vector<std::pair<int32_t, std::pair<intptr_t, intptr_t>>> events;
};

// Polls `done` every 2 ms until it holds (true) or `milliseconds` passed (false).
template <typename Predicate>
bool WaitFor(Predicate done, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    SleepEx(2, FALSE);
  }
  return true;
}

// Hands `stream` to the parse-and-push thread as the receiver would: buffers
// of 50,008 bytes in fixed slots, never more than a few queued; with
// `drained`, returns once the thread has taken them all. The records must
// outlive the filter, which may still hold them. False on a time-out.
inline bool FeedInputQueue(CPushSourceUdp& filter, std::vector<uint8_t>& stream,
                           std::vector<BufferRecord>& records, bool drained = true) {
  PacketQueue& input = *filter.receiver->inputQueue;
  int next = 0;
  for (size_t at = 0; at < stream.size(); at += Receiver::kReceiveLength) {
    if (!WaitFor([&] { return input.Count() < 4; }, 20000)) return false;
    BufferRecord& r = records[static_cast<size_t>(next)];
    r.data = stream.data() + at;
    r.end = static_cast<int32_t>(std::min<size_t>(Receiver::kReceiveLength, stream.size() - at));
    r.start = 0;
    r.slot = next;
    input.Push(&r);
    next = (next + 1) % 8;
  }
  return !drained || WaitFor([&] { return input.Count() == 0; }, 20000);
}
