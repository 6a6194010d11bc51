// pelloway play LOCATION [OPTIONS]: the filter in a graph with one sink per
// pin that offers a media type, run until the input ends, a time limit or
// an interrupt, writing what arrives.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "filter/event_codes.h"
#include "host/arguments.h"
#include "host/catalogue_view.h"
#include "host/commands.h"
#include "host/http_status.h"
#include "host/media_clock.h"
#include "host/play_outputs.h"
#include "host/play_settings.h"
#include "host/source_open.h"
#include "host/source_session.h"
#include "platform/dshow/reference_clock.h"

namespace {

std::atomic<bool> interrupted{false};

void OnInterrupt(int) { interrupted = true; }

constexpr auto& kPinNames = SourceSession::kPinNames;

struct PlayState {
  SourceSession session;
  PlayOutputs outputs;
  CMediaClock* mediaClock = nullptr;  // --clock media
  IReferenceClock* clock = nullptr;    // the graph's clock, media or system
  // The clock's time when the graph ran; -1 before.
  std::atomic<REFERENCE_TIME> runStart{-1};
  std::atomic<bool> stopping{false};
  bool connected[3] = {};
  // The pin has delivered the end of its stream (reset by nothing: the host
  // never seeks while it plays).
  std::atomic<bool> ended[3] = {};
  // The graph runs (the subtitle sink takes no frame before: on the media
  // clock it would move the clock the graph starts from).
  std::atomic<bool> running{false};
  CSinkFilter* subtitleSink = nullptr;  // owned by the graph
  int completes = 0;
  uint64_t continuityBreaks = 0;
  ~PlayState() {
    if (clock != nullptr) clock->Release();
  }
};

// The stream time, read from the clock itself: the graph's StreamTime takes
// the graph's lock, which a graph state change holds while it waits for the
// streaming threads these sink callbacks run on.
REFERENCE_TIME StreamNow(PlayState& state) {
  const REFERENCE_TIME start = state.runStart;
  REFERENCE_TIME now = 0;
  if (start < 0 || state.clock == nullptr || FAILED(state.clock->GetTime(&now))) return 0;
  return now - start;
}

void UseClock(PlayState& state, bool realtime) {
  if (realtime) {
    state.clock = new CSystemClock();
  } else {
    state.mediaClock = new CMediaClock();
    state.clock = state.mediaClock;
  }
  state.clock->AddRef();
  state.session.graph->SetClock(state.clock);
}

// The subtitle sink's stream time: the start time the graph ran its filters
// from, which the source's pins read too (the host's own reading of the
// system clock before Run is a little earlier).
bool SubtitleStreamTime(PlayState& state, REFERENCE_TIME& now) {
  CSinkFilter* sink = state.subtitleSink;
  FILTER_STATE sinkState = State_Stopped;
  if (sink == nullptr || FAILED(sink->GetState(0, &sinkState)) || sinkState == State_Stopped) {
    return false;  // a stopping graph takes no more frames
  }
  return SUCCEEDED(sink->StreamTime(now));
}

// A mixer takes a subtitle frame at each frame instant of the clock (the
// multiples of the frame period), so the subtitle pin's repeated frames do
// not spin; a picture's stream time is the instant of the first frame that
// shows it. A real clock that has passed instants skips them, as a late mixer
// drops frames. On the media clock the sink holds the clock at the instant it
// waits for, so the pin meets every instant, and the stream times are those
// of the wall clock. Returns the instant, or -1 when the frame is not taken.
REFERENCE_TIME PaceSubtitles(PlayState& state, REFERENCE_TIME& lastTaken, REFERENCE_TIME period) {
  while (!state.running) {
    if (state.stopping) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  REFERENCE_TIME now = 0;
  if (!SubtitleStreamTime(state, now)) return -1;
  const REFERENCE_TIME next = std::max(lastTaken < 0 ? 0 : lastTaken + period, now / period * period);
  if (state.mediaClock != nullptr) {
    state.mediaClock->HoldForSubtitles(next);
    // The clock may be there at once (the video is ahead): no pause then.
    if (!SubtitleStreamTime(state, now)) return -1;
  }
  while (now < next) {
    if (state.stopping) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!SubtitleStreamTime(state, now)) return -1;
  }
  lastTaken = next;
  return next;
}

// A pin that has ended its stream holds the media clock no longer.
void EndStream(PlayState& state, PinKind kind, bool clockLeader) {
  state.ended[static_cast<int>(kind)] = true;
  if (state.mediaClock == nullptr) return;
  if (clockLeader) state.mediaClock->EndLeader();
  if (kind == PinKind::Subtitles) state.mediaClock->EndSubtitles();
}

SinkCallback MakeCallback(PlayState& state, PinKind kind, bool clockLeader,
                          REFERENCE_TIME framePeriod) {
  auto lastTaken = std::make_shared<REFERENCE_TIME>(-1);
  return [&state, kind, clockLeader, framePeriod, lastTaken](const SinkEvent& event) {
    if (event.kind == SinkEvent::Kind::EndOfStream) {
      EndStream(state, kind, clockLeader);
      return;
    }
    // A new segment starts the stream times again.
    if (event.kind == SinkEvent::Kind::NewSegment) *lastTaken = -1;
    if (event.kind != SinkEvent::Kind::Sample || state.stopping) return;
    if (kind == PinKind::Subtitles) {
      const REFERENCE_TIME instant = PaceSubtitles(state, *lastTaken, framePeriod);
      if (instant < 0 || state.stopping) return;
      state.outputs.OnSample(kind, event, instant);
      // On the media clock subtitle frames are the playing too: the clock
      // follows them once the other pins are done.
      if (state.mediaClock != nullptr) state.outputs.NoteSampleTime(state.session.ElapsedMs());
      return;
    }
    if (clockLeader && state.mediaClock != nullptr && event.hasStart) {
      state.mediaClock->Advance(event.start);
    }
    state.outputs.OnSample(kind, event, StreamNow(state));
    state.outputs.NoteSampleTime(state.session.ElapsedMs());
  };
}

// The subtitle frame a mixer of WxH asks for: the pin draws the DVB plane
// centred on a canvas of that size.
CMediaType CanvasType(const PlaySettings& s) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(s.ayuv ? &MEDIASUBTYPE_AYUV : &MEDIASUBTYPE_ARGB32);
  type.SetFormatType(&FORMAT_VideoInfo2);
  auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  std::memset(info, 0, sizeof *info);
  info->rcSource = RECT{0, 0, s.canvasWidth, s.canvasHeight};
  info->dwPictAspectRatioX = static_cast<DWORD>(s.canvasWidth);
  info->dwPictAspectRatioY = static_cast<DWORD>(s.canvasHeight);
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biWidth = s.canvasWidth;
  info->bmiHeader.biHeight = s.canvasHeight;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 32;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(s.canvasWidth) * static_cast<DWORD>(s.canvasHeight) * 4;
  return type;
}

