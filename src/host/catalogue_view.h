// What the filter's analysis found, read through its control interface once
// the analysis is done, and written out as JSON or as readable text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter/udp_multicast.h"

struct StreamView {
  StreamInfo info;
  std::optional<VideoInfo> video;
  std::optional<AudioInfo> audio;
  std::vector<SubtitleEntry> subtitles;
  std::vector<TeletextEntry> teletext;
};

struct ProgramView {
  uint16_t number = 0;
  uint16_t pmtPid = 0;
  std::vector<StreamView> streams;
};

struct ServiceView {
  uint16_t id = 0;
  std::string provider;
  std::string name;
};

struct DeliveryView {
  bool hasName = false;
  std::string name;
  // As the control interface hands them out: the entry record's bytes, so
  // the service id in the low 16 bits and the service type in the next byte.
  std::vector<uint32_t> serviceList;
  std::optional<CableDelivery> cable;
  std::optional<SatelliteDelivery> satellite;
  std::optional<TerrestrialDelivery> terrestrial;
};

struct TransportStreamView : DeliveryView {
  uint16_t id = 0;
  uint16_t originalNetworkId = 0;
};

// The framing; fields the control interface does not report stay unset.
struct LayoutView {
  int32_t layout = 0;
  int32_t packetSize = 0;
  std::optional<int32_t> startOffset;
  std::optional<int32_t> packetsPerDatagram;
  std::optional<int32_t> rtpHeaderLength;
};

struct CatalogueView {
  LayoutView layout;
  std::vector<ProgramView> programs;
  std::vector<ServiceView> services;
  uint16_t networkId = 0;
  DeliveryView network;
  std::vector<TransportStreamView> transportStreams;
  std::vector<std::pair<uint16_t, uint16_t>> ca;  // system id, PID
};

// Reads everything through the catalogue and service getters.
CatalogueView ReadCatalogue(IUdpMulticast* control);

// Fills the layout fields the control interface leaves out from the head of
// a transport-stream file (nothing when it cannot be read or detected).
void DetectFileLayout(const std::string& path, LayoutView& layout);

std::string CatalogueJson(const CatalogueView& catalogue);
std::string CatalogueText(const CatalogueView& catalogue);

// A teletext page as viewers know it: the magazine (0 standing for 8) and
// the page's two hexadecimal digits, "888".
std::string TeletextPage(const TeletextEntry& entry);
// The stream is decoded and delivered: a supported stream type, or DVB
// subtitles (private data named by their descriptor).
bool StreamDelivered(const StreamView& stream);

// Readable names of stream types and layouts.
const char* StreamTypeName(uint16_t streamType);
const char* LayoutName(int32_t layout);
