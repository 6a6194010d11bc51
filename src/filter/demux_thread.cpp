// The demux thread: routes every packet of the batches by PID to the PES
// assemblies of the selected streams or to the analyser's table assembly,
// keeps the optional rate statistics, answers PMT updates and takes part
// in flushes.
#include <optional>

#include "filter/event_codes.h"
#include "queues/packet_queue_reader.h"
#include "filter/source_filter.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"

namespace {

constexpr int32_t kStopTestInterval = 100;
constexpr uint32_t kStatisticsWindowMs = 1000;
constexpr uint16_t kPidPat = 0x0000;
constexpr uint16_t kPidCat = 0x0001;
constexpr uint16_t kPidSdt = 0x0011;
constexpr uint16_t kPidEit = 0x0012;

// What a live pipeline holds per queue. Streams sent at their own rate keep
// about a second queued (24 MiB is two seconds of 100 Mbit/s); a sender
// faster than the clock reaches the span bound first.
constexpr int64_t kLiveVideoQueueBytes = int64_t{24} << 20;
constexpr int64_t kLiveOtherQueueBytes = int64_t{4} << 20;
constexpr int64_t kLiveQueueSpanMs = 4000;
constexpr int32_t kVideoTag = 194;
constexpr int32_t kAudioTag = 195;
constexpr int32_t kSubtitleTag = 196;

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

bool PinConnected(FilterPinControl* pin) {
  if (pin == nullptr) return false;
  IPin* peer = nullptr;
  if (pin->BasePin()->ConnectedTo(&peer) != S_OK || peer == nullptr) return false;
  peer->Release();
  return true;
}

// What the H.264 and HEVC delivery scans tell of one PES payload.
struct NalScanFacts {
  bool keyframe;
  int32_t keyIndex;
  int32_t fieldCount;
  int32_t sarWidth, sarHeight, width, height;
  uint8_t afd;
};

// Stamps the unit with the scan's facts; false for a unit before the first
// key picture, which is not queued.
bool StampNalScan(const NalScanFacts& f, AccessUnit& unit, int64_t& firstVideoPts) {
  if (firstVideoPts == -1 && !f.keyframe) return false;
  if (firstVideoPts == -1) firstVideoPts = unit.pts;
  unit.fieldCount = f.fieldCount;
  unit.keyFrame = f.keyframe;
  unit.randomAccess = f.keyframe && f.keyIndex < 2;
  unit.aspectX = static_cast<uint32_t>(f.sarWidth);
  unit.aspectY = static_cast<uint32_t>(f.sarHeight);
  unit.width = static_cast<uint32_t>(f.width);
  unit.height = static_cast<uint32_t>(f.height);
  unit.activeFormat = f.afd;
  return true;
}

}  // namespace

void CPushSourceUdp::CheckConnections() {
  if (PinConnected(pins.video)) {
    if (videoSelected != 0) {
      if (pins.audio != nullptr) pins.audio->SetFollowVideo(true);
      pins.video->SetSeekMaster(true);
      clockReference = 1;
    }
    videoOutputActive = 1;
  }
  if (PinConnected(pins.audio)) {
    audioOutputActive = 1;
    pins.audio->SetEnabled(true);
    if (clockReference != 1) {
      pins.audio->SetSeekMaster(true);
      clockReference = 2;
    }
  }
  if (PinConnected(pins.subtitle)) subtitleOutputActive = 1;
}

void CPushSourceUdp::CheckConnectionsOnce() {
  CAutoLock settings(&settingsLock);
  if (demuxThread == nullptr || connectionsChecked) return;
  CheckConnections();
  connectionsChecked = true;
}

