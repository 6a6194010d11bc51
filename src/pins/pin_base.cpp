// Construction, media-type and buffer negotiation shapes, seeking and rate,
// and the streaming thread's restart, shared by the three output pins.
#include "pins/pin_base.h"

#include <algorithm>
#include <string>

#include "queues/access_unit_queue.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"

namespace {
constexpr int kUnitWaitMs = 1;
}

CPushPinUdpBase::CPushPinUdpBase(HRESULT* hr, CSource* owner, PinHost* host, LPCWSTR pinName)
    : CSourceStream(nullptr, hr, owner, pinName),
      CSourceSeeking(nullptr, static_cast<IPin*>(this), hr, &lock),
      filter(host) {
  // Manual reset, initially unset: once set it stays set for each later poll, until a ResetEvent
  // as the audio pin's loop start does.
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_rtStart = 0;
}

CPushPinUdpBase::~CPushPinUdpBase() {
  EndStreaming();
  CloseHandle(stopEvent);
}

// The event is set first so that a FillBuffer waiting for data returns and the thread can answer
// Stop; Exit then ends the thread and Close waits for it. A repeated call, as from this base's
// destructor after a derived one, finds no thread and does no harm.
void CPushPinUdpBase::EndStreaming() {
  SetEvent(stopEvent);
  if (ThreadExists()) {
    Stop();
    Exit();
  }
  Close();
}

HRESULT CPushPinUdpBase::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(iid, object);
  return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

HRESULT CPushPinUdpBase::Notify(IBaseFilter* /*self*/, Quality /*quality*/) { return E_FAIL; }

HRESULT CPushPinUdpBase::CopyOfferedType(const AM_MEDIA_TYPE* source, CMediaType* type) {
  CAutoLock state(m_pFilter->pStateLock());
  if (type == nullptr) return E_POINTER;
  if (source == nullptr) return E_UNEXPECTED;
  CAutoLock types(filter->MediaTypeLock());
  return type->Set(*source);
}

HRESULT CPushPinUdpBase::DecideBufferSizeShape(IMemAllocator* allocator,
                                               ALLOCATOR_PROPERTIES* request, LONG size,
                                               bool raiseCount, const char16_t* opening,
                                               const char16_t* confirmation) {
  OutputDebugStringW(opening);
  CAutoLock state(m_pFilter->pStateLock());
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  if (raiseCount ? request->cBuffers < 1 : request->cBuffers == 0) request->cBuffers = 1;
  request->cbBuffer = size;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  const std::u16string line =
      u"Actual buffer size " + Utf8ToUtf16(std::to_string(actual.cbBuffer)) + u" \n";
  OutputDebugStringW(line.c_str());
  // An allocator may succeed and still grant less than was asked; such a buffer is refused here.
  if (actual.cbBuffer < request->cbBuffer) return E_FAIL;
  OutputDebugStringW(confirmation);
  return S_OK;
}

// Works in raw time, so the stream time is multiplied back by the rate before the comparison. At
// rate 1.0 on a live source, with rawEnd at 2 s, a stream time of 5 s gives 5.1 s, while one of 1
// s leaves 2 s.
int64_t CPushPinUdpBase::ContinueAfter(int64_t rawEnd) {
  if (sourceKind != 1) return rawEnd;
  REFERENCE_TIME now = 0;
  filter->StreamTime(&now);
  return std::max(rawEnd, pintime::UnscaleByRate(now + pintime::kFirstSampleTime, m_dRateSeeking));
}

