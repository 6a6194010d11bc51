// The filter as a GStreamer element runs it: created by CLSID through the
// module, given its location and stream choice, analysed, and played in a
// small graph of its own with one sink per pin that offers a media type.
// Nothing of GStreamer is known here; what arrives at the sinks is handed
// to a callback on the pin's streaming thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/source_open.h"
#include "host/source_session.h"
#include "platform/dshow/sink_filter.h"

enum class OutputPad { Video = 0, Audio = 1, Subtitles = 2 };
constexpr int kOutputPads = 3;

struct FilterRunSettings {
  std::string location;
  // 0: the filter's own choice.
  uint16_t videoPid = 0;
  uint16_t audioPid = 0;
  uint16_t subtitlePid = 0;
  std::string audioLanguage;
  std::string interfaceAddress;  // dotted IPv4; empty: any
  bool subtitles = true;         // offer the subtitle output
  bool ayuv = false;             // subtitle canvas in AYUV instead of ARGB32
  double analysisTimeoutSeconds = 15;
  // The filter module to load when none is registered.
  std::string modulePath;
};

using PadCallback = std::function<void(OutputPad, const SinkEvent&)>;

class FilterRun {
 public:
  FilterRun() = default;
  ~FilterRun();
  FilterRun(const FilterRun&) = delete;
  FilterRun& operator=(const FilterRun&) = delete;

  // Creates and configures the filter, waits for its analysis and connects
  // the sinks; the graph is left stopped. `clock` becomes the graph's
  // clock. On failure returns false with the command's one-line message;
  // `cancel`, once set, ends the wait for the analysis.
  bool Open(const FilterRunSettings& settings, IReferenceClock* clock, PadCallback callback,
            std::string& error, const std::atomic<bool>* cancel);

  bool IsLive() const { return kind_ != SourceKind::File; }
  // Open failed because the input is no transport stream.
  bool NotTransportStream() const { return notTransportStream_; }
  bool Connected(OutputPad pad) const { return connected_[static_cast<int>(pad)]; }
  // The media type the pad's sink was connected with (a copy).
  CMediaType ConnectionType(OutputPad pad) const;

  // Replaces the graph's clock; only while stopped.
  HRESULT SetClock(IReferenceClock* clock);
  // Runs the graph (pausing it first when stopped).
  HRESULT Run();
  // Stops the graph: every pin thread has left its delivery when it returns.
  void Stop();

  // Seeks the seek master (video, else audio pin) to `position` (100 ns).
  HRESULT Seek(REFERENCE_TIME position);
  // The file's duration in 100 ns; false when unknown (live sources).
  bool Duration(REFERENCE_TIME& duration);

  // The next graph event of the filter, waiting up to `milliseconds`.
  bool WaitForEvent(uint32_t milliseconds, GraphEvent& event);

 private:
  bool WaitForAnalysis(const FilterRunSettings& settings, const std::string& shown,
                       std::string& error, const std::atomic<bool>* cancel);
  bool ApplySelection(const FilterRunSettings& settings, std::string& error);
  int ConnectSinks(const FilterRunSettings& settings, PadCallback callback);
  IMediaSeeking* SeekMaster();

  std::unique_ptr<SourceSession> session_;
  SourceKind kind_ = SourceKind::File;
  bool notTransportStream_ = false;
  bool connected_[kOutputPads] = {};
  CMediaType types_[kOutputPads];
};

// The pin names of the filter, in OutputPad order.
const char16_t* FilterPinName(OutputPad pad);