void CPushSourceUdp::DemuxThreadMain() {
  InitAssembly(videoAssembly);
  InitAssembly(audioAssembly);
  InitAssembly(subtitleAssembly);
  // A flush can come before the first start (a seek on a stopped graph): it
  // is confirmed here, and the thread goes on waiting for its start.
  const HANDLE startOrStop[2] = {demuxStartEvent, demuxStopEvent};
  while (WaitForMultipleObjects(2, startOrStop, FALSE, INFINITE) != WAIT_OBJECT_0) {
    if (demuxRestartRequested == 0) {
      EndDemux();
      return;
    }
    RestartDemux();
  }
  {
    CAutoLock settings(&settingsLock);
    if (!connectionsChecked) CheckConnections();
    connectionsChecked = true;
    videoAssembly.streamType = videoStreamType;
    audioAssembly.streamType = audioStreamType;
    subtitleAssembly.streamType = kSubtitleStreamMarker;
  }
  const HANDLE gates[2] = {batchReadyEvent, demuxRunEvent};
  while (true) {
    bool stopped = false;
    while (!stopped && !IsSet(demuxStopEvent)) {
      WaitForMultipleObjects(2, gates, TRUE, INFINITE);
      // Re-armed before the snapshot, so a batch queued while this pass
      // works wakes the next one instead of waiting for a later buffer.
      ResetEvent(batchReadyEvent);
      // Read before the snapshot: when set, the snapshot holds the last
      // batches of the input.
      const bool lastBatches = batchesComplete;
      // A pin waiting for units is woken once for a run of them, not per
      // unit.
      AccessUnitQueue::WakeUpHold videoRun(*videoQueue);
      AccessUnitQueue::WakeUpHold audioRun(*audioQueue);
      AccessUnitQueue::WakeUpHold subtitleRun(*subtitleQueue);
      PacketQueueReader reader(*batchQueue);
      for (int32_t i = 0; i < reader.Count(); ++i) {
        if (i % kStopTestInterval == 0 && IsSet(demuxStopEvent)) {
          stopped = true;
          break;
        }
        BufferRecord* batch = reader.Next();
        if (batch == nullptr) break;
        // Batches are made only once the layout is known, and the queue's
        // lock orders that write before this read.
        if (demuxLayout.packetSize <= 0) demuxLayout = parser->packetLayout;
        const int32_t step = demuxLayout.packetSize;
        RouteSelection selection = ReadRouteSelection();
        for (int32_t at = 0; step > 0 && at + kTransportPacketSize <= batch->end; at += step) {
          RoutePacket(batch->data + at, selection);
        }
        reader.Release();
      }
      if (lastBatches && !stopped && !streamsEnded && batchQueue->Count() == 0) {
        EndStreams(batchesCut);
      }
    }
    SetEvent(batchReadyEvent);
    if (demuxRestartRequested == 0) break;
    RestartDemux();
  }
  EndDemux();
}

void CPushSourceUdp::RestartDemux() {
  WaitForSingleObject(parseIdleEvent, INFINITE);
  // Consumed once per flush, unless the parse-and-push thread has ended
  // and will never signal again.
  ResetEvent(parseIdleEvent);
  if (parseEnded) SetEvent(parseIdleEvent);
  batchQueue->Clear();
  // The parse-and-push thread has acknowledged the flush: the end of the
  // input it reported belonged to the input before it.
  batchesComplete = false;
  streamsEnded = false;
  demuxRestartRequested = 0;
  ResetEvent(demuxStopEvent);
  ResetEvent(demuxRunEvent);
  {
    CAutoLock settings(&settingsLock);
    audioRestart = subtitleRestart = videoRestart = 1;
  }
  firstVideoPts = -1;
  SetEvent(restartDoneEvent);
}

