// Time-ordered multiplexing of section tables and elementary streams into
// timed 188-byte packets, with PCR, a PTS origin and continuity faults.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tsgen/bytes.h"
#include "tsgen/elementary.h"
#include "tsgen/packets.h"

namespace tsgen {

// A table sent every `interval`; the latest version whose `from` has passed
// is the one sent, so a version change is a second entry.
struct TableVersion {
  int64_t from = 0;  // 27 MHz ticks
  std::vector<Bytes> sections;
};
struct TableTrack {
  uint16_t pid = 0;
  std::vector<TableVersion> versions;
  int64_t interval = kSystemClock / 10;
  int64_t firstTime = 0;
  bool sharePackets = false;
};

struct EsTrack {
  uint16_t pid = 0;
  uint8_t streamId = 0xE0;
  std::vector<AccessUnit> units;
  bool unboundedPes = false;  // PES_packet_length 0, for video
  uint8_t scrambling = 0;
  // Units per PES packet (audio often carries several frames per PES).
  size_t unitsPerPes = 1;
};

struct MuxOptions {
  int64_t duration = 10 * kSystemClock;     // nothing starts at or after this time
  int64_t ptsOrigin = 0;                    // added to every PTS/DTS and PCR (90 kHz), modulo 2^33
  int64_t ptsDelay = 9000;                  // PTS ahead of the send time (90 kHz)
  uint16_t pcrPid = kNullPid;               // kNullPid: no PCR
  int64_t pcrInterval = kSystemClock / 25;  // for a PCR PID that carries no stream
  // Packet spacing in bits per second; 0 sends the packets of one item at
  // one instant. A rate too low for the content delays packets (and PTS may
  // then fall behind the PCR).
  int64_t muxRate = 0;
  std::vector<ContinuityBreak> breaks;
};

class Muxer {
 public:
  void AddTable(TableTrack track) { tables_.push_back(std::move(track)); }
  void AddStream(EsTrack track) { streams_.push_back(std::move(track)); }
  std::vector<TimedPacket> Run(const MuxOptions& options) const;

 private:
  std::vector<TableTrack> tables_;
  std::vector<EsTrack> streams_;
};

}  // namespace tsgen
