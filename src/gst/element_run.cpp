/*
 * Runs a filter graph for a GStreamer element and turns its samples and events into pad pushes and
 * bus messages. A worker thread opens the run, makes the pads, then polls for graph events, while
 * samples enter through OnPadEvent and are paced, stamped and pushed. Live sources run on the
 * system clock with one shared time offset; files run on a stepped clock that delivery itself
 * moves on. seekLock_ keeps set-up, seek, forced end and shutdown apart, timeLock_ guards the time
 * mapping and paceLock_ the pacing.
 */
#include "filter/event_codes.h"
#include "filter/locations.h"
#include "host/event_names.h"
#include "platform/dshow/reference_clock.h"
#include "platform/win32/text.h"
#include "gst/element_run.h"
#include "gst/stepped_clock.h"

#include <chrono>

GST_DEBUG_CATEGORY_EXTERN(pelloway_src_debug);
#define GST_CAT_DEFAULT pelloway_src_debug

namespace {

// A subtitle mixer takes one picture per 40 ms of stream time (25 frames/s):
// the subtitle pin repeats its picture on every call, far more often.
constexpr REFERENCE_TIME kSubtitlePeriod = 400'000;
constexpr GstClockTime kMinimumLiveLatency = 200 * GST_MSECOND;
constexpr auto kSubtitleWall = std::chrono::milliseconds(40);

// Converts 100 ns units to nanoseconds: 400'000 becomes 40'000'000, which is 40 ms. Negative times
// become 0, since GstClockTime is unsigned and would wrap.
GstClockTime ToGst(REFERENCE_TIME t) { return t < 0 ? 0 : static_cast<GstClockTime>(t) * 100; }

bool IsFileLocation(const std::string& location) {
  return ClassifyLocation(Utf8ToUtf16(location)) == LocationForm::File;
}

}  // namespace

ElementRun::ElementRun(GstElement* element, FilterRunSettings settings, PadFunctions functions)
    : element_(element), settings_(std::move(settings)), functions_(functions) {
  live_ = !IsFileLocation(settings_.location);
}

ElementRun::~ElementRun() { Shutdown(); }

// The reference taken here passes to the caller. It is released through clock_; mediaClock_ is a
// second pointer to the same object and holds no reference.
CSteppedClock* ElementRun::NewMediaClock() {
  auto* clock = new CSteppedClock();
  clock->AddRef();
  return clock;
}

void ElementRun::Start() {
  if (live_) {
    clock_ = new CSystemClock();
    clock_->AddRef();
  } else {
    // A file plays as fast as the pipeline takes it: the filter's clock
    // follows what the leading pad has delivered.
    mediaClock_ = NewMediaClock();
    clock_ = mediaClock_;
  }
  thread_ = std::thread([this] {
    Setup();
    WatchEvents();
  });
}

