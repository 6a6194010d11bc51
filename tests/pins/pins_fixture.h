// Test double of the filter above the pins: a CSource that owns real
// access-unit queues, events and media types, makes the three real pins and
// records the graph events they raise. Its stream time is either set by the
// test or the base filter's own (clock minus run start).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/media_sample.h"
#include "platform/dshow/sink_filter.h"
#include "platform/win32/handle.h"

namespace pins_test {

// One recorded NotifyEvent call. Tests pick events by code and then compare the raw parameters, so
// nothing is converted here.
struct RaisedEvent {
  int32_t code;
  intptr_t param1;
  intptr_t param2;
};

// The format block is filled through a zeroed local struct and copied as a whole, so each field
// not set here is 0 and two types made with the same size have equal blocks. The display aspect
// stays 4:3 whatever width and height are passed.
inline CMediaType VideoType(uint32_t width = 720, uint32_t height = 576) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_H264);
  type.SetFormatType(&FORMAT_VideoInfo2);
  BYTE* block = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
  VIDEOINFOHEADER2 info{};
  info.dwPictAspectRatioX = 4;
  info.dwPictAspectRatioY = 3;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = static_cast<LONG>(height);
  std::memcpy(block, &info, sizeof info);
  return type;
}

inline CMediaType AudioType() {
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  BYTE* block = type.AllocFormatBuffer(sizeof(WAVEFORMATEX));
  // Clears the whole block, so comparing this type with a copy never meets undefined bytes.
  std::memset(block, 0, sizeof(WAVEFORMATEX));
  return type;
}

// Pins reach everything through the PinHost getters, which hand out addresses of this object's
// members, so the filter must outlive the pins and their threads. The fields are public so that a
// test can push units, move the time or read a state without going through a pin.
class TestFilter : public CSource, public PinHost {
 public:
  TestFilter() : CSource(u"TestFilter", nullptr, GUID_NULL) {
    // Manual reset and closed at first. A test can therefore read the gate with a zero-time wait
    // without changing it.
    flowGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    videoType = VideoType();
    audioType = AudioType();
    HRESULT hr = S_OK;
    // The order of creation is the order of the pins in the filter: GetPin(0) is the video, 1 the
    // audio, 2 the subtitles.
    video = new CPushPinUdpVideo(&hr, this, this);
    audio = new CPushPinUdpAudio(&hr, this, this);
    subs = new CPushPinUdpSubs(&hr, this, this);
  }
  // The loop ends because a pin takes itself off the filter's list when it is deleted. Leaving
  // this to the base class would be too late: the queues are members here and are destroyed before
  // the base destructor runs.
  ~TestFilter() override {
    // The pins' threads read the queues: end them while the queues live.
    while (!m_paStreams.empty()) delete m_paStreams.back();
    // Closed only after the pins are gone, since they are handed this handle through
    // FlowGateEvent.
    CloseHandle(flowGate);
  }

  // As the real filter: its video and audio pins stop delivering before the
  // framework stops their threads.
  HRESULT Stop() override {
    // The subtitle pin's stop event is not set here. A test that runs RunDecodingThread on its own
    // thread has to set that event itself before joining.
    SetEvent(video->stopEvent);
    SetEvent(audio->stopEvent);
    return CSource::Stop();
  }

