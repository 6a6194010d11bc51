// CPushSourceUdp: the source filter object. It owns the receiver, the
// analyser, the batch and access-unit queues, the three output pins, the
// media types they offer, the settings, the pipeline threads and the events
// that steer them, and two locks: settingsLock is always taken before
// stateLock.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "filter/default_selection.h"
#include "filter/pes_assembly.h"
#include "filter/reframer.h"
#include "filter/udp_multicast.h"
#include "queues/access_unit_queue.h"
#include "queues/packet_queue.h"
#include "pins/pin_host.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/source_stream.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/handle.h"
#include "ts/video_headers.h"

class Receiver;
class TsParser;

// operatingMode values.
constexpr uint8_t kModePlayback = 1;
constexpr uint8_t kModeScan = 2;
// inputKind values.
constexpr uint8_t kInputNetwork = 1;
constexpr uint8_t kInputFile = 2;

// options bits.
constexpr uint32_t kOptionDecodeSubtitles = 0x01;  // subtitling streams start the DVB decoder
constexpr uint32_t kOptionSubtitlesAyuv = 0x02;    // subtitle pin switches to AYUV
constexpr uint32_t kOptionTotalBitrate = 0x04;     // measure the total packet rate
constexpr uint32_t kOptionPidStatistics = 0x08;    // keep per-PID rate statistics
constexpr uint32_t kOptionFollowPmt = 0x10;        // follow PMT updates during playback
constexpr uint32_t kOptionNoAutoSelect = 0x20;     // skip the automatic stream selection

constexpr int32_t kPathUnits = 261;  // 260 UTF-16 units and the terminator

struct PidStatistic {
  uint32_t pid = 0;
  uint32_t windowStart = 0;
  uint32_t packetCount = 0;
  uint32_t rate = 0;  // bytes per second
};

// The three pins as the pin factory makes them: the control faces the
// filter drives, and the concrete classes handed to the pins' siblings.
struct FilterPins {
  VideoPinControl* video = nullptr;
  AudioPinControl* audio = nullptr;
  SubtitlePinControl* subtitle = nullptr;
  CPushPinUdpVideo* videoPin = nullptr;
  CPushPinUdpAudio* audioPin = nullptr;
  CPushPinUdpSubs* subtitlePin = nullptr;
};

// Makes the video, audio and subtitle pin, in that order, for the filter.
// Returns E_OUTOFMEMORY when a pin cannot be made (those made are kept).
using PinFactory = HRESULT (*)(CSource* filter, PinHost* host, FilterPins& pins);
// The factory of the real output pins.
HRESULT CreateOutputPins(CSource* filter, PinHost* host, FilterPins& pins);

