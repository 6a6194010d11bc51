/*
 * Turns what arrives at one input pin into SinkEvent records and passes them to a callback. A
 * sample goes through Receive, in RealTime mode waits in WaitUntilDue, and ends in Report; stream
 * events go to Report without waiting. Stop and BeginFlush end waits by raising a counter under
 * renderLock_, while Pause and Run only wake the waiter to look at the state again. An end of
 * stream that arrives while not running is remembered in completePending_ until Run signals it, or
 * Stop or EndFlush discards it.
 */
#include "platform/dshow/sink_filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// {6E0B2A51-3C1D-4F7E-9A63-58D1C2B7E410}
const CLSID CLSID_PellowaySink = {0x6E0B2A51, 0x3C1D, 0x4F7E,
                                  {0x9A, 0x63, 0x58, 0xD1, 0xC2, 0xB7, 0xE4, 0x10}};

namespace {
// Longest single wait before the clock is read again; the clock may be one
// that a test drives.
constexpr auto kClockPoll = std::chrono::milliseconds(5);
}  // namespace

CSinkInputPin::CSinkInputPin(CSinkFilter* filter, CCritSec* lock, LPCWSTR name)
    : CBaseInputPin(u"CSinkInputPin", filter, lock, nullptr, name), sink_(filter) {}

HRESULT CSinkInputPin::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  return sink_->Accepts(*type) ? S_OK : S_FALSE;
}

HRESULT CSinkInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Any result but S_OK, success codes such as S_FALSE included, returns here without a callback.
  if (hr != S_OK) return hr;

  SinkEvent event;
  event.kind = SinkEvent::Kind::Sample;
  BYTE* bytes = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (SUCCEEDED(sample->GetPointer(&bytes)) && bytes != nullptr && length > 0) {
    event.length = static_cast<size_t>(length);
    event.bytes = bytes;
    if (sink_->copyPayloads_) event.data.assign(bytes, bytes + length);
  }
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  hr = sample->GetTime(&start, &stop);
  // GetTime has three outcomes: S_OK gives both times, another success code gives only a start,
  // and a failure gives neither. Times that are absent are reported as 0.
  event.hasStart = SUCCEEDED(hr);
  event.hasStop = hr == S_OK;
  event.start = event.hasStart ? start : 0;
  event.stop = event.hasStop ? stop : 0;
  event.syncPoint = sample->IsSyncPoint() == S_OK;
  event.preroll = sample->IsPreroll() == S_OK;
  event.discontinuity = sample->IsDiscontinuity() == S_OK;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  event.hasMediaTime = sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK;
  event.mediaStart = event.hasMediaTime ? mediaStart : 0;
  event.mediaStop = event.hasMediaTime ? mediaStop : 0;
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == S_OK && attached != nullptr) {
    event.hasMediaType = true;
    // The assignment copies the format block, so the record handed out by GetMediaType can be
    // freed straight away.
    event.mediaType = *attached;
    DeleteMediaType(attached);
  }

  // Samples without a start time are never held. The wait happens before Report takes
  // callbackLock_, so a flush can still reach the callback while a sample is waiting.
  if (sink_->mode_ == RenderMode::RealTime && event.hasStart && !sink_->WaitUntilDue(start)) {
    return S_FALSE;  // flushed or stopped while waiting: the sample is dropped
  }
  sink_->Report(event);
  return S_OK;
}

HRESULT CSinkInputPin::EndOfStream() {
  if (IsStopped() || IsFlushing()) return S_OK;
  SinkEvent event;
  event.kind = SinkEvent::Kind::EndOfStream;
  sink_->Report(event);
  sink_->ReportEndOfStream();
  return S_OK;
}

HRESULT CSinkInputPin::BeginFlush() {
  // The base call comes before Interrupt because a wait that starts after the counter was raised
  // can only be ended by IsFlushing.
  CBaseInputPin::BeginFlush();
  sink_->Interrupt();
  SinkEvent event;
  event.kind = SinkEvent::Kind::BeginFlush;
  sink_->Report(event);
  return S_OK;
}

HRESULT CSinkInputPin::EndFlush() {
  {
    std::lock_guard lock(sink_->renderLock_);
    // Forgets an end of stream from before the flush, so the next Run does not signal completion
    // for it. This precedes the base call, so one arriving after the flush is kept.
    sink_->completePending_ = false;
  }
  CBaseInputPin::EndFlush();
  SinkEvent event;
  event.kind = SinkEvent::Kind::EndFlush;
  sink_->Report(event);
  return S_OK;
}

