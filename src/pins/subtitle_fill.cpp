// The subtitle pin's delivery: one canvas-sized frame per call, chosen among
// blank, repeat, drop and decode by the head unit's presentation time.
#include <algorithm>
#include <cstring>

#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/dshow/media_sample.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"

using namespace pintime;

namespace {

constexpr int64_t kEarlyShow = 1'000'000;    // units are shown up to 100 ms early
constexpr int64_t kFarAhead = 300'000'000;   // 30 s
constexpr int64_t kLateMargin = 100'000'000;  // 10 s
constexpr int kMaxDecodeTries = 10;
constexpr int64_t kEmptyQueuePace = 10'000;  // 1 ms

bool PictureCompleted(uint8_t flags) {
  return (flags & (kDvbEndOfDisplaySet | kDvbObjectData | kDvbPageChanged)) != 0;
}

}  // namespace

HRESULT CPushPinUdpSubs::FillBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (Stopping()) return S_FALSE;
  AccessUnitQueue* queue = filter->SubtitleQueue();
  // Every unit of the input has been shown: the stream ends.
  if (queue->Drained()) return S_FALSE;
  CAutoLock hold(&lock);
  const bool wasEmpty = queue->Count() == 0;
  if (wasEmpty) PaceEmptyQueue();
  BYTE* buffer = nullptr;
  const HRESULT hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) {
    OutputDebugStringW(u"Subtitles pin: GetPointer error.\n");
    return hr;
  }
  sample->GetSize();
  if (mediaTypePending) {
    IPin* peer = nullptr;
    if (ConnectedTo(&peer) == S_OK && peer != nullptr) {
      if (peer->QueryAccept(&mediaType) == S_OK) sample->SetMediaType(&mediaType);
      peer->Release();
    }
    mediaTypePending = false;
  }
  REFERENCE_TIME now = 0;
  filter->StreamTime(&now);
  streamNow = now;
  lastFillTime = now;

  // The decoding thread is the other consumer of the queue and user of the
  // decoder: both work only under decoderLock.
  CAutoLock decoding(&decoderLock);
  AccessUnit* head = wasEmpty ? nullptr : queue->Head();
  const Action action = ChooseAction(head == nullptr, head);
  const int64_t frame = FrameBytes();
  if (static_cast<int64_t>(blankFrame.size()) < frame) {
    blankFrame = decltype(blankFrame)(static_cast<size_t>(frame));
  }
  switch (action) {
    case Action::Repeat:
      SendPicture(sample, buffer, CanvasPicture());
      break;
    case Action::Blank:
      SendPicture(sample, buffer, SubtitlePictures::kBlankPicture);
      break;
    case Action::Drop:
      SendPicture(sample, buffer, SubtitlePictures::kBlankPicture);
      queue->Pop();
      FreeAccessUnit(head);
      break;
    case Action::Decode:
      Decode(sample, buffer);
      break;
  }
  return S_OK;
}

void CPushPinUdpSubs::PaceEmptyQueue() {
  // The pause keeps a downstream that takes frames without waiting from
  // making the pin spin: at most about one frame per millisecond of stream
  // time. A downstream that waited (a mixer at its frame instants, a file
  // clock stepped a frame period at a time) has let the time pass already;
  // a clock that stands still keeps the whole pause. The platform's sleep
  // counts whole milliseconds, so any part of the millisecond left is one.
  REFERENCE_TIME now = 0;
  filter->StreamTime(&now);
  if (lastFillTime != kNoFill && now >= lastFillTime && now - lastFillTime >= kEmptyQueuePace) {
    return;
  }
  SleepEx(1, TRUE);
}

CPushPinUdpSubs::Action CPushPinUdpSubs::ExpiryAction() {
  if (displayStart != 0 && streamNow - displayStart > static_cast<int64_t>(displayDuration)) {
    if (onScreen) {
      decoder.ClearDrawn();
      onScreen = false;
    }
    return Action::Blank;
  }
  return Action::Repeat;
}

