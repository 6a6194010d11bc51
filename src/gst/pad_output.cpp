/*
 * Turns the filter's samples into GStreamer buffers and pushes them on one source pad. PushSample
 * copies the payload, brings the caps up to date, sends whichever sticky events are pending and
 * then pushes the buffer. The pending flags link the calls: ResetSegment, FlushStop and UpdateCaps
 * merely set them, and the next sample or end of stream acts on them. lock_ guards those flags and
 * the segment, because seeks and samples may come from different threads.
 */
#include "gst/pad_output.h"

#include <cstring>

namespace {

// These names must equal those of the element's pad templates, since the constructor looks the
// template up by this name.
const char* PadName(OutputPad which) {
  switch (which) {
    case OutputPad::Video: return "video";
    case OutputPad::Audio: return "audio";
    case OutputPad::Subtitles: return "subtitles";
  }
  return "video";
}

// DirectShow's AYUV keeps V, U, Y, A in memory; GStreamer's AYUV is A, Y, U, V.
void CopyAyuv(uint8_t* out, const uint8_t* in, size_t length) {
  // A pixel stored as 80 7F 10 FF (V, U, Y, A) comes out as FF 10 7F 80. The bound keeps the loop
  // from reading beyond a length that is no multiple of 4.
  for (size_t i = 0; i + 4 <= length; i += 4) {
    out[i] = in[i + 3];
    out[i + 1] = in[i + 2];
    out[i + 2] = in[i + 1];
    out[i + 3] = in[i];
  }
}

}  // namespace

PadOutput::PadOutput(GstElement* element, OutputPad which, const CMediaType& type,
                     const PadFunctions& functions)
    : which_(which) {
  GstPadTemplate* templ =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), PadName(which));
  pad_ = gst_pad_new_from_template(templ, PadName(which));
  // The new pad's first reference is floating and goes to the element that adds it. This second
  // one belongs to PadOutput and keeps pad_ valid until the destructor, even after the element has
  // removed the pad.
  gst_object_ref(pad_);
  gst_pad_use_fixed_caps(pad_);
  if (functions.query != nullptr) gst_pad_set_query_function(pad_, functions.query);
  if (functions.event != nullptr) gst_pad_set_event_function(pad_, functions.event);
  gchar* id = gst_pad_create_stream_id(pad_, element, PadName(which));
  streamId_ = id;
  g_free(id);
  caps_ = CapsFromMediaType(type);
  CanvasFromMediaType(type, canvas_);
  gst_segment_init(&segment_, GST_FORMAT_TIME);
}

PadOutput::~PadOutput() {
  if (caps_ != nullptr) gst_caps_unref(caps_);
  gst_object_unref(pad_);
}

// Call with lock_ held. GStreamer requires the order stream-start, caps, segment. While caps_ is
// null, capsPending_ stays set, so the caps go out once a known type arrives.
void PadOutput::SendStickyEvents() {
  if (!streamStarted_) {
    GstEvent* start = gst_event_new_stream_start(streamId_.c_str());
    gst_event_set_group_id(start, 1);
    gst_pad_push_event(pad_, start);
    streamStarted_ = true;
  }
  if (capsPending_ && caps_ != nullptr) {
    gst_pad_push_event(pad_, gst_event_new_caps(caps_));
    capsPending_ = false;
  }
  if (segmentPending_) {
    gst_pad_push_event(pad_, gst_event_new_segment(&segment_));
    segmentPending_ = false;
  }
}

void PadOutput::UpdateCaps(const CMediaType& type) {
  GstCaps* caps = CapsFromMediaType(type);
  if (caps == nullptr) return;
  // Equal caps are dropped, which spares downstream a needless renegotiation. Otherwise caps_
  // takes over the new reference.
  if (caps_ != nullptr && gst_caps_is_equal(caps, caps_)) {
    gst_caps_unref(caps);
    return;
  }
  if (caps_ != nullptr) gst_caps_unref(caps_);
  caps_ = caps;
  CanvasFromMediaType(type, canvas_);
  capsPending_ = true;
}

GstBuffer* PadOutput::MakeBuffer(const SinkEvent& sample) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sample.length, nullptr);
  if (buffer == nullptr) return nullptr;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  // The payload is in either bytes or data. It is copied, so it need not outlive the call.
  const uint8_t* bytes = sample.bytes != nullptr ? sample.bytes : sample.data.data();
  if (which_ == OutputPad::Subtitles && canvas_.ayuv) {
    CopyAyuv(map.data, bytes, sample.length);
  } else if (sample.length > 0) {
    std::memcpy(map.data, bytes, sample.length);
  }
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

GstFlowReturn PadOutput::PushSample(const SinkEvent& sample, GstClockTime pts,
                                    GstClockTime duration) {
  GstBuffer* buffer = MakeBuffer(sample);
  if (buffer == nullptr) return GST_FLOW_ERROR;
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  // A delta unit needs earlier buffers to be decoded. Subtitle pictures are complete in themselves
  // and never get the flag.
  if (!sample.syncPoint && which_ != OutputPad::Subtitles) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (sample.hasMediaType) UpdateCaps(sample.mediaType);
    SendStickyEvents();
    if (sample.discontinuity || discontPending_) {
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
      discontPending_ = false;
    }
  }
  // The push takes over the buffer and may block downstream, so it runs after lock_ is released;
  // otherwise ResetSegment and FlushStop would wait for it.
  return gst_pad_push(pad_, buffer);
}

void PadOutput::PushEndOfStream() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A pad that never had a sample still owes its stream-start and segment before end of stream.
    SendStickyEvents();
  }
  gst_pad_push_event(pad_, gst_event_new_eos());
}

void PadOutput::ResetSegment(GstClockTime start, double rate) {
  std::lock_guard<std::mutex> hold(lock_);
  gst_segment_init(&segment_, GST_FORMAT_TIME);
  // With start and time equal, a buffer stamped 10 s after a reset to 10 s has stream time 10 s
  // and running time 0.
  segment_.start = start;
  segment_.time = start;
  segment_.position = start;
  segment_.rate = rate;
  segmentPending_ = true;
  discontPending_ = true;
}

void PadOutput::FlushStart() { gst_pad_push_event(pad_, gst_event_new_flush_start()); }

void PadOutput::FlushStop() {
  // The flush resets the running time and discards the segment downstream, so a segment must be
  // sent again; stream-start and caps survive it.
  gst_pad_push_event(pad_, gst_event_new_flush_stop(TRUE));
  std::lock_guard<std::mutex> hold(lock_);
  segmentPending_ = true;
  discontPending_ = true;
}