  AccessUnitQueue* VideoQueue() override { return &videoQueue; }
  AccessUnitQueue* AudioQueue() override { return &audioQueue; }
  AccessUnitQueue* SubtitleQueue() override { return &subtitleQueue; }
  AM_MEDIA_TYPE* VideoMediaType() override { return &videoType; }
  AM_MEDIA_TYPE* AudioMediaType() override { return &audioType; }
  CCritSec* MediaTypeLock() override { return &mediaTypeLock; }
  CPushPinUdpVideo* VideoPin() override { return video; }
  CPushPinUdpAudio* AudioPin() override { return audio; }
  CPushPinUdpSubs* SubtitlePin() override { return subs; }
  // Called from the pins' threads as well as the test's. The event is stored first and the lock is
  // dropped before the base class is called, so eventsLock is never held during the forwarding.
  HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) override {
    {
      std::lock_guard hold(eventsLock);
      events.push_back({code, param1, param2});
    }
    return CSource::NotifyEvent(code, param1, param2);
  }
  // The filter's own form stays callable beside the pins' one.
  using CSource::StreamTime;
  HRESULT StreamTime(REFERENCE_TIME* time) override {
    // Read once, so the value tested is the value returned even if the test moves the time in
    // between. The default of 0 freezes stream time at 0.
    const REFERENCE_TIME manual = manualTime.load();
    if (manual >= 0) {
      *time = manual;
      return S_OK;
    }
    return CSource::StreamTime(*time);
  }
  HANDLE FlowGateEvent() override { return flowGate; }
  CCritSec* StateLock() override { return &stateLock; }
  bool Paused() override { return paused; }
  void SetPaused(bool value) override { paused = value; }
  double PlaybackRate() override { return playbackRate; }
  void SetPlaybackRate(double rate) override { playbackRate = rate; }
  uint8_t SubtitleFrameState() override { return subtitleFrameState; }
  void SetSubtitleFrameState(uint8_t state) override { subtitleFrameState = state; }
  CCritSec* SettingsLock() override { return &settingsLock; }
  int32_t TimestampMode() override { return timestampMode; }
  // Only counts the call. Queues found empty after a seek were emptied by the pins' code, not by
  // this filter.
  void FlushPipeline() override { ++flushes; }
  void SeekToTime(int64_t milliseconds) override { seeks.push_back(milliseconds); }

  // The host's GetSubtitleBitmap: frame state on entry, pixels copied at 2.
  int32_t TakeBitmap(std::vector<uint8_t>* pixels) {
    // Held for the whole exchange, so the decoding thread cannot change the frame state between
    // the copy and the step to 1.
    CAutoLock state(&stateLock);
    const int32_t entry = subtitleFrameState;
    int32_t w = 0;
    int32_t h = 0;
    // With no destination this call only supplies the frame's width and height for sizing the
    // vector.
    subs->CopyFrame(nullptr, 0, &w, &h);
    if (entry == 2) {
      // Four bytes a pixel: 720 x 576 gives 1,658,880. The cast comes first so that the product is
      // computed in size_t.
      pixels->assign(static_cast<size_t>(w) * h * 4, 0);
      // The state moves to 1 only when the copy succeeded. After a failed copy it stays 2 and the
      // next call tries again.
      if (subs->CopyFrame(pixels->data(), pixels->size(), &w, &h)) subtitleFrameState = 1;
    }
    return entry;
  }

  // Returns copies in the order the events were raised, so the caller can examine them without the
  // lock while pins go on raising more.
  std::vector<RaisedEvent> Events(int32_t code) {
    std::lock_guard hold(eventsLock);
    std::vector<RaisedEvent> found;
    for (const RaisedEvent& e : events) {
      if (e.code == code) found.push_back(e);
    }
    return found;
  }
  void ClearEvents() {
    std::lock_guard hold(eventsLock);
    events.clear();
  }

  AccessUnitQueue videoQueue;
  AccessUnitQueue audioQueue;
  AccessUnitQueue subtitleQueue;
  CMediaType videoType;
  CMediaType audioType;
  CCritSec mediaTypeLock;
  // The three pins are on the base filter's list and are deleted in the destructor; these pointers
  // are shortcuts for the tests and must not be deleted by them.
  CPushPinUdpVideo* video;
  CPushPinUdpAudio* audio;
  CPushPinUdpSubs* subs;
  HANDLE flowGate;
  CCritSec stateLock;
  CCritSec settingsLock;
  bool paused = false;
  double playbackRate = 1.0;
  // The decoding tests show the cycle: 3 while there is no picture, 2 when a new one waits, 1 once
  // it was taken, and 3 again when its time has run out.
  uint8_t subtitleFrameState = 3;
  int32_t timestampMode = 1;
  std::atomic<REFERENCE_TIME> manualTime{0};  // -1: the filter's own stream time
  std::atomic<int> flushes{0};
  std::vector<int64_t> seeks;
  std::mutex eventsLock;
  std::vector<RaisedEvent> events;
};

// A committed allocator with one buffer (or count); Fill gets a sample, runs
// the pin's FillBuffer on the test thread and keeps what it set.
struct FilledSample {
  // Stays E_FAIL if no buffer could be had, so a test expecting S_OK or S_FALSE cannot pass
  // without FillBuffer having run.
  HRESULT hr = E_FAIL;
  std::vector<BYTE> data;
  // Start and stop are told apart because a sample may carry a start time alone: GetTime then
  // still succeeds, but with a code other than S_OK.
  bool hasStart = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync = false;
  bool preroll = false;
  bool discontinuity = false;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool hasType = false;
  CMediaType type;
};

