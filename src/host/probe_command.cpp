// pelloway probe LOCATION [--json] [--timeout SECONDS]: the filter analyses
// the stream with no output connected, then the catalogue it found is shown.
// It runs in playback mode rather than the scan mode: only the demux thread
// reads the network information table, and the scan mode has none.
#include <cstdio>

#include "filter/event_codes.h"
#include "host/arguments.h"
#include "host/catalogue_view.h"
#include "host/commands.h"
#include "host/http_status.h"
#include "host/source_open.h"
#include "host/source_session.h"

namespace {

constexpr uint8_t kNoOutputs = 0;
constexpr int64_t kFileLingerMs = 300;
constexpr int64_t kLiveLingerMs = 1200;

int Refuse(const std::string& message) {
  Complain("%s", message.c_str());
  return kExitFailure;
}

}  // namespace

int RunProbe(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!ParseArguments(argc, argv, 2,
                      {{"json", false}, {"timeout", true}, {"trace", false},
                       {"interface", true}, {"interface-index", true}, {"http-version", true}},
                      args, error)) {
    return Refuse(error + " (usage: pelloway probe LOCATION [--json] [--timeout SECONDS])");
  }
  if (args.positional.size() != 1) {
    return Refuse("usage: pelloway probe LOCATION [--json] [--timeout SECONDS]");
  }
  const auto timeout = ParseSeconds(args.Get("timeout", "10"));
  if (!timeout || *timeout == 0) return Refuse("--timeout needs a positive number of seconds");
  if (args.Has("trace")) EnableTrace();
  SourceSettings settings;
  settings.interfaceAddress = args.Get("interface");
  if (args.Has("interface-index")) {
    const auto index = ParseInteger(args.Get("interface-index"));
    if (!index || *index < 0) return Refuse("--interface-index needs a number");
    settings.interfaceIndex = static_cast<int>(*index);
  }
  if (args.Has("http-version")) {
    const std::string v = args.Get("http-version");
    if (v != "0" && v != "1") return Refuse("--http-version is 0 (HTTP/1.0) or 1 (HTTP/1.1)");
    settings.httpVersion = v == "1" ? 1 : 0;
  }

  const std::string location = RedactLocation(args.positional[0]);
  SourceSession session;
  if (!session.Create(error)) return Refuse(error);
  IUdpMulticast* control = session.source.control;
  OpenedSource opened;
  if (!ConfigureSource(control, args.positional[0], settings, opened, error)) return Refuse(error);
  const HRESULT started = control->Start(0);
  if (FAILED(started)) {
    Complain("cannot receive from %s: %s", location.c_str(), InputFailureText(started).c_str());
    return kExitFailure;
  }
  // Opens the demux thread's start gate without routing any stream, so that
  // it goes on reading the NIT, SDT and CAT after the analysis.
  control->EnableOutputs(kNoOutputs);
  const bool isFile = opened.kind == SourceKind::File;
  // The catalogue is read once an event has passed from the analysing thread:
  // its getters take no lock.
  bool scanned = false;
  const auto seen = [&scanned](const GraphEvent& e) {
    scanned |= e.code == kEventAnalysisDone;
  };
  const AnalysisOutcome outcome = session.WaitForAnalysis(isFile, *timeout, seen);
  // The NIT, SDT and CAT repeat less often than the PAT and PMT: give them a
  // moment after the analysis. A file has given all it has once the filter
  // reports its completion (every packet has passed the demux thread).
  if (outcome == AnalysisOutcome::Done) {
    session.WaitForCompletion(isFile ? kFileLingerMs : kLiveLingerMs, seen);
  }
  if (outcome == AnalysisOutcome::InputFailed) {
    return Refuse("cannot receive from " + location + ": " + InputFailureText(session.inputFailure));
  }
  if (outcome == AnalysisOutcome::NotTransportStream || !scanned) {
    if (outcome == AnalysisOutcome::TimedOut && !isFile) {
      Complain("no transport stream received from %s within %g s", location.c_str(), *timeout);
    } else {
      Complain("no transport stream found in %s", location.c_str());
    }
    return kExitNotTransportStream;
  }
  CatalogueView catalogue = ReadCatalogue(control);
  if (isFile) DetectFileLayout(opened.location, catalogue.layout);
  if (args.Has("json")) {
    std::printf("%s\n", CatalogueJson(catalogue).c_str());
  } else {
    std::fputs(CatalogueText(catalogue).c_str(), stdout);
  }
  if (outcome == AnalysisOutcome::TimedOut) {
    Complain("analysis of %s not finished within %g s; the catalogue may be incomplete",
             location.c_str(), *timeout);
  } else if (outcome == AnalysisOutcome::EndOfFile) {
    Complain("%s ended before the analysis was complete; the catalogue may be incomplete",
             location.c_str());
  }
  return kExitOk;
}