HRESULT ConnectPin(PlayState& state, const PlaySettings& s, PinKind kind, IPin* pin, CSinkFilter* sink) {
  if (kind == PinKind::Subtitles && s.canvasWidth > 0) {
    const CMediaType canvas = CanvasType(s);
    const HRESULT hr = state.session.graph->ConnectDirect(pin, sink->InputPin(), &canvas);
    if (FAILED(hr)) Complain("the subtitle pin refused the canvas %dx%d", s.canvasWidth, s.canvasHeight);
    return hr;
  }
  return state.session.graph->Connect(pin, sink->InputPin());
}

// Connects a sink to every pin that offers a media type.
int ConnectSinks(PlayState& state, const PlaySettings& settings) {
  IBaseFilter* source = state.session.source.filter;
  int count = 0;
  for (int k = 0; k < 3; ++k) {
    const auto kind = static_cast<PinKind>(k);
    // Without a subtitle stream the subtitle pin would only repeat blank frames.
    uint16_t subtitlePid = 0;
    state.session.source.control->GetSubtitlePid(&subtitlePid);
    if (kind == PinKind::Subtitles && subtitlePid == 0) continue;
    IPin* pin = nullptr;
    if (source->FindPin(kPinNames[k], &pin) != S_OK || pin == nullptr) continue;
    const bool leader = kind == PinKind::Video || (kind == PinKind::Audio && !state.connected[0]);
    const RenderMode mode = settings.realtimeClock && kind != PinKind::Subtitles
                                ? RenderMode::RealTime
                                : RenderMode::AsFast;
    auto* sink = new CSinkFilter([](const CMediaType&) { return true; },
                                 MakeCallback(state, kind, leader, settings.subtitleFramePeriod),
                                 mode);
    // Discarded samples need only their sizes; subtitle frames are compared
    // and written in place (the callback runs while the sample is held).
    if (settings.discard || kind == PinKind::Subtitles) sink->SetCopyPayloads(false);
    state.session.graph->AddFilter(sink, kPinNames[k]);
    if (ConnectPin(state, settings, kind, pin, sink) == S_OK) {
      state.connected[k] = true;
      ++count;
      if (kind == PinKind::Subtitles) {
        state.subtitleSink = sink;
        // Held at 0 from the start: the clock the graph runs from.
        if (state.mediaClock != nullptr) state.mediaClock->HoldForSubtitles(0);
      }
      AM_MEDIA_TYPE type{};
      if (sink->InputPin()->ConnectionMediaType(&type) == S_OK) {
        state.outputs.SetConnectionType(kind, type);
        FreeMediaType(type);
      }
    } else {
      state.session.graph->RemoveFilter(sink);
    }
    pin->Release();
  }
  return count;
}

