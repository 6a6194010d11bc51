/*
 * Runs one source filter inside a private graph and turns the graph's events into outcomes a
 * command can act on. Create must succeed before either wait, since both take their events from
 * the graph it makes. They do so on the calling thread, and an event taken by one wait is passed
 * on only through onEvent.
 */
#include "host/source_session.h"

#include <cstdio>

#include "filter/event_codes.h"
#include "host/http_status.h"

std::string AnalysisFailureText(AnalysisOutcome outcome, HRESULT inputFailure,
                                const std::string& shown, double timeoutSeconds, bool dataSeen) {
  if (outcome == AnalysisOutcome::NotTransportStream) return "no transport stream found in " + shown;
  if (outcome == AnalysisOutcome::InputFailed) {
    return "cannot receive from " + shown + ": " + InputFailureText(inputFailure);
  }
  // TimedOut and EndOfFile are left here; once data has come, missing input is not the reason to
  // report.
  if (dataSeen) return "the analysis of " + shown + " did not finish";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
  return "no transport stream received from " + shown + " within " + seconds + " s";
}

SourceSession::SourceSession() : started_(std::chrono::steady_clock::now()) {}

SourceSession::~SourceSession() {
  // graph is still null when Create failed at the filter or was never called.
  if (graph != nullptr) {
    graph->Stop();
    graph->Release();  // disconnects and releases every filter
  }
  source.Release();
}

bool SourceSession::Create(std::string& error, const std::string& fallbackModule) {
  if (!source.Create(error, fallbackModule)) return false;
  graph = new CFilterGraph();
  // The session's own reference, given back by Release in the destructor.
  graph->AddRef();
  if (FAILED(graph->AddFilter(source.filter, u"Pelloway source"))) {
    error = "cannot add the source filter to the graph";
    return false;
  }
  return true;
}

int64_t SourceSession::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started_)
      .count();
}

AnalysisOutcome SourceSession::WaitForAnalysis(
    bool isFile, double timeoutSeconds, const std::function<void(const GraphEvent&)>& onEvent,
    int64_t fileQuietMs, const std::atomic<bool>* cancel) {
  const int64_t deadline = ElapsedMs() + static_cast<int64_t>(timeoutSeconds * 1000);
  int64_t lastEvent = ElapsedMs();
  while (true) {
    const int64_t now = ElapsedMs();
    if (now >= deadline || (cancel != nullptr && *cancel)) return AnalysisOutcome::TimedOut;
    GraphEvent event{};
    // Waits at most 50 ms at a time so that cancel and a quiet file are noticed; with 20 ms left
    // it waits 20. The check above keeps the difference positive, so the cast cannot wrap to a
    // huge wait.
    if (graph->WaitForEvent(static_cast<DWORD>(std::min<int64_t>(50, deadline - now)), &event)) {
      lastEvent = ElapsedMs();
      if (onEvent) onEvent(event);
      if (event.code == kEventAnalysisDone) return AnalysisOutcome::Done;
      if (event.code == kEventNotTransportStream) return AnalysisOutcome::NotTransportStream;
      if (event.code == EC_ERRORABORT) {
        inputFailure = static_cast<HRESULT>(event.param1);
        return AnalysisOutcome::InputFailed;
      }
      continue;
    }
    // The quiet time counts from the last event, or from entry if none has come yet.
    if (isFile && ElapsedMs() - lastEvent >= fileQuietMs) return AnalysisOutcome::EndOfFile;
  }
}

IMediaSeeking* SourceSession::SeekMaster(bool videoConnected) {
  IPin* pin = nullptr;
  if (source.filter->FindPin(kPinNames[videoConnected ? 0 : 1], &pin) != S_OK || pin == nullptr) {
    return nullptr;
  }
  IMediaSeeking* seeking = nullptr;
  // seeking stays null if the pin lacks the interface; otherwise it carries its own reference, so
  // the pin can be released.
  pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  pin->Release();
  return seeking;
}

void SourceSession::EnableConnectedOutputs(const bool connected[3]) {
  // Video and audio without subtitles give 0x04 | 0x08 = 0x0C.
  source.control->EnableOutputs(static_cast<uint8_t>((connected[0] ? 0x04 : 0) |
                                                     (connected[1] ? 0x08 : 0) |
                                                     (connected[2] ? 0x10 : 0)));
}

bool SourceSession::WaitForCompletion(int64_t limitMs,
                                      const std::function<void(const GraphEvent&)>& onEvent) {
  const int64_t deadline = ElapsedMs() + limitMs;
  // Events do not extend the limit: with 300 ms allowed and an event after 100, the next wait is
  // 200.
  for (int64_t now = ElapsedMs(); now < deadline; now = ElapsedMs()) {
    GraphEvent event{};
    if (!graph->WaitForEvent(static_cast<DWORD>(deadline - now), &event)) continue;
    if (onEvent) onEvent(event);
    if (event.code == EC_COMPLETE) return true;
  }
  return false;
}
