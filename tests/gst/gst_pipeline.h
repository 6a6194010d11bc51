// Running a GStreamer pipeline in a test: appsinks named in the description
// collect what reaches them (time stamp, flags, a checksum of the bytes, and
// the bytes when asked), the bus is read until end of stream, an error or a
// time-out, and a seek can be made once the pipeline has prerolled.
#pragma once
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gsttest {

struct Frame {
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  bool delta = false;
  bool discont = false;
  std::string checksum;        // SHA-1 of the bytes
  std::vector<uint8_t> bytes;  // only when the sink keeps them
  std::string caps;            // the sample's caps
};

struct Outcome {
  bool eos = false;
  bool timedOut = false;
  std::string error;  // the first error message's text, empty without one
  std::vector<std::string> elementMessages;  // names of element messages' structures
};

class Pipeline {
 public:
  // Parses the description; Failed() tells whether it could be made.
  explicit Pipeline(const std::string& description);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool Failed() const { return pipeline_ == nullptr; }
  const std::string& ParseError() const { return parseError_; }
  GstElement* Element(const std::string& name);
  // The appsink `name` keeps the bytes of what it receives (of the frames
  // whose time stamp `when` accepts, when given).
  void KeepBytes(const std::string& name, std::function<bool(GstClockTime)> when = nullptr);

  // Plays until end of stream, an error or `timeoutMs`; `whilePlaying` runs
  // once the pipeline has reached PLAYING (or is called with false when it
  // never did).
  Outcome Play(int timeoutMs, const std::function<void()>& whilePlaying = nullptr);
  // Sets the pipeline to PAUSED and waits up to 10 s for its preroll; true
  // once it has prerolled.
  bool Preroll();
  // Prerolls, makes a flushing seek to `position` and then plays as Play
  // does; false in `seeked` when the seek was refused.
  Outcome PlayFrom(GstClockTime position, int timeoutMs, bool& seeked);
  // Sets the pipeline to NULL (Play does too, when it ends).
  void Stop();

  std::vector<Frame> Frames(const std::string& sink);
  size_t Count(const std::string& sink);

 private:
  static GstFlowReturn OnSample(GstElement* sink, gpointer self);
  void Attach(GstElement* sink);

  GstElement* pipeline_ = nullptr;
  std::string parseError_;
  std::mutex lock_;
  std::map<std::string, std::vector<Frame>> frames_;
  std::map<std::string, std::function<bool(GstClockTime)>> keep_;
};

// The SHA-1 of bytes as hex text, as Frame::checksum holds it.
std::string Checksum(const uint8_t* data, size_t size);

// GStreamer initialised once, with the build's plugin folder on its path.
void InitGstreamer();
bool HaveElement(const char* factory);

}  // namespace gsttest
