// What a running pellowaysrc owns between READY and PAUSED: the filter run,
// the pads made for its pins, the thread that waits for the analysis and
// then turns graph events into bus messages, and the mapping of the filter's
// sample times onto GStreamer time stamps.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gst/filter_run.h"
#include "gst/pad_output.h"

class CSteppedClock;

class ElementRun {
 public:
  ElementRun(GstElement* element, FilterRunSettings settings, PadFunctions functions);
  // Stops the graph and joins every thread; the pads are removed.
  ~ElementRun();
  ElementRun(const ElementRun&) = delete;
  ElementRun& operator=(const ElementRun&) = delete;

  // Starts the analysis on a thread of its own; pads appear when it ends.
  void Start();
  bool IsLive() const { return live_; }

  // A flushing seek to `position` (ns) at the normal rate; false when it
  // cannot be done.
  bool Seek(GstClockTime position);
  // Ends the stream on every pad now (a host stopping a live recording);
  // what the filter delivers after it is dropped.
  bool EndStreams();
  // The file's duration, known once the pads are made; answered without
  // asking the filter, so that a query never waits on a pin.
  bool Duration(GstClockTime& duration) const;
  GstClockTime Position() const { return position_.load(); }
  GstClockTime Latency() const;

 private:
  void Setup();
  void WatchEvents();
  void OnPadEvent(OutputPad which, const SinkEvent& event);
  void OnSample(PadOutput& out, const SinkEvent& event);
  GstClockTime SampleTime(OutputPad which, const SinkEvent& event, REFERENCE_TIME subtitleTime);
  // Returns a subtitle picture's stream time (-1: not to be pushed) once the
  // next one is due: a frame period later, on a file's clock once the
  // leading pad has reached that time.
  REFERENCE_TIME PaceSubtitles(const SinkEvent& event);
  // The leading pad of a file has delivered a sample starting at `start`.
  void NoteLeaderTime(REFERENCE_TIME start);
  // Sets a flag the pacing waits look at, and wakes them.
  void SetAndWake(std::atomic<bool>& flag, bool value);
  void PostEvent(const GraphEvent& event);
  void Shutdown();
  CSteppedClock* NewMediaClock();
  PadOutput* Output(OutputPad which) const { return outputs_[static_cast<int>(which)].get(); }

  GstElement* element_;
  FilterRunSettings settings_;
  PadFunctions functions_;
  bool live_ = false;
  FilterRun run_;
  std::unique_ptr<PadOutput> outputs_[kOutputPads];
  IReferenceClock* clock_ = nullptr;
  CSteppedClock* mediaClock_ = nullptr;  // files: the clock follows the leading pad
  OutputPad leader_ = OutputPad::Video;

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ready_{false};     // pads made, graph running
  std::atomic<bool> seeking_{false};
  std::atomic<bool> ended_{false};  // EndStreams was called
  std::atomic<bool> leaderEnded_{false};  // the leading pad delivered its end of stream
  std::mutex seekLock_;                // one seek at a time, not during set-up or shutdown

  std::mutex timeLock_;                // the fields below
  GstClockTime segmentStart_[kOutputPads] = {};
  // Live sources: GStreamer time minus filter time, set by the first sample.
  GstClockTimeDiff liveOffset_ = 0;
  bool liveOffsetKnown_ = false;
  // The subtitle pictures keep step with the leading pad of a file.
  std::mutex paceLock_;
  std::condition_variable paceWake_;
  REFERENCE_TIME leaderTime_ = 0;  // the leading pad's latest start time

  std::atomic<GstClockTime> position_{0};
  std::atomic<GstClockTime> duration_{GST_CLOCK_TIME_NONE};
};