std::string PinExtension(PlayState& state, const char16_t* name) {
  IPin* pin = nullptr;
  std::string extension = "bin";
  if (state.session.source.filter->FindPin(name, &pin) != S_OK || pin == nullptr) return extension;
  AM_MEDIA_TYPE type{};
  if (pin->ConnectionMediaType(&type) == S_OK) {
    extension = PayloadExtension(type);
    FreeMediaType(type);
  }
  pin->Release();
  return extension;
}

IMediaSeeking* SeekMaster(PlayState& state) { return state.session.SeekMaster(state.connected[0]); }

// Seeks and sets the rate on the stopped graph, on the seek master (the
// video pin, else the audio pin), which EnableOutputs has appointed.
void Reposition(PlayState& state, const PlaySettings& s, const std::string& shown) {
  IMediaSeeking* seeking = SeekMaster(state);
  if (seeking == nullptr) return;
  if (s.rate != 1.0 && FAILED(seeking->SetRate(s.rate))) Complain("the rate %g was refused", s.rate);
  if (s.seekSeconds > 0) {
    LONGLONG position = static_cast<LONGLONG>(s.seekSeconds * 1e7);
    if (FAILED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning))) {
      Complain("cannot seek to %g s in %s", s.seekSeconds, shown.c_str());
    }
  }
  seeking->Release();
}

std::string Clock(double seconds) {
  char text[32];
  const int minutes = static_cast<int>(seconds / 60);
  std::snprintf(text, sizeof text, "%02d:%04.1f", minutes, seconds - minutes * 60);
  return text;
}

// The receive buffer the kernel grants a multicast socket: the filter asks
// for 10,001,600 bytes, Linux caps the request at net.core.rmem_max and
// reports twice the capped value (its bookkeeping share included).
int64_t GrantedReceiveBufferBytes() {
  constexpr int64_t kRequested = 10'001'600;
  std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r");
  if (f == nullptr) return -1;
  long long cap = -1;
  const bool read = std::fscanf(f, "%lld", &cap) == 1;
  std::fclose(f);
  if (!read || cap < 0) return -1;
  return 2 * std::min<int64_t>(kRequested, cap);
}

void ShowProgress(PlayState& state, bool isFile, int64_t durationMs, int64_t runMs,
                  int64_t receiveBuffer) {
  const REFERENCE_TIME position = state.outputs.LatestStart();
  double seconds = position < 0 ? 0 : static_cast<double>(position) / 1e7;
  if (durationMs > 0) seconds = std::min(seconds, static_cast<double>(durationMs) / 1000);
  if (isFile) {
    std::fprintf(stderr, "\r%s / %s  video %llu  audio %llu  subtitles %llu   ",
                 Clock(seconds).c_str(), Clock(static_cast<double>(durationMs) / 1000).c_str(),
                 static_cast<unsigned long long>(state.outputs.Samples(PinKind::Video)),
                 static_cast<unsigned long long>(state.outputs.Samples(PinKind::Audio)),
                 static_cast<unsigned long long>(state.outputs.Pictures()));
  } else {
    const double rate = runMs > 0 ? static_cast<double>(state.outputs.PayloadBytes()) * 8 /
                                        static_cast<double>(runMs)
                                  : 0;
    std::fprintf(stderr, "\r%s  %.0f kbit/s  samples %llu  drops %llu",
                 Clock(static_cast<double>(runMs) / 1000).c_str(), rate,
                 static_cast<unsigned long long>(state.outputs.TotalSamples()),
                 static_cast<unsigned long long>(state.continuityBreaks));
    if (receiveBuffer > 0) {
      std::fprintf(stderr, "  socket buffer %lld KB", static_cast<long long>(receiveBuffer / 1024));
    }
    std::fputs("   ", stderr);
  }
  std::fflush(stderr);
}

