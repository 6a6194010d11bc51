// Pixel data of an object field: the data-type loop, the 2-, 4- and 8-bit
// run-length pixel-code strings of EN 300 743 and map-table data. Decoding
// fills one line of CLUT entry indices at a time and copies each finished
// line into the region's pixels.
#include <algorithm>

#include "bits/bit_reader.h"
#include "dvbsub/dvb_subtitle_decoder.h"

namespace {

// Explicit runs of code 0 index entry 0 directly.
uint16_t ZeroIndex(const DvbClut& clut) {
  // This accepts the same sizes as ClutIndex but bypasses the map tables: if map2to4[0] has been
  // set to 5, a coloured run of code 0 draws entry 5 while these runs still draw entry 0.
  const uint16_t n = clut.entryCount;
  return (n == 4 || n == 16 || n == 256) ? 0 : kDvbNoColour;
}

}  // namespace

void DvbSubtitleDecoder::PutPixels(uint16_t* line, int32_t& x, int32_t count,
                                   uint16_t index) const {
  // Pixels past the line buffer are dropped; x stops at canvasWidth, which
  // also marks the line as too long to draw.
  const int32_t room = canvasWidth - x;
  // With canvasWidth 720, x = 700 and count = 30, 20 pixels are written and x becomes 720. Once
  // the line is full n is 0, so later codes are still parsed but write nothing.
  const int32_t n = std::min(count, room);
  if (n > 0) std::fill(line + x, line + x + n, index);
  x = std::min(x + count, canvasWidth);
}

// Consumes one code and returns false only for the end-of-string code, which ends the loop in
// DrawField. x carries the position from code to code.
bool DvbSubtitleDecoder::Decode2BitCode(BitReader& r, const DvbClut& clut, uint16_t* line,
                                        int32_t& x) {
  const uint32_t code = static_cast<uint32_t>(r.ReadBits(2));
  if (code != 0) {
    PutPixels(line, x, 1, ClutIndex(clut, 2, code));
    return true;
  }
  if (r.ReadBit() == 1) {  // 00 1 rrr cc
    // Runs of 3 to 10: 00 1 010 11 is five pixels of code 3. The length is read in its own
    // statement because its bits precede the colour bits and C++ does not fix the order in which
    // arguments are evaluated.
    const int32_t run = r.ReadBits(3) + 3;
    PutPixels(line, x, run, ClutIndex(clut, 2, static_cast<uint32_t>(r.ReadBits(2))));
    return true;
  }
  if (r.ReadBit() == 1) {  // 00 0 1
    PutPixels(line, x, 1, ZeroIndex(clut));
    return true;
  }
  switch (r.ReadBits(2)) {
    case 0:
      return false;
    case 1:
      PutPixels(line, x, 2, ZeroIndex(clut));
      return true;
    case 2: {
      // Runs of 12 to 27; the form below covers 29 to 284. Lengths 11 and 28 have no form of their
      // own and take two codes, such as 10 + 1.
      const int32_t run = r.ReadBits(4) + 12;
      PutPixels(line, x, run, ClutIndex(clut, 2, static_cast<uint32_t>(r.ReadBits(2))));
      return true;
    }
    default: {
      const int32_t run = r.ReadBits(8) + 29;
      PutPixels(line, x, run, ClutIndex(clut, 2, static_cast<uint32_t>(r.ReadBits(2))));
      return true;
    }
  }
}

bool DvbSubtitleDecoder::Decode4BitCode(BitReader& r, const DvbClut& clut, uint16_t* line,
                                        int32_t& x) {
  const uint32_t code = static_cast<uint32_t>(r.ReadBits(4));
  if (code != 0) {
    PutPixels(line, x, 1, ClutIndex(clut, 4, code));
    return true;
  }
  if (r.ReadBit() == 0) {  // 0000 0 nnn
    const int32_t n = r.ReadBits(3);
    // Eight zero bits end the string; nnn of 1 to 7 means 3 to 9 pixels.
    if (n == 0) return false;
    PutPixels(line, x, n + 2, ZeroIndex(clut));
    return true;
  }
  if (r.ReadBit() == 0) {  // 0000 1 0 rr cccc
    // Runs of 4 to 7; the longer forms below give 9 to 24 and 25 to 280.
    const int32_t run = r.ReadBits(2) + 4;
    PutPixels(line, x, run, ClutIndex(clut, 4, static_cast<uint32_t>(r.ReadBits(4))));
    return true;
  }
  switch (r.ReadBits(2)) {
    case 0:
      PutPixels(line, x, 1, ZeroIndex(clut));
      return true;
    case 1:
      PutPixels(line, x, 2, ZeroIndex(clut));
      return true;
    case 2: {
      const int32_t run = r.ReadBits(4) + 9;
      PutPixels(line, x, run, ClutIndex(clut, 4, static_cast<uint32_t>(r.ReadBits(4))));
      return true;
    }
    default: {
      const int32_t run = r.ReadBits(8) + 25;
      PutPixels(line, x, run, ClutIndex(clut, 4, static_cast<uint32_t>(r.ReadBits(4))));
      return true;
    }
  }
}