bool CPushPinUdpBase::Stopping() const { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

// CheckRequest only looks at the command: it stays pending for the buffer loop to answer.
bool CPushPinUdpBase::StopRequested() {
  if (Stopping()) return true;
  DWORD command = 0;
  return CheckRequest(&command) && (command == CMD_STOP || command == CMD_EXIT);
}

// The count is tested first, so a drained queue still hands out the units it holds. For the same
// reason a stop goes unnoticed here while units are queued; the audio pin's FillBuffer asks
// StopRequested beforehand.
bool CPushPinUdpBase::WaitForUnit(AccessUnitQueue* queue) {
  while (queue->Count() == 0) {
    if (StopRequested() || queue->Drained()) return false;
    // Woken by the next unit or the end; the stop is looked at every 1 ms.
    queue->WaitForUnitOrEnd(kUnitWaitMs);
  }
  return true;
}

void CPushPinUdpBase::HaltStreamingThread() {
  // Without a thread nothing is in FillBuffer, and no loop start would clear
  // the stop event again before the next one.
  if (!ThreadExists()) return;
  SetEvent(stopEvent);
  // The flush comes before Stop: the thread may be blocked downstream in a delivery or waiting for
  // a free sample, and Stop would wait for it.
  DeliverBeginFlush();
  Stop();
}

void CPushPinUdpBase::ResumeStreamingThread() {
  if (!ThreadExists()) return;
  // Downstream refuses samples until the flush has ended, so this precedes the restart.
  DeliverEndFlush();
  Pause();
}

void CPushPinUdpBase::FlushAndReset() {
  // Held across all three steps, so that no other command can restart the thread before the reset
  // is complete.
  CAutoLock command(&commandLock);
  HaltStreamingThread();
  ResetForFlush();
  ResumeStreamingThread();
}

HRESULT CPushPinUdpBase::ApplyRate(double rate) {
  CAutoLock command(&commandLock);
  HaltStreamingThread();
  ResetForRate(rate);
  ResumeStreamingThread();
  return S_OK;
}

HRESULT CPushPinUdpBase::ChangeStart() {
  REFERENCE_TIME start = 0;
  {
    CAutoLock hold(&lock);
    if (sourceKind == 1 || !seekMaster) return S_OK;
    start = m_rtStart;
  }
  // `lock` is released by now, since halting the pins waits for threads that may need it. Old data
  // is flushed before the reader moves.
  filter->FlushPipeline();
  FlushAllPins(filter, this);
  // From 100 ns units to milliseconds: 50,000,000 becomes 5000.
  filter->SeekToTime(start / 10'000);
  return S_OK;
}

HRESULT CPushPinUdpBase::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  CAutoLock hold(&lock);
  *duration = m_rtStop;
  return S_OK;
}

HRESULT CPushPinUdpBase::SetRate(double rate) {
  {
    CAutoLock hold(&lock);
    // The order of the tests decides the answer: a pin that is not master accepts even 0.5 without
    // effect, while a live master refuses 0.5 but ignores 2.0.
    if (!seekMaster) return S_OK;
    if (rate < 1.0) return E_INVALIDARG;
    // A live source comes at its own pace: stamps divided by a rate would
    // run ahead of the data and starve the renderers.
    if (sourceKind == 1) return S_OK;
  }
  ApplyRateToPins(filter, this, rate);
  return S_OK;
}

void CPushPinUdpBase::StoreSourceKind(uint8_t kind) {
  CAutoLock hold(&lock);
  sourceKind = kind;
}

void CPushPinUdpBase::StoreStopPosition(REFERENCE_TIME stop) {
  CAutoLock hold(&lock);
  m_rtStop = stop;
}

void CPushPinUdpBase::StoreSeekMaster(bool master) {
  CAutoLock hold(&lock);
  seekMaster = master;
}

// The unit must be the queue's head, as Pop removes that one. After true it is freed and the
// caller must not touch it. A length equal to the capacity fits; a negative one is dropped too, as
// it would become a huge size when copied.
bool CPushPinUdpBase::DroppedOversize(AccessUnitQueue* queue, AccessUnit* unit, LONG capacity) {
  if (unit->length <= capacity && unit->length >= 0) return false;
  ++oversizeDropped;
  discontinuityPending = true;
  queue->Pop();
  FreeAccessUnit(unit);
  return true;
}
