// Stream selection: records the chosen video, audio and subtitle streams in
// the filter, builds the media types the pins offer (the builders are pure
// functions of the stream record) and adapts the subtitle pin's format.
#include "filter/source_filter.h"
#include "platform/win32/thread.h"
#include "platform/win32/trace.h"
#include "ts/media_types.h"
#include "ts/ts_parser.h"

namespace {

constexpr int32_t kSubtitleKindAyuv = 16;

}  // namespace

HRESULT CPushSourceUdp::SelectStreams(uint16_t videoPidWanted, uint16_t audioPidWanted,
                                      uint16_t subtitlePidWanted) {
  CAutoLock settings(&settingsLock);
  FreeMediaType(videoMediaType);
  static_cast<AM_MEDIA_TYPE&>(videoMediaType) = AM_MEDIA_TYPE{};
  videoMediaType.majortype = MEDIATYPE_Video;

  const StreamRecord* video = parser->FindStreamByPid(videoPidWanted);
  if (video != nullptr) {
    videoPid = videoPidWanted;
    videoStreamType = video->streamType;
    videoSelected = 1;
    pmtPid = parser->SelectStream(videoPidWanted, 1);
    if (pins.video != nullptr) {
      pins.video->SetStreamFormat(video->frameTimeNum, video->frameTimeDen, video->aspectX,
                                  video->aspectY, video->width, video->height);
    }
    BuildVideoMediaType(*video, videoMediaType);
  }
  const StreamRecord* audio = parser->FindStreamByPid(audioPidWanted);
  if (audio != nullptr) {
    BuildAudioType(*audio, audioPidWanted);
    if (video == nullptr) pmtPid = parser->SelectStream(audioPidWanted, 2);
  }
  SelectSubtitleStream(subtitlePidWanted);
  if (video != nullptr && pins.subtitle != nullptr) {
    uint32_t aspectX = 0;
    uint32_t aspectY = 0;
    VideoPictureAspect(*video, aspectX, aspectY);
    const RECT empty{};
    const int32_t kind = (options & kOptionSubtitlesAyuv) != 0 ? kSubtitleKindAyuv : 0;
    pins.subtitle->SetSubtitleFormat(kind, &empty, &empty, aspectX, aspectY);
  }
  SetEvent(videoTypeReadyEvent);
  return S_OK;
}

int32_t CPushSourceUdp::BuildAudioType(const StreamRecord& stream, uint16_t pid) {
  // lastAudioPid keeps the previous PID, so the demux thread sees the change.
  audioPid = pid;
  audioStreamType = stream.streamType;
  if (pins.video != nullptr) pins.video->SetAudioHeaderFound(stream.headerFound);
  return BuildAudioMediaType(stream, audioMediaType);
}

void CPushSourceUdp::SelectSubtitleStream(uint16_t pid) {
  CAutoLock settings(&settingsLock);
  const StreamRecord* stream = parser->FindStreamByPid(pid);
  if (stream == nullptr) {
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