void ElementRun::Setup() {
  std::string error;
  const bool opened = run_.Open(
      settings_, clock_, [this](OutputPad which, const SinkEvent& e) { OnPadEvent(which, e); },
      error, &stopping_);
  // Taken only after Open returns, so Shutdown can raise stopping_ during a long analysis. If it
  // did, no pads are added.
  std::lock_guard<std::mutex> hold(seekLock_);
  if (stopping_) return;
  if (!opened) {
    if (run_.NotTransportStream()) {
      GST_ELEMENT_ERROR(element_, STREAM, WRONG_TYPE, ("%s", error.c_str()), (nullptr));
    } else {
      GST_ELEMENT_ERROR(element_, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    }
    // ready_ stays false, so seeks and EndStreams are refused and pad events are dropped.
    return;
  }
  leader_ = run_.Connected(OutputPad::Video) ? OutputPad::Video : OutputPad::Audio;
  for (int k = 0; k < kOutputPads; ++k) {
    const auto which = static_cast<OutputPad>(k);
    if (!run_.Connected(which)) continue;
    auto out = std::make_unique<PadOutput>(element_, which, run_.ConnectionType(which),
                                           functions_);
    // A pin without caps leaves its slot in outputs_ empty, and OnPadEvent then drops what it
    // delivers.
    if (!out->HasCaps()) {
      GST_WARNING_OBJECT(element_, "no caps for the %s pad's media type", GST_PAD_NAME(out->Pad()));
      continue;
    }
    // A pad added to an element that is already running must be activated first, or it would
    // refuse data.
    gst_pad_set_active(out->Pad(), TRUE);
    gst_element_add_pad(element_, out->Pad());
    outputs_[k] = std::move(out);
  }
  gst_element_no_more_pads(element_);
  REFERENCE_TIME duration = 0;
  if (run_.Duration(duration)) duration_ = ToGst(duration);
  // Set before Run, because OnPadEvent discards whatever arrives while it is false, the first
  // segment and samples included.
  ready_ = true;
  run_.Run();
}

void ElementRun::WatchEvents() {
  while (!stopping_) {
    GraphEvent event{};
    if (run_.WaitForEvent(50, event)) PostEvent(event);
  }
}

void ElementRun::PostEvent(const GraphEvent& event) {
  GstStructure* s = gst_structure_new(
      "pelloway-event", "code", G_TYPE_INT, static_cast<int>(event.code), "name", G_TYPE_STRING,
      EventName(event.code), "param1", G_TYPE_INT, static_cast<int>(event.param1), "param2",
      G_TYPE_INT, static_cast<int>(event.param2), nullptr);
  // The message takes over the structure and the post takes over the message, so nothing is freed
  // here.
  gst_element_post_message(element_, gst_message_new_element(GST_OBJECT(element_), s));
}

bool ElementRun::EndStreams() {
  std::lock_guard<std::mutex> hold(seekLock_);
  if (!ready_ || stopping_) return false;
  // Raised before the end of stream goes out, so that later samples are dropped and a waiting
  // subtitle picture is released.
  SetAndWake(ended_, true);
  for (auto& out : outputs_) {
    if (out) out->PushEndOfStream();
  }
  return true;
}

void ElementRun::OnPadEvent(OutputPad which, const SinkEvent& event) {
  if (stopping_ || !ready_ || ended_) return;
  PadOutput* out = Output(which);
  if (out == nullptr) return;
  switch (event.kind) {
    case SinkEvent::Kind::Sample:
      OnSample(*out, event);
      break;
    case SinkEvent::Kind::EndOfStream:
      if (which == leader_) SetAndWake(leaderEnded_, true);
      // An end reported while Seek stops the graph is held back; the pad is about to carry data
      // again.
      if (!seeking_) out->PushEndOfStream();
      break;
    case SinkEvent::Kind::NewSegment: {
      std::lock_guard<std::mutex> hold(timeLock_);
      if (!live_) segmentStart_[static_cast<int>(which)] = ToGst(event.segmentStart);
      break;
    }
    case SinkEvent::Kind::BeginFlush:
    case SinkEvent::Kind::EndFlush:
      break;
  }
}

// Files add the pad's segment start: 10 s plus a sample time of 400'000 gives 10.04 s. Live
// sources add one offset: if the first sample has time 5'000'000 (0.5 s) at running time 2 s, the
// offset is 1.5 s, and a sample at 5'400'000 is stamped 2.04 s.
GstClockTime ElementRun::SampleTime(OutputPad which, const SinkEvent& event,
                                    REFERENCE_TIME subtitleTime) {
  const bool subtitles = which == OutputPad::Subtitles;
  if (!subtitles && !event.hasStart) return GST_CLOCK_TIME_NONE;
  const REFERENCE_TIME t = subtitles ? subtitleTime : event.start;
  std::lock_guard<std::mutex> hold(timeLock_);
  if (!live_) return segmentStart_[static_cast<int>(which)] + ToGst(t);
  if (!liveOffsetKnown_) {
    // The first sample of a live source is due now: every pad keeps the
    // same offset, so the filter's alignment of the pins is kept.
    GstClockTime running = 0;
    if (GstClock* clock = gst_element_get_clock(element_)) {
      running = gst_clock_get_time(clock) - gst_element_get_base_time(element_);
      gst_object_unref(clock);
    }
    liveOffset_ = static_cast<GstClockTimeDiff>(running) - static_cast<GstClockTimeDiff>(t * 100);
    liveOffsetKnown_ = true;
  }
  const GstClockTimeDiff pts = static_cast<GstClockTimeDiff>(t * 100) + liveOffset_;
  // Another pin may deliver a sample earlier than the one that set the offset; a negative sum is
  // stamped 0 instead of wrapping.
  return pts < 0 ? 0 : static_cast<GstClockTime>(pts);
}

void ElementRun::SetAndWake(std::atomic<bool>& flag, bool value) {
  // Changing the flag under the lock keeps a waiter from missing the wake between testing its
  // condition and going to sleep.
  std::lock_guard<std::mutex> hold(paceLock_);
  flag = value;
  paceWake_.notify_all();
}

REFERENCE_TIME ElementRun::PaceSubtitles(const SinkEvent& event) {
  std::unique_lock<std::mutex> hold(paceLock_);
  // The picture was chosen at the stream time the sink read.
  const REFERENCE_TIME shown = std::max<REFERENCE_TIME>(event.renderedAt, 0);
  // A picture rendered at 800'000 gives 1'200'000 here: on a file it is held until the leading pad
  // has delivered a start of 120 ms or later.
  const REFERENCE_TIME next = shown + kSubtitlePeriod;
  const auto interrupted = [this] { return stopping_.load() || seeking_.load() || ended_.load(); };
  if (mediaClock_ != nullptr) {
    // A file's clock is the subtitle pictures' own: it moves a frame period
    // at a time, never past the video (or audio) delivered, so that every
    // subtitle unit is decoded at its time however fast the file plays.
    paceWake_.wait(hold, [&] { return interrupted() || leaderTime_ >= next || leaderEnded_; });
    // After the leading pad's end leaderTime_ no longer grows, so the remaining pictures are paced
    // by real time, 40 ms each.
    if (leaderEnded_ && leaderTime_ < next) paceWake_.wait_for(hold, kSubtitleWall, interrupted);
    if (interrupted()) return -1;
    // One frame period on: the stream time the pin reads next is `next`,
    // whatever the clock read when the graph ran.
    mediaClock_->Step(kSubtitlePeriod);
    GST_LOG_OBJECT(element_, "subtitle picture of %" G_GINT64_FORMAT " (leading pad at %" G_GINT64_FORMAT ")",
                   static_cast<gint64>(shown), static_cast<gint64>(leaderTime_));
  } else {
    // 400'000 units of 100 ns are 40'000 microseconds. The system clock moves by itself, so only
    // the calls are slowed.
    paceWake_.wait_for(hold, std::chrono::microseconds(kSubtitlePeriod / 10), interrupted);
    if (interrupted()) return -1;
  }
  return shown;
}

void ElementRun::NoteLeaderTime(REFERENCE_TIME start) {
  std::lock_guard<std::mutex> hold(paceLock_);
  // Starts can go backwards when video frames are reordered: after 1'200'000, a start of 400'000
  // leaves the value alone.
  if (start > leaderTime_) leaderTime_ = start;
  // Without subtitles the clock follows the leading pad.
  if (Output(OutputPad::Subtitles) == nullptr) mediaClock_->Follow(start);
  paceWake_.notify_all();
}

void ElementRun::OnSample(PadOutput& out, const SinkEvent& event) {
  const OutputPad which = out.Which();
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  REFERENCE_TIME subtitleTime = -1;
  if (which == OutputPad::Subtitles) {
    subtitleTime = PaceSubtitles(event);
    if (subtitleTime < 0) return;
    duration = ToGst(kSubtitlePeriod);
  } else if (event.hasStart && event.hasStop && event.stop > event.start) {
    duration = ToGst(event.stop - event.start);
  }
  // Noted before the push, which may block downstream, so that waiting subtitles are not held up
  // with it.
  if (which == leader_ && mediaClock_ != nullptr && event.hasStart) NoteLeaderTime(event.start);
  const GstClockTime pts = SampleTime(which, event, subtitleTime);
  const GstFlowReturn flow = out.PushSample(event, pts, duration);
  GST_LOG_OBJECT(element_, "pad %d pushed %" GST_TIME_FORMAT ": %s", static_cast<int>(which),
                 GST_TIME_ARGS(pts), gst_flow_get_name(flow));
  if (GST_CLOCK_TIME_IS_VALID(pts) && which != OutputPad::Subtitles) position_ = pts;
  // These results are not errors of the stream: an unlinked or finished pad must not stop the
  // others.
  if (flow == GST_FLOW_OK || flow == GST_FLOW_FLUSHING || flow == GST_FLOW_NOT_LINKED ||
      flow == GST_FLOW_EOS) {
    return;
  }
  if (!stopping_ && !seeking_) {
    GST_ELEMENT_FLOW_ERROR(element_, flow);
  }
}

bool ElementRun::Seek(GstClockTime position) {
  if (live_ || !ready_) return false;
  std::lock_guard<std::mutex> hold(seekLock_);
  if (stopping_) return false;
  // Wakes a subtitle wait, and the flush below releases blocked pushes; otherwise a pin's thread
  // could still be held when the graph is stopped.
  SetAndWake(seeking_, true);
  SetAndWake(ended_, false);
  for (auto& out : outputs_) {
    if (out) out->FlushStart();
  }
  // The graph is stopped for the seek and runs again from stream time 0, as
  // a player's graph does around a seek.
  run_.Stop();
  CSteppedClock* fresh = NewMediaClock();
  // The run gets the new clock before the old one is released.
  run_.SetClock(fresh);
  clock_->Release();
  mediaClock_ = fresh;
  clock_ = fresh;
  const HRESULT hr = run_.Seek(static_cast<REFERENCE_TIME>(position / 100));
  {
    std::lock_guard<std::mutex> times(timeLock_);
    // The position holds for each pad until a NewSegment event from its pin replaces it.
    for (auto& start : segmentStart_) start = position;
  }
  {
    std::lock_guard<std::mutex> pace(paceLock_);
    leaderTime_ = 0;
    leaderEnded_ = false;
  }
  for (auto& out : outputs_) {
    if (!out) continue;
    out->FlushStop();
    out->ResetSegment(position, 1.0);
  }
  position_ = position;
  // Cleared before Run, since PaceSubtitles rejects pictures and ends of stream are held back
  // while it is set.
  SetAndWake(seeking_, false);
  run_.Run();
  return SUCCEEDED(hr);
}

bool ElementRun::Duration(GstClockTime& duration) const {
  // Read once, so the value tested is the value returned.
  const GstClockTime known = duration_;
  if (!GST_CLOCK_TIME_IS_VALID(known)) return false;
  duration = known;
  return true;
}

GstClockTime ElementRun::Latency() const { return kMinimumLiveLatency; }

void ElementRun::Shutdown() {
  {
    // Waits for a seek or the making of pads to finish. The lock is dropped before the join,
    // because the worker takes it in Setup and the two would otherwise wait for each other.
    std::lock_guard<std::mutex> hold(seekLock_);
    SetAndWake(stopping_, true);
    // Unblocks any push waiting downstream, so the pins can stop.
    for (auto& out : outputs_) {
      if (out) out->FlushStart();
    }
  }
  run_.Stop();
  if (thread_.joinable()) thread_.join();
  // Pads go only after the join, when the worker can no longer add any.
  for (auto& out : outputs_) {
    if (!out) continue;
    gst_pad_set_active(out->Pad(), FALSE);
    gst_element_remove_pad(element_, out->Pad());
    out.reset();
  }
  if (clock_ != nullptr) clock_->Release();
  clock_ = nullptr;
  mediaClock_ = nullptr;
}
