// IUdpMulticast: settings, selection, catalogue and statistics queries of
// the filter. Methods marked with a lock in the interface's table take
// settingsLock (or stateLock for the bitmap hand-over). Catalogue reads take
// the analyser's catalogueLock, as its writers do, and answer S_FALSE while
// the analysis is still running (the catalogue may yet grow); catalogue
// indices are checked against the counts and refused with E_INVALIDARG.
#include <cstring>

#include "filter/source_filter.h"
#include "input/receiver.h"
#include "platform/win32/text.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"

namespace {

// Upper bound in milliseconds on the wait in Start. It only limits how long the caller is held:
// when it runs out, Start still returns what StartPipeline answered.
constexpr DWORD kVideoTypeWaitMs = 6500;

// Valid indices run from 0 to size - 1: with 3 items, 2 passes while 3 and -1 do not, and an empty
// vector refuses everything. The answer holds only as long as the vector cannot change, so test
// and access belong under the same lock.
template <typename T>
bool InRange(int32_t index, const std::vector<T>& items) {
  return index >= 0 && static_cast<size_t>(index) < items.size();
}

// Copies one setting out under the settings lock.
template <typename T>
HRESULT ReadLocked(CCritSec& lock, T* out, const T& setting) {
  // A null pointer is refused before the lock is taken, so that answer never waits for another
  // thread.
  if (out == nullptr) return E_POINTER;
  // The setting arrives by reference, so its value is read below, with the lock held, and not at
  // the moment the caller names it.
  CAutoLock settings(&lock);
  *out = setting;
  return S_OK;
}

// Stores one setting under the settings lock, with its trace line if any.
template <typename T>
HRESULT WriteLocked(CCritSec& lock, T& setting, T value, const char16_t* trace = nullptr) {
  // `setting` and `value` share one T, so a caller has to pass exactly the setting's type or name
  // T itself, as SetOptions does. The trace line is written with the lock still held.
  CAutoLock settings(&lock);
  setting = value;
  if (trace != nullptr) OutputDebugStringW(trace);
  return S_OK;
}

// Runs `read` on the catalogue under its lock. A successful read answers
// S_FALSE until the analysis has been reported finished.
template <typename Read>
HRESULT ReadCatalogue(const TsParser& parser, Read read) {
  // Methods that need both locks take settingsLock before coming here, so the order is
  // settingsLock, then catalogueLock. Taking them the other way round in new code could deadlock
  // against these queries.
  CAutoLock catalogue(&parser.catalogueLock);
  const HRESULT hr = read();
  // A failed read, such as a bad index, keeps its own code and is never turned into S_FALSE.
  if (FAILED(hr)) return hr;
  // S_FALSE passes SUCCEEDED, and the outputs are filled in just as for S_OK. A caller that needs
  // the final catalogue has to compare with S_OK. The flag is read under the same lock as the
  // data, so both describe the same moment.
  return parser.analysisReported ? S_OK : S_FALSE;
}

}  // namespace

HRESULT CPushSourceUdp::GetMulticastAddress(uint32_t* address) {
  return ReadLocked(settingsLock, address, groupAddress);
}

// Only the stored value changes; no socket or receiver is touched from here. The interface and
// port setters below work the same way.
HRESULT CPushSourceUdp::SetMulticastAddress(uint32_t address) {
  return WriteLocked(settingsLock, groupAddress, address, u"Multicast ip address set. \n");
}

HRESULT CPushSourceUdp::GetInterfaceAddress(uint32_t* address) {
  return ReadLocked(settingsLock, address, interfaceAddress);
}

HRESULT CPushSourceUdp::SetInterfaceAddress(uint32_t address) {
  return WriteLocked(settingsLock, interfaceAddress, address, u"NIC ip address set. \n");
}

HRESULT CPushSourceUdp::SetInterfaceIndex(int32_t index) {
  return WriteLocked(settingsLock, interfaceIndex, index, u"NIC index address set. \n");
}

HRESULT CPushSourceUdp::GetPort(uint16_t* value) {
  return ReadLocked(settingsLock, value, port);
}

HRESULT CPushSourceUdp::SetPort(uint16_t value) {
  return WriteLocked(settingsLock, port, value, u"Port set. \n");
}

HRESULT CPushSourceUdp::SetHttpSource(const char* host, const char* service,
                                      const char* authorization, const char* path,
                                      const char* query) {
  // The lock stays held while the receiver takes over the request, so the source flag and the
  // request change together for other holders of settingsLock. The receiver's own result is handed
  // back.
  CAutoLock settings(&settingsLock);
  httpSource = 1;
  return receiver->SetHttpRequest(host, service, authorization, path, query);
}