class SampleBox {
 public:
  explicit SampleBox(LONG size, LONG count = 1) : allocator(new CMemAllocator()) {
    // A new object starts with no references. This one is the box's own and is given back in the
    // destructor.
    allocator->AddRef();
    // In order: number of buffers, bytes in each, alignment, prefix. The size is the capacity that
    // FillBuffer finds in the sample.
    ALLOCATOR_PROPERTIES request{count, size, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();
  }
  ~SampleBox() {
    allocator->Decommit();
    allocator->Release();
  }
  template <typename Pin>
  FilledSample Fill(Pin* pin) {
    IMediaSample* sample = nullptr;
    FilledSample out;
    if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return out;
    // Runs on the calling thread and blocks if the pin waits for data or a base. A test that
    // expects such a wait calls Fill from a second thread.
    out.hr = pin->FillBuffer(sample);
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // Copies only the bytes the pin declared as used, not the whole buffer, and keeps them valid
    // after the sample is released.
    out.data.assign(buffer, buffer + sample->GetActualDataLength());
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    out.hasStart = SUCCEEDED(timed);
    out.hasStop = timed == S_OK;
    out.start = start;
    out.stop = stop;
    out.sync = sample->IsSyncPoint() == S_OK;
    out.preroll = sample->IsPreroll() == S_OK;
    out.discontinuity = sample->IsDiscontinuity() == S_OK;
    out.hasMediaTime = sample->GetMediaTime(&out.mediaStart, &out.mediaStop) == S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    // GetMediaType hands over an allocated copy, or no type when the pin attached none. The
    // assignment duplicates the format block, so the copy can be deleted right after.
    if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
      out.hasType = true;
      out.type = *type;
      DeleteMediaType(type);
    }
    // With a single buffer the next Fill would wait for ever in GetBuffer if this reference were
    // kept.
    sample->Release();
    return out;
  }

  CMemAllocator* allocator;
};

struct UnitSpec {
  int64_t pts = 0;
  bool ptsPresent = true;
  // The parentheses matter: this is three bytes of 0x5A, while braces would give a vector of the
  // two values 3 and 0x5A.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(3, 0x5A);
  bool discontinuity = false;
  bool keyFrame = false;
  bool randomAccess = false;
  int32_t fieldCount = 2;
  uint16_t streamType = 2;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t aspectX = 0;
  uint32_t aspectY = 0;
  uint8_t activeFormat = 0;
  bool formatChanged = false;
};

// The callers pass the result straight to a queue's Push and do not free it themselves.
inline AccessUnit* MakeUnit(const UnitSpec& wanted) {
  AccessUnit* unit = NewAccessUnit(wanted.bytes.data(), static_cast<int32_t>(wanted.bytes.size()));
  unit->pts = wanted.pts;
  unit->ptsPresent = wanted.ptsPresent;
  unit->discontinuity = wanted.discontinuity;
  unit->keyFrame = wanted.keyFrame;
  unit->randomAccess = wanted.randomAccess;
  unit->fieldCount = wanted.fieldCount;
  unit->streamType = wanted.streamType;
  unit->width = wanted.width;
  unit->height = wanted.height;
  unit->aspectX = wanted.aspectX;
  unit->aspectY = wanted.aspectY;
  unit->activeFormat = wanted.activeFormat;
  unit->formatChanged = wanted.formatChanged;
  return unit;
}

// Time stamps count 90,000 to the second and stream times 10,000,000, so a step of 2,880 ticks is
// 32 ms or 320,000 units of stream time.
inline AccessUnit* UnitAt(int64_t pts, uint16_t streamType = 2) {
  UnitSpec wanted;
  wanted.pts = pts;
  wanted.streamType = streamType;
  return MakeUnit(wanted);
}

// Keeps a reference on a filter for the test's scope.
template <typename T>
struct Held {
  // The filter comes in with no references, so this is the first one and its release destroys the
  // filter unless someone else holds it.
  explicit Held(T* object) : p(object) { p->AddRef(); }
  ~Held() { p->Release(); }
  T* operator->() const { return p; }
  T* p;
};

template <typename Condition>
bool Eventually(Condition condition, int milliseconds = 5000) {
  // The condition is tried before the deadline is looked at, so one that is already true succeeds
  // even with a time of 0. It runs on the caller's thread about once a millisecond and must take
  // the locks it needs itself. A condition that blocks is not interrupted by the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pins_test
