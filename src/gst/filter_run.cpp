/*
 * Opens the filter through a SourceSession, waits until its input is analysed and joins each
 * usable output pin to a sink that calls back with the pad's number. Open does this in a fixed
 * order: create, configure, start, analyse, choose streams, connect. Run, Stop, Seek and
 * WaitForEvent then act on the graph it built. The connected_ and types_ arrays, indexed by
 * OutputPad, record what ConnectSinks achieved and decide which outputs are enabled and which pin
 * leads seeking.
 */
#include "gst/filter_run.h"

#include <cstdio>

#include "filter/event_codes.h"
#include "host/http_status.h"

namespace {

constexpr auto& kPinNames = SourceSession::kPinNames;

// A text longer than 511 characters is cut off, since snprintf stays within the buffer and ends it
// with a zero. A pattern with one %s ignores b.
std::string Format(const char* pattern, const std::string& a, const std::string& b = "") {
  char text[512];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
  return text;
}

}  // namespace

const char16_t* FilterPinName(OutputPad pad) { return kPinNames[static_cast<int>(pad)]; }

// Stopping first ends deliveries while the members are still alive.
FilterRun::~FilterRun() { Stop(); }

bool FilterRun::Open(const FilterRunSettings& settings, IReferenceClock* clock,
                     PadCallback callback, std::string& error,
                     const std::atomic<bool>* cancel) {
  session_ = std::make_unique<SourceSession>();
  if (!session_->Create(error, settings.modulePath)) return false;
  IUdpMulticast* control = session_->source.control;
  if (settings.ayuv) control->SetOptions(0x02);
  if (!settings.audioLanguage.empty()) {
    control->SetPreferredLanguage(0, settings.audioLanguage.c_str());
  }
  SourceSettings source;
  source.interfaceAddress = settings.interfaceAddress;
  OpenedSource opened;
  if (!ConfigureSource(control, settings.location, source, opened, error)) return false;
  kind_ = opened.kind;
  const std::string shown = RedactLocation(settings.location);
  const HRESULT started = control->Start(0);
  if (FAILED(started)) {
    error = Format("cannot receive from %s: %s", shown, InputFailureText(started));
    return false;
  }
  // The input must already be started here, as the analysis works on what it receives. The stream
  // choice comes before ConnectSinks, which reads the subtitle PID back from the filter.
  if (!WaitForAnalysis(settings, shown, error, cancel)) return false;
  if (!ApplySelection(settings, error)) return false;
  if (clock != nullptr) session_->graph->SetClock(clock);
  // Zero connected pins count as a failure; one is enough, so a radio service with no video still
  // opens.
  if (ConnectSinks(settings, std::move(callback)) == 0) {
    error = Format("no output pin of the filter offers a media type for %s", shown);
    return false;
  }
  session_->EnableConnectedOutputs(connected_);
  return true;
}

bool FilterRun::WaitForAnalysis(const FilterRunSettings& settings, const std::string& shown,
                                std::string& error, const std::atomic<bool>* cancel) {
  bool dataSeen = false;
  // The lambda notes whether a data event came by during the wait, which lets the failure text
  // tell a silent input from one that could not be analysed.
  const AnalysisOutcome outcome = session_->WaitForAnalysis(
      kind_ == SourceKind::File, settings.analysisTimeoutSeconds,
      [&dataSeen](const GraphEvent& e) { dataSeen |= e.code == kEventDataReceived; }, 1000, cancel);
  if (outcome == AnalysisOutcome::Done) return true;
  // A finished analysis has already returned true, so a late cancel does not undo it. A cancelled
  // wait leaves notTransportStream_ false.
  if (cancel != nullptr && *cancel) {
    error = "stopped before the analysis finished";
    return false;
  }
  notTransportStream_ = outcome == AnalysisOutcome::NotTransportStream;
  error = AnalysisFailureText(outcome, session_->inputFailure, shown,
                              settings.analysisTimeoutSeconds, dataSeen);
  return false;
}