HRESULT CPushSourceUdp::SetHttpVersion(int32_t version) {
  // This setting is kept in the receiver, not in the filter, so the receiver has to exist by the
  // time of the call. It is written under the filter's settingsLock all the same.
  return WriteLocked(settingsLock, receiver->httpVersion, version);
}

HRESULT CPushSourceUdp::GetAudioPid(uint16_t* pid) {
  return ReadLocked(settingsLock, pid, audioPid);
}

// The result of the selection goes straight back to the caller, whereas SetSubtitlePid answers
// S_OK whatever the selection did. No lock is taken at this level.
HRESULT CPushSourceUdp::SetAudioPid(uint16_t pid) { return SelectAudioStream(pid); }

HRESULT CPushSourceUdp::GetVideoPid(uint16_t* pid) {
  return ReadLocked(settingsLock, pid, videoPid);
}

HRESULT CPushSourceUdp::RestartSubtitles(int32_t /*ignored*/) {
  CAutoLock settings(&settingsLock);
  // Only a request flag is raised; nothing is restarted within this call, and calling twice before
  // the flag is consumed asks for one restart.
  subtitleRestart = 1;
  return S_OK;
}

HRESULT CPushSourceUdp::GetSubtitlePid(uint16_t* pid) {
  return ReadLocked(settingsLock, pid, subtitlePid);
}

HRESULT CPushSourceUdp::SetSubtitlePid(uint16_t pid) {
  CAutoLock settings(&settingsLock);
  SelectSubtitleStream(pid);
  return S_OK;
}

HRESULT CPushSourceUdp::SetAuxiliaryPath(const char16_t* path) {
  if (path == nullptr) return E_POINTER;
  const int length = lstrlenW(path);
  // The length leaves out the terminator, so equality is refused too: the longest accepted path
  // has kPathUnits - 1 units and fills kPathUnits with its terminator.
  if (length >= kPathUnits) return E_INVALIDARG;
  CAutoLock settings(&settingsLock);
  auxiliaryPathSet = 1;
  // The extra unit copies the terminator, so a shorter path cleanly replaces a longer one. An
  // empty path is accepted here, unlike in SetFile, and stores just the terminator.
  std::memcpy(auxiliaryPath, path, sizeof(char16_t) * (length + 1));
  return S_OK;
}

HRESULT CPushSourceUdp::SetFile(const char16_t* path) {
  if (path == nullptr) return E_POINTER;
  const int length = lstrlenW(path);
  if (length >= kPathUnits) return E_INVALIDARG;
  CAutoLock settings(&settingsLock);
  HRESULT result = S_OK;
  // An empty path leaves both stored paths as they were. The call then ends with E_FAIL before any
  // pin, the parser or the receiver's mode is changed.
  if (length == 0) {
    result = E_FAIL;
  } else {
    std::memcpy(filePath, path, sizeof(char16_t) * (length + 1));
    // The receiver keeps its own copy of the path, so the two have to be written together. The
    // event handle is shared with it, not duplicated.
    std::memcpy(receiver->filePath, path, sizeof(char16_t) * (length + 1));
    receiver->flowGateEvent = flowGateEvent;
  }
  inputKind = kInputFile;
  if (FAILED(result)) return result;
  for (int i = 0; i < 3; ++i) {
    // PinAt may give null for an output that does not exist, so each of the three positions is
    // tested before use.
    if (FilterPinControl* pin = PinAt(i)) pin->SetSourceKind(kInputFile);
  }
  // Receiver and parser are both told the input kind before Init runs, so that neither still works
  // by the previous kind once the file is opened.
  receiver->mode = kInputFile;
  parser->sourceKind = kInputFile;
  // The size and duration are read only after Init, so whatever it determines about the new file
  // is what the parser and pins receive. The steps below run even if Init fails, and its result is
  // what the caller gets.
  result = receiver->Init();
  parser->byteLimit = receiver->fileSize;
  // REFERENCE_TIME counts units of 100 ns, 10,000 to the millisecond: a file of 2,000 ms gives a
  // stop position of 20,000,000.
  const REFERENCE_TIME duration = receiver->durationMs * 10000;
  for (int i = 0; i < 3; ++i) {
    if (FilterPinControl* pin = PinAt(i)) pin->SetStopPosition(duration);
  }
  return result;
}

