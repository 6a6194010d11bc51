// Colour handling: CLUT entry conversion to the ARGB or AYUV layout, the
// default CLUTs and the selection of a CLUT entry by a pixel code.
#include <algorithm>

#include "dvbsub/dvb_subtitle_decoder.h"

namespace {

uint32_t Pack(uint32_t a, uint32_t b2, uint32_t b1, uint32_t b0) {
  return a << 24 | b2 << 16 | b1 << 8 | b0;
}

uint32_t ClampByte(double v) {
  const int32_t i = static_cast<int32_t>(v);  // truncates toward zero
  return static_cast<uint32_t>(std::clamp(i, 0, 255));
}

// RGB to limited-range BT.601 Y'CbCr, the inverse of the ARGB conversion.
uint32_t ArgbToAyuv(uint32_t argb) {
  const double a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  // White gives y = 235.045 and packs as 235, 128, 128. The chroma weights of each line sum to
  // zero, so greys stay neutral. An input of 0 becomes 0x00108080, still with alpha 0.
  const double y = 16.0 + 0.257 * r + 0.504 * g + 0.098 * b;
  const double cb = 128.0 - 0.148 * r - 0.291 * g + 0.439 * b;
  const double cr = 128.0 + 0.439 * r - 0.368 * g - 0.071 * b;
  return Pack(static_cast<uint32_t>(a), ClampByte(y + 0.5), ClampByte(cb + 0.5),
              ClampByte(cr + 0.5));
}

uint32_t Bit(int32_t entry, int i) { return (entry >> (i - 1)) & 1; }  // b1 = LSB

// b8 and b4 choose the group, the other bits the red, green and blue steps. The weights of a group
// never exceed 255 in total (127 + 43 + 85 at most), which matters because Pack does not mask its
// arguments. 0x77 is opaque white, 0x88 opaque black and 0xFF a grey of 128.
uint32_t Default8(int32_t e) {
  if (e == 0) return 0;
  const uint32_t b1 = Bit(e, 1), b2 = Bit(e, 2), b3 = Bit(e, 3), b4 = Bit(e, 4);
  const uint32_t b5 = Bit(e, 5), b6 = Bit(e, 6), b7 = Bit(e, 7), b8 = Bit(e, 8);
  if (b8 == 0) {
    if (b4 == 0 && (e & 0x70) == 0) return Pack(64, 255 * b1, 255 * b2, 255 * b3);
    const uint32_t alpha = b4 ? 128 : 255;
    return Pack(alpha, 85 * (b1 + 2 * b5), 85 * (b2 + 2 * b6), 85 * (b3 + 2 * b7));
  }
  if (b4 == 0) {
    return Pack(255, 127 + 43 * b1 + 85 * b5, 127 + 43 * b2 + 85 * b6, 127 + 43 * b3 + 85 * b7);
  }
  return Pack(255, 43 * b1 + 85 * b5, 43 * b2 + 85 * b6, 43 * b3 + 85 * b7);
}

uint32_t Default4(int32_t e) {
  if (e == 0) return 0;
  // Entry 9 is red at 128. Entry 8 has no colour bit set and so is opaque black, unlike the
  // transparent entry 0.
  const uint32_t level = e < 8 ? 255 : 128;
  return Pack(255, level * Bit(e, 1), level * Bit(e, 2), level * Bit(e, 3));
}

uint32_t Default2(int32_t e) {
  static const uint32_t kEntries[4] = {0, Pack(255, 255, 255, 255), Pack(255, 0, 0, 0),
                                       Pack(255, 128, 128, 128)};
  return kEntries[e];
}

void Build(DvbClut& clut, int32_t count, uint32_t (*colour)(int32_t), bool ayuv) {
  clut = DvbClut{};
  clut.entryCount = static_cast<uint16_t>(count);
  for (int32_t e = 0; e < count; ++e) {
    clut.entries[e] = ayuv ? ArgbToAyuv(colour(e)) : colour(e);
  }
}

// EN 300 743 reductions of a pixel code to fewer bits.
uint32_t Reduce4To2(uint32_t c) { return ((c >> 3) & 1) * 2 + ((c & 0x7) ? 1 : 0); }
uint32_t Reduce8To2(uint32_t c) { return ((c >> 7) & 1) * 2 + ((c & 0x70) ? 1 : 0); }

}  // namespace