CPushPinUdpSubs::Action CPushPinUdpSubs::ChooseAction(bool queueWasEmpty, AccessUnit* head) {
  if (queueWasEmpty) return ExpiryAction();
  if (basePts == -1) {
    OutputDebugStringW(u"Sub-pin: Presentation time can't be determined yet.\n");
    return Action::Blank;
  }
  int64_t t = PresentationTime(head->pts, WrapCountAt(streamNow), basePts, baseTime,
                               m_dRateSeeking);
  int64_t early = t - kEarlyShow;
  for (;;) {
    if (early > streamNow) {
      if (early > streamNow + kFarAhead && rebased) return Action::Drop;
      return ExpiryAction();
    }
    if (streamNow - early <= static_cast<int64_t>(displayDuration)) return Action::Decode;
    if (early + kWrapSpan - kLateMargin >= streamNow) return Action::Drop;
    // The time stamp wrapped before the video's wrap count caught up.
    OutputDebugStringW(u"Sub-pin: Checking for PTS wrap.\n");
    t += kWrapSpan;
    early = t - kEarlyShow;
  }
}

LONG CPushPinUdpSubs::SendPicture(IMediaSample* sample, BYTE* buffer, int64_t picture) {
  const bool blank = picture == SubtitlePictures::kBlankPicture;
  const uint8_t* source =
      blank ? blankFrame.data() : reinterpret_cast<const uint8_t*>(decoder.canvas.data());
  const int64_t sourceBytes = blank ? static_cast<int64_t>(blankFrame.size())
                                    : static_cast<int64_t>(decoder.canvas.size()) * 4;
  // The canvas may have grown past the negotiated buffer (a display
  // definition); the copy stops at the sample's end and never reads past
  // the source.
  const LONG length = static_cast<LONG>(std::min<int64_t>(FrameBytes(), sample->GetSize()));
  // A buffer of the platform's memory pool is written by nobody but the pin
  // that holds its sample: one that comes back holding this very picture
  // needs no copy. A downstream's own allocator may recycle or draw on its
  // surfaces, so its buffers always get the whole picture.
  const bool ownPool = dynamic_cast<CMediaSample*>(sample) != nullptr;
  if (!ownPool || !sent.Holds(buffer, picture, length)) {
    const int64_t copied = std::min<int64_t>(length, sourceBytes);
    if (copied > 0) std::memcpy(buffer, source, static_cast<size_t>(copied));
    if (length > copied) std::memset(buffer + copied, 0, static_cast<size_t>(length - copied));
    if (ownPool) {
      sent.Wrote(buffer, picture, length);
    } else {
      sent.Forget(buffer);
    }
  }
  sample->SetActualDataLength(length);
  // Subtitle samples carry no time stamps; the media time is the picture's
  // number, the same for every repeat of it.
  LONGLONG number = sent.Number(picture);
  LONGLONG next = number + 1;
  sample->SetMediaTime(&number, &next);
  return length;
}

LONG CPushPinUdpSubs::Decode(IMediaSample* sample, BYTE* buffer) {
  AccessUnitQueue* queue = filter->SubtitleQueue();
  onScreen = true;
  // A unit without a page composition reports no time-out: the time-out of
  // the page in force stays.
  uint8_t timeOut = decoder.page.timeOut;
  AccessUnit* unit = queue->Head();
  for (int tries = 1; unit != nullptr; ++tries) {
    uint32_t* canvasOut = nullptr;
    const uint8_t flags = decoder.ProcessSegments(unit->data, unit->length, compositionPageId,
                                                  ancillaryPageId, &canvasOut, &timeOut);
    queue->Pop();
    FreeAccessUnit(unit);
    if (PictureCompleted(flags)) {
      displayStart = streamNow;
      break;
    }
    if (tries == kMaxDecodeTries) {
      OutputDebugStringW(u"Sub-pin: Subtitle not decoded even after 10 packets.\n");
      break;
    }
    unit = queue->Head();
    if (unit == nullptr) {
      OutputDebugStringW(u"Sub-pin: Subtitle not decoded - no new packets.\n");
      break;
    }
    if (tries + 1 >= 3) SleepEx(1, TRUE);
  }
  const LONG length = SendPicture(sample, buffer, CanvasPicture());
  if (discontinuityPending) {
    OutputDebugStringW(u"Sub-pin: DISCONTINUITY.\n");
    sample->SetDiscontinuity(TRUE);
    discontinuityPending = false;
  }
  displayDuration = timeOut <= 5 ? uint32_t{timeOut} * 10'000'000u : 50'000'000u;
  return length;
}