void CPushSourceUdp::EndStreams(bool cut) {
  CompletePendingPes(videoAssembly, *videoQueue, videoStarted, !cut, *this);
  bool anyOutput = false;
  {
    CAutoLock settings(&settingsLock);
    CompletePendingPes(audioAssembly, *audioQueue, audioStarted, !cut, *this);
    CompletePendingPes(subtitleAssembly, *subtitleQueue, subtitleStarted, !cut, *this);
    anyOutput = videoOutputActive != 0 || audioOutputActive != 0 || subtitleOutputActive != 0;
  }
  videoQueue->MarkEnded();
  audioQueue->MarkEnded();
  subtitleQueue->MarkEnded();
  streamsEnded = true;
  // With no output enabled no renderer will ever report the end of the
  // data: the filter is where the graph's data ends, and every table of the
  // input has now been read.
  if (!anyOutput) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CPushSourceUdp::EndDemux() {
  ReleaseAssembly(videoAssembly);
  ReleaseAssembly(audioAssembly);
  ReleaseAssembly(subtitleAssembly);
  OutputDebugStringW(u"Demux thread finished.");
}

void CPushSourceUdp::UpdateStatistics(uint16_t pid) {
  const uint32_t size = static_cast<uint32_t>(demuxLayout.packetSize);
  if ((options & kOptionTotalBitrate) != 0) {
    const uint32_t now = GetTickCount();
    const uint32_t elapsed = now - bitrateTick;
    if (elapsed < kStatisticsWindowMs) {
      ++bitratePackets;
    } else {
      totalBitrate = static_cast<uint32_t>(static_cast<uint64_t>(size) * bitratePackets * 1000 /
                                           elapsed);
      bitrateTick = GetTickCount();
      bitratePackets = 0;
    }
  }
  if ((options & kOptionPidStatistics) != 0) {
    const uint32_t now = GetTickCount();
    for (auto& s : pidStatistics) {
      if (s.pid != pid) continue;
      const uint32_t elapsed = now - s.windowStart;
      if (elapsed >= kStatisticsWindowMs) {
        s.rate = static_cast<uint32_t>(static_cast<uint64_t>(size) * s.packetCount * 1000 /
                                       elapsed);
        s.windowStart = now;
        s.packetCount = 0;
      } else {
        ++s.packetCount;
      }
      return;
    }
    pidStatistics.push_back(PidStatistic{pid, now, 0, 0});
  }
}

void CPushSourceUdp::RestartOnChange(uint16_t pid, uint16_t livePid, uint16_t& lastPid,
                                     uint8_t& restart, PesAssembly& assembly, bool& started) {
  if (pid != lastPid) {
    lastPid = pid;
    assembly.newStream = true;
  } else if (restart == 0 || pid != livePid) {
    // A restart asked for with a PID change is the new stream's: the old
    // PID's packets left in this batch still complete their units.
    return;
  }
  RestartAssembly(assembly, started);
  restart = 0;
}

void CPushSourceUdp::RouteStream(const uint8_t* packet, PesAssembly& assembly,
                                 AccessUnitQueue& queue, bool& started) {
  PesInfo info;
  const HRESULT hr = parser->ParsePesPacket(packet, 0, -1, -1, &info, 0);
  AssemblePes(packet, SUCCEEDED(hr) ? &info : nullptr, assembly, queue, started, *this);
}

CPushSourceUdp::RouteSelection CPushSourceUdp::ReadRouteSelection() {
  CAutoLock settings(&settingsLock);
  RouteSelection s;
  s.subtitlePid = subtitlePid;
  s.audioPid = audioPid;
  s.videoPid = videoPid;
  s.videoActive = videoOutputActive != 0;
  s.audioActive = audioOutputActive != 0;
  s.subtitleActive = subtitleOutputActive != 0 || subtitleDecodingActive != 0;
  s.videoRestart = videoRestart != 0;
  s.statistics = (options & (kOptionTotalBitrate | kOptionPidStatistics)) != 0;
  s.followPmt = (options & kOptionFollowPmt) != 0;
  s.pmtPid = pmtPid;
  // The selection may be made after this thread started routing.
  videoAssembly.streamType = videoStreamType;
  audioAssembly.streamType = audioStreamType;
  return s;
}

void CPushSourceUdp::RoutePacket(const uint8_t* p) {
  RouteSelection selection = ReadRouteSelection();
  RoutePacket(p, selection);
}

void CPushSourceUdp::RoutePacket(const uint8_t* p, RouteSelection& selection) {
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (selection.statistics) {
    CAutoLock settings(&settingsLock);
    UpdateStatistics(pid);
  }
  if (pid == kPidPat) return;

  if (selection.videoActive && pid == selection.videoPid) {
    if (selection.videoRestart) {
      CAutoLock settings(&settingsLock);
      if (videoRestart != 0) {
        RestartAssembly(videoAssembly, videoStarted);
        videoRestart = 0;
      }
      selection.videoRestart = false;
    }
    RouteStream(p, videoAssembly, *videoQueue, videoStarted);
    return;
  }
  // The PIDs compared are the batch's, as matched above: a change made in
  // the middle of a batch takes effect with the next one.
  if (selection.audioActive && pid == selection.audioPid) {
    CAutoLock settings(&settingsLock);
    // A stream chosen by a PMT update is held back until its header is seen.
    if (audioFormatPending && audioPid == pid && !LearnPendingAudioFormat(p)) return;
    RestartOnChange(selection.audioPid, audioPid, lastAudioPid, audioRestart, audioAssembly,
                    audioStarted);
    RouteStream(p, audioAssembly, *audioQueue, audioStarted);
    return;
  }
  if (selection.subtitleActive && pid == selection.subtitlePid) {
    CAutoLock settings(&settingsLock);
    RestartOnChange(selection.subtitlePid, subtitlePid, lastSubtitlePid, subtitleRestart,
                    subtitleAssembly, subtitleStarted);
    RouteStream(p, subtitleAssembly, *subtitleQueue, subtitleStarted);
    return;
  }
  // A PMT update may re-choose the streams: the rest of the batch routes
  // with the new choice.
  if (RouteTables(p, pid, selection.followPmt, selection.pmtPid)) {
    selection = ReadRouteSelection();
  }
}

bool CPushSourceUdp::RouteTables(const uint8_t* p, uint16_t pid, bool followPmt,
                                 int32_t pmtPidSeen) {
  if (parser->nitPid >= 0 && pid == parser->nitPid && !parser->nitSection.complete) {
    parser->AssembleSection(p, 0, SectionNit);
    if (parser->nitSection.complete) NotifyEvent(kEventNetworkTableComplete, 0, 0);
    return false;
  }
  if (pid == kPidSdt) {
    if (!parser->sdtSection.complete) {
      parser->AssembleSection(p, 0, SectionSdt);
      if (parser->servicesFound) RaiseServicesFoundOnce();
    }
    return false;
  }
  if (pid == kPidCat && !parser->catSection.complete) {
    parser->AssembleSection(p, 0, SectionCat);
    if (parser->catSection.complete) NotifyEvent(kEventCaTableComplete, 0, 0);
    return false;
  }
  if (pid == kPidEit || !followPmt || pid != pmtPidSeen) return false;
  CAutoLock settings(&settingsLock);
  if ((options & kOptionFollowPmt) == 0 || pid != pmtPid) return false;
  parser->AssembleSection(p, 0, SectionPmt);
  if (!parser->pmtSection.changed) return false;
  // Answered once per new version.
  parser->pmtSection.changed = false;
  ApplyPmtUpdate();
  return true;
}

void CPushSourceUdp::ApplyPmtUpdate() {
  const std::vector<StreamRecord>& updated = parser->updatedStreams;
  bool videoFound = false;
  for (const auto& s : updated) videoFound |= s.pid == videoPid && s.streamType == videoStreamType;
  if (!videoFound) {
    for (const auto& s : updated) {
      if (s.streamType != videoStreamType) continue;
      videoPid = s.pid;
      videoRestart = 1;
      break;
    }
  }
  // A stream that was off stays off.
  if (audioPid != 0) ReplaceAudio(updated);
  if (subtitlePid != 0) ReplaceSubtitles(updated);
}

void CPushSourceUdp::ReplaceAudio(const std::vector<StreamRecord>& updated) {
  int32_t index = -1;
  for (size_t i = 0; i < updated.size(); ++i) {
    if (updated[i].pid == audioPid && updated[i].streamType == audioStreamType) {
      index = static_cast<int32_t>(i);
    }
  }
  // Still listed: only a stream whose format is being learnt has moved in
  // the list.
  if (index >= 0) {
    if (audioFormatPending) pendingAudioIndex = index;
    return;
  }
  index = ChooseReplacementAudio(updated, CurrentPreferences());
  if (index < 0) return;
  const StreamRecord& chosen = updated[static_cast<size_t>(index)];
  audioRestart = 1;
  // A stream the analysis read keeps the format found then.
  std::optional<StreamRecord> known;
  {
    CAutoLock catalogue(&parser->catalogueLock);
    if (const StreamRecord* s = parser->FindStreamByPid(chosen.pid)) known = *s;
  }
  if (known && known->formatFound && known->streamType == chosen.streamType) {
    BuildAudioType(*known, chosen.pid);
    return;
  }
  audioPid = chosen.pid;
  audioStreamType = chosen.streamType;
  audioFormatPending = true;
  pendingAudioIndex = index;
}

void CPushSourceUdp::ReplaceSubtitles(const std::vector<StreamRecord>& updated) {
  for (const auto& s : updated) {
    if (s.pid == subtitlePid && !s.subtitles.empty()) return;
  }
  const int32_t index = ChooseReplacementSubtitle(updated, CurrentPreferences());
  if (index >= 0) {
    const StreamRecord& chosen = updated[static_cast<size_t>(index)];
    subtitlePid = chosen.pid;
    if (pins.subtitle != nullptr) {
      pins.subtitle->SetPageIds(chosen.subtitles.front().compositionPageId,
                                chosen.subtitles.front().ancillaryPageId);
    }
  }
  for (size_t i = 0; i < updated.size(); ++i) NotifyEvent(kEventSubtitleReselected, 0, 0);
}

bool CPushSourceUdp::LearnPendingAudioFormat(const uint8_t* packet) {
  StreamRecord* stream = parser->StreamAt(TsParser::kUpdatedProgram, pendingAudioIndex);
  if (stream == nullptr) return false;
  const uint8_t scrambling = packet[3] >> 6;
  parser->ParsePesPacket(packet, 0, TsParser::kUpdatedProgram, pendingAudioIndex, nullptr,
                         scrambling);
  if (!stream->formatFound) return false;
  BuildAudioType(*stream, stream->pid);
  audioAssembly.streamType = audioStreamType;
  return true;
}

void CPushSourceUdp::RaiseServicesFoundOnce() {
  {
    CAutoLock settings(&settingsLock);
    if (servicesEventRaised != 0) return;
    servicesEventRaised = 1;
  }
  NotifyEvent(kEventServicesFound, 0, 0);
}

void CPushSourceUdp::EmitAccessUnit(PesAssembly& a, AccessUnitQueue& queue) {
  AccessUnit* unit = TakeUnitFromAssembly(a);
  bool drop = false;
  switch (a.streamType) {
    case 1:
    case 2: {
      mpeg2VideoInfo.fieldCount = 0;
      mpeg2VideoInfo.keyframe = false;
      mpeg2VideoInfo.keyFieldOffset = 0;
      parser->ScanMpegVideo(unit->data, unit->length, mpeg2VideoInfo);
      const VideoFrameInfo& v = mpeg2VideoInfo;
      unit->fieldCount = v.fieldCount;
      unit->keyFrame = v.keyframe;
      unit->randomAccess = v.keyframe && v.keyFieldOffset < 2;
      unit->aspectX = static_cast<uint32_t>(v.aspectX);
      unit->aspectY = static_cast<uint32_t>(v.aspectY);
      unit->width = static_cast<uint32_t>(v.width);
      unit->height = static_cast<uint32_t>(v.height);
      unit->activeFormat = v.afd;
      if (firstVideoPts == -1) firstVideoPts = unit->pts;
      break;
    }
    case 0x1B: {
      h264VideoInfo.keyframe = false;
      h264VideoInfo.auCount = 0;
      parser->ScanH264(unit->data, unit->length, h264VideoInfo);
      const H264FrameInfo& h = h264VideoInfo;
      drop = !StampNalScan({h.keyframe, h.keyIndex, h.auCount, h.sarWidth, h.sarHeight, h.width,
                            h.height, h.afd},
                           *unit, firstVideoPts);
      break;
    }
    case 0x24: {
      hevcVideoInfo.keyframe = false;
      hevcVideoInfo.auCount = 0;
      hevcVideoInfo.fieldCount = 0;
      parser->ScanHevc(unit->data, unit->length, hevcVideoInfo);
      const HevcFrameInfo& h = hevcVideoInfo;
      drop = !StampNalScan({h.keyframe, h.keyIndex, h.fieldCount, h.sarWidth, h.sarHeight, h.width,
                            h.height, 0},
                           *unit, firstVideoPts);
      break;
    }
    case 3:
    case 4:
    case 0x0F:
    case 0x11:
    case 0x81:
    case 0x87:
      unit->formatChanged = a.newStream;
      break;
    default:
      break;
  }
  if (drop) {
    FreeAccessUnit(unit);
  } else {
    queue.Push(unit);
    BoundLiveQueue(queue);
  }
  ResetAfterEmit(a);
}

void CPushSourceUdp::BoundLiveQueue(AccessUnitQueue& queue) {
  if (inputKind != kInputNetwork || httpSource != 0) return;
  const bool video = &queue == videoQueue;
  const int64_t maxBytes = video ? kLiveVideoQueueBytes : kLiveOtherQueueBytes;
  const AccessUnitQueue::Dropped dropped = queue.Trim(maxBytes, kLiveQueueSpanMs);
  if (dropped.units == 0) return;
  const int32_t tag = video ? kVideoTag : &queue == audioQueue ? kAudioTag : kSubtitleTag;
  NotifyEvent(kEventUnitsDropped, tag, static_cast<intptr_t>(dropped.bytes));
}
