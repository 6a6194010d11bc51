// One source pad of the element and what it pushes: the sticky events
// (stream-start, caps, segment) before the first buffer and after each
// flush, buffers made from the filter's samples with their flags, caps
// again when a sample carries a new media type, and end of stream.
#pragma once
#include <mutex>
#include <string>

#include "gst/filter_run.h"
#include "gst/media_caps.h"  // before GStreamer's headers (TRUE and FALSE)

#include <gst/gst.h>

// The element's answers to queries and upstream events on its pads.
struct PadFunctions {
  GstPadQueryFunction query = nullptr;
  GstPadEventFunction event = nullptr;
};

class PadOutput {
 public:
  // Makes the pad from the element's template for `which`; the caller adds it.
  PadOutput(GstElement* element, OutputPad which, const CMediaType& type,
            const PadFunctions& functions);
  ~PadOutput();
  PadOutput(const PadOutput&) = delete;
  PadOutput& operator=(const PadOutput&) = delete;

  GstPad* Pad() const { return pad_; }
  OutputPad Which() const { return which_; }
  bool HasCaps() const { return caps_ != nullptr; }

  // A sample of the filter with its GStreamer time stamp (or none).
  GstFlowReturn PushSample(const SinkEvent& sample, GstClockTime pts, GstClockTime duration);
  void PushEndOfStream();
  // A segment from `start` (stream position) is sent before the next buffer.
  void ResetSegment(GstClockTime start, double rate);
  // Flush events downstream, around a seek.
  void FlushStart();
  void FlushStop();

 private:
  void SendStickyEvents();
  GstBuffer* MakeBuffer(const SinkEvent& sample);
  void UpdateCaps(const CMediaType& type);

  OutputPad which_;
  GstPad* pad_ = nullptr;
  GstCaps* caps_ = nullptr;
  CanvasFormat canvas_;
  std::string streamId_;

  std::mutex lock_;  // the fields below
  bool streamStarted_ = false;
  bool capsPending_ = true;
  bool segmentPending_ = true;
  bool discontPending_ = true;
  GstSegment segment_{};
};
