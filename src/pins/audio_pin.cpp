// The audio pin: media-type check and offer, buffer size, flow control, the
// hand-over calls of the video pin, seeking and rate changes.
#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/win32/handle.h"
#include "platform/win32/trace.h"

using namespace pintime;

CPushPinUdpAudio::CPushPinUdpAudio(HRESULT* hr, CSource* owner, PinHost* host)
    : CPushPinUdpBase(hr, owner, host, u"Audio") {}

CPushPinUdpAudio::~CPushPinUdpAudio() { EndStreaming(); }

HRESULT CPushPinUdpAudio::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IPinFlowControl) return GetInterface(static_cast<IPinFlowControl*>(this), object);
  return CPushPinUdpBase::NonDelegatingQueryInterface(iid, object);
}

HRESULT CPushPinUdpAudio::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  const GUID& sub = type->subtype;
  const bool accepted = type->majortype == MEDIATYPE_Audio &&
                        (sub == MEDIASUBTYPE_MPEG2_AUDIO || sub == MEDIASUBTYPE_DOLBY_AC3 ||
                         sub == MEDIASUBTYPE_MPEG1Audio || sub == MEDIASUBTYPE_LATM_AAC ||
                         sub == MEDIASUBTYPE_MPEG1AudioPayload || sub == MEDIASUBTYPE_DOLBY_DDPLUS ||
                         sub == MEDIASUBTYPE_MPEG_ADTS_AAC);
  OutputDebugStringW(accepted ? u"Checking Media Type for Audio: OK\n"
                              : u"Checking Media Type for Audio: Failed\n");
  return accepted ? S_OK : S_FALSE;
}

HRESULT CPushPinUdpAudio::GetMediaType(CMediaType* type) {
  return CopyOfferedType(filter->AudioMediaType(), type);
}

HRESULT CPushPinUdpAudio::DecideBufferSize(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES* request) {
  return DecideBufferSizeShape(allocator, request, kBufferSize, true,
                               u"Decide buffer size for Audio Output:\n",
                               u"Audio buffer size set.");
}

// The video's base is cleared by the video pin when its own loop starts
// (ClearVideoBase): cleared here, it could erase a base the video has just
// handed over, and a following audio pin would then wait for ever.
HRESULT CPushPinUdpAudio::OnThreadStartPlay() {
  CAutoLock hold(&lock);
  ResetEvent(stopEvent);
  discontinuityPending = true;
  basePts = -1;
  SetEvent(filter->FlowGateEvent());
  return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
}

HRESULT CPushPinUdpAudio::Block(DWORD flags, HANDLE /*event*/) {
  CAutoLock hold(&lock);
  blocked = (flags & AM_PIN_FLOW_CONTROL_BLOCK) != 0;
  return S_OK;
}

void CPushPinUdpAudio::SetVideoBasePts(int64_t pts) {
  CAutoLock hold(&lock);
  videoBasePts = pts;
  videoBaseKnown = true;
}

void CPushPinUdpAudio::ClearVideoBase() {
  CAutoLock hold(&lock);
  videoBasePts = -1;
  handOver.Clear();
}

void CPushPinUdpAudio::ResetForFlush() {
  CAutoLock hold(&lock);
  filter->AudioQueue()->Clear();
  basePts = -1;
  baseTime = -1;
  lastPts = 0;
  lastSampleTime = 0;
  wrapCount = 0;
  videoBasePts = -1;
  videoBaseKnown = false;
  syncedToVideo = false;
  lastSampleDuration = 0;
  lastRawTime = 0;
  lastRawDuration = 0;
  handOver.Clear();
}

// The video takes a new base at the new rate: the one it handed over
// before belongs to the old rate's time line, and so do the jump offers.
void CPushPinUdpAudio::ResetForRate(double rate) {
  CAutoLock hold(&lock);
  m_dRateSeeking = rate;
  videoBasePts = -1;
  handOver.Clear();
}

void CPushPinUdpAudio::SetEnabled(bool value) {
  CAutoLock hold(&lock);
  enabled = value;
}

void CPushPinUdpAudio::SetFollowVideo(bool follow) {
  CAutoLock hold(&lock);
  followVideo = follow;
}