// A change of --changes, on the running graph: the pins start their stream
// times again after it.
void MakeChange(PlayState& state, const PlaySettings::Change& change) {
  if (change.rate == 0) {
    state.running = false;
    state.session.graph->Stop();
    if (state.mediaClock != nullptr) state.mediaClock->Restart();
    state.session.graph->Run();
    state.running = true;
    return;
  }
  IMediaSeeking* seeking = SeekMaster(state);
  if (seeking == nullptr) return;
  if (FAILED(seeking->SetRate(change.rate))) Complain("the rate %g was refused", change.rate);
  seeking->Release();
}

void RecordEvent(PlayState& state, const GraphEvent& event) {
  state.outputs.OnEvent(event, state.session.ElapsedMs());
  if (event.code == kEventContinuityBreak) ++state.continuityBreaks;
  if (event.code == EC_COMPLETE) ++state.completes;
}

// Runs until the input ends, a limit passes or the user interrupts.
void RunUntilDone(PlayState& state, const PlaySettings& s, SourceKind kind, int connectedCount) {
  const bool isFile = kind == SourceKind::File;
  const int64_t receiveBuffer = kind == SourceKind::Network ? GrantedReceiveBufferBytes() : -1;
  const int64_t runStart = state.session.ElapsedMs();
  const bool progress = !s.quiet && isatty(STDERR_FILENO) != 0;
  int64_t durationMs = 0;
  if (IMediaSeeking* seeking = SeekMaster(state)) {
    LONGLONG duration = 0;
    if (seeking->GetDuration(&duration) == S_OK) durationMs = duration / 10000;
    seeking->Release();
  }
  int64_t lastProgress = 0;
  size_t nextChange = 0;
  int64_t lastChange = runStart;
  while (!interrupted) {
    GraphEvent event{};
    if (state.session.graph->WaitForEvent(nextChange < s.changes.size() ? 5 : 50, &event)) {
      RecordEvent(state, event);
    }
    if (nextChange < s.changes.size() &&
        state.session.ElapsedMs() - lastChange >= static_cast<int64_t>(s.changes[nextChange].at * 1000)) {
      MakeChange(state, s.changes[nextChange++]);
      lastChange = state.session.ElapsedMs();
    }
    const int64_t now = state.session.ElapsedMs();
    if (s.durationSeconds > 0 && now - runStart >= static_cast<int64_t>(s.durationSeconds * 1000)) break;
    if (state.completes >= connectedCount) break;
    if (isFile && s.idleExitSeconds > 0) {
      const int64_t last = std::max(state.outputs.LastSampleMs(), runStart);
      if (now - last >= static_cast<int64_t>(s.idleExitSeconds * 1000)) break;
    }
    if (progress && now - lastProgress >= 250) {
      ShowProgress(state, isFile, durationMs, now - runStart, receiveBuffer);
      lastProgress = now;
    }
  }
  if (progress) {
    ShowProgress(state, isFile, durationMs, state.session.ElapsedMs() - runStart, receiveBuffer);
    std::fputc('\n', stderr);
  }
}

bool WriteCatalogue(PlayState& state, const std::string& path, const OpenedSource& opened) {
  CatalogueView catalogue = ReadCatalogue(state.session.source.control);
  if (opened.kind == SourceKind::File) DetectFileLayout(opened.location, catalogue.layout);
  std::ofstream out(path);
  out << CatalogueJson(catalogue) << "\n";
  return static_cast<bool>(out);
}

void ApplyPreferences(IUdpMulticast* control, const PlaySettings& s) {
  uint8_t options = s.options;
  if (s.select) options |= 0x20;
  if (s.ayuv) options |= 0x02;
  control->SetOptions(options);
  if (!s.audioLanguage.empty()) control->SetPreferredLanguage(0, s.audioLanguage.c_str());
  if (!s.subtitleLanguage.empty()) control->SetPreferredLanguage(1, s.subtitleLanguage.c_str());
  if (s.audioType != 0) control->SetPreferredAudioType(s.audioType);
  if (s.timestampMode >= 0) control->SetTimestampMode(s.timestampMode);
}

// From the start of the source to the end of the play, once the outputs
// are set up.
int PlayPrepared(PlayState& state, PlaySettings& s, const OpenedSource& opened);

