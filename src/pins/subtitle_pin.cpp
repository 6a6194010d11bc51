// The subtitle pin's faces other than FillBuffer: its own media type and the
// canvas sizing from the offered type, buffer size, the time base the video
// pin hands over, flush and rate, and the frame copy for the host.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/win32/handle.h"
#include "platform/win32/trace.h"

namespace {

VIDEOINFOHEADER2 ReadHeader(const AM_MEDIA_TYPE& type) {
  VIDEOINFOHEADER2 info;
  std::memcpy(&info, type.pbFormat, sizeof info);
  return info;
}

void WriteHeader(AM_MEDIA_TYPE& type, const VIDEOINFOHEADER2& info) {
  std::memcpy(type.pbFormat, &info, sizeof info);
}

}  // namespace

CPushPinUdpSubs::CPushPinUdpSubs(HRESULT* hr, CSource* owner, PinHost* host)
    : CPushPinUdpBase(hr, owner, host, u"DVB-Subtitles") {
  mediaType.SetType(&MEDIATYPE_Video);
  mediaType.SetSubtype(&MEDIASUBTYPE_ARGB32);
  mediaType.bFixedSizeSamples = TRUE;
  mediaType.bTemporalCompression = FALSE;
  mediaType.lSampleSize = 0;
  mediaType.SetFormatType(&FORMAT_VideoInfo2);
  if (BYTE* block = mediaType.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2))) {
    std::memset(block, 0, sizeof(VIDEOINFOHEADER2));
    VIDEOINFOHEADER2 info{};
    info.AvgTimePerFrame = 2'000'000;
    info.dwPictAspectRatioX = 4;
    info.dwPictAspectRatioY = 3;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kDvbPlaneWidth;
    info.bmiHeader.biHeight = kDvbPlaneHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = kDvbPlaneWidth * kDvbPlaneHeight * 4;
    WriteHeader(mediaType, info);
  }
  // The canvas is the size of the frames the pin delivers.
  decoder.SetCanvasSize(kDvbPlaneWidth, kDvbPlaneHeight, true);
}

CPushPinUdpSubs::~CPushPinUdpSubs() { EndStreaming(); }

HRESULT CPushPinUdpSubs::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  const bool kind = type->majortype == MEDIATYPE_Video &&
                    type->formattype == FORMAT_VideoInfo2 &&
                    (type->subtype == MEDIASUBTYPE_AYUV || type->subtype == MEDIASUBTYPE_ARGB32) &&
                    type->pbFormat != nullptr && type->cbFormat >= sizeof(VIDEOINFOHEADER2);
  if (!kind) {
    OutputDebugStringW(u"Checking Media Type for DVB Subtitles: Failed\n");
    return S_FALSE;
  }
  const VIDEOINFOHEADER2 offered = ReadHeader(*type);
  const int64_t w = std::llabs(int64_t{offered.bmiHeader.biWidth});
  const int64_t h = std::llabs(int64_t{offered.bmiHeader.biHeight});
  // Beyond the largest canvas the decoder draws on, the frame is not made.
  if (h < kDvbPlaneHeight || w < kDvbPlaneWidth || w > kDvbMaxCanvasWidth ||
      h > kDvbMaxCanvasHeight) {
    OutputDebugStringW(u"Checking Media Type for DVB Subtitles: FAILED\n");
    return E_FAIL;
  }
  OutputDebugStringW(u"Checking Media Type for DVB Subtitles: OK\n");
  const RECT& src = offered.rcSource;
  const bool centre = h == std::llabs(int64_t{src.bottom} - src.top) &&
                      w == std::llabs(int64_t{src.left} - src.right);
  CAutoLock hold(&lock);
  {
    CAutoLock decoding(&decoderLock);
    decoder.SetCanvasSize(static_cast<int32_t>(w), static_cast<int32_t>(h), centre);
  }
  VIDEOINFOHEADER2 info = ReadHeader(mediaType);
  info.bmiHeader.biWidth = offered.bmiHeader.biWidth;
  info.bmiHeader.biHeight = offered.bmiHeader.biHeight;
  info.rcSource = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  info.bmiHeader.biSizeImage = static_cast<DWORD>(w * h * 4);
  info.dwPictAspectRatioX = offered.dwPictAspectRatioX;
  info.dwPictAspectRatioY = offered.dwPictAspectRatioY;
  WriteHeader(mediaType, info);
  return S_OK;
}

HRESULT CPushPinUdpSubs::GetMediaType(CMediaType* type) {
  CAutoLock state(m_pFilter->pStateLock());
  if (type == nullptr) return E_POINTER;
  CAutoLock hold(&lock);
  return type->Set(mediaType);
}

HRESULT CPushPinUdpSubs::DecideBufferSize(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* request) {
  int64_t frame = 0;
  {
    CAutoLock decoding(&decoderLock);
    frame = FrameBytes();
  }
  return DecideBufferSizeShape(allocator, request, static_cast<LONG>(frame), false,
                               u"Deciding buffer size for Subtitle Output:\n",
                               u"Subtitle buffer size set.");
}

int64_t CPushPinUdpSubs::FrameBytes() const {
  return int64_t{decoder.canvasWidth} * decoder.canvasHeight * 4;
}

HRESULT CPushPinUdpSubs::OnThreadStartPlay() {
  // The time base itself is cleared by the video pin when it restarts, before
  // it hands over a new one; clearing it here could lose that hand-over.
  CAutoLock hold(&lock);
  ResetEvent(stopEvent);
  discontinuityPending = true;
  // The allocator was committed anew since the last run: its buffers hold
  // nothing this pin wrote.
  sent.ForgetBuffers();
  return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
}

