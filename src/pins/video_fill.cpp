// The video pin's sample delivery: format changes, time base, wraps and
// jumps with the audio resynchronisation, the H.264 field-period rules, the
// two stamping modes, preroll until a key frame and the file flow gate.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/win32/handle.h"
#include "platform/win32/trace.h"
#include "ts/media_types.h"
#include "ts/ts_parser.h"

using namespace pintime;

namespace {

constexpr uint16_t kStreamH264 = 27;
constexpr uint16_t kStreamHevc = 0x24;

// The field periods a unit displays. MPEG video counts the fields of its
// pictures; H.264 counts access units, each a frame of two fields.
int64_t FieldsOf(const AccessUnit& unit) {
  return unit.streamType == kStreamH264 ? 2 * int64_t{unit.fieldCount} : unit.fieldCount;
}

bool ValidFormat(uint32_t ax, uint32_t ay, uint32_t w, uint32_t h) {
  if (ay == 0 || w == 0 || h == 0) return false;
  if (w > 2400 || h > 1200) return false;
  if (ax / ay > 4 || w / h > 4) return false;
  if (ax == 0) return false;  // no aspect: aspectY / aspectX has no value
  return ay / ax <= 3 && h / w <= 3;
}

}  // namespace

HRESULT CPushPinUdpVideo::FillBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  AccessUnitQueue* queue = filter->VideoQueue();
  for (;;) {
    if (StopRequested()) return S_FALSE;
    if (!WaitForUnit(queue)) return S_FALSE;
    BYTE* buffer = nullptr;
    const HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) {
      OutputDebugStringW(u"Video pin: GetPointer error.\n");
      return hr;
    }
    const LONG capacity = sample->GetSize();
    AccessUnit* unit = queue->Head();
    if (unit == nullptr) continue;

    CAutoLock hold(&lock);
    CountDropped(*unit, capacity);
    if (DroppedOversize(queue, unit, capacity)) continue;
    sample->SetActualDataLength(unit->length);
    if (unit->length > 0) std::memcpy(buffer, unit->data, static_cast<size_t>(unit->length));

    UpdateFormat(*unit, sample);

    int64_t pts = unit->pts;
    if (!unit->ptsPresent) {
      pts = lastPts + (fieldDurationNum * 9 / (fieldDurationDen * 1000)) * lastFieldCount;
    }
    if (historyCount < kHistorySize) ptsHistory[historyCount++] = pts;

    // Every unit that holds a key picture is a sync point, the one that
    // starts a time base (after a start, a seek or a flush) included: a
    // decoder waits for it after the discontinuity.
    if (unit->randomAccess || unit->keyFrame) sample->SetSyncPoint(TRUE);
    int64_t raw = kFirstSampleTime;
    if (basePts == -1) {
      TakeBase(*unit, pts, sample);
    } else {
      raw = StampFollowing(*unit, pts, sample);
    }

    if (discontinuityPending) {
      sample->SetDiscontinuity(TRUE);
      discontinuityPending = false;
    }
    const int64_t duration = FrameDuration(*unit);
    REFERENCE_TIME start = ScaleByRate(raw, m_dRateSeeking);
    REFERENCE_TIME stop = ScaleByRate(raw + duration, m_dRateSeeking);
    sample->SetTime(&start, duration > 0 ? &stop : nullptr);
    rawEnd = std::max(rawEnd, raw + duration);
    lastSampleTime = start;
    lastPts = pts;
    lastFieldCount = static_cast<int32_t>(FieldsOf(*unit));

    if (sourceKind == 2) UpdateFlowGate();
    queue->Pop();
    FreeAccessUnit(unit);
    return S_OK;
  }
}

CMediaType CPushPinUdpVideo::EditOfferedFormat(uint16_t streamType, uint32_t ax, uint32_t ay,
                                               uint32_t w, uint32_t h) {
  CAutoLock types(filter->MediaTypeLock());
  AM_MEDIA_TYPE* type = filter->VideoMediaType();
  if (type == nullptr) return CMediaType();
  // H.264 and HEVC units carry the sample aspect, MPEG video the picture's.
  const bool h264 = streamType == kStreamH264 || streamType == kStreamHevc;
  const bool mpeg = streamType == 1 || streamType == 2;
  if ((h264 || mpeg) && type->pbFormat != nullptr && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    uint32_t px = ax;
    uint32_t py = ay;
    if (h264) PictureAspectOfSamples(w, h, ax, ay, px, py);
    // Both VIDEOINFOHEADER2 and MPEG2VIDEOINFO begin with the same header.
    VIDEOINFOHEADER2 info;
    std::memcpy(&info, type->pbFormat, sizeof info);
    info.dwPictAspectRatioX = px;
    info.dwPictAspectRatioY = py;
    info.bmiHeader.biWidth = static_cast<LONG>(w);
    info.bmiHeader.biHeight = static_cast<LONG>(h);
    std::memcpy(type->pbFormat, &info, sizeof info);
  }
  return CMediaType(*type);

}

