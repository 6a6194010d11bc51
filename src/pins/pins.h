// The filter's three output pins. Each is made by the filter as
// (result, filter, host) in the order video, audio, subtitles and lives as
// long as the filter.
//
// Locks, in the only orders taken: a pin's commandLock before another pin's
// commandLock (seek and rate changes); the video pin's lock before the audio
// or subtitle pin's lock (time-base hand-over on the video streaming thread);
// a pin's lock before the filter's state lock; the subtitle pin's lock or the
// filter's state lock before the subtitle pin's decoderLock; queue locks last.
// Nothing waits for a streaming thread while holding that pin's lock.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub/zeroed_allocator.h"
#include "pins/pin_base.h"
#include "pins/pin_host.h"
#include "pins/subtitle_pictures.h"
#include "pins/time_hand_over.h"

struct AccessUnit;

class CPushPinUdpVideo : public CPushPinUdpBase, public VideoPinControl {
 public:
  static constexpr LONG kBufferSize = 5'120'000;
  static constexpr int kHistorySize = 150;

  CPushPinUdpVideo(HRESULT* hr, CSource* owner, PinHost* host);
  ~CPushPinUdpVideo() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadStartPlay() override;
  // A stopped video takes a new base when it plays again: the audio must
  // not take its own from the old one meanwhile.
  HRESULT OnThreadDestroy() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  void ResetForFlush() override;
  void ResetForRate(double rate) override;

  // FilterPinControl / VideoPinControl
  CBasePin* BasePin() override { return this; }
  HANDLE StopEvent() override { return stopEvent; }
  void SetSourceKind(uint8_t kind) override { StoreSourceKind(kind); }
  void SetStopPosition(REFERENCE_TIME stop) override { StoreStopPosition(stop); }
  void SetSeekMaster(bool master) override { StoreSeekMaster(master); }
  void SetStreamFormat(int64_t frameTimeNum, int64_t frameTimeDen, int32_t aspectX,
                       int32_t aspectY, int32_t width, int32_t height) override;
  void SetAudioHeaderFound(bool found) override;
  void SetStartCorrectionOff(int32_t value) override;

  // Common members of the video and audio pins.
  int64_t basePts = -1;
  int64_t baseTime = -1;
  int64_t lastPts = 0;
  int64_t lastSampleTime = 0;
  int64_t wrapCount = 0;

  int64_t ptsHistory[kHistorySize] = {};
  uint8_t historyCount = 0;
  bool startCorrectionDone = false;
  bool spacingEstimated = false;
  int32_t startCorrectionOff = 1;
  int64_t fieldDurationNum = 200'000;  // 100-ns units per field, as a fraction
  int64_t fieldDurationDen = 1;
  bool fieldDurationKnown = false;
  int64_t fieldsSinceBase = 0;
  int32_t lastFieldCount = 0;  // field periods of the last unit
  bool keyFrameSeen = true;
  // The end of the latest picture delivered since the base, before the
  // rate's division (pictures come in decoding order): a new base after a
  // jump continues from there.
  int64_t rawEnd = 0;
  bool audioPresent = false;
  uint32_t lastAspectX = 1;
  uint32_t lastAspectY = 1;
  uint32_t lastWidth = 0;
  uint32_t lastHeight = 0;
  uint8_t lastActiveFormat = 0;
  // Copied from the selected stream; a field period MPEG video declares.
  int64_t frameTimeNum = 0;
  int64_t frameTimeDen = 0;

 private:
  void UpdateFormat(const AccessUnit& unit, IMediaSample* sample);
  // Writes the picture's aspect and size into the filter's video type and
  // returns a copy of it, all under the media type lock.
  CMediaType EditOfferedFormat(uint16_t streamType, uint32_t ax, uint32_t ay, uint32_t w,
                               uint32_t h);
  void RunStartCorrection();
  void TakeBase(const AccessUnit& unit, int64_t pts, IMediaSample* sample);
  int64_t StampFollowing(const AccessUnit& unit, int64_t pts, IMediaSample* sample);
  void Resynchronise(int64_t pts, IMediaSample* sample);
  // A unit too large for the sample is not delivered; its fields still
  // pass, and after a lost key frame the pin waits for the next.
  void CountDropped(const AccessUnit& unit, LONG capacity);
  // The unit's display duration before the rate's division; 0 when unknown.
  int64_t FrameDuration(const AccessUnit& unit) const;
  void ApplyStepRule(int64_t pts);
  void EstimateSpacing();
  void UpdateFlowGate();
};

class CPushPinUdpAudio : public CPushPinUdpBase, public IPinFlowControl, public AudioPinControl {
 public:
  static constexpr LONG kBufferSize = 1'024'000;

  CPushPinUdpAudio(HRESULT* hr, CSource* owner, PinHost* host);
  ~CPushPinUdpAudio() override;