// These defaults keep colours alike across CLUT sizes: 2-bit code 1 maps to 0x7 or 0x77, both
// white in the default CLUTs, and code 3 to 0xF or 0xFF, both the same grey.
DvbMapTables DvbMapTables::Defaults() {
  return DvbMapTables{{0x0, 0x7, 0x8, 0xF},
                      {0x00, 0x77, 0x88, 0xFF},
                      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                       0xCC, 0xDD, 0xEE, 0xFF}};
}

void DvbSubtitleDecoder::BuildDefaultCluts() {
  // The default CLUTs are RGB by definition; in the AYUV layout they are
  // converted so that defaults and received CLUTs mean the same colours.
  const bool ayuv = outputFormat == kDvbOutputAyuv;
  Build(defaultClut8, 256, Default8, ayuv);
  Build(defaultClut4, 16, Default4, ayuv);
  Build(defaultClut2, 4, Default2, ayuv);
  // SetOutputFormat and DrawingClut compare this with outputFormat to decide whether to rebuild.
  defaultClutFormat = outputFormat;
}

void DvbSubtitleDecoder::SetOutputFormat(uint8_t format) {
  if (format != outputFormat) ++canvasVersion;
  outputFormat = format;
  if (defaultClutFormat != outputFormat) BuildDefaultCluts();
}

// ParseClutDefinition calls this as it stores each entry, so an entry has the layout that was set
// at that moment. t is transparency, hence the inversion: t = 255 gives alpha 0. Y = 235 with
// neutral chroma gives 254.9, stored as 254.
uint32_t DvbSubtitleDecoder::EntryColour(uint8_t y, uint8_t cr, uint8_t cb, uint8_t t) const {
  const uint32_t a = 255u - t;
  if (outputFormat == kDvbOutputAyuv) return Pack(a, y, cb, cr);
  const double yy = (y - 16) * 1.164;
  const double crr = cr - 128.0;
  const double cbb = cb - 128.0;
  const uint32_t r = ClampByte(yy + 1.596 * crr);
  const uint32_t g = ClampByte(yy - 0.813 * crr - 0.391 * cbb);
  const uint32_t b = ClampByte(yy + 2.018 * cbb);
  return Pack(a, r, g, b);
}

// depth is the code's width in bits, not the region's depth field. Narrow codes widen through
// maps, which pixel data may replace; wide codes are reduced, so 8-bit 0xAB selects entry 10 of
// 16.
uint16_t DvbSubtitleDecoder::ClutIndex(const DvbClut& clut, int32_t depth, uint32_t code) const {
  switch (clut.entryCount) {
    case 4:
      return static_cast<uint16_t>(depth == 2 ? code & 3
                                   : depth == 4 ? Reduce4To2(code)
                                                : Reduce8To2(code));
    case 16:
      return static_cast<uint16_t>(depth == 2 ? maps.map2to4[code & 3]
                                   : depth == 4 ? code & 15
                                                : (code >> 4) & 15);
    case 256:
      return static_cast<uint16_t>(depth == 2 ? maps.map2to8[code & 3]
                                   : depth == 4 ? maps.map4to8[code & 15]
                                                : code & 0xFF);
    default:
      return kDvbNoColour;
  }
}

uint32_t DvbSubtitleDecoder::ClutColour(const DvbClut& clut, int32_t depth, uint32_t code) const {
  // The no-colour marker is not an entry, so it must be tested before indexing.
  const uint16_t index = ClutIndex(clut, depth, code);
  return index == kDvbNoColour ? 0u : clut.entries[index];
}
