// Construction, media-type and buffer negotiation shapes, and the streaming
// thread's restart, shared by the three output pins.
#include "pins/pin_base.h"

#include <string>

#include "filter/queues/access_unit_queue.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"

CPushPinUdpBase::CPushPinUdpBase(HRESULT* hr, CSource* owner, PinHost* host, LPCWSTR pinName)
    : CSourceStream(nullptr, hr, owner, pinName),
      CSourceSeeking(nullptr, static_cast<IPin*>(this), hr, &lock),
      filter(host) {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_rtStart = 0;
}

CPushPinUdpBase::~CPushPinUdpBase() {
  EndStreaming();
  CloseHandle(stopEvent);
}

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
  if (actual.cbBuffer < request->cbBuffer) return E_FAIL;
  OutputDebugStringW(confirmation);
  return S_OK;
}

bool CPushPinUdpBase::Stopping() const { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

bool CPushPinUdpBase::WaitForUnit(AccessUnitQueue* queue) const {
  while (queue->Count() == 0) {
    if (Stopping()) return false;
    SleepEx(1, TRUE);
  }
  return true;
}

void CPushPinUdpBase::HaltStreamingThread() {
  // Without a thread nothing is in FillBuffer, and no loop start would clear
  // the stop event again before the next one.
  if (!ThreadExists()) return;
  SetEvent(stopEvent);
  DeliverBeginFlush();
  Stop();
}

void CPushPinUdpBase::ResumeStreamingThread() {
  if (!ThreadExists()) return;
  DeliverEndFlush();
  Pause();
}