HRESULT CPushSourceUdp::EnableOutputs(uint8_t mask) {
  CAutoLock settings(&settingsLock);
  // The value 2 as a whole means all three outputs; it is not tested as a bit. So 0x02 enables
  // everything, 0x0C enables video and audio, and 0x06 enables video only. Outputs are only ever
  // switched on here: a bit left out does not switch one off.
  if (mask == 2) {
    videoOutputActive = audioOutputActive = subtitleOutputActive = 1;
  } else {
    if ((mask & 0x04) != 0) videoOutputActive = 1;
    if ((mask & 0x08) != 0) audioOutputActive = 1;
    if ((mask & 0x10) != 0) subtitleOutputActive = 1;
  }
  // The flags are tested, not the mask, so an output enabled by an earlier call counts too.
  // Enabling audio first and video later therefore still reaches the audio pin with both settings.
  if (audioOutputActive != 0 && pins.audio != nullptr) pins.audio->SetEnabled(true);
  // Audio is made to follow video only if the video output is active and a video stream is
  // selected; without the second condition it would follow a stream that is not there.
  if (videoOutputActive != 0 && videoSelected != 0 && pins.audio != nullptr) {
    pins.audio->SetFollowVideo(true);
  }
  CheckConnectionsOnce();
  // Signalled last, once the flags and pins are set up, so that whoever waits for this event does
  // not start on a half-made choice. It is signalled for a mask of 0 as well.
  SetEvent(demuxStartEvent);
  return S_OK;
}