int Play(PlaySettings& s) {
  PlayState state;
  std::string error;
  if (!state.session.Create(error)) {
    Complain("%s", error.c_str());
    return kExitFailure;
  }
  IUdpMulticast* control = state.session.source.control;
  ApplyPreferences(control, s);
  OpenedSource opened;
  if (!ConfigureSource(control, s.location, s.source, opened, error)) {
    Complain("%s", error.c_str());
    return kExitFailure;
  }
  const bool isFile = opened.kind == SourceKind::File;
  if (!s.realtimeClock && !s.clockGiven && !isFile) s.realtimeClock = true;
  if (!s.ResolveOutputs(error) || !state.outputs.Open(s.paths, s.discard, error)) {
    Complain("%s", error.c_str());
    s.RemoveEmptyOutDir();
    return kExitFailure;
  }
  const int status = PlayPrepared(state, s, opened);
  s.RemoveEmptyOutDir();
  return status;
}

int PlayPrepared(PlayState& state, PlaySettings& s, const OpenedSource& opened) {
  const std::string shown = RedactLocation(s.location);
  IUdpMulticast* control = state.session.source.control;
  const bool isFile = opened.kind == SourceKind::File;
  const HRESULT started = control->Start(0);
  if (FAILED(started)) {
    Complain("cannot receive from %s: %s", shown.c_str(), InputFailureText(started).c_str());
    return kExitFailure;
  }
  bool dataSeen = false;
  const auto record = [&state, &dataSeen](const GraphEvent& e) {
    RecordEvent(state, e);
    dataSeen |= e.code == kEventDataReceived;
  };
  const AnalysisOutcome outcome = state.session.WaitForAnalysis(isFile, s.analysisTimeoutSeconds, record);
  if (outcome != AnalysisOutcome::Done) {
    Complain("%s", AnalysisFailureText(outcome, state.session.inputFailure, shown,
                                       s.analysisTimeoutSeconds, dataSeen)
                       .c_str());
    const bool notStream = outcome == AnalysisOutcome::NotTransportStream ||
                           (outcome != AnalysisOutcome::InputFailed && !dataSeen);
    return notStream ? kExitNotTransportStream : kExitFailure;
  }
  if (s.select && FAILED(control->SelectStreams(s.selectVideo, s.selectAudio, s.selectSubtitles))) {
    // A PID that is no stream of its kind in the catalogue changes nothing.
    Complain("--select %u,%u,%u: not video, audio and subtitle streams of %s",
             static_cast<unsigned>(s.selectVideo), static_cast<unsigned>(s.selectAudio),
             static_cast<unsigned>(s.selectSubtitles), shown.c_str());
    return kExitFailure;
  }
  UseClock(state, s.realtimeClock);
  const int connectedCount = ConnectSinks(state, s);
  if (connectedCount == 0) {
    Complain("no video, audio or subtitle stream to play in %s", shown.c_str());
    return kExitFailure;
  }
  state.session.EnableConnectedOutputs(state.connected);
  s.NameByType(PinExtension(state, kPinNames[0]), PinExtension(state, kPinNames[1]));
  state.outputs.SetPayloadPaths(s.paths.video, s.paths.audio);
  if (s.seekSeconds > 0 || s.rate != 1.0) Reposition(state, s, shown);
  state.session.graph->Pause();
  REFERENCE_TIME runStart = 0;
  state.clock->GetTime(&runStart);
  state.runStart = runStart;
  state.session.graph->Run();
  state.running = true;
  RunUntilDone(state, s, opened.kind, connectedCount);
  state.stopping = true;
  state.session.graph->Stop();
  state.outputs.Close();
  if (state.outputs.Samples(PinKind::Video) + state.outputs.Samples(PinKind::Audio) +
          state.outputs.Pictures() == 0) {
    Complain("no samples were delivered from %s", shown.c_str());
    return kExitFailure;
  }
  if (const std::string failed = state.outputs.WriteError(); !failed.empty()) {
    Complain("%s", failed.c_str());
    return kExitFailure;
  }
  // Written last: the NIT and a late SDT or CAT are read during playback.
  if (!s.catalogueOut.empty() && !WriteCatalogue(state, s.catalogueOut, opened)) {
    Complain("cannot write %s", s.catalogueOut.c_str());
    return kExitFailure;
  }
  if (!s.quiet) s.Summarise(state.outputs.Samples(PinKind::Video), state.outputs.Samples(PinKind::Audio),
                            state.outputs.Pictures());
  return kExitOk;
}

}  // namespace

int RunPlay(int argc, char** argv) {
  PlaySettings settings;
  std::string error;
  if (!ParsePlaySettings(argc, argv, settings, error)) {
    Complain("%s", error.c_str());
    return kExitFailure;
  }
  if (settings.help) {
    std::fputs(PlayUsage(), stdout);
    return kExitOk;
  }
  if (settings.trace) EnableTrace();
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  return Play(settings);
}
