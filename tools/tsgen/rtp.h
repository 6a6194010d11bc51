// RTP framing of transport packets (RFC 3550, payload type 33 per RFC 2250)
// and a plain file form for a list of datagrams.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tsgen/bytes.h"
#include "tsgen/packets.h"

namespace tsgen {

struct RtpExtension {
  uint16_t profile = 0;
  std::vector<uint32_t> words;  // length field = words.size()
};

struct RtpOptions {
  uint8_t version = 2;
  uint8_t payloadType = 33;
  uint32_t ssrc = 0x50454C4C;
  uint16_t firstSequence = 0;
  uint32_t firstTimestamp = 0;
  size_t packetsPerDatagram = 7;
  bool marker = false;
  std::vector<uint32_t> csrcs;  // at most 15
  std::optional<RtpExtension> extension;
  // From datagram index (first of the pair) on, the SSRC is the second.
  std::vector<std::pair<size_t, uint32_t>> ssrcChanges;
};

// Header length: 12 + 4 × CSRC count (+ 4 + 4 × extension words).
size_t RtpHeaderLength(const RtpOptions& options);
Bytes RtpHeader(const RtpOptions& options, uint16_t sequence, uint32_t timestamp, uint32_t ssrc);

// One datagram per packetsPerDatagram packets (the last may hold fewer).
// Sequence numbers count up from firstSequence; the timestamp is
// firstTimestamp plus the first packet's time in 90 kHz ticks.
std::vector<Bytes> RtpDatagrams(const std::vector<TimedPacket>& packets, const RtpOptions& options);

// Plain datagrams: packetsPerDatagram packets each, no header.
std::vector<Bytes> UdpDatagrams(const std::vector<TimedPacket>& packets, size_t packetsPerDatagram);

// Datagram list file: per datagram a 4-byte big-endian length, then its bytes.
Bytes EncodeDatagramList(const std::vector<Bytes>& datagrams);
// Returns nothing when a length runs past the end of the data.
std::optional<std::vector<Bytes>> DecodeDatagramList(const Bytes& data);

}  // namespace tsgen
