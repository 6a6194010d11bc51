// The audio pin's sample delivery: following the video's time base, wraps
// and jumps with the rebase rules and the resync offer, format changes and
// the file flow gate.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/win32/handle.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"

using namespace pintime;

namespace {
// A forward jump up to 5 s longer than the time passed is explained by it.
constexpr int64_t kResyncWindow = 50'000'000;
}

HRESULT CPushPinUdpAudio::FillBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  AccessUnitQueue* queue = filter->AudioQueue();
  bool sleepFirst = false;
  for (;;) {
    if (sleepFirst) SleepEx(1, TRUE);
    sleepFirst = false;
    int64_t baseCopy = 0;
    {
      CAutoLock hold(&lock);
      if (!enabled) return S_FALSE;
    }
    if (StopRequested()) return S_FALSE;
    if (!WaitForUnit(queue)) return S_FALSE;
    {
      CAutoLock hold(&lock);
      sleepFirst = blocked;
      baseCopy = basePts;
    }
    if (sleepFirst) continue;
    BYTE* buffer = nullptr;
    const HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) {
      OutputDebugStringW(u"Audio pin: GetPointer error.\n");
      return hr;
    }
    const LONG capacity = sample->GetSize();
    AccessUnit* unit = queue->Head();
    if (unit == nullptr) continue;

    CAutoLock hold(&lock);
    if (DroppedOversize(queue, unit, capacity)) continue;
    const int64_t pts = unit->pts;
    int64_t raw = 0;
    const int64_t baseBefore = basePts;
    const Outcome outcome = Stamp(*unit, sample, baseCopy, &raw);
    if (outcome == Outcome::WaitForVideo) {
      sleepFirst = true;  // after the lock is released
      continue;
    }
    if (outcome == Outcome::Dropped) {
      queue->Pop();
      FreeAccessUnit(unit);
      continue;
    }

    lastPts = pts;
    if (discontinuityPending) {
      sample->SetDiscontinuity(TRUE);
      discontinuityPending = false;
    }
    REFERENCE_TIME start = ScaleByRate(raw, m_dRateSeeking);
    REFERENCE_TIME stop = start;
    lastSampleDuration = start - lastSampleTime;
    lastSampleTime = start;
    // A unit that started a base says nothing of the frame duration.
    if (basePts == baseBefore && raw > lastRawTime) lastRawDuration = raw - lastRawTime;
    lastRawTime = raw;
    sample->SetTime(&start, &stop);
    if (unit->formatChanged) {
      sample->SetSyncPoint(TRUE);
      CAutoLock types(filter->MediaTypeLock());
      if (AM_MEDIA_TYPE* type = filter->AudioMediaType()) sample->SetMediaType(type);
    }
    if (sourceKind == 2) UpdateFlowGate();
    sample->SetActualDataLength(unit->length);
    if (unit->length > 0) std::memcpy(buffer, unit->data, static_cast<size_t>(unit->length));
    queue->Pop();
    FreeAccessUnit(unit);
    return S_OK;
  }
}

CPushPinUdpAudio::Outcome CPushPinUdpAudio::Stamp(const AccessUnit& unit, IMediaSample* sample,
                                                  int64_t baseCopy, int64_t* raw) {
  const int64_t pts = unit.pts;
  if (baseCopy == -1) {
    sample->SetDiscontinuity(TRUE);
    if (followVideo) return TakeVideoBase(pts, raw);
    basePts = Extend(pts, wrapCount);
    baseTime = kFirstSampleTime;
    *raw = kFirstSampleTime;
    return Outcome::Deliver;
  }
  if (unit.discontinuity) sample->SetDiscontinuity(TRUE);
  const int64_t delta = pts - lastPts;
  switch (ClassifyStep(pts, lastPts)) {
    case Step::ForwardWrap:
      ++wrapCount;
      filter->NotifyEvent(kEventTimestampWrap, kAudioTag, 0);
      break;
    case Step::BackwardWrap:
      if (wrapCount >= 1) --wrapCount;
      break;
    case Step::Other:
      if (IsJump(delta)) HandleJump(pts, delta, sample);
      break;
  }
  // The video may have met a jump later than this pin and needed to
  // continue later than this pin's mapping put it.
  baseTime += handOver.TakeShift(TimeHandOver::kAudio);
  *raw = baseTime + TicksTo100ns(Extend(pts, wrapCount) - basePts);
  return Outcome::Deliver;
}

// The first unit after a start, placed at its distance from the video's
// base. The two time stamps are compared the short way round the wrap, and
// this pin's wrap count is set so that its extended time stamps line up
// with the video's.
CPushPinUdpAudio::Outcome CPushPinUdpAudio::TakeVideoBase(int64_t pts, int64_t* raw) {
  if (videoBasePts == -1) return Outcome::WaitForVideo;
  const int64_t offset = NearestDelta(pts, videoBasePts);
  if (offset < 0) return Outcome::Dropped;  // before the video's start
  *raw = TicksTo100ns(offset) + kFirstSampleTime;
  filter->NotifyEvent(kEventAudioTimeBase, static_cast<intptr_t>(*raw / 1000), 0);
  basePts = videoBasePts + offset;
  wrapCount = (basePts - pts) / kWrapPeriod;
  baseTime = *raw;
  syncedToVideo = true;
  handOver.Link();
  filter->NotifyEvent(kEventAudioFollowsVideo, 0, 0);
  return Outcome::Deliver;
}

void CPushPinUdpAudio::HandleJump(int64_t pts, int64_t delta, IMediaSample* sample) {
  sample->SetDiscontinuity(TRUE);
  filter->NotifyEvent(kEventTimestampJump, kAudioTag, static_cast<intptr_t>(std::llabs(delta / 90)));
  const int64_t p = Extend(pts, wrapCount);
  int64_t after = lastRawTime + lastRawDuration;
  int64_t own = ContinueAfter(after);
  if (ExplainedByTimePassed(delta, p)) after = own = baseTime + TicksTo100ns(p - basePts);
  baseTime = handOver.Resolve(TimeHandOver::kAudio, p, after, own);
  basePts = p;
}

// A forward jump of a live source that the stream time passed since the
// last sample explains (data lost, the clock ran on) keeps the mapping
// while the video keeps its own. A step back is never explained by time
// passing, and a file's stream time says nothing of gaps in its data.
bool CPushPinUdpAudio::ExplainedByTimePassed(int64_t delta, int64_t pts) {
  if (delta <= 0 || sourceKind != 1 || !videoBaseKnown) return false;
  if (handOver.Offered(TimeHandOver::kVideo, pts)) return false;
  REFERENCE_TIME now = 0;
  filter->StreamTime(&now);
  const int64_t passed = std::max<int64_t>(now - lastSampleTime + kFirstSampleTime, 0);
  return ScaleByRate(TicksTo100ns(delta), m_dRateSeeking) <= passed + kResyncWindow;
}

void CPushPinUdpAudio::UpdateFlowGate() {
  HANDLE gate = filter->FlowGateEvent();
  const int32_t n = filter->AudioQueue()->Count();
  if (n <= 4) {
    SetEvent(gate);
  } else if (n > 80) {
    if (followVideo && filter->VideoQueue()->Count() < 4) {
      SetEvent(gate);
    } else {
      ResetEvent(gate);
    }
  }
}
