// The network information table: network name, service list and delivery
// system descriptors, for the network and for each transport stream.
#include <algorithm>
#include <cstring>

#include "ts/ts_parser.h"

namespace {

// ReadDescriptors acts on these five tags and steps over other descriptors by their length byte.
constexpr uint8_t kTagNetworkName = 0x40;
constexpr uint8_t kTagServiceList = 0x41;
constexpr uint8_t kTagSatellite = 0x43;
constexpr uint8_t kTagCable = 0x44;
constexpr uint8_t kTagTerrestrial = 0x5A;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Needs 11 readable bytes, p[0] to p[10]; ReadDescriptors checks that before the call. The
// frequency is kept in its coded form, without conversion.
CableDelivery ReadCable(const uint8_t* p) {
  CableDelivery c;
  c.frequency = Be32(p);
  c.fecOuter = p[5] & 0x0F;
  c.modulation = p[6];
  // The symbol rate is 28 bits wide and shares p[10] with the inner FEC, so the shift drops that
  // nibble: 02 75 00 03 gives 0x0275000, and FEC 3 below.
  c.symbolRate = Be32(p + 7) >> 4;
  c.fecInner = p[10] & 0x0F;
  return c;
}

SatelliteDelivery ReadSatellite(const uint8_t* p) {
  SatelliteDelivery s;
  s.frequency = Be32(p);
  s.orbitalPosition = static_cast<uint16_t>(p[4] << 8 | p[5]);
  // p[6] packs five fields from the top bit down: 0xA5 (1 01 00 1 01) gives flag 1, polarization
  // 1, roll-off 0, system 1, type 1.
  s.westEastFlag = p[6] >> 7;
  s.polarization = (p[6] >> 5) & 0x03;
  s.rollOff = (p[6] >> 3) & 0x03;
  s.modulationSystem = (p[6] >> 2) & 0x01;
  s.modulationType = p[6] & 0x03;
  s.symbolRate = Be32(p + 7) >> 4;
  s.fecInner = p[10] & 0x0F;
  return s;
}

// Reads p[0] to p[6], so the caller must have 7 bytes.
TerrestrialDelivery ReadTerrestrial(const uint8_t* p) {
  TerrestrialDelivery t;
  t.centreFrequency = Be32(p);
  t.bandwidth = p[4] >> 5;
  t.priority = (p[4] >> 4) & 0x01;
  t.timeSlicingIndicator = (p[4] >> 3) & 0x01;
  t.mpeFecIndicator = (p[4] >> 2) & 0x01;
  t.constellation = p[5] >> 6;
  t.hierarchyInformation = (p[5] >> 3) & 0x07;
  t.codeRateHp = p[5] & 0x07;
  t.codeRateLp = p[6] >> 5;
  t.guardInterval = (p[6] >> 3) & 0x03;
  t.transmissionMode = (p[6] >> 1) & 0x03;
  t.otherFrequencyFlag = p[6] & 0x01;
  return t;
}

// Fills `record` from the descriptors in d[from, to). With `once`, a kind
// already set is left as it is.
void ReadDescriptors(NetworkRecord& record, const uint8_t* d, int32_t from, int32_t to, bool once) {
  for (int32_t k = from; k + 2 <= to;) {
    const uint8_t tag = d[k];
    const int32_t length = d[k + 1];
    const uint8_t* body = d + k + 2;
    // A descriptor may claim more bytes than the loop holds; readers of the body must stay within
    // this clipped count.
    const int32_t available = std::min(length, to - k - 2);
    switch (tag) {
      case kTagNetworkName:
        // Leaves the switch only, so k still advances past the descriptor.
        if (once && record.nameSet) break;
        // Cleared first, so that a shorter name replacing a longer one leaves none of its tail.
        std::memset(record.name, 0, sizeof record.name);
        std::memcpy(record.name, body, static_cast<size_t>(std::min(available, kNameSize)));
        record.nameSet = true;
        break;
      case kTagServiceList:
        if (once && record.serviceListSet) break;
        // Three bytes per service; a trailing partial entry is dropped, so 7 bytes give two.
        // Without `once` a repeated list appends, whereas the other kinds are overwritten.
        for (int32_t e = 0; e + 3 <= available; e += 3) {
          record.serviceList.push_back(
              {static_cast<uint16_t>(body[e] << 8 | body[e + 1]), body[e + 2]});
        }
        record.serviceListSet = true;
        break;
      case kTagSatellite:
        if ((once && record.satelliteSet) || available < 11) break;
        record.satellite = ReadSatellite(body);
        record.satelliteSet = true;
        break;
      case kTagCable:
        if ((once && record.cableSet) || available < 11) break;
        record.cable = ReadCable(body);
        record.cableSet = true;
        break;
      case kTagTerrestrial:
        if ((once && record.terrestrialSet) || available < 7) break;
        record.terrestrial = ReadTerrestrial(body);
        record.terrestrialSet = true;
        break;
      default:
        break;
    }
    // Advances by the declared length, not the clipped one, so an overrunning descriptor ends the
    // loop.
    k += 2 + length;
  }
}

}  // namespace

void TsParser::ParseNit() {
  const SectionBuffer& b = nitSection;
  const uint8_t* d = b.data;
  // The data begins behind the 8-byte section header; the 12 covers that header and the 4-byte
  // CRC.
  const int32_t limit = std::min(b.need - 12, b.have);
  if (limit < 2) return;

  const int32_t networkLength = (d[0] & 0x0F) << 8 | d[1];
  const int32_t networkEnd = std::min(2 + networkLength, limit);
  ReadDescriptors(network, d, 2, networkEnd, true);

  // Uses the unclipped length: if the network descriptors overrun the section, the next check
  // stops the parse before descriptor bytes are taken for a loop length.
  const int32_t loopAt = 2 + networkLength;
  if (loopAt + 2 > limit) return;
  const int32_t loopLength = (d[loopAt] & 0x0F) << 8 | d[loopAt + 1];
  const int32_t loopEnd = std::min(loopAt + 2 + loopLength, limit);
  for (int32_t i = loopAt + 2; i + 6 <= loopEnd;) {
    TransportStreamRecord ts;
    ts.transportStreamId = static_cast<uint16_t>(d[i] << 8 | d[i + 1]);
    ts.originalNetworkId = static_cast<uint16_t>(d[i + 2] << 8 | d[i + 3]);
    const int32_t length = (d[i + 4] & 0x0F) << 8 | d[i + 5];
    // Each record starts fresh, so here the last descriptor of a kind wins, while the network
    // keeps its first.
    ReadDescriptors(ts, d, i + 6, std::min(i + 6 + length, loopEnd), false);
    transportStreams.push_back(std::move(ts));
    i += 6 + length;
  }
}
