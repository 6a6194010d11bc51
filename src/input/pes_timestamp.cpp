/*
 * Walks one transport packet from its sync byte past any adaptation field to the PES header, and
 * assembles the 33-bit PTS only once each check has passed; on false, *pts is left untouched.
 */
#include "input/pes_timestamp.h"

namespace {

// Packets with these stream ids have no flags or PTS field after the length, so payload bytes
// would be misread as a time.
bool ReservedStreamId(uint8_t id) {
  switch (id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ReadPesTimestamp(const uint8_t* p, int32_t length, int64_t* pts) {
  constexpr int32_t kPacket = 188;
  if (length < kPacket || p[0] != 0x47) return false;
  if ((p[1] & 0x40) == 0) return false;  // no PES starts here
  const int afc = (p[3] >> 4) & 0x03;
  if (afc == 0 || afc == 2) return false;
  int32_t payload = 4;
  if (afc == 3) {
    if (p[4] > 183) return false;
    payload = 5 + p[4];
  }
  const uint8_t* pes = p + payload;
  const int32_t left = kPacket - payload;
  // The PTS ends at pes[13], hence 14 bytes.
  if (left < 14) return false;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
  if (ReservedStreamId(pes[3])) return false;
  if (pes[8] >= 179) return false;
  if ((pes[7] & 0x80) == 0) return false;
  *pts = (static_cast<int64_t>((pes[9] >> 1) & 0x07) << 30) | (static_cast<int64_t>(pes[10]) << 22) |
         (static_cast<int64_t>((pes[11] >> 1) & 0x7F) << 15) | (static_cast<int64_t>(pes[12]) << 7) |
         static_cast<int64_t>((pes[13] >> 1) & 0x7F);
  return true;
}