HRESULT CPushSourceUdp::GetStreamInfo(int32_t program, int32_t stream, StreamInfo* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    // The parser's query returns no error used here, so the indices are checked first, under the
    // same lock. On E_INVALIDARG the caller's structure is left untouched.
    if (parser->StreamAt(program, stream) == nullptr) return E_INVALIDARG;
    parser->GetStreamInfo(program, stream, *info);
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetProgramCount(int32_t* count) {
  if (count == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    *count = static_cast<int32_t>(parser->programs.size());
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetStreamCount(int32_t program, int32_t* count) {
  if (count == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    // Programs are addressed by their position in the catalogue, not by program number. GetProgram
    // translates a position into the number.
    if (!InRange(program, parser->programs)) return E_INVALIDARG;
    *count = static_cast<int32_t>(parser->programs[static_cast<size_t>(program)].streams.size());
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetSubtitleEntry(int32_t program, int32_t stream, int32_t entry,
                                         SubtitleEntry* out) {
  if (out == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    const StreamRecord* s = parser->StreamAt(program, stream);
    // The null test has to come first, since the range test reads through the stream pointer. The
    // entry is then copied out under the lock, so the caller does not depend on the vector staying
    // in place.
    if (s == nullptr || !InRange(entry, s->subtitles)) return E_INVALIDARG;
    *out = s->subtitles[static_cast<size_t>(entry)];
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetTeletextEntry(int32_t program, int32_t stream, int32_t entry,
                                         TeletextEntry* out) {
  if (out == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    const StreamRecord* s = parser->StreamAt(program, stream);
    if (s == nullptr || !InRange(entry, s->teletext)) return E_INVALIDARG;
    *out = s->teletext[static_cast<size_t>(entry)];
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetVideoInfo(int32_t program, int32_t stream, VideoInfo* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    if (parser->StreamAt(program, stream) == nullptr) return E_INVALIDARG;
    parser->GetVideoInfo(program, stream, *info);
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetAudioInfo(int32_t program, int32_t stream, AudioInfo* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    const StreamRecord* s = parser->StreamAt(program, stream);
    if (s == nullptr) return E_INVALIDARG;
    // Only these five fields are written; anything else in the caller's structure keeps its value.
    info->channels = s->channels;
    info->layer = s->layer;
    info->audioVersion = s->audioVersion;
    info->sampleRate = s->sampleRate;
    info->audioBitRate = s->audioBitRate;
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetProgram(int32_t program, uint16_t* programNumber, uint16_t* pmt) {
  if (programNumber == nullptr || pmt == nullptr) return E_POINTER;
  // The PMT PID is looked up by the program number read just before it. Both happen under one hold
  // of catalogueLock, so the pair belongs together.
  return ReadCatalogue(*parser, [&] {
    if (!InRange(program, parser->programs)) return E_INVALIDARG;
    *programNumber = parser->programs[static_cast<size_t>(program)].programNumber;
    *pmt = parser->FindPmtPid(*programNumber);
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetNetworkPid(uint16_t* pid) {
  if (pid == nullptr) return E_POINTER;
  // In a program association table, program number 0 carries the network PID in place of a PMT
  // PID, so the ordinary PMT lookup with 0 finds it.
  return ReadCatalogue(*parser, [&] {
    *pid = parser->FindPmtPid(0);
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetStreamPid(int32_t program, int32_t stream, uint16_t* pid,
                                     uint32_t* streamType) {
  if (pid == nullptr || streamType == nullptr) return E_POINTER;
  return ReadCatalogue(*parser, [&] {
    const StreamRecord* s = parser->StreamAt(program, stream);
    if (s == nullptr) return E_INVALIDARG;
    *pid = s->pid;
    *streamType = s->streamType;
    return S_OK;
  });
}

HRESULT CPushSourceUdp::SetOperatingMode(uint8_t mode) {
  // Scan mode is one-way; any other value is ignored.
  if (mode == kModeScan) operatingMode = kModeScan;
  // Ignored values are answered with S_OK too, so the result does not tell whether the mode
  // changed.
  return S_OK;
}

HRESULT CPushSourceUdp::GetServiceCount(int32_t* count) {
  if (count == nullptr) return E_POINTER;
  return ReadCatalogue(*parser, [&] {
    *count = static_cast<int32_t>(parser->services.size());
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetService(int32_t service, char* providerName, char* serviceName,
                                   uint16_t* serviceId) {
  if (providerName == nullptr || serviceName == nullptr || serviceId == nullptr) {
    return E_POINTER;
  }
  return ReadCatalogue(*parser, [&] {
    if (!InRange(service, parser->services)) return E_INVALIDARG;
    const ServiceRecord& s = parser->services[static_cast<size_t>(service)];
    // The full fixed size is copied whatever the length of the name, so both caller buffers must
    // hold at least kNameSize bytes.
    std::memcpy(providerName, s.providerName, kNameSize);
    std::memcpy(serviceName, s.serviceName, kNameSize);
    *serviceId = s.serviceId;
    return S_OK;
  });
}

int32_t CPushSourceUdp::GetSubtitleBitmap(uint8_t* pixels, int32_t bufferSize, int32_t* width,
                                          int32_t* height) {
  CAutoLock state(&stateLock);
  // The return value is this state and not an HRESULT. It is noted before the copy, because a
  // successful copy changes it.
  const int32_t entry = subtitleFrameState;
  if (width == nullptr || height == nullptr || pins.subtitle == nullptr) return entry;
  // Pixels are handed over only in state 2 and into a usable buffer. Otherwise the pin gets a null
  // buffer and capacity 0, but still receives the size pointers, so a caller can pass no buffer to
  // ask for the dimensions.
  const bool copy = entry == 2 && pixels != nullptr && bufferSize > 0;
  const size_t capacity = copy ? static_cast<size_t>(bufferSize) : 0;
  if (pins.subtitle->CopyFrame(copy ? pixels : nullptr, capacity, width, height)) {
    // The caller still gets the earlier value: a frame copied in state 2 returns 2, and the next
    // call sees 1 unless the state has been set again in between.
    subtitleFrameState = 1;
  }
  return entry;
}

HRESULT CPushSourceUdp::SetTimestampMode(int32_t mode) {
  return WriteLocked(settingsLock, timestampMode, mode);
}

HRESULT CPushSourceUdp::SetStartCorrection(int32_t value) {
  CAutoLock settings(&settingsLock);
  // Without a video pin the value is dropped, not kept for later, and the answer is still S_OK.
  if (pins.video != nullptr) pins.video->SetStartCorrectionOff(value);
  return S_OK;
}

HRESULT CPushSourceUdp::GetStreamTime(int64_t* time) {
  if (time == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  // StreamTime fails when, for instance, the graph has no reference clock. The caller then gets 0
  // with S_OK, so 0 does not prove that the stream has just begun. The unit is 100 ns.
  REFERENCE_TIME now = 0;
  *time = CSource::StreamTime(now) == S_OK ? now : 0;
  return S_OK;
}

HRESULT CPushSourceUdp::GetBufferedDuration(int64_t* milliseconds) {
  if (milliseconds == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  // The span is taken from the queue of whichever stream serves as clock reference, 1 for video
  // and 2 for audio. With any other value there is no queue to measure and the answer is 0.
  if (clockReference == 1) {
    *milliseconds = videoQueue->SpanMs();
  } else if (clockReference == 2) {
    *milliseconds = audioQueue->SpanMs();
  } else {
    *milliseconds = 0;
  }
  return S_OK;
}

HRESULT CPushSourceUdp::GetPacketLayout(int32_t* layout, int32_t* packetSize) {
  if (layout == nullptr || packetSize == nullptr) return E_POINTER;
  return ReadCatalogue(*parser, [&] {
    *layout = parser->packetLayout.layout;
    *packetSize = parser->packetLayout.packetSize;
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetTotalBitrate(uint32_t* bytesPerSecond) {
  return ReadLocked(settingsLock, bytesPerSecond, totalBitrate);
}

HRESULT CPushSourceUdp::GetPidStatisticCount(int32_t* count) {
  if (count == nullptr) return E_POINTER;
  // The statistics belong to settingsLock and not to the catalogue, so they never answer S_FALSE.
  // The list may change between this call and GetPidStatistic, which is why the index is checked
  // again there.
  CAutoLock settings(&settingsLock);
  *count = static_cast<int32_t>(pidStatistics.size());
  return S_OK;
}

HRESULT CPushSourceUdp::GetPidStatistic(int32_t index, uint32_t* pid, uint32_t* rate,
                                        uint32_t* total) {
  if (pid == nullptr || rate == nullptr || total == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  if (!InRange(index, pidStatistics)) return E_INVALIDARG;
  // The pid and rate belong to this entry, but the total is the filter's overall bitrate and is
  // the same for every index. Reading them under one lock lets a caller work out a share from
  // matching figures.
  const PidStatistic& s = pidStatistics[static_cast<size_t>(index)];
  *pid = s.pid;
  *rate = s.rate;
  *total = totalBitrate;
  return S_OK;
}

namespace {

// The network for index -1 (any negative index), else that transport stream.
const NetworkRecord* NetworkOrStream(const TsParser& parser, int32_t index) {
  if (index < 0) return &parser.network;
  // The pointer returned below leads into the vector, which may move its records when it grows.
  // Use it only while catalogueLock is held, as the callers inside ReadCatalogue do.
  if (!InRange(index, parser.transportStreams)) return nullptr;
  return &parser.transportStreams[static_cast<size_t>(index)];
}

// Copies one delivery descriptor of the network or a transport stream, with
// whether it was received.
template <typename T>
HRESULT CopyDelivery(CCritSec& lock, const TsParser& parser, int32_t index, T* out,
                     int32_t* found, bool NetworkRecord::*received, T NetworkRecord::*delivery) {
  // The two member pointers must name a matching pair, such as cableSet with cable: the first
  // decides whether the second is copied. The compiler checks only that the types fit.
  if (out == nullptr || found == nullptr) return E_POINTER;
  CAutoLock settings(&lock);
  return ReadCatalogue(parser, [&] {
    const NetworkRecord* n = NetworkOrStream(parser, index);
    if (n == nullptr) return E_INVALIDARG;
    *found = n->*received ? 1 : 0;
    // A descriptor that was not received is no error: `found` becomes 0, the result is still a
    // success, and `out` keeps what the caller had in it. Callers have to look at `found` before
    // using `out`.
    if (n->*received) *out = n->*delivery;
    return S_OK;
  });
}

}  // namespace

HRESULT CPushSourceUdp::GetNetworkName(int32_t index, char* name, int32_t* found) {
  if (name == nullptr || found == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    const NetworkRecord* n = NetworkOrStream(*parser, index);
    if (n == nullptr) return E_INVALIDARG;
    *found = n->nameSet ? 1 : 0;
    // The buffer must hold kNameSize bytes; it is written only when `found` is 1.
    if (n->nameSet) std::memcpy(name, n->name, kNameSize);
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetServiceListCount(int32_t index, int32_t* count) {
  if (count == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    const NetworkRecord* n = NetworkOrStream(*parser, index);
    if (n == nullptr) return E_INVALIDARG;
    *count = static_cast<int32_t>(n->serviceList.size());
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetServiceListEntry(int32_t index, int32_t entry, uint32_t* value) {
  if (value == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    const NetworkRecord* n = NetworkOrStream(*parser, index);
    if (n == nullptr || !InRange(entry, n->serviceList)) return E_INVALIDARG;
    const ServiceListEntry& e = n->serviceList[static_cast<size_t>(entry)];
    // The entry's bytes as laid out: service id, then service type.
    uint8_t raw[4] = {};
    // On a little-endian machine the id ends up in the low 16 bits and the type in the next 8: id
    // 0x1234 with type 0x02 gives 0x00021234. The fourth byte stays 0 from the initialisation.
    std::memcpy(raw, &e.serviceId, 2);
    raw[2] = e.serviceType;
    std::memcpy(value, raw, 4);
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetCableDelivery(int32_t index, CableDelivery* out, int32_t* found) {
  return CopyDelivery(settingsLock, *parser, index, out, found, &NetworkRecord::cableSet,
                      &NetworkRecord::cable);
}

HRESULT CPushSourceUdp::GetSatelliteDelivery(int32_t index, SatelliteDelivery* out,
                                             int32_t* found) {
  return CopyDelivery(settingsLock, *parser, index, out, found, &NetworkRecord::satelliteSet,
                      &NetworkRecord::satellite);
}

HRESULT CPushSourceUdp::GetTerrestrialDelivery(int32_t index, TerrestrialDelivery* out,
                                               int32_t* found) {
  return CopyDelivery(settingsLock, *parser, index, out, found, &NetworkRecord::terrestrialSet,
                      &NetworkRecord::terrestrial);
}

HRESULT CPushSourceUdp::GetTransportStreamCount(int32_t* count) {
  if (count == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    *count = static_cast<int32_t>(parser->transportStreams.size());
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetTransportStreamIds(int32_t index, uint16_t* first,
                                              uint16_t* second) {
  if (first == nullptr || second == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  return ReadCatalogue(*parser, [&] {
    // A negative index asks for the network, which has a single id: only `first` is written and
    // `second` keeps the caller's value. For a transport stream both are written.
    if (index < 0) {
      *first = parser->network.networkId;
      return S_OK;
    }
    if (!InRange(index, parser->transportStreams)) return E_INVALIDARG;
    const TransportStreamRecord& t = parser->transportStreams[static_cast<size_t>(index)];
    *first = t.transportStreamId;
    *second = t.originalNetworkId;
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetCaEntryCount(int32_t* count) {
  if (count == nullptr) return E_POINTER;
  return ReadCatalogue(*parser, [&] {
    *count = static_cast<int32_t>(parser->caEntries.size());
    return S_OK;
  });
}

HRESULT CPushSourceUdp::GetCaEntry(int32_t index, uint16_t* caSystemId, uint16_t* caPid) {
  if (caSystemId == nullptr || caPid == nullptr) return E_POINTER;
  return ReadCatalogue(*parser, [&] {
    if (!InRange(index, parser->caEntries)) return E_INVALIDARG;
    const CaEntry& e = parser->caEntries[static_cast<size_t>(index)];
    *caSystemId = e.caSystemId;
    *caPid = e.caPid;
    return S_OK;
  });
}

HRESULT CPushSourceUdp::SetPreferredLanguage(uint16_t selector, const char* language) {
  if (language == nullptr) return E_POINTER;
  if (selector > 1) return E_FAIL;
  // Three characters at most, so that the four-byte field always keeps a terminating zero. A
  // selector other than 0 (audio) or 1 (subtitles) has already been refused with E_FAIL.
  if (std::strlen(language) > 3) return E_INVALIDARG;
  CAutoLock settings(&settingsLock);
  char* target = selector == 0 ? preferredAudioLanguage : preferredSubtitleLanguage;
  // Clearing first removes the rest of a longer code: "de" stored over "eng" would otherwise read
  // "deg". An empty string leaves four zero bytes.
  std::memset(target, 0, 4);
  std::memcpy(target, language, std::strlen(language));
  return S_OK;
}

HRESULT CPushSourceUdp::SetPreferredAudioType(uint16_t streamType) {
  return WriteLocked(settingsLock, preferredAudioType, streamType);
}

HRESULT CPushSourceUdp::SetOptions(uint8_t value) {
  // T is named because the uint8_t argument and the wider setting would otherwise deduce two
  // different types. The whole setting is replaced, not merged: 0x81 stores 0x00000081 and clears
  // every other bit.
  return WriteLocked<uint32_t>(settingsLock, options, value);
}

HRESULT CPushSourceUdp::Start(int32_t wait) {
  HRESULT hr;
  {
    // The inner block ends the lock before the wait below; holding it there would block the very
    // selection being waited for until the time ran out.
    CAutoLock settings(&settingsLock);
    hr = StartPipeline();
  }
  // Waited for without settingsLock, which the stream selection takes.
  if (hr == S_OK && wait != 0) WaitForSingleObject(videoTypeReadyEvent, kVideoTypeWaitMs);
  return hr;
}
