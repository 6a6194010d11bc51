/*
 * Copies the filter's catalogue, reached through index-based getters on IUdpMulticast, into plain
 * view structs that the text and JSON writers can walk without the filter. ReadCatalogue drives
 * this from programs down to streams, then through services, the network, transport streams and
 * conditional access entries. The optional layout details come separately, from running the parser
 * on the head of a file. The remaining functions turn codes into names or decisions that the
 * writers use.
 */
#include "host/catalogue_view.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/dvb_text.h"
#include "host/json.h"
#include "ts/ts_parser.h"

namespace {

// These two sets decide which detail getter ReadStream calls; a type in neither leaves both video
// and audio unset.
bool IsVideoType(uint16_t t) { return t == 0x01 || t == 0x02 || t == 0x1B || t == 0x24; }
bool IsAudioType(uint16_t t) {
  return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x11 || t == 0x81 || t == 0x87;
}

StreamView ReadStream(IUdpMulticast* control, int32_t p, int32_t s) {
  StreamView view;
  control->GetStreamInfo(p, s, &view.info);
  if (IsVideoType(view.info.streamType)) {
    VideoInfo video;
    // The optional is set only on success, so the writers can tell missing details from zero ones.
    if (SUCCEEDED(control->GetVideoInfo(p, s, &video))) view.video = video;
  } else if (IsAudioType(view.info.streamType)) {
    AudioInfo audio;
    if (SUCCEEDED(control->GetAudioInfo(p, s, &audio))) view.audio = audio;
  }
  // The entry counts come from the stream info, so that must be read first. An entry whose getter
  // fails is skipped, which can leave the list shorter than the count.
  for (int32_t e = 0; e < view.info.subtitleCount; ++e) {
    SubtitleEntry entry;
    if (SUCCEEDED(control->GetSubtitleEntry(p, s, e, &entry))) view.subtitles.push_back(entry);
  }
  for (int32_t e = 0; e < view.info.teletextCount; ++e) {
    TeletextEntry entry;
    if (SUCCEEDED(control->GetTeletextEntry(p, s, e, &entry))) view.teletext.push_back(entry);
  }
  return view;
}

// Index -1 is the network, others a transport stream of the NIT.
void ReadDelivery(IUdpMulticast* control, int32_t index, DeliveryView& view) {
  // No length comes back with the name, so the whole buffer goes to the decoder; zero filling
  // keeps stray bytes out of it.
  char name[kNameSize] = {};
  int32_t found = 0;
  if (SUCCEEDED(control->GetNetworkName(index, name, &found)) && found != 0) {
    view.hasName = true;
    view.name = DecodeDvbName(name, sizeof name);
  }
  int32_t count = 0;
  control->GetServiceListCount(index, &count);
  for (int32_t e = 0; e < count; ++e) {
    uint32_t value = 0;
    if (SUCCEEDED(control->GetServiceListEntry(index, e, &value))) view.serviceList.push_back(value);
  }
  CableDelivery cable;
  // A call can succeed and still report nothing found, so both are tested. The variable is shared
  // by the calls here, and the order of the test means it is read only after the current call has
  // succeeded.
  if (SUCCEEDED(control->GetCableDelivery(index, &cable, &found)) && found != 0) view.cable = cable;
  SatelliteDelivery satellite;
  if (SUCCEEDED(control->GetSatelliteDelivery(index, &satellite, &found)) && found != 0) {
    view.satellite = satellite;
  }
  TerrestrialDelivery terrestrial;
  if (SUCCEEDED(control->GetTerrestrialDelivery(index, &terrestrial, &found)) && found != 0) {
    view.terrestrial = terrestrial;
  }
}

}  // namespace

