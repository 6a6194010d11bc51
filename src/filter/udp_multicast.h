// IUdpMulticast: the filter's own control interface. Its 55 methods follow
// QueryInterface, AddRef and Release in this fixed order (slots 3..57), so
// the table of virtual functions is the interface's binary contract: never
// reorder, insert or remove a method.
#pragma once
#include <cstdint>

#include "platform/com/unknown.h"
#include "ts/catalogue.h"

extern const IID IID_IUdpMulticast;

// Audio format of a catalogued stream as handed out by slot 28.
struct AudioInfo {
  uint16_t channels = 0;
  uint16_t layer = 0;
  uint16_t audioVersion = 0;
  int32_t sampleRate = 0;
  int32_t audioBitRate = 0;
};
static_assert(sizeof(AudioInfo) == 16);

class IUdpMulticast : public IUnknown {
 public:
  // Source: multicast group, interface and port (slots 3-9).
  virtual HRESULT GetMulticastAddress(uint32_t* address) = 0;    // 3
  virtual HRESULT SetMulticastAddress(uint32_t address) = 0;     // 4, network byte order
  virtual HRESULT GetInterfaceAddress(uint32_t* address) = 0;    // 5
  virtual HRESULT SetInterfaceAddress(uint32_t address) = 0;     // 6
  virtual HRESULT SetInterfaceIndex(int32_t index) = 0;          // 7
  virtual HRESULT GetPort(uint16_t* port) = 0;                   // 8
  virtual HRESULT SetPort(uint16_t port) = 0;                    // 9, host byte order
  // HTTP and file sources.
  virtual HRESULT SetHttpSource(const char* host, const char* port, const char* authorization,
                                const char* path, const char* query) = 0;  // 10
  virtual HRESULT SetHttpVersion(int32_t version) = 0;           // 11
  // Stream selection.
  virtual HRESULT GetAudioPid(uint16_t* pid) = 0;                // 12
  virtual HRESULT SetAudioPid(uint16_t pid) = 0;                 // 13
  virtual HRESULT GetVideoPid(uint16_t* pid) = 0;                // 14
  virtual HRESULT RestartSubtitles(int32_t ignored) = 0;         // 15
  virtual HRESULT GetSubtitlePid(uint16_t* pid) = 0;             // 16
  virtual HRESULT SetSubtitlePid(uint16_t pid) = 0;              // 17
  virtual HRESULT SetAuxiliaryPath(const char16_t* path) = 0;    // 18
  virtual HRESULT SetFile(const char16_t* path) = 0;             // 19
  virtual HRESULT SelectStreams(uint16_t videoPid, uint16_t audioPid,
                                uint16_t subtitlePid) = 0;       // 20
  virtual HRESULT EnableOutputs(uint8_t mask) = 0;               // 21
  // Catalogue.
  virtual HRESULT GetStreamInfo(int32_t program, int32_t stream, StreamInfo* info) = 0;  // 22
  virtual HRESULT GetProgramCount(int32_t* count) = 0;           // 23
  virtual HRESULT GetStreamCount(int32_t program, int32_t* count) = 0;  // 24
  virtual HRESULT GetSubtitleEntry(int32_t program, int32_t stream, int32_t entry,
                                   SubtitleEntry* out) = 0;      // 25
  virtual HRESULT GetTeletextEntry(int32_t program, int32_t stream, int32_t entry,
                                   TeletextEntry* out) = 0;      // 26
  virtual HRESULT GetVideoInfo(int32_t program, int32_t stream, VideoInfo* info) = 0;  // 27
  virtual HRESULT GetAudioInfo(int32_t program, int32_t stream, AudioInfo* info) = 0;  // 28
  virtual HRESULT GetProgram(int32_t program, uint16_t* programNumber,
                             uint16_t* pmtPid) = 0;              // 29
  virtual HRESULT GetNetworkPid(uint16_t* pid) = 0;              // 30
  virtual HRESULT GetStreamPid(int32_t program, int32_t stream, uint16_t* pid,
                               uint32_t* streamType) = 0;        // 31
  virtual HRESULT SetOperatingMode(uint8_t mode) = 0;            // 32
  virtual HRESULT GetServiceCount(int32_t* count) = 0;           // 33
  virtual HRESULT GetService(int32_t service, char* providerName, char* serviceName,
                             uint16_t* serviceId) = 0;           // 34, 255 bytes each
  // Returns the hand-over state on entry (1, 2 or 3), not an HRESULT. Width
  // and height are always the frame's; at state 2 the width x height x 4
  // bytes of the frame are copied into pixels when bufferSize holds them,
  // and the state becomes 1. A frame larger than the buffer is not copied
  // and stays at 2, so that a larger buffer can fetch it.
  virtual int32_t GetSubtitleBitmap(uint8_t* pixels, int32_t bufferSize, int32_t* width,
                                    int32_t* height) = 0;  // 35
  virtual HRESULT SetTimestampMode(int32_t mode) = 0;            // 36
  virtual HRESULT SetStartCorrection(int32_t value) = 0;         // 37
  virtual HRESULT GetStreamTime(int64_t* time) = 0;              // 38
  virtual HRESULT GetBufferedDuration(int64_t* milliseconds) = 0;  // 39
  virtual HRESULT GetPacketLayout(int32_t* layout, int32_t* packetSize) = 0;  // 40
  // Statistics.
  virtual HRESULT GetTotalBitrate(uint32_t* bytesPerSecond) = 0;  // 41
  virtual HRESULT GetPidStatisticCount(int32_t* count) = 0;      // 42
  virtual HRESULT GetPidStatistic(int32_t index, uint32_t* pid, uint32_t* rate,
                                  uint32_t* total) = 0;          // 43
  // Network and transport streams; index -1 is the network itself.
  virtual HRESULT GetNetworkName(int32_t index, char* name, int32_t* found) = 0;  // 44
  virtual HRESULT GetServiceListCount(int32_t index, int32_t* count) = 0;        // 45
  virtual HRESULT GetServiceListEntry(int32_t index, int32_t entry, uint32_t* value) = 0;  // 46
  virtual HRESULT GetCableDelivery(int32_t index, CableDelivery* out, int32_t* found) = 0;  // 47
  virtual HRESULT GetSatelliteDelivery(int32_t index, SatelliteDelivery* out,
                                       int32_t* found) = 0;      // 48
  virtual HRESULT GetTerrestrialDelivery(int32_t index, TerrestrialDelivery* out,
                                         int32_t* found) = 0;    // 49
  virtual HRESULT GetTransportStreamCount(int32_t* count) = 0;   // 50
  virtual HRESULT GetTransportStreamIds(int32_t index, uint16_t* first,
                                        uint16_t* second) = 0;   // 51
  virtual HRESULT GetCaEntryCount(int32_t* count) = 0;           // 52
  virtual HRESULT GetCaEntry(int32_t index, uint16_t* caSystemId, uint16_t* caPid) = 0;  // 53
  // Preferences, options and start.
  virtual HRESULT SetPreferredLanguage(uint16_t selector, const char* language) = 0;  // 54
  virtual HRESULT SetPreferredAudioType(uint16_t streamType) = 0;  // 55
  virtual HRESULT SetOptions(uint8_t options) = 0;               // 56
  virtual HRESULT Start(int32_t wait) = 0;                       // 57

 protected:
  ~IUdpMulticast() = default;
};
