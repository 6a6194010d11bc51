/*
 * Builds a GStreamer pipeline from a launch description, plays it, and records timestamp, flags,
 * caps and checksum of the buffers its appsinks receive. The constructor connects the sinks, Play
 * then reads the bus on the caller's thread until end of stream, an error or the timeout.
 * Meanwhile OnSample runs on the streaming threads, so lock_ guards the recorded frames and the
 * keep rules. A null pipeline_ marks a description that did not parse.
 */
#include "gst/gst_pipeline.h"

#include <gst/app/gstappsink.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace gsttest {

void InitGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The environment has to be complete before gst_init, which reads it while it loads the plugin
    // registry.
    setenv("GST_PLUGIN_PATH", PELLOWAY_GST_PLUGIN_DIR, 1);
    // A registry of this process's own, scanned in the process: the plugin
    // of a sanitizer build cannot be loaded by the separate scanner, which
    // would then mark it bad in the shared registry for every later run.
    static const std::string registry =
        "/tmp/pelloway-gst-registry-" + std::to_string(getpid()) + ".bin";
    setenv("GST_REGISTRY", registry.c_str(), 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
    // After gst_init the registry is held in memory, so the file can go.
    std::remove(registry.c_str());
  });
}

std::string Checksum(const uint8_t* data, size_t size) {
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA1, data, size);
  std::string text = sum;
  g_free(sum);
  return text;
}

// Looks in the loaded registry, so InitGstreamer must have run before.
bool HaveElement(const char* factory) {
  GstElementFactory* f = gst_element_factory_find(factory);
  if (f == nullptr) return false;
  gst_object_unref(f);
  return true;
}

Pipeline::Pipeline(const std::string& description) {
  InitGstreamer();
  GError* error = nullptr;
  // gst_parse_launch can return a partly built pipeline together with an error, so both are
  // released here.
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    parseError_ = error->message;
    g_error_free(error);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    return;
  }
  // The recursive iterator also finds appsinks inside nested bins.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (GST_IS_APP_SINK(element)) Attach(element);
    // Drops the element reference the value holds, before the next round fills it again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

Pipeline::~Pipeline() {
  // An element must be in the NULL state before its last reference goes, and this also ends the
  // threads that call OnSample with this object.
  Stop();
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
}

void Pipeline::Attach(GstElement* sink) {
  gchar* name = gst_element_get_name(sink);
  frames_[name];
  g_free(name);
  // An appsink emits no signals by default; without this, new-sample would never arrive.
  g_object_set(sink, "emit-signals", TRUE, nullptr);
  g_signal_connect(sink, "new-sample", G_CALLBACK(OnSample), this);
}

// An empty predicate keeps the bytes of every buffer. The predicate runs with lock_ held, so it
// must not call Frames, Count or KeepBytes, which would deadlock.
void Pipeline::KeepBytes(const std::string& name, std::function<bool(GstClockTime)> when) {
  std::lock_guard<std::mutex> hold(lock_);
  keep_[name] = when ? std::move(when) : [](GstClockTime) { return true; };
}

GstFlowReturn Pipeline::OnSample(GstElement* sink, gpointer data) {
  auto* self = static_cast<Pipeline*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  Frame frame;
  frame.pts = GST_BUFFER_PTS(buffer);
  frame.delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  frame.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    gchar* text = gst_caps_to_string(caps);
    frame.caps = text;
    g_free(text);
  }
  gchar* name = gst_element_get_name(sink);
  const std::string key = name;
  g_free(name);
  GstMapInfo map;
  // A buffer that cannot be mapped is still recorded, with an empty checksum. The inner lock ends
  // with this block; the mutex is not recursive and is taken again below.
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    frame.checksum = Checksum(map.data, map.size);
    std::lock_guard<std::mutex> hold(self->lock_);
    const auto keep = self->keep_.find(key);
    if (keep != self->keep_.end() && keep->second(frame.pts)) {
      frame.bytes.assign(map.data, map.data + map.size);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  std::lock_guard<std::mutex> hold(self->lock_);
  self->frames_[key].push_back(std::move(frame));
  return GST_FLOW_OK;
}

// The timeout covers the whole run, not each wait: with 5000 ms and a message after 1200, the next
// wait is at most 3800. Frames of an earlier run stay recorded.
Outcome Pipeline::Play(int timeoutMs, const std::function<void()>& whilePlaying) {
  Outcome outcome;
  if (pipeline_ == nullptr) {
    outcome.error = parseError_;
    return outcome;
  }
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool playingSeen = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      break;
    }
    GstMessage* message = gst_bus_timed_pop(bus, static_cast<GstClockTime>(left.count()) * GST_MSECOND);
    if (message == nullptr) continue;
    bool done = false;
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
        outcome.eos = true;
        done = true;
        break;
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        outcome.error = error != nullptr ? error->message : "error";
        if (error != nullptr) g_error_free(error);
        done = true;
        break;
      }
      case GST_MESSAGE_ELEMENT:
        if (const GstStructure* s = gst_message_get_structure(message)) {
          outcome.elementMessages.emplace_back(gst_structure_get_name(s));
        }
        break;
      case GST_MESSAGE_STATE_CHANGED:
        // Every element reports its state changes on the bus; only the pipeline's own count. The
        // callback runs once, on this thread, and its time counts against the timeout.
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_) && !playingSeen) {
          GstState state;
          gst_message_parse_state_changed(message, nullptr, &state, nullptr);
          if (state == GST_STATE_PLAYING) {
            playingSeen = true;
            if (whilePlaying) whilePlaying();
          }
        }
        break;
      default:
        break;
    }
    gst_message_unref(message);
    if (done) break;
  }
  gst_object_unref(bus);
  Stop();
  return outcome;
}

bool Pipeline::Preroll() {
  if (pipeline_ == nullptr) return false;
  gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  // The change to PAUSED is usually asynchronous, so this waits up to 10 seconds for the sinks to
  // preroll. A live source gives no preroll and so returns false.
  return gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) ==
         GST_STATE_CHANGE_SUCCESS;
}

Outcome Pipeline::PlayFrom(GstClockTime position, int timeoutMs, bool& seeked) {
  seeked = false;
  if (pipeline_ == nullptr) return Play(timeoutMs);
  Preroll();
  // A refused seek only leaves seeked false; playback still follows.
  seeked = gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                   static_cast<gint64>(position)) != FALSE;
  // A flushing seek makes the sinks preroll again, so wait for that before playing.
  gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND);
  return Play(timeoutMs);
}

void Pipeline::Stop() {
  if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

// The caller owns the returned reference and must unref it.
GstElement* Pipeline::Element(const std::string& name) {
  return pipeline_ == nullptr ? nullptr : gst_bin_get_by_name(GST_BIN(pipeline_), name.c_str());
}

std::vector<Frame> Pipeline::Frames(const std::string& sink) {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy made under the lock, so it can be called while the pipeline plays.
  return frames_[sink];
}

size_t Pipeline::Count(const std::string& sink) {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_[sink].size();
}

}  // namespace gsttest