class CPushSourceUdp : public CSource,
                       public IUdpMulticast,
                       public ISpecifyPropertyPages,
                       public IFileSourceFilter,
                       public PinHost,
                       private PesAssemblyHost {
 public:
  // Class factory entry: the filter with the real output pins.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  CPushSourceUdp(IUnknown* outer, HRESULT* hr, PinFactory makePins);
  ~CPushSourceUdp() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // CBaseFilter
  HRESULT StreamTime(REFERENCE_TIME& time) override;
  int GetPinCount() override;
  CBasePin* GetPin(int index) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;
  // IFileSourceFilter
  HRESULT Load(LPCWSTR location, const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurFile(LPWSTR* location, AM_MEDIA_TYPE* type) override;

  // Pipeline.
  HRESULT StartPipeline();
  void FlushPipeline() override;
  void StopPipeline();

  // IUdpMulticast
  HRESULT GetMulticastAddress(uint32_t* address) override;
  HRESULT SetMulticastAddress(uint32_t address) override;
  HRESULT GetInterfaceAddress(uint32_t* address) override;
  HRESULT SetInterfaceAddress(uint32_t address) override;
  HRESULT SetInterfaceIndex(int32_t index) override;
  HRESULT GetPort(uint16_t* port) override;
  HRESULT SetPort(uint16_t port) override;
  HRESULT SetHttpSource(const char* host, const char* port, const char* authorization,
                        const char* path, const char* query) override;
  HRESULT SetHttpVersion(int32_t version) override;
  HRESULT GetAudioPid(uint16_t* pid) override;
  HRESULT SetAudioPid(uint16_t pid) override;
  HRESULT GetVideoPid(uint16_t* pid) override;
  HRESULT RestartSubtitles(int32_t ignored) override;
  HRESULT GetSubtitlePid(uint16_t* pid) override;
  HRESULT SetSubtitlePid(uint16_t pid) override;
  HRESULT SetAuxiliaryPath(const char16_t* path) override;
  HRESULT SetFile(const char16_t* path) override;
  HRESULT SelectStreams(uint16_t videoPid, uint16_t audioPid, uint16_t subtitlePid) override;
  HRESULT EnableOutputs(uint8_t mask) override;
  HRESULT GetStreamInfo(int32_t program, int32_t stream, StreamInfo* info) override;
  HRESULT GetProgramCount(int32_t* count) override;
  HRESULT GetStreamCount(int32_t program, int32_t* count) override;
  HRESULT GetSubtitleEntry(int32_t program, int32_t stream, int32_t entry,
                           SubtitleEntry* out) override;
  HRESULT GetTeletextEntry(int32_t program, int32_t stream, int32_t entry,
                           TeletextEntry* out) override;
  HRESULT GetVideoInfo(int32_t program, int32_t stream, VideoInfo* info) override;
  HRESULT GetAudioInfo(int32_t program, int32_t stream, AudioInfo* info) override;
  HRESULT GetProgram(int32_t program, uint16_t* programNumber, uint16_t* pmtPid) override;
  HRESULT GetNetworkPid(uint16_t* pid) override;
  HRESULT GetStreamPid(int32_t program, int32_t stream, uint16_t* pid,
                       uint32_t* streamType) override;
  HRESULT SetOperatingMode(uint8_t mode) override;
  HRESULT GetServiceCount(int32_t* count) override;
  HRESULT GetService(int32_t service, char* providerName, char* serviceName,
                     uint16_t* serviceId) override;
  int32_t GetSubtitleBitmap(uint8_t* pixels, int32_t bufferSize, int32_t* width,
                            int32_t* height) override;
  HRESULT SetTimestampMode(int32_t mode) override;
  HRESULT SetStartCorrection(int32_t value) override;
  HRESULT GetStreamTime(int64_t* time) override;
  HRESULT GetBufferedDuration(int64_t* milliseconds) override;
  HRESULT GetPacketLayout(int32_t* layout, int32_t* packetSize) override;
  HRESULT GetTotalBitrate(uint32_t* bytesPerSecond) override;
  HRESULT GetPidStatisticCount(int32_t* count) override;
  HRESULT GetPidStatistic(int32_t index, uint32_t* pid, uint32_t* rate,
                          uint32_t* total) override;
  HRESULT GetNetworkName(int32_t index, char* name, int32_t* found) override;
  HRESULT GetServiceListCount(int32_t index, int32_t* count) override;
  HRESULT GetServiceListEntry(int32_t index, int32_t entry, uint32_t* value) override;
  HRESULT GetCableDelivery(int32_t index, CableDelivery* out, int32_t* found) override;
  HRESULT GetSatelliteDelivery(int32_t index, SatelliteDelivery* out, int32_t* found) override;
  HRESULT GetTerrestrialDelivery(int32_t index, TerrestrialDelivery* out,
                                 int32_t* found) override;
  HRESULT GetTransportStreamCount(int32_t* count) override;
  HRESULT GetTransportStreamIds(int32_t index, uint16_t* first, uint16_t* second) override;
  HRESULT GetCaEntryCount(int32_t* count) override;
  HRESULT GetCaEntry(int32_t index, uint16_t* caSystemId, uint16_t* caPid) override;
  HRESULT SetPreferredLanguage(uint16_t selector, const char* language) override;
  HRESULT SetPreferredAudioType(uint16_t streamType) override;
  HRESULT SetOptions(uint8_t options) override;
  HRESULT Start(int32_t wait) override;

  // PinHost
  AccessUnitQueue* VideoQueue() override { return videoQueue; }
  AccessUnitQueue* AudioQueue() override { return audioQueue; }
  AccessUnitQueue* SubtitleQueue() override { return subtitleQueue; }
  AM_MEDIA_TYPE* VideoMediaType() override { return &videoMediaType; }
  AM_MEDIA_TYPE* AudioMediaType() override { return &audioMediaType; }
  CCritSec* MediaTypeLock() override { return &mediaTypeLock; }
  CPushPinUdpVideo* VideoPin() override { return pins.videoPin; }
  CPushPinUdpAudio* AudioPin() override { return pins.audioPin; }
  CPushPinUdpSubs* SubtitlePin() override { return pins.subtitlePin; }
  HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) override;
  HRESULT StreamTime(REFERENCE_TIME* time) override;
  HANDLE FlowGateEvent() override { return flowGateEvent; }
  CCritSec* StateLock() override { return &stateLock; }
  bool Paused() override { return paused != 0; }
  void SetPaused(bool value) override { paused = value ? 1 : 0; }
  double PlaybackRate() override { return playbackRate; }
  void SetPlaybackRate(double rate) override { playbackRate = rate; }
  uint8_t SubtitleFrameState() override { return subtitleFrameState; }
  void SetSubtitleFrameState(uint8_t state) override { subtitleFrameState = state; }
  CCritSec* SettingsLock() override { return &settingsLock; }
  int32_t TimestampMode() override { return timestampMode; }
  void SeekToTime(int64_t milliseconds) override;

  // Source locations (filter_locations.cpp).
  HRESULT ParseLocation(LPCWSTR location);

  // Stream selection (stream_selection.cpp); callers hold settingsLock.
  int32_t BuildAudioType(const StreamRecord& stream, uint16_t pid);
  // SetAudioPid: VFW_E_NOT_FOUND for a PID no catalogued stream has,
  // E_INVALIDARG for a stream that is not audio; nothing changes then.
  HRESULT SelectAudioStream(uint16_t pid);
  // The language and type preferences the stream choices follow.
  SelectionPreferences CurrentPreferences();
  void SelectSubtitleStream(uint16_t pid);
  HRESULT SelectDefaultStreams();

  // Pipeline threads.
  static DWORD ParseThreadEntry(void* filter);
  static DWORD DemuxThreadEntry(void* filter);
  static DWORD SubtitleThreadEntry(void* filter);
  void ParseThreadMain();
  void DemuxThreadMain();
  // What routing needs of the settings, read under settingsLock once per
  // batch instead of for every packet.
  struct RouteSelection {
    uint16_t videoPid = 0;
    uint16_t audioPid = 0;
    uint16_t subtitlePid = 0;
    bool videoActive = false;
    bool audioActive = false;
    bool subtitleActive = false;
    bool videoRestart = false;
    bool statistics = false;
    bool followPmt = false;
    int32_t pmtPid = -1;
  };
  RouteSelection ReadRouteSelection();
  // Routes one packet with the selection as it is now.
  void RoutePacket(const uint8_t* packet);
  // Routes one packet with the batch's selection; a PMT update re-reads it.
  void RoutePacket(const uint8_t* packet, RouteSelection& selection);
  void EmitAccessUnit(PesAssembly& assembly, AccessUnitQueue& queue) override;
  void RaiseEvent(int32_t code, int32_t param1, int32_t param2) override;

  // Members in the order of the object's description.
  char16_t auxiliaryPath[kPathUnits] = {};
  char16_t filePath[kPathUnits] = {};
  char preferredAudioLanguage[4] = {};
  char preferredSubtitleLanguage[4] = {};
  uint16_t preferredAudioType = 0;
  uint8_t operatingMode = kModePlayback;
  uint8_t inputKind = kInputNetwork;
  uint32_t options = 0;
  uint8_t auxiliaryPathSet = 0;
  uint8_t videoSelected = 0;
  uint8_t videoOutputActive = 0;
  uint8_t audioOutputActive = 0;
  uint8_t subtitleOutputActive = 0;
  uint8_t subtitleDecodingActive = 0;
  double playbackRate = 1.0;
  uint8_t parseRestartRequested = 0;
  uint8_t demuxRestartRequested = 0;
  PesAssembly videoAssembly;
  PesAssembly audioAssembly;
  PesAssembly subtitleAssembly;
  int64_t firstVideoPts = -1;
  VideoFrameInfo mpeg2VideoInfo;
  H264FrameInfo h264VideoInfo;
  HevcFrameInfo hevcVideoInfo;
  uint32_t groupAddress = 0;
  uint32_t interfaceAddress = 0;
  uint16_t port = 0;
  uint16_t audioPid = 0;
  uint16_t videoPid = 0;
  uint16_t subtitlePid = 0;
  uint16_t videoStreamType = 0;
  uint16_t audioStreamType = 0;
  uint16_t pmtPid = 0;
  uint16_t lastAudioPid = 0;
  uint16_t lastSubtitlePid = 0;
  uint8_t audioRestart = 0;
  uint8_t subtitleRestart = 0;
  uint8_t videoRestart = 0;
  uint8_t receiverStarted = 0;
  uint8_t subtitleFrameState = 3;
  uint8_t servicesEventRaised = 0;
  uint32_t bitrateTick = 0;
  uint32_t bitratePackets = 0;
  uint32_t totalBitrate = 0;
  uint8_t httpSource = 0;
  uint8_t paused = 0;
  int32_t clockReference = 0;
  std::vector<PidStatistic> pidStatistics;
  int32_t interfaceIndex = -1;
  HANDLE parseThread = nullptr;
  HANDLE demuxThread = nullptr;
  HANDLE subtitleThread = nullptr;
  HANDLE parseStopEvent = nullptr;
  HANDLE demuxStopEvent = nullptr;
  HANDLE demuxStartEvent = nullptr;
  HANDLE videoTypeReadyEvent = nullptr;
  HANDLE batchReadyEvent = nullptr;
  HANDLE parseIdleEvent = nullptr;
  HANDLE demuxRunEvent = nullptr;
  HANDLE restartDoneEvent = nullptr;
  int32_t timestampMode = 1;
  HANDLE flowGateEvent = nullptr;
  FilterPins pins;
  CCritSec settingsLock;
  CCritSec stateLock;
  Receiver* receiver = nullptr;
  TsParser* parser = nullptr;
  PacketQueue* batchQueue = nullptr;
  AccessUnitQueue* videoQueue = nullptr;
  AccessUnitQueue* audioQueue = nullptr;
  AccessUnitQueue* subtitleQueue = nullptr;
  // Rebuilt by the stream selection while the pins' streaming threads read
  // them (the video pin edits its picture format in place): both under
  // mediaTypeLock, which is taken last and held only for the copy or edit.
  CMediaType videoMediaType;
  CMediaType audioMediaType;
  CCritSec mediaTypeLock;

 private:
  FilterPinControl* PinAt(int index) const;
  void CreatePipelineThreads();
  void RunScanLoop();
  void RunAnalysis(Reframer& reframer, bool& analysisOk);
  void RunPushLoop(Reframer& reframer);
  // The parse-and-push thread's part of a flush.
  void AcknowledgeFlush();
  void UpdateStatistics(uint16_t pid);
  // Table packets; true when a PMT update re-chose the streams. The lock is
  // taken only for a packet of the PMT the batch's selection follows.
  bool RouteTables(const uint8_t* packet, uint16_t pid, bool followPmt, int32_t pmtPidSeen);
  void ApplyPmtUpdate();
  void ReplaceAudio(const std::vector<StreamRecord>& updated);
  void ReplaceSubtitles(const std::vector<StreamRecord>& updated);
  // For a stream a PMT update chose: reads its packets' headers until its
  // format is known, then builds its media type. False while the packet is
  // to be held back; settingsLock held.
  bool LearnPendingAudioFormat(const uint8_t* packet);
  // 800080, once, from whichever thread sees the services first.
  void RaiseServicesFoundOnce();
  // A live network sender may run ahead of the clock the pins play by: the
  // queue is held within its bound, and what is dropped is announced.
  void BoundLiveQueue(AccessUnitQueue& queue);
  void CheckConnections();
  // The connection check of the demux thread's start, made by whoever opens
  // its start gate (Pause, EnableOutputs) under settingsLock: the pins are
  // then as that caller left them, not as they are whenever the thread runs
  // (after a Stop and a Disconnect, perhaps). Once per demux thread; the
  // thread makes it itself when the gate was opened otherwise.
  void CheckConnectionsOnce();
  // The demux thread's part of a flush, and its end.
  void RestartDemux();
  // At the end of the input, once every batch was routed: the pending PES of
  // each stream is completed (dropped when the input was cut short, as it
  // may lack its end) and each access-unit queue marked ended, so
  // that the pins deliver their last units and then the end of stream.
  // Without an enabled output the filter reports the completion
  // (EC_COMPLETE) itself.
  void EndStreams(bool cut);
  void EndDemux();
  void RouteStream(const uint8_t* packet, PesAssembly& assembly, AccessUnitQueue& queue,
                   bool& started);
  // Restarts an audio or subtitle stream whose PID changed (its next unit is
  // then a new stream) or whose restart was asked for; settingsLock held.
  void RestartOnChange(uint16_t pid, uint16_t livePid, uint16_t& lastPid, uint8_t& restart,
                       PesAssembly& assembly, bool& started);

  // The demux thread's connection check has been made (settingsLock).
  bool connectionsChecked = false;
  // The audio stream chosen by a PMT update whose format is still unknown:
  // its position in the analyser's updatedStreams (settingsLock).
  bool audioFormatPending = false;
  int32_t pendingAudioIndex = -1;
  // Started flags of the demux thread's three streams.
  bool videoStarted = false;
  bool audioStarted = false;
  bool subtitleStarted = false;

 public:
  // The packet layout the demux thread steps through batches with.
  PacketLayout demuxLayout;
  // The parse-and-push thread has returned; parseIdleEvent then stays set.
  std::atomic<bool> parseEnded{false};
  // Set by the parse-and-push thread once the input has ended and every
  // batch of it is queued; cleared by the demux thread's part of a flush.
  // batchesCut, written first: the input was cut short.
  std::atomic<bool> batchesComplete{false};
  std::atomic<bool> batchesCut{false};
  // The demux thread has ended the streams of this input (demux thread only).
  bool streamsEnded = false;
};