HRESULT CPushPinUdpSubs::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  *duration = 0;
  return S_OK;
}

void CPushPinUdpSubs::ResetForFlush() {
  CAutoLock hold(&lock);
  CAutoLock decoding(&decoderLock);
  filter->SubtitleQueue()->Clear();
  m_rtStart = 0;
  basePts = -1;
  wrapCount = 0;
  displayStart = 0;
  baseTime = 0;
  wrapTime = 0;
  streamNow = 0;
  lastFillTime = kNoFill;
  onScreen = false;
  // Whatever follows a flush is a picture of its own.
  sent.StartAnew();
  // Units after the new position continue no epoch the decoder has seen.
  decoder.AwaitAcquisitionPoint();
}

void CPushPinUdpSubs::ResetForRate(double rate) {
  CAutoLock hold(&lock);
  m_dRateSeeking = rate;
  basePts = -1;
  baseTime = 0;
}

void CPushPinUdpSubs::ClearTimeBase() {
  CAutoLock hold(&lock);
  basePts = -1;
  baseTime = 0;
}

void CPushPinUdpSubs::SetTimeBase(int64_t pts, int64_t time) {
  CAutoLock hold(&lock);
  basePts = pts;
  if (time >= 0) baseTime = time;
  if (time > 0) {
    // Units queued before the video's jump belong to the old time line; the
    // updates they carried are lost to the epoch as well.
    CAutoLock decoding(&decoderLock);
    filter->SubtitleQueue()->Clear();
    decoder.AwaitAcquisitionPoint();
    rebased = true;
  }
}

void CPushPinUdpSubs::GetTimeBase(int64_t* pts, int64_t* time) {
  CAutoLock hold(&lock);
  if (pts != nullptr) *pts = basePts;
  if (time != nullptr) *time = baseTime;
}

void CPushPinUdpSubs::SetWrapState(int64_t count, int64_t time) {
  CAutoLock hold(&lock);
  wrapCount = count;
  wrapTime = time;
}

int64_t CPushPinUdpSubs::CurrentWrapCount() {
  CAutoLock hold(&lock);
  return WrapCountAt(streamNow);
}

int64_t CPushPinUdpSubs::WrapCountAt(int64_t now) const {
  if (now >= wrapTime) return wrapCount;
  return std::max<int64_t>(wrapCount - 1, 0);
}

int64_t CPushPinUdpSubs::PresentationTime(int64_t pts, int64_t wrap, int64_t base,
                                          int64_t time, double rate) {
  const int64_t rel = (pts + wrap * pintime::kWrapPeriod - base) * 1000 / 9;
  return static_cast<int64_t>(static_cast<double>(time) + static_cast<double>(rel) / rate +
                              static_cast<double>(pintime::kFirstSampleTime));
}

void CPushPinUdpSubs::SetPageIds(uint16_t composition, uint16_t ancillary) {
  CAutoLock hold(&lock);
  CAutoLock decoding(&decoderLock);
  // Another service starts with its own acquisition point.
  if (composition != compositionPageId || ancillary != ancillaryPageId) {
    decoder.AwaitAcquisitionPoint();
  }
  compositionPageId = composition;
  ancillaryPageId = ancillary;
}

void CPushPinUdpSubs::SetSubtitleFormat(int32_t kind, const RECT* source, const RECT* target,
                                        uint32_t aspectX, uint32_t aspectY) {
  CAutoLock hold(&lock);
  VIDEOINFOHEADER2 info = ReadHeader(mediaType);
  // A connected pin keeps the frame its buffers were sized for.
  if (source != nullptr && source->right > 0 && source->bottom > 0 && !IsConnected()) {
    OfferFrameSize(info, source->right, source->bottom);
  }
  if (kind == kDvbOutputAyuv || kind == kDvbOutputArgb) {
    const bool ayuv = kind == kDvbOutputAyuv;
    mediaType.SetSubtype(ayuv ? &MEDIASUBTYPE_AYUV : &MEDIASUBTYPE_ARGB32);
    info.bmiHeader.biCompression = ayuv ? MAKEFOURCC('A', 'Y', 'U', 'V') : BI_RGB;
    CAutoLock decoding(&decoderLock);
    decoder.SetOutputFormat(static_cast<uint8_t>(kind));
  }
  if (aspectX != 0 && aspectY != 0) {
    info.dwPictAspectRatioX = aspectX;
    info.dwPictAspectRatioY = aspectY;
  }
  if (target != nullptr && target->right != 0) info.rcTarget = *target;
  WriteHeader(mediaType, info);
}

void CPushPinUdpSubs::OfferFrameSize(VIDEOINFOHEADER2& info, LONG width, LONG height) {
  if (width < kDvbPlaneWidth || height < kDvbPlaneHeight || width > kDvbMaxCanvasWidth ||
      height > kDvbMaxCanvasHeight) {
    return;
  }
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.rcSource = RECT{0, 0, width, height};
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  CAutoLock decoding(&decoderLock);
  decoder.SetCanvasSize(width, height, true);
}

bool CPushPinUdpSubs::CopyFrame(uint8_t* pixels, size_t capacity, int32_t* width,
                                int32_t* height) {
  CAutoLock decoding(&decoderLock);
  if (width != nullptr) *width = decoder.canvasWidth;
  if (height != nullptr) *height = decoder.canvasHeight;
  const size_t bytes = decoder.canvas.size() * sizeof(uint32_t);
  if (pixels == nullptr || bytes > capacity) return false;
  std::memcpy(pixels, decoder.canvas.data(), bytes);
  return true;
}
