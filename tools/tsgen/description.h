// The text description the tsgen command reads: one directive per line, the
// words of a line split at blanks, "quoted text" kept whole, `key=value`
// words as options; "#" starts a comment. See DescriptionHelp() for the
// directives.
#pragma once
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "tsgen/descriptors.h"
#include "tsgen/mux.h"
#include "tsgen/packets.h"
#include "tsgen/rtp.h"
#include "tsgen/sections.h"

namespace tsgen {

struct StreamSpec {
  uint16_t pid = 0;
  int streamType = -1;          // -1: from the format
  std::string format = "none";  // h264 mpeg2 mpa ac3 latm raw list silence none
  std::string file;
  double fps = 25;
  int sampleRate = 48000;  // latm
  int streamId = -1;
  size_t chunk = 184;
  int64_t period = 3600;
  int64_t start = 0;  // ticks added to every unit's time
  size_t unitsPerPes = 1;
  uint8_t scrambling = 0;
  std::vector<Bytes> descriptors;
};

struct PmtChange {
  double at = 0;
  uint8_t version = 1;
  bool currentNext = true;
};

struct ProgramSpec {
  uint16_t number = 1;
  uint16_t pmtPid = 0x100;
  int pcrPid = -1;  // -1: the first stream's PID
  uint8_t version = 0;
  std::vector<StreamSpec> streams;
  std::vector<PmtChange> changes;
};

struct ServiceSpec {
  uint16_t id = 1;
  uint8_t type = 1;
  uint8_t section = 0;  // SDT section_number the service is listed in
  std::string provider;
  std::string name;
};

struct NetworkSpec {
  bool present = false;
  uint16_t id = 1;
  uint16_t pid = 0x10;
  std::vector<Bytes> descriptors;
  std::vector<NitTransportStream> transportStreams;
};

struct Description {
  std::string out;
  int layout = 188;
  double duration = 2.0;
  int64_t ptsOrigin = 0;
  int64_t ptsDelay = 9000;
  int64_t muxRate = -1;  // -1: 1.5 × the content's rate; 0: unspaced
  double tableIntervalMs = 100;
  bool sharePackets = false;
  uint16_t transportStreamId = 1;
  uint16_t originalNetworkId = 1;
  std::vector<ProgramSpec> programs;
  std::vector<ServiceSpec> services;
  NetworkSpec network;
  std::vector<Bytes> caDescriptors;
  std::vector<Eit> eits;
  std::vector<ContinuityBreak> breaks;
  bool rtp = false;
  RtpOptions rtpOptions;
  bool datagramList = true;  // RTP output: length-prefixed list, else concatenated
};

// Adds one line; returns an error text on failure.
std::optional<std::string> ParseDescriptionLine(Description& d, const std::string& line);
std::optional<std::string> ParseDescription(Description& d, std::istream& in);

// Builds the packets; returns an error text on failure (unreadable file ...).
std::optional<std::string> Generate(const Description& d, std::vector<TimedPacket>& packets);

// The output file's bytes: the packet layout, or the RTP datagrams.
Bytes Render(const Description& d, const std::vector<TimedPacket>& packets);

const char* DescriptionHelp();

}  // namespace tsgen
