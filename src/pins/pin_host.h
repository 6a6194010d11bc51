// What the output pins need of the filter that owns them: the queues they
// drain, the media types they offer, the shared events and state, the other
// pins, and the operations a seek or a rate change runs on the whole filter.
// The filter implements it; the pins see the filter only through it.
#pragma once
#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/handle.h"
#include "platform/win32/types.h"

class AccessUnitQueue;
class CBasePin;
class CPushPinUdpVideo;
class CPushPinUdpAudio;
class CPushPinUdpSubs;
struct AM_MEDIA_TYPE;
struct RECT;

class PinHost {
 public:
  // Access-unit queues filled by the demux thread.
  virtual AccessUnitQueue* VideoQueue() = 0;
  virtual AccessUnitQueue* AudioQueue() = 0;
  virtual AccessUnitQueue* SubtitleQueue() = 0;

  // The media types built by the stream selection; the video pin edits the
  // video type in place when the picture format changes. Both are read and
  // edited only under MediaTypeLock, which is taken after every other lock
  // and held for the copy or edit alone.
  virtual AM_MEDIA_TYPE* VideoMediaType() = 0;
  virtual AM_MEDIA_TYPE* AudioMediaType() = 0;
  virtual CCritSec* MediaTypeLock() = 0;

  // The sibling pins, for time-base hand-over, rate changes and flushes.
  virtual CPushPinUdpVideo* VideoPin() = 0;
  virtual CPushPinUdpAudio* AudioPin() = 0;
  virtual CPushPinUdpSubs* SubtitlePin() = 0;

  // Graph event with one of the filter's custom codes (filter/event_codes.h).
  virtual HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) = 0;
  // Reference-clock time minus the run start, in 100-ns units; fails when
  // there is no clock or the filter is stopped.
  virtual HRESULT StreamTime(REFERENCE_TIME* time) = 0;

  // File pacing gate (manual reset) shared with the parse-and-push thread and
  // the file reader: set when a pin's queue runs low, reset when it is full.
  virtual HANDLE FlowGateEvent() = 0;

  // Guards Paused, PlaybackRate and SubtitleFrameState; the accessors below
  // that name it must be called with it held. Take a pin's own lock first.
  virtual CCritSec* StateLock() = 0;
  virtual bool Paused() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual double PlaybackRate() = 0;
  virtual void SetPlaybackRate(double rate) = 0;
  // Subtitle bitmap hand-over: 1 handed out, 2 new bitmap ready, 3 expired.
  virtual uint8_t SubtitleFrameState() = 0;
  virtual void SetSubtitleFrameState(uint8_t state) = 0;

  // Guards the settings written through the control interface (for example
  // the video pin's start correction). Never take it while holding StateLock,
  // and never on a streaming thread: the filter holds it while the base
  // class waits for the streaming threads in Stop and Pause.
  virtual CCritSec* SettingsLock() = 0;
  // Non-zero: the video pin stamps samples from the PTS; 0: by field count.
  virtual int32_t TimestampMode() = 0;

  // Seek master's reposition: stops the input and parks the parse-and-push
  // and demux threads with empty queues; returns once the demux thread has
  // confirmed. Never call it while holding a pin lock that a streaming
  // thread of this filter can need.
  virtual void FlushPipeline() = 0;
  // Moves the file reader to the byte position found for the time (ms).
  virtual void SeekToTime(int64_t milliseconds) = 0;

 protected:
  ~PinHost() = default;
};

// What the filter drives on its pins. CPushPinUdpVideo implements
// VideoPinControl, CPushPinUdpAudio AudioPinControl and CPushPinUdpSubs
// SubtitlePinControl; the filter holds its pins through these.
class FilterPinControl {
 public:
  // The pin itself (deleted through it by the filter's destructor).
  virtual CBasePin* BasePin() = 0;
  // Manual-reset; set when the pin must stop delivering.
  virtual HANDLE StopEvent() = 0;
  // 1 live network source, 2 file source.
  virtual void SetSourceKind(uint8_t kind) = 0;
  // Stop position (the file's duration) in 100-ns units, under the pin's lock.
  virtual void SetStopPosition(REFERENCE_TIME stop) = 0;
  // This pin carries out seeks and rate changes for the filter.
  virtual void SetSeekMaster(bool master) = 0;

 protected:
  ~FilterPinControl() = default;
};

class VideoPinControl : public FilterPinControl {
 public:
  // Copies of the selected video stream's format (field period as a
  // fraction in 100-ns units, aspect, picture size).
  virtual void SetStreamFormat(int64_t frameTimeNum, int64_t frameTimeDen, int32_t aspectX,
                               int32_t aspectY, int32_t width, int32_t height) = 0;
  // The selected audio stream's headerFound, under the pin's lock.
  virtual void SetAudioHeaderFound(bool found) = 0;
  virtual void SetStartCorrectionOff(int32_t value) = 0;

 protected:
  ~VideoPinControl() = default;
};

class AudioPinControl : public FilterPinControl {
 public:
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetFollowVideo(bool follow) = 0;

 protected:
  ~AudioPinControl() = default;
};

class SubtitlePinControl : public FilterPinControl {
 public:
  // Page ids of the selected DVB subtitle service.
  virtual void SetPageIds(uint16_t compositionPageId, uint16_t ancillaryPageId) = 0;
  // Output kind 16 AYUV, 17 ARGB32, 0 no subtype change; aspect values and
  // rectangles apply when non-zero. A source rectangle (0, 0, w, h) is the
  // size of the video: the pin offers frames of that size while unconnected.
  virtual void SetSubtitleFormat(int32_t kind, const RECT* source, const RECT* target,
                                 uint32_t aspectX, uint32_t aspectY) = 0;
  // The decoder's frame size, and when pixels is not null and capacity
  // bytes hold them, a copy of the width * height * 4 bytes of its canvas;
  // true when the copy was made.
  virtual bool CopyFrame(uint8_t* pixels, size_t capacity, int32_t* width, int32_t* height) = 0;
  // Body of the DVB subtitle decoding thread; returns when the pin's stop
  // event is set.
  virtual DWORD RunDecodingThread() = 0;

 protected:
  ~SubtitlePinControl() = default;
};