HRESULT CSinkInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBaseInputPin::NewSegment(start, stop, rate);
  SinkEvent event;
  event.kind = SinkEvent::Kind::NewSegment;
  event.segmentStart = start;
  event.segmentStop = stop;
  event.rate = rate;
  sink_->Report(event);
  return S_OK;
}

CSinkFilter::CSinkFilter(std::vector<CMediaType> accepted, SinkCallback callback, RenderMode mode,
                         LPCWSTR pinName)
    : CSinkFilter(
          [accepted = std::move(accepted)](const CMediaType& type) {
            // The listed type is the partial one and the offered type is tested against it; an
            // empty list accepts nothing.
            return std::any_of(accepted.begin(), accepted.end(), [&type](const CMediaType& a) {
              return type.MatchesPartial(&a);
            });
          },
          std::move(callback), mode, pinName) {}

CSinkFilter::CSinkFilter(MediaTypePredicate accept, SinkCallback callback, RenderMode mode,
                         LPCWSTR pinName)
    : CBaseFilter(u"CSinkFilter", nullptr, &lock_, CLSID_PellowaySink),
      pin_(std::make_unique<CSinkInputPin>(this, &lock_, pinName)),
      accept_(std::move(accept)),
      callback_(std::move(callback)),
      mode_(mode) {}

CSinkFilter::~CSinkFilter() = default;

CBasePin* CSinkFilter::GetPin(int index) { return index == 0 ? pin_.get() : nullptr; }

// An empty predicate rejects every type.
bool CSinkFilter::Accepts(const CMediaType& type) const { return accept_ && accept_(type); }

void CSinkFilter::Report(SinkEvent& event) {
  REFERENCE_TIME now = 0;
  event.renderedAt = SUCCEEDED(StreamTime(now)) ? now : -1;
  std::lock_guard lock(callbackLock_);
  if (callback_) callback_(event);
}

bool CSinkFilter::WaitUntilDue(REFERENCE_TIME start) {
  std::unique_lock lock(renderLock_);
  // A snapshot of the counter, not a flag, lets the waiter notice a Stop even if the filter is
  // running again by the time it wakes.
  const uint64_t interruptions = interruptions_;
  for (;;) {
    if (interruptions_ != interruptions || IsStopped() || pin_->IsFlushing()) return false;
    auto wait = kClockPoll;
    if (State() == State_Running) {
      REFERENCE_TIME now = 0;
      if (FAILED(StreamTime(now))) return true;  // no clock: render at once
      if (now >= start) return true;
      // Rounding up keeps a short remainder from becoming a zero-length wait that would spin. A
      // start time far ahead is approached in steps of at most 5 ms, with the clock read again
      // after each.
      const auto due = std::chrono::milliseconds((start - now + MILLISECONDS - 1) / MILLISECONDS);
      wait = std::min(wait, due);
    }
    renderWake_.wait_for(lock, wait);
  }
}

void CSinkFilter::Interrupt() {
  std::lock_guard lock(renderLock_);
  ++interruptions_;
  renderWake_.notify_all();
}

void CSinkFilter::ReportEndOfStream() {
  {
    std::lock_guard lock(renderLock_);
    // The state is tested under the same lock that Run takes after changing the state, so an end
    // of stream racing with Run is either signalled here or found pending there.
    if (State() != State_Running) {
      completePending_ = true;
      return;
    }
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CSinkFilter::Stop() {
  // The first Interrupt frees a waiting streaming thread before the base class stops; the one at
  // the end promptly wakes a wait that began in between.
  Interrupt();
  const HRESULT hr = CBaseFilter::Stop();
  {
    std::lock_guard lock(renderLock_);
    completePending_ = false;
  }
  Interrupt();
  return hr;
}

HRESULT CSinkFilter::Pause() {
  // A sample waiting for its time keeps waiting until the next Run.
  const HRESULT hr = CBaseFilter::Pause();
  std::lock_guard lock(renderLock_);
  renderWake_.notify_all();
  return hr;
}

HRESULT CSinkFilter::Run(REFERENCE_TIME start) {
  // The state must change before completePending_ is read, otherwise an end of stream arriving
  // between the two steps would stay pending.
  const HRESULT hr = CBaseFilter::Run(start);
  bool complete = false;
  {
    std::lock_guard lock(renderLock_);
    complete = completePending_;
    completePending_ = false;
    renderWake_.notify_all();
  }
  // Sent after renderLock_ is released, so whatever handles the event does not run under it.
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return hr;
}