void CPushPinUdpVideo::TakeBase(const AccessUnit& unit, int64_t pts, IMediaSample* sample) {
  // Extended with the wraps counted so far: a base taken again after a stop
  // or a rate change lines up with the time stamps that follow it.
  basePts = Extend(pts, wrapCount);
  baseTime = kFirstSampleTime;
  rawEnd = kFirstSampleTime;
  fieldsSinceBase = 0;  // field counting starts again at the new anchor
  sample->SetDiscontinuity(TRUE);
  if (unit.keyFrame) {
    keyFrameSeen = true;
  } else if (!keyFrameSeen) {
    sample->SetPreroll(TRUE);
  }
  filter->NotifyEvent(kEventVideoTimeBase, static_cast<int32_t>(pts >> 32),
                      static_cast<int32_t>(pts & 0xFFFFFFFF));
  if (CPushPinUdpSubs* subs = filter->SubtitlePin()) subs->SetTimeBase(basePts, 0);
  if (CPushPinUdpAudio* audio = filter->AudioPin()) audio->SetVideoBasePts(basePts);
}

int64_t CPushPinUdpVideo::StampFollowing(const AccessUnit& unit, int64_t pts,
                                         IMediaSample* sample) {
  fieldsSinceBase += FieldsOf(unit);
  RunStartCorrection();
  CPushPinUdpSubs* subs = filter->SubtitlePin();
  switch (ClassifyStep(pts, lastPts)) {
    case Step::ForwardWrap:
      ++wrapCount;
      if (subs != nullptr) subs->SetWrapState(wrapCount, lastSampleTime);
      filter->NotifyEvent(kEventTimestampWrap, kVideoTag, 0);
      break;
    case Step::BackwardWrap:
      if (wrapCount >= 1) --wrapCount;
      if (subs != nullptr) subs->SetWrapState(wrapCount, lastSampleTime);
      break;
    case Step::Other:
      if (IsJump(pts - lastPts)) Resynchronise(pts, sample);
      break;
  }
  // The audio met a jump after this pin and had to continue later than the
  // mapping this pin offered.
  if (CPushPinUdpAudio* audio = filter->AudioPin()) {
    if (const int64_t shift = audio->handOver.TakeShift(TimeHandOver::kVideo)) {
      baseTime += shift;
      if (subs != nullptr) subs->SetTimeBase(basePts, baseTime);
    }
  }
  const int64_t rel = Extend(pts, wrapCount) - basePts;
  if (unit.streamType == kStreamH264 && !fieldDurationKnown) ApplyStepRule(pts);

  const bool ptsMode = filter->TimestampMode() != 0;
  if (unit.discontinuity) {
    sample->SetDiscontinuity(TRUE);
    if (!unit.keyFrame) {
      sample->SetPreroll(TRUE);
      keyFrameSeen = false;
    }
    const int64_t raw = baseTime + TicksTo100ns(rel);
    if (!ptsMode) {
      baseTime = raw;
      basePts = Extend(pts, wrapCount);
      fieldsSinceBase = 0;
    }
    return raw;
  }
  if (!keyFrameSeen) {
    if (unit.keyFrame) {
      keyFrameSeen = true;
    } else {
      sample->SetPreroll(TRUE);
    }
  }
  if (unit.streamType == kStreamH264 && !spacingEstimated && historyCount == kHistorySize) {
    EstimateSpacing();
    spacingEstimated = true;
  }
  return ptsMode ? baseTime + TicksTo100ns(rel)
                 : baseTime + fieldsSinceBase * fieldDurationNum / fieldDurationDen;
}

void CPushPinUdpVideo::CountDropped(const AccessUnit& unit, LONG capacity) {
  if (unit.length >= 0 && unit.length <= capacity) return;
  if (unit.keyFrame) keyFrameSeen = false;
  if (basePts == -1) return;
  fieldsSinceBase += FieldsOf(unit);
  if (unit.ptsPresent) lastPts = unit.pts;
  lastFieldCount = static_cast<int32_t>(FieldsOf(unit));
}

int64_t CPushPinUdpVideo::FrameDuration(const AccessUnit& unit) const {
  if (!fieldDurationKnown || unit.fieldCount <= 0) return 0;
  return FieldsOf(unit) * fieldDurationNum / fieldDurationDen;
}

