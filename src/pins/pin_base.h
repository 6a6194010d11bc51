// What the three output pins share: a push pin on CSourceStream with
// IMediaSeeking from CSourceSeeking, its lock and stop event, the common
// shapes of GetMediaType and DecideBufferSize, the seek, rate and flush
// commands with a reset hook per pin, and the restart of its own streaming
// thread.
//
// Lock rule: a thread that commands the streaming thread (Stop, Pause) never
// holds `lock` while it waits, since FillBuffer takes `lock`. Commands are
// serialised by `commandLock`, which no streaming thread takes.
#pragma once
#include <cstdint>

#include "pins/pin_host.h"
#include "pins/pin_time.h"
#include "platform/dshow/source_seeking.h"
#include "platform/dshow/source_stream.h"

class AccessUnitQueue;
struct AccessUnit;

class CPushPinUdpBase : public CSourceStream, public CSourceSeeking {
 public:
  CPushPinUdpBase(HRESULT* hr, CSource* owner, PinHost* host, LPCWSTR pinName);
  ~CPushPinUdpBase() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // Quality messages from downstream are not acted on.
  HRESULT Notify(IBaseFilter* self, Quality quality) override;
  using CSourceStream::GetMediaType;

  // When the streaming thread exists: sets stopEvent, flushes downstream and
  // stops the thread. The caller holds commandLock and not `lock`.
  void HaltStreamingThread();
  // Ends the flush and starts the buffer loop again (OnThreadStartPlay
  // clears stopEvent).
  void ResumeStreamingThread();

  // This pin alone: halted, reset and resumed under commandLock.
  void FlushAndReset();
  HRESULT ApplyRate(double rate);
  // The resets of a flush and a rate change; the streaming thread is halted.
  virtual void ResetForFlush() = 0;
  virtual void ResetForRate(double rate) = 0;

  // The stop position, under `lock`.
  HRESULT GetDuration(LONGLONG* duration) override;
  // Only the seek master of a file source takes a rate, 1.0 or more, and
  // hands it to the other pins; on a live source it succeeds unchanged.
  HRESULT SetRate(double rate) override;

  HANDLE stopEvent = nullptr;
  CCritSec lock;
  // Serialises the commands to this pin's streaming thread; no streaming
  // thread takes it.
  CCritSec commandLock;

  // Under `lock`. 1 live network source, 2 file source.
  uint8_t sourceKind = 1;
  bool seekMaster = false;
  bool discontinuityPending = false;
  // Units longer than a sample buffer, dropped rather than cut.
  int64_t oversizeDropped = 0;

 protected:
  // On the seek master of a file source: the pipeline and every pin are
  // flushed and the file reader moves to the new start.
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

  // Copy of `source` under the filter's state lock and its media type lock.
  HRESULT CopyOfferedType(const AM_MEDIA_TYPE* source, CMediaType* type);
  // DecideBufferSize with the trace lines given; raiseCount: a count below 1
  // becomes 1 (else only 0 does).
  HRESULT DecideBufferSizeShape(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                LONG size, bool raiseCount, const char16_t* opening,
                                const char16_t* confirmation);
  // The FilterPinControl setters the pins share, under `lock`.
  void StoreSourceKind(uint8_t kind);
  void StoreStopPosition(REFERENCE_TIME stop);
  void StoreSeekMaster(bool master);
  // Under `lock`: a unit longer than the sample is dropped whole (a cut unit
  // would only feed the decoder a broken frame) and the next sample marked.
  bool DroppedOversize(AccessUnitQueue* queue, AccessUnit* unit, LONG capacity);
  // Under `lock`: the stream time (before the rate's division) a new base
  // after a jump starts at, the pin's last sample having ended at rawEnd.
  // A live source may have paused before it jumped: its samples then start
  // 100 ms after the stream time now, not in the past. A file's data is
  // never late, and its stream time may follow another pin.
  int64_t ContinueAfter(int64_t rawEnd);
  bool Stopping() const;
  // On the streaming thread: stopEvent is set, or a Stop or Exit command
  // waits for the buffer loop. The loop's start clears stopEvent, so a stop
  // event set just before it would otherwise be lost while Stop waits.
  bool StopRequested();
  // The skeleton's wait for data: false once a stop is requested or the
  // queue has delivered its last unit (FillBuffer then ends the stream).
  bool WaitForUnit(AccessUnitQueue* queue);
  // Stops and ends the streaming thread; the most derived destructor calls
  // it first, so that FillBuffer never runs on a half-destroyed pin.
  void EndStreaming();

  PinHost* filter;
};

class CPushPinUdpVideo;
class CPushPinUdpAudio;
class CPushPinUdpSubs;

// The whole-filter halves of a seek and a rate change, run by the seek
// master: every pin involved is halted before any is reset, and the master,
// the time source of the others, resumes last.
void FlushAllPins(PinHost* filter, CPushPinUdpBase* master);
// Video master: all three pins take the rate and the filter is marked
// paused at the new rate. Audio master: the audio and video pins only.
void ApplyRateToPins(PinHost* filter, CPushPinUdpBase* master, double rate);
