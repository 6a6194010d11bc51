// 188-byte transport packets: headers, adaptation fields with PCR and
// stuffing, sections and PES packets cut into packets, continuity counters
// and injected continuity faults.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

constexpr size_t kPacketSize = 188;
constexpr uint16_t kNullPid = 0x1FFF;
constexpr int64_t kSystemClock = 27000000;  // PCR and arrival-time ticks per second
constexpr int64_t kPtsClock = 90000;
constexpr int64_t kPtsWrap = int64_t{1} << 33;

using Packet = std::array<uint8_t, kPacketSize>;

// A packet with the moment it leaves the multiplexer, in 27 MHz ticks from
// the start of the stream; used by the 192-byte prefix and RTP timestamps.
struct TimedPacket {
  Packet bytes{};
  int64_t time = 0;
};

struct PacketHeader {
  uint16_t pid = 0;
  bool payloadUnitStart = false;
  bool transportError = false;
  bool priority = false;
  uint8_t scrambling = 0;         // transport_scrambling_control, 2 bits
  uint8_t continuityCounter = 0;  // 4 bits
};

struct AdaptationField {
  bool discontinuity = false;
  bool randomAccess = false;
  bool esPriority = false;
  std::optional<int64_t> pcr;  // 27 MHz value: base × 300 + extension
};

// How the room a payload leaves in a packet is filled.
enum class Fill {
  Adaptation,  // stuffing bytes in the adaptation field (PES, 13818-1 2.4.3.5)
  Payload,     // 0xFF after the payload (PSI sections)
};

// One packet from a header, an optional adaptation field and up to
// 184 − (adaptation field size) payload bytes; excess payload is cut.
// With no payload and Fill::Adaptation the packet carries only an
// adaptation field (adaptation_field_control 2).
Packet MakePacket(const PacketHeader& header, const AdaptationField* adaptation, const uint8_t* payload, size_t length,
                  Fill fill);

// Counter per PID; Next returns the value for the next payload packet.
class ContinuityCounters {
 public:
  uint8_t Next(uint16_t pid);
  uint8_t Peek(uint16_t pid) const;
  void Set(uint16_t pid, uint8_t value) { next_[pid] = value & 0x0F; }

 private:
  std::map<uint16_t, uint8_t> next_;
};

// Sections written back to back on one PID. Each packet in which a section
// starts has payload_unit_start_indicator and a pointer field; the room
// after the last section is stuffed with 0xFF. With sharePackets false every
// section starts in a new packet (pointer field 0); with true the next
// section starts right behind the end of the previous one, so a packet may
// carry the end of one section and one or more whole or starting sections.
std::vector<Packet> PacketizeSections(uint16_t pid, const std::vector<Bytes>& sections, ContinuityCounters& cc,
                                      bool sharePackets = false);

// Writes a 33-bit time stamp in the 5-byte PES form with the given 4-bit
// prefix (0x2 PTS only, 0x3 PTS of a PTS+DTS pair, 0x1 DTS).
void PutTimestamp(Bytes& out, uint8_t prefix, int64_t value);
int64_t ReadTimestamp(const uint8_t* five);

struct PesOptions {
  uint8_t streamId = 0xE0;
  std::optional<int64_t> pts;  // taken modulo 2^33
  std::optional<int64_t> dts;  // written only together with a PTS
  bool unbounded = false;      // PES_packet_length 0 (video only)
  bool dataAlignment = true;
  size_t headerStuffing = 0;  // 0xFF bytes at the end of the PES header
};

// A PES packet around a payload. A packet too long for the 16-bit
// PES_packet_length is written unbounded.
Bytes BuildPes(const PesOptions& options, const Bytes& payload);

struct PesPacketOptions {
  std::optional<int64_t> pcr;  // in the first packet's adaptation field
  bool randomAccess = false;
  bool discontinuity = false;
  uint8_t scrambling = 0;
};

// A PES packet cut into packets: payload_unit_start_indicator on the first,
// adaptation-field stuffing in the last one.
std::vector<Packet> PacketizePes(uint16_t pid, const Bytes& pes, ContinuityCounters& cc,
                                 const PesPacketOptions& options = {});

// A packet with only an adaptation field carrying a PCR (counter unchanged).
Packet PcrPacket(uint16_t pid, int64_t pcr, uint8_t continuityCounter);
// A null packet (PID 0x1FFF) with 0xFF payload.
Packet NullPacket();

enum class ContinuityFault {
  Skip,       // the counter jumps: this and every later packet of the PID count `amount` further
  Duplicate,  // the packet is sent twice, same counter and bytes
};
struct ContinuityBreak {
  uint16_t pid = 0;
  size_t ordinal = 0;  // which packet of the PID, counted from 0
  ContinuityFault fault = ContinuityFault::Skip;
  uint8_t amount = 1;
};
void InjectContinuityBreaks(std::vector<Packet>& packets, const std::vector<ContinuityBreak>& breaks);
void InjectContinuityBreaks(std::vector<TimedPacket>& packets, const std::vector<ContinuityBreak>& breaks);

// Field readers for tests and tools.
inline uint16_t PacketPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
inline bool PacketUnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }
inline uint8_t PacketCc(const uint8_t* p) { return p[3] & 0x0F; }
inline uint8_t PacketAfc(const uint8_t* p) { return (p[3] >> 4) & 0x03; }
// Offset of the first payload byte in the packet, or 188 when there is none.
size_t PayloadOffset(const uint8_t* packet);

}  // namespace tsgen