// Borrows the interface for the length of the call and doesn't release it. Each count starts at 0,
// so a getter that leaves it unwritten simply yields an empty list.
CatalogueView ReadCatalogue(IUdpMulticast* control) {
  CatalogueView view;
  control->GetPacketLayout(&view.layout.layout, &view.layout.packetSize);
  int32_t programs = 0;
  control->GetProgramCount(&programs);
  for (int32_t p = 0; p < programs; ++p) {
    ProgramView program;
    control->GetProgram(p, &program.number, &program.pmtPid);
    int32_t streams = 0;
    control->GetStreamCount(p, &streams);
    for (int32_t s = 0; s < streams; ++s) program.streams.push_back(ReadStream(control, p, s));
    view.programs.push_back(std::move(program));
  }
  int32_t services = 0;
  control->GetServiceCount(&services);
  for (int32_t i = 0; i < services; ++i) {
    char provider[kNameSize] = {};
    char name[kNameSize] = {};
    ServiceView service;
    // A service that can't be read is dropped whole, so positions in the list may differ from the
    // filter's indexes.
    if (FAILED(control->GetService(i, provider, name, &service.id))) continue;
    service.provider = DecodeDvbName(provider, sizeof provider);
    service.name = DecodeDvbName(name, sizeof name);
    view.services.push_back(std::move(service));
  }
  // Index -1 asks for the network, for which a single id is kept, so both outputs point at the
  // same field.
  control->GetTransportStreamIds(-1, &view.networkId, &view.networkId);
  ReadDelivery(control, -1, view.network);
  int32_t transportStreams = 0;
  control->GetTransportStreamCount(&transportStreams);
  for (int32_t t = 0; t < transportStreams; ++t) {
    TransportStreamView ts;
    control->GetTransportStreamIds(t, &ts.id, &ts.originalNetworkId);
    ReadDelivery(control, t, ts);
    view.transportStreams.push_back(std::move(ts));
  }
  int32_t caCount = 0;
  control->GetCaEntryCount(&caCount);
  for (int32_t i = 0; i < caCount; ++i) {
    uint16_t system = 0;
    uint16_t pid = 0;
    if (SUCCEEDED(control->GetCaEntry(i, &system, &pid))) view.ca.emplace_back(system, pid);
  }
  return view;
}

// Fills only the three optional fields; the layout kind and packet size stay as they were. A file
// that can't be opened, is empty or isn't recognised leaves everything unchanged.
void DetectFileLayout(const std::string& path, LayoutView& layout) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(TsParser::kDefaultBufferBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer puts the stream in a failed state, so the byte count is what
  // decides, not the stream's state.
  const auto got = static_cast<int32_t>(in.gcount());
  if (got <= 0) return;
  auto parser = std::make_unique<TsParser>();
  if (!parser->DetectPacketLayout(head.data(), got)) return;
  const PacketLayout& found = parser->packetLayout;
  layout.startOffset = found.startOffset;
  layout.packetsPerDatagram = found.packetsPerDatagram;
  layout.rtpHeaderLength = found.rtpHeaderLength;
}

const char* StreamTypeName(uint16_t streamType) {
  switch (streamType) {
    case 0x01: return "MPEG-1 video";
    case 0x02: return "MPEG-2 video";
    case 0x03: return "MPEG-1 audio";
    case 0x04: return "MPEG-2 audio";
    case 0x06: return "private data (PES)";
    case 0x0F: return "AAC (ADTS)";
    case 0x11: return "AAC (LATM)";
    case 0x1B: return "H.264 video";
    case 0x24: return "H.265 video";
    case 0x81: return "AC-3 audio";
    case 0x87: return "E-AC-3 audio";
    default: return "other";
  }
}

const char* LayoutName(int32_t layout) {
  switch (layout) {
    case LayoutPlain: return "plain";
    case LayoutPrefixed: return "prefixed";
    case LayoutRtp: return "rtp";
    default: return "unknown";
  }
}

// Teletext sends magazine 8 as 0, so 0 is mapped back, and the page byte holds two hex digits:
// magazine 1 with page 0x00 gives "100".
std::string TeletextPage(const TeletextEntry& entry) {
  char page[8];
  std::snprintf(page, sizeof page, "%d%02X", entry.magazineNumber == 0 ? 8 : entry.magazineNumber,
                entry.pageNumber);
  return page;
}

bool StreamDelivered(const StreamView& stream) {
  if (stream.info.supported != 0) return true;
  for (const SubtitleEntry& e : stream.subtitles) {
    const uint8_t type = e.subtitlingType;
    // These are the DVB component types for normal subtitles and for the hard of hearing. One
    // matching entry is enough; teletext subtitles, type 0x01, don't count.
    if ((type >= 0x10 && type <= 0x14) || (type >= 0x20 && type <= 0x24)) return true;
  }
  return false;
}