bool DvbSubtitleDecoder::Decode8BitCode(BitReader& r, const DvbClut& clut, uint16_t* line,
                                        int32_t& x) {
  const uint32_t code = static_cast<uint32_t>(r.ReadBits(8));
  if (code != 0) {
    PutPixels(line, x, 1, ClutIndex(clut, 8, code));
    return true;
  }
  // After a zero byte, 0x05 is five pixels of entry 0, while 0x85 0x2A is five pixels of code
  // 0x2A. Every form takes whole bytes, so DrawField needs no realignment after this string type.
  const bool coloured = r.ReadBit() == 1;
  const int32_t run = r.ReadBits(7);
  if (!coloured) {
    if (run == 0) return false;
    PutPixels(line, x, run, ZeroIndex(clut));
    return true;
  }
  // A coloured run of length 0 draws nothing but must still consume its colour byte, and it does
  // not end the string.
  PutPixels(line, x, run, ClutIndex(clut, 8, static_cast<uint32_t>(r.ReadBits(8))));
  return true;
}

// ParseObjectData calls this with firstLine 0 for the top field and 1 for the bottom, and lineNo
// steps by 2 to interleave them. Map tables loaded here stay in maps for the following fields of
// the same object.
void DvbSubtitleDecoder::DrawField(const uint8_t* data, int32_t length, DvbRegion& region,
                                   const DvbClut& clut, const DvbObjectRef& objectRef,
                                   int32_t firstLine) {
  if (data == nullptr || length <= 0) return;
  // PutPixels may write up to canvasWidth entries. Old contents do no harm, since only the x
  // entries filled for the current line are copied.
  if (lineBuffer.size() < static_cast<size_t>(canvasWidth)) lineBuffer.assign(canvasWidth, 0u);
  uint16_t* line = lineBuffer.data();
  int32_t x = 0;
  int32_t lineNo = firstLine;
  BitReader r(data, static_cast<size_t>(length));
  // Past the data the reader yields zero bits, which end every string form.
  while (r.bytePos < length) {
    const int32_t dataType = r.ReadBits(8);
    switch (dataType) {
      case 0x10:
        while (Decode2BitCode(r, clut, line, x)) {
        }
        while (!r.ByteAligned()) r.SkipBits(2);
        break;
      case 0x11:
        while (Decode4BitCode(r, clut, line, x)) {
        }
        // Every 4-bit form is a multiple of four bits long, so at most one nibble of padding
        // remains before the next type byte.
        if (!r.ByteAligned()) r.SkipBits(4);
        break;
      case 0x12:
        while (Decode8BitCode(r, clut, line, x)) {
        }
        break;
      case 0x20:
        for (uint8_t& entry : maps.map2to4) entry = static_cast<uint8_t>(r.ReadBits(4));
        break;
      case 0x21:
        for (uint8_t& entry : maps.map2to8) entry = static_cast<uint8_t>(r.ReadBits(8));
        break;
      case 0x22:
        for (uint8_t& entry : maps.map4to8) entry = static_cast<uint8_t>(r.ReadBits(8));
        break;
      case 0xF0:
        // A line reaches the region only here; until then, further strings continue it at x.
        // DrawLine clips it to the region.
        if (x < canvasWidth) DrawLine(region, line, x, objectRef.x, objectRef.y + lineNo);
        lineNo += 2;
        x = 0;
        break;
      case 0x00:
        break;
      default:
        // The size of an unknown block is not known, so the next type byte cannot be found. Lines
        // already copied stay in the region.
        return;
    }
  }
}
