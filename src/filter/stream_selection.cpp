// Stream selection: records the chosen video, audio and subtitle streams in
// the filter, builds the media types the pins offer (the builders are pure
// functions of the stream record) and adapts the subtitle pin's format.
// The records are copied out of the catalogue under its lock, since the
// analyser or the demux thread may be growing it meanwhile.
#include <cstring>
#include <optional>

#include "filter/source_filter.h"
#include "platform/win32/thread.h"
#include "platform/win32/trace.h"
#include "ts/media_types.h"
#include "ts/ts_parser.h"

namespace {

constexpr int32_t kSubtitleKindAyuv = 16;
constexpr int32_t kKindVideo = 0;
constexpr int32_t kKindAudio = 1;

std::optional<StreamRecord> CopyStream(TsParser& parser, uint16_t pid) {
  CAutoLock catalogue(&parser.catalogueLock);
  const StreamRecord* stream = parser.FindStreamByPid(pid);
  if (stream == nullptr) return std::nullopt;
  return *stream;
}

// S_OK for PID 0 (none wanted) and for a catalogued stream of the kind;
// VFW_E_NOT_FOUND for a PID no catalogued stream has, E_INVALIDARG for a
// stream of another kind.
HRESULT CheckWanted(uint16_t pid, const std::optional<StreamRecord>& stream, int32_t kind) {
  if (pid == 0) return S_OK;
  if (!stream) return VFW_E_NOT_FOUND;
  return TsParser::StreamKindOf(stream->streamType) == kind ? S_OK : E_INVALIDARG;
}

HRESULT CheckWantedSubtitles(uint16_t pid, const std::optional<StreamRecord>& stream) {
  if (pid == 0) return S_OK;
  if (!stream) return VFW_E_NOT_FOUND;
  return stream->subtitles.empty() ? E_INVALIDARG : S_OK;
}

// The subtitle frame for a video: 1920 x 1080 for HD video (subtitles of HD
// services are drawn on it in their own coordinates), else the 720 x 576 plane.
RECT SubtitleFrameFor(const StreamRecord& video) {
  const bool hd = video.width > 720 || video.height > 576;
  return hd ? RECT{0, 0, 1920, 1080} : RECT{0, 0, 720, 576};
}

}  // namespace

HRESULT CPushSourceUdp::SelectStreams(uint16_t videoPidWanted, uint16_t audioPidWanted,
                                      uint16_t subtitlePidWanted) {
  CAutoLock settings(&settingsLock);
  const std::optional<StreamRecord> video = CopyStream(*parser, videoPidWanted);
  const std::optional<StreamRecord> audio = CopyStream(*parser, audioPidWanted);
  const std::optional<StreamRecord> subtitles = CopyStream(*parser, subtitlePidWanted);
  // A refused PID changes nothing: no routing, no media type, no selection.
  for (const HRESULT check : {CheckWanted(videoPidWanted, video, kKindVideo),
                              CheckWanted(audioPidWanted, audio, kKindAudio),
                              CheckWantedSubtitles(subtitlePidWanted, subtitles)}) {
    if (FAILED(check)) return check;
  }

  if (video) {
    // The partial unit of the stream left is not continued by the new one.
    if (videoPid != 0 && videoPid != videoPidWanted) videoRestart = 1;
    videoPid = videoPidWanted;
    videoStreamType = video->streamType;
    videoSelected = 1;
    pmtPid = parser->SelectStream(videoPidWanted, 1);
    if (pins.video != nullptr) {
      pins.video->SetStreamFormat(video->frameTimeNum, video->frameTimeDen, video->aspectX,
                                  video->aspectY, video->width, video->height);
    }
  } else {
    // No video wanted: nothing is routed to the video pin any more.
    videoPid = 0;
    videoStreamType = 0;
    videoSelected = 0;
  }
  {
    CAutoLock types(&mediaTypeLock);
    if (video) {
      BuildVideoMediaType(*video, videoMediaType);
    } else {
      FreeMediaType(videoMediaType);
      static_cast<AM_MEDIA_TYPE&>(videoMediaType) = AM_MEDIA_TYPE{};
      videoMediaType.majortype = MEDIATYPE_Video;
    }
  }
  if (audio) {
    BuildAudioType(*audio, audioPidWanted);
    if (!video) pmtPid = parser->SelectStream(audioPidWanted, 2);
  }
  SelectSubtitleStream(subtitlePidWanted);
  if (video && pins.subtitle != nullptr) {
    uint32_t aspectX = 0;
    uint32_t aspectY = 0;
    VideoPictureAspect(*video, aspectX, aspectY);
    const RECT empty{};
    const RECT frame = SubtitleFrameFor(*video);
    const int32_t kind = (options & kOptionSubtitlesAyuv) != 0 ? kSubtitleKindAyuv : 0;
    pins.subtitle->SetSubtitleFormat(kind, &frame, &empty, aspectX, aspectY);
  }
  SetEvent(videoTypeReadyEvent);
  return S_OK;
}

HRESULT CPushSourceUdp::SelectAudioStream(uint16_t pid) {
  CAutoLock settings(&settingsLock);
  const std::optional<StreamRecord> stream = CopyStream(*parser, pid);
  if (!stream) return VFW_E_NOT_FOUND;
  if (TsParser::StreamKindOf(stream->streamType) != kKindAudio) return E_INVALIDARG;
  BuildAudioType(*stream, pid);
  audioRestart = 1;
  return S_OK;
}

SelectionPreferences CPushSourceUdp::CurrentPreferences() {
  CAutoLock settings(&settingsLock);
  SelectionPreferences preferences;
  std::memcpy(preferences.audioLanguage, preferredAudioLanguage, 4);
  std::memcpy(preferences.subtitleLanguage, preferredSubtitleLanguage, 4);
  preferences.audioType = preferredAudioType;
  return preferences;
}

int32_t CPushSourceUdp::BuildAudioType(const StreamRecord& stream, uint16_t pid) {
  // lastAudioPid keeps the previous PID, so the demux thread sees the change.
  audioFormatPending = false;
  audioPid = pid;
  audioStreamType = stream.streamType;
  if (pins.video != nullptr) pins.video->SetAudioHeaderFound(stream.headerFound);
  CAutoLock types(&mediaTypeLock);
  return BuildAudioMediaType(stream, audioMediaType);
}

void CPushSourceUdp::SelectSubtitleStream(uint16_t pid) {
  CAutoLock settings(&settingsLock);
  const std::optional<StreamRecord> stream = CopyStream(*parser, pid);
  if (!stream) {
    subtitlePid = 0;
    return;
  }
  lastSubtitlePid = lastSubtitlePid == 0 ? pid : subtitlePid;
  subtitlePid = pid;
  if (stream->subtitles.empty()) return;
  const SubtitleEntry& first = stream->subtitles.front();
  if (pins.subtitle != nullptr) {
    pins.subtitle->SetPageIds(first.compositionPageId, first.ancillaryPageId);
  }
  if ((options & kOptionDecodeSubtitles) == 0) return;
  subtitleDecodingActive = 1;
  if (subtitleThread != nullptr) return;
  subtitleThread = CreateThread(nullptr, 0, &CPushSourceUdp::SubtitleThreadEntry, this,
                                CREATE_SUSPENDED, nullptr);
  if (subtitleThread != nullptr) ResumeThread(subtitleThread);
  OutputDebugStringW(u"DVB decoding thread started.\n");
}
