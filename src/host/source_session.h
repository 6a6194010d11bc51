// The source filter in a small graph of the command's own, and the wait
// for the end of its analysis.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "host/filter_factory.h"
#include "platform/dshow/filter_graph.h"

enum class AnalysisOutcome { Done, NotTransportStream, TimedOut, EndOfFile, InputFailed };

// The one-line text for an analysis that ended other than Done, as the
// command prints it: `inputFailure` is the session's for InputFailed,
// `dataSeen` whether any data came at all.
std::string AnalysisFailureText(AnalysisOutcome outcome, HRESULT inputFailure,
                                const std::string& shown, double timeoutSeconds, bool dataSeen);

class SourceSession {
 public:
  SourceSession();
  ~SourceSession();
  SourceSession(const SourceSession&) = delete;
  SourceSession& operator=(const SourceSession&) = delete;

  // Creates the filter (see SourceFilter::Create) and puts it in the graph.
  bool Create(std::string& error, const std::string& fallbackModule = "");

  // Milliseconds since the session was made.
  int64_t ElapsedMs() const;

  // Waits for analysis-done (800000), not-a-transport-stream (800004) or a
  // source that failed for good (EC_ERRORABORT, its reason kept in
  // inputFailure).
  // A file has been read to its end once no event has come for
  // `fileQuietMs` after its data started. Every event taken is handed to
  // `onEvent` first. A host that may give up sooner passes `cancel`: once
  // it is set the wait ends as timed out.
  AnalysisOutcome WaitForAnalysis(bool isFile, double timeoutSeconds,
                                  const std::function<void(const GraphEvent&)>& onEvent,
                                  int64_t fileQuietMs = 1000,
                                  const std::atomic<bool>* cancel = nullptr);

  // Takes events (each handed to `onEvent`) until the graph reports its
  // completion (EC_COMPLETE) or `limitMs` have passed; true on completion.
  bool WaitForCompletion(int64_t limitMs, const std::function<void(const GraphEvent&)>& onEvent);

  // The seek master: the video pin when a sink is connected to it, else the
  // audio pin (as EnableConnectedOutputs appoints them); nullptr when the
  // pin cannot seek. The caller releases it.
  IMediaSeeking* SeekMaster(bool videoConnected);
  // Tells the demux thread, which started with the pipeline before the sinks
  // were connected, the outputs to route to (video, audio, subtitles).
  void EnableConnectedOutputs(const bool connected[3]);

  // The filter's output pins, video, audio and subtitles.
  static constexpr const char16_t* kPinNames[3] = {u"Video", u"Audio", u"DVB-Subtitles"};

  CFilterGraph* graph = nullptr;
  SourceFilter source;
  HRESULT inputFailure = S_OK;

 private:
  std::chrono::steady_clock::time_point started_;
};
