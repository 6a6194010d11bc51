// What the file's duration and seeking read from its bytes: the packet grid
// (confirmed over many packets, not one pair), and the time stamp, stream
// and key-picture mark of each packet that begins a PES.
#pragma once
#include <cstdint>

class TsParser;

// The period of the 33-bit 90 kHz clock of PTS values.
constexpr int64_t kPtsPeriod = int64_t{1} << 33;

struct FileGrid {
  int32_t unit = 0;        // bytes from one sync byte to the next: 188, 192 or 204
  int32_t syncOffset = 0;  // the first sync byte on the grid
  bool prefixed = false;   // 192-byte units: a 4-byte prefix before each packet
};

// The grid with the most sync bytes in place among 188-, 192- and 204-byte
// units at every offset, at least nine in ten of them in place from its first
// one on; false when the bytes hold none.
bool FindFileGrid(const uint8_t* data, int32_t length, FileGrid* grid);

struct PacketStamp {
  uint16_t pid = 0;
  int64_t pts = -1;
  bool video = false;  // a video PES (stream_id 0xE0 to 0xEF)
  bool key = false;    // its first bytes begin a key picture, or the packet says random access
};

// The facts of a 188-byte packet that begins a PES carrying a PTS, through
// the analyser's PES header reader; false for any other packet.
bool ReadPacketStamp(TsParser& parser, const uint8_t* packet, PacketStamp* stamp);

// Whether an elementary stream's first bytes begin a key picture: an H.264
// IDR slice or sequence parameter set, an HEVC random-access picture or
// parameter set, an MPEG-1/2 sequence header, GOP or I picture.
bool BeginsKeyPicture(const uint8_t* es, int32_t length);

// b - a on the 33-bit clock, the short way round.
int64_t StampDistance(int64_t b, int64_t a);