bool FilterRun::ApplySelection(const FilterRunSettings& settings, std::string& error) {
  if (settings.videoPid == 0 && settings.audioPid == 0 && settings.subtitlePid == 0) return true;
  IUdpMulticast* control = session_->source.control;
  uint16_t video = 0;
  uint16_t audio = 0;
  uint16_t subtitles = 0;
  // SelectStreams takes all three PIDs at once, so the filter's present choice fills those left at
  // 0. With just audioPid set to 257, video and subtitles keep the values read here and audio
  // becomes 257.
  control->GetVideoPid(&video);
  control->GetAudioPid(&audio);
  control->GetSubtitlePid(&subtitles);
  if (settings.videoPid != 0) video = settings.videoPid;
  if (settings.audioPid != 0) audio = settings.audioPid;
  if (settings.subtitlePid != 0) subtitles = settings.subtitlePid;
  if (SUCCEEDED(control->SelectStreams(video, audio, subtitles))) return true;
  char text[160];
  std::snprintf(text, sizeof text,
                "the stream choice (video PID %u, audio PID %u, subtitle PID %u) was refused: "
                "no such streams in %s",
                video, audio, subtitles, RedactLocation(settings.location).c_str());
  error = text;
  return false;
}

int FilterRun::ConnectSinks(const FilterRunSettings& settings, PadCallback callback) {
  IBaseFilter* source = session_->source.filter;
  int count = 0;
  for (int k = 0; k < kOutputPads; ++k) {
    const auto pad = static_cast<OutputPad>(k);
    if (pad == OutputPad::Subtitles) {
      // Without a subtitle stream the pin would only repeat blank frames.
      uint16_t subtitlePid = 0;
      session_->source.control->GetSubtitlePid(&subtitlePid);
      if (!settings.subtitles || subtitlePid == 0) continue;
    }
    IPin* pin = nullptr;
    // A pin that is not found is skipped, leaving its connected_ entry false. FindPin returns a
    // counted reference, released at the end of the pass whether or not the connection succeeds.
    if (source->FindPin(kPinNames[k], &pin) != S_OK || pin == nullptr) continue;
    // The sink accepts every media type, so the pin's own offer decides. Each sink holds its own
    // copy of the callback and of pad.
    auto* sink = new CSinkFilter([](const CMediaType&) { return true; },
                                 [callback, pad](const SinkEvent& e) { callback(pad, e); },
                                 RenderMode::AsFast);
    // The element copies each sample into a buffer of its own.
    sink->SetCopyPayloads(false);
    // Both filters have to be in the graph before Connect can join their pins. A sink that stays
    // unconnected is taken out again.
    session_->graph->AddFilter(sink, kPinNames[k]);
    if (session_->graph->Connect(pin, sink->InputPin()) == S_OK) {
      connected_[k] = true;
      ++count;
      AM_MEDIA_TYPE type{};
      if (sink->InputPin()->ConnectionMediaType(&type) == S_OK) {
        types_[k] = CMediaType(type);
        // types_ has its own copy by now, so the format block allocated by ConnectionMediaType is
        // freed here.
        FreeMediaType(type);
      }
    } else {
      session_->graph->RemoveFilter(sink);
    }
    pin->Release();
  }
  return count;
}

CMediaType FilterRun::ConnectionType(OutputPad pad) const { return types_[static_cast<int>(pad)]; }

HRESULT FilterRun::SetClock(IReferenceClock* clock) {
  return session_ ? session_->graph->SetClock(clock) : E_UNEXPECTED;
}

HRESULT FilterRun::Run() { return session_ ? session_->graph->Run() : E_UNEXPECTED; }

void FilterRun::Stop() {
  if (session_ && session_->graph != nullptr) session_->graph->Stop();
}

IMediaSeeking* FilterRun::SeekMaster() {
  // connected_[0] is the video entry. The caller must release the interface returned, as Seek and
  // Duration do.
  return session_ ? session_->SeekMaster(connected_[0]) : nullptr;
}

HRESULT FilterRun::Seek(REFERENCE_TIME position) {
  IMediaSeeking* seeking = SeekMaster();
  if (seeking == nullptr) return E_NOTIMPL;
  // SetPositions takes a pointer it may write through, hence the local copy. The stop position is
  // left as it was.
  LONGLONG at = position;
  const HRESULT hr = seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning);
  seeking->Release();
  return hr;
}

bool FilterRun::Duration(REFERENCE_TIME& duration) {
  if (IsLive()) return false;
  IMediaSeeking* seeking = SeekMaster();
  if (seeking == nullptr) return false;
  LONGLONG value = 0;
  // A length of zero counts as unknown, and duration is then left untouched. One second is
  // 10,000,000 units.
  const bool known = seeking->GetDuration(&value) == S_OK && value > 0;
  seeking->Release();
  if (known) duration = value;
  return known;
}

bool FilterRun::WaitForEvent(uint32_t milliseconds, GraphEvent& event) {
  if (!session_ || session_->graph == nullptr) return false;
  return session_->graph->WaitForEvent(milliseconds, &event);
}