void CPushPinUdpVideo::UpdateFormat(const AccessUnit& unit, IMediaSample* sample) {
  const uint32_t ax = unit.aspectX != 0 ? unit.aspectX : lastAspectX;
  const uint32_t ay = unit.aspectY != 0 ? unit.aspectY : lastAspectY;
  const uint32_t w = unit.width != 0 ? unit.width : lastWidth;
  const uint32_t h = unit.height != 0 ? unit.height : lastHeight;
  bool accepted =
      ax == lastAspectX && ay == lastAspectY && w == lastWidth && h == lastHeight;
  if (!accepted && ValidFormat(ax, ay, w, h)) {
    accepted = true;
    const CMediaType offered = EditOfferedFormat(unit.streamType, ax, ay, w, h);
    IPin* peer = nullptr;
    if (offered.majortype != GUID_NULL && ConnectedTo(&peer) == S_OK && peer != nullptr) {
      // The peer is asked with a copy: it may take locks of its own.
      CMediaType asked(offered);
      if (peer->QueryAccept(&asked) == S_OK) sample->SetMediaType(&asked);
      peer->Release();
    }
    if (ax != lastAspectX || ay != lastAspectY) {
      filter->NotifyEvent(kEventAspectChanged, static_cast<intptr_t>(ax),
                          static_cast<intptr_t>(ay));
    }
    if (w != lastWidth || h != lastHeight) {
      filter->NotifyEvent(kEventPictureSizeChanged, static_cast<intptr_t>(w),
                          static_cast<intptr_t>(h));
    }
  }
  if (unit.activeFormat > 1 && unit.activeFormat != lastActiveFormat) {
    filter->NotifyEvent(kEventActiveFormatChanged, unit.activeFormat, 0);
    lastActiveFormat = unit.activeFormat;
  }
  if (accepted) {
    lastAspectX = ax;
    lastAspectY = ay;
    lastWidth = w;
    lastHeight = h;
  }
}

void CPushPinUdpVideo::RunStartCorrection() {
  if (startCorrectionOff != 0 || startCorrectionDone || historyCount != kHistorySize) return;
  std::sort(ptsHistory, ptsHistory + kHistorySize);
  if (basePts != ptsHistory[0]) {
    basePts = ptsHistory[0];
    if (CPushPinUdpSubs* subs = filter->SubtitlePin()) subs->SetTimeBase(ptsHistory[0], 0);
  }
  startCorrectionDone = true;
}

// A jump in the time stamps: the pin continues after the latest picture it
// delivered, unless the audio has met the same jump first, whose mapping it
// then takes: the audio's clock check stands for both.
void CPushPinUdpVideo::Resynchronise(int64_t pts, IMediaSample* sample) {
  filter->NotifyEvent(kEventTimestampJump, kVideoTag,
                      static_cast<intptr_t>(std::llabs(pts - lastPts) / 90));
  sample->SetDiscontinuity(TRUE);
  fieldsSinceBase = 0;
  const int64_t own = ContinueAfter(rawEnd);
  const int64_t p = Extend(pts, wrapCount);
  CPushPinUdpAudio* audio = filter->AudioPin();
  baseTime =
      audio != nullptr ? audio->handOver.Resolve(TimeHandOver::kVideo, p, rawEnd, own) : own;
  basePts = p;
  if (CPushPinUdpSubs* subs = filter->SubtitlePin()) subs->SetTimeBase(basePts, baseTime);
}

void CPushPinUdpVideo::ApplyStepRule(int64_t pts) {
  const int64_t v = std::llabs(lastPts - pts);
  if (v % 1800 == 0) {
    fieldDurationNum = 200'000;
    fieldDurationDen = 1;
  } else if (v % 1875 == 0) {
    fieldDurationNum = 625'000;
    fieldDurationDen = 3;
  } else if (10 * v % 15'015 == 0) {
    fieldDurationNum = 500'500;
    fieldDurationDen = 3;
  } else if (v == 1876 || v == 1877) {
    fieldDurationNum = 625'625;
    fieldDurationDen = 3;
  } else {
    fieldDurationNum = 200'000;
    fieldDurationDen = 1;
  }
  fieldDurationKnown = true;
}

void CPushPinUdpVideo::EstimateSpacing() {
  // The bound starts at one field period in ticks less one, so the current
  // duration stays unless a shorter spacing is seen. Only forward spacings
  // count: the history may be in arrival order, and a step back is no period.
  int64_t bound = fieldDurationNum * 9 / (fieldDurationDen * 1000) - 1;
  bool found = false;
  for (int i = 0; i + 1 < kHistorySize; ++i) {
    const int64_t d = ptsHistory[i + 1] - ptsHistory[i];
    if (d > 0 && d < bound) {
      bound = d;
      found = true;
    }
  }
  if (!found) return;
  if (bound == 900) {
    fieldDurationNum = 100'000;
    fieldDurationDen = 1;
  } else if (bound == 750 || bound == 751) {
    fieldDurationNum = 250'250;
    fieldDurationDen = 3;
  } else {
    fieldDurationNum = bound * 1000;
    fieldDurationDen = 9;
  }
}

void CPushPinUdpVideo::UpdateFlowGate() {
  HANDLE gate = filter->FlowGateEvent();
  if (filter->VideoQueue()->Count() <= 4) {
    SetEvent(gate);
  } else if (audioPresent && filter->AudioQueue()->Count() < 4) {
    SetEvent(gate);
  } else {
    ResetEvent(gate);
  }
}
