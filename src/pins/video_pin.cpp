// The video pin's faces other than FillBuffer: media-type check and offer,
// buffer size, start of play, seeking, rate changes and the flush, and the
// setters the filter drives.
#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/win32/handle.h"
#include "platform/win32/trace.h"

CPushPinUdpVideo::CPushPinUdpVideo(HRESULT* hr, CSource* owner, PinHost* host)
    : CPushPinUdpBase(hr, owner, host, u"Video") {}

CPushPinUdpVideo::~CPushPinUdpVideo() { EndStreaming(); }

HRESULT CPushPinUdpVideo::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  const GUID& sub = type->subtype;
  const bool accepted = type->majortype == MEDIATYPE_Video &&
                        (sub == MEDIASUBTYPE_H264 || sub == MEDIASUBTYPE_AVC1 || sub == MEDIASUBTYPE_HEVC ||
                         sub == MEDIASUBTYPE_MPEG2_VIDEO || sub == MEDIASUBTYPE_MPEG1Video);
  OutputDebugStringW(accepted ? u"Checking Media Type for video: OK\n"
                              : u"Checking Media Type for video: Failed\n");
  return accepted ? S_OK : S_FALSE;
}

HRESULT CPushPinUdpVideo::GetMediaType(CMediaType* type) {
  return CopyOfferedType(filter->VideoMediaType(), type);
}

HRESULT CPushPinUdpVideo::DecideBufferSize(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES* request) {
  return DecideBufferSizeShape(allocator, request, kBufferSize, true,
                               u"Decide buffer size for Video Output:\n",
                               u"Video buffer size set.");
}

HRESULT CPushPinUdpVideo::OnThreadStartPlay() {
  CAutoLock hold(&lock);
  ResetEvent(stopEvent);
  discontinuityPending = true;
  basePts = -1;
  // The followers lose the old base before this thread hands over a new one.
  if (CPushPinUdpAudio* audio = filter->AudioPin()) audio->ClearVideoBase();
  if (CPushPinUdpSubs* subs = filter->SubtitlePin()) subs->ClearTimeBase();
  {
    CAutoLock state(filter->StateLock());
    filter->SetPaused(false);
  }
  SetEvent(filter->FlowGateEvent());
  return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
}

HRESULT CPushPinUdpVideo::OnThreadDestroy() {
  if (CPushPinUdpAudio* audio = filter->AudioPin()) audio->ClearVideoBase();
  return S_OK;
}

void CPushPinUdpVideo::ResetForFlush() {
  CAutoLock hold(&lock);
  filter->VideoQueue()->Clear();
  basePts = -1;
  baseTime = -1;
  lastPts = 0;
  lastSampleTime = 0;
  wrapCount = 0;
  rawEnd = 0;
  lastFieldCount = 0;
}

void CPushPinUdpVideo::ResetForRate(double rate) {
  CAutoLock hold(&lock);
  m_dRateSeeking = rate;
  basePts = -1;
}

void CPushPinUdpVideo::SetStreamFormat(int64_t timeNum, int64_t timeDen, int32_t aspectX,
                                       int32_t aspectY, int32_t width, int32_t height) {
  CAutoLock hold(&lock);
  frameTimeNum = timeNum;
  frameTimeDen = timeDen;
  // MPEG video declares its field period in the sequence header; H.264's
  // (0 here) is measured from the first time-stamp step.
  if (timeNum > 0 && timeDen > 0) {
    fieldDurationNum = timeNum;
    fieldDurationDen = timeDen;
    fieldDurationKnown = true;
  }
  // The media type was built from these values: they are the accepted format.
  if (aspectX > 0 && aspectY > 0) {
    lastAspectX = static_cast<uint32_t>(aspectX);
    lastAspectY = static_cast<uint32_t>(aspectY);
  }
  if (width > 0 && height > 0) {
    lastWidth = static_cast<uint32_t>(width);
    lastHeight = static_cast<uint32_t>(height);
  }
}

void CPushPinUdpVideo::SetAudioHeaderFound(bool found) {
  CAutoLock hold(&lock);
  audioPresent = found;
}

void CPushPinUdpVideo::SetStartCorrectionOff(int32_t value) {
  CAutoLock hold(&lock);
  startCorrectionOff = value;
}