  // One IUnknown for the pin's IPin, IMediaSeeking and IPinFlowControl faces.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return CSourceStream::GetOwner()->QueryInterface(iid, object);
  }
  uint32_t AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
  uint32_t Release() override { return CSourceStream::GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  // IPinFlowControl
  HRESULT Block(DWORD flags, HANDLE event) override;

  void ResetForFlush() override;
  void ResetForRate(double rate) override;
  // The video's (wrap-extended) base time stamp.
  void SetVideoBasePts(int64_t pts);
  // Called by the video pin when its buffer loop starts, before it hands
  // over a new base.
  void ClearVideoBase();

  // FilterPinControl / AudioPinControl
  CBasePin* BasePin() override { return this; }
  HANDLE StopEvent() override { return stopEvent; }
  void SetSourceKind(uint8_t kind) override { StoreSourceKind(kind); }
  void SetStopPosition(REFERENCE_TIME stop) override { StoreStopPosition(stop); }
  void SetSeekMaster(bool master) override { StoreSeekMaster(master); }
  void SetEnabled(bool value) override;
  void SetFollowVideo(bool follow) override;

  int64_t basePts = -1;
  int64_t baseTime = -1;
  int64_t lastPts = 0;
  int64_t lastSampleTime = 0;
  int64_t wrapCount = 0;

  bool enabled = false;
  bool followVideo = false;
  int64_t videoBasePts = -1;
  bool videoBaseKnown = false;
  bool syncedToVideo = false;
  int64_t lastSampleDuration = 0;
  // The last sample's stream time and its step from the one before, before
  // the rate's division: a new base after a jump continues from there.
  int64_t lastRawTime = 0;
  int64_t lastRawDuration = 0;
  bool blocked = false;
  // Jumps shared with the video pin while this pin follows it.
  TimeHandOver handOver;

 private:
  enum class Outcome { Deliver, WaitForVideo, Dropped };
  // Time base, wraps and jumps of one unit, under `lock`; raw stream time out.
  Outcome Stamp(const AccessUnit& unit, IMediaSample* sample, int64_t baseCopy, int64_t* raw);
  Outcome TakeVideoBase(int64_t pts, int64_t* raw);
  void HandleJump(int64_t pts, int64_t delta, IMediaSample* sample);
  bool ExplainedByTimePassed(int64_t delta, int64_t pts);
  void UpdateFlowGate();
};

class CPushPinUdpSubs : public CPushPinUdpBase, public SubtitlePinControl {
 public:
  CPushPinUdpSubs(HRESULT* hr, CSource* owner, PinHost* host);
  ~CPushPinUdpSubs() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  // No duration of its own.
  HRESULT GetDuration(LONGLONG* duration) override;
  // Never the seek master: the rate is stored as the framework stores it.
  HRESULT SetRate(double rate) override { return CSourceSeeking::SetRate(rate); }

  void ResetForFlush() override;
  void ResetForRate(double rate) override;
  void SetTimeBase(int64_t pts, int64_t time);
  // Called by the video pin when its buffer loop starts.
  void ClearTimeBase();
  void GetTimeBase(int64_t* pts, int64_t* time);
  void SetWrapState(int64_t count, int64_t time);
  int64_t CurrentWrapCount();

  // FilterPinControl / SubtitlePinControl
  CBasePin* BasePin() override { return this; }
  HANDLE StopEvent() override { return stopEvent; }
  void SetSourceKind(uint8_t) override {}
  void SetStopPosition(REFERENCE_TIME stop) override { StoreStopPosition(stop); }
  void SetSeekMaster(bool) override {}
  void SetPageIds(uint16_t composition, uint16_t ancillary) override;
  void SetSubtitleFormat(int32_t kind, const RECT* source, const RECT* target, uint32_t aspectX,
                         uint32_t aspectY) override;
  bool CopyFrame(uint8_t* pixels, size_t capacity, int32_t* width, int32_t* height) override;
  DWORD RunDecodingThread() override;

  // Presentation time of a unit with time stamp pts (100 ns).
  static int64_t PresentationTime(int64_t pts, int64_t wrap, int64_t basePts, int64_t baseTime,
                                  double rate);

  CMediaType mediaType;
  DvbSubtitleDecoder decoder;
  // Held around every use of the decoder and every consumer step of the
  // subtitle queue, by the pin and by the decoding thread alike.
  CCritSec decoderLock;
  // Zero pages from the system: a blank frame that is only read takes no
  // resident memory.
  std::vector<uint8_t, ZeroedAllocator<uint8_t>> blankFrame;
  bool mediaTypePending = true;
  int64_t basePts = -1;
  int64_t baseTime = 0;
  int64_t wrapCount = 0;
  int64_t wrapTime = 0;
  int64_t streamNow = 0;
  int64_t displayStart = 0;
  uint32_t displayDuration = 50'000'000;
  bool onScreen = false;
  bool rebased = false;
  uint16_t compositionPageId = 0;
  uint16_t ancillaryPageId = 0;
  // The stream time of the previous FillBuffer; kNoFill before the first.
  static constexpr int64_t kNoFill = INT64_MIN;
  int64_t lastFillTime = kNoFill;
  SubtitlePictures sent;

 private:
  enum class Action { Blank, Repeat, Drop, Decode };
  // The 1 ms sleep of an empty queue, for what is left of it since the
  // previous call.
  void PaceEmptyQueue();
  Action ChooseAction(bool queueWasEmpty, AccessUnit* head);
  Action ExpiryAction();
  int64_t FrameBytes() const;
  // The frame offered and the canvas become width x height (the 720 x 576
  // plane centred), unless outside the sizes the pin accepts.
  void OfferFrameSize(VIDEOINFOHEADER2& info, LONG width, LONG height);
  // The canvas as it is now, as a picture of SubtitlePictures.
  int64_t CanvasPicture() const { return static_cast<int64_t>(decoder.canvasVersion); }
  // Puts the picture (blank frame or canvas) into the sample, up to the
  // sample's size, with its picture number; returns the length set.
  LONG SendPicture(IMediaSample* sample, BYTE* buffer, int64_t picture);
  LONG Decode(IMediaSample* sample, BYTE* buffer);
  int64_t WrapCountAt(int64_t now) const;
};
