// Pixel-code strings into a region's pixels, CLUT entry selection, default
// CLUTs, and the canvas composed from the regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kUntouched = 0x12345678;
constexpr uint16_t kUntouchedPixel = 0x7777;  // neither an entry index nor kDvbNoColour

// Entry i is 0xFF0000ii so the drawn pixel names the entry it came from.
DvbClut IndexClut(uint16_t entryCount) {
  DvbClut clut;
  clut.used = true;
  clut.entryCount = entryCount;
  for (uint32_t i = 0; i < 256; ++i) clut.entries[i] = 0xFF000000u | i;
  return clut;
}

// A region of the plane's size whose pixels are all marked untouched.
DvbRegion PlaneRegion() {
  DvbRegion region;
  region.used = true;
  region.width = region.pixelWidth = kDvbPlaneWidth;
  region.height = region.pixelHeight = kDvbPlaneHeight;
  region.pixels.assign(static_cast<size_t>(kDvbPlaneWidth) * kDvbPlaneHeight, kUntouchedPixel);
  return region;
}

// Draws one field of an object at (x, y) of the region.
void Draw(DvbSubtitleDecoder& d, DvbRegion& region, const Bytes& field, const DvbClut& clut,
          uint16_t x = 0, uint16_t y = 0, int32_t firstLine = 0) {
  DvbObjectRef ref;
  ref.x = x;
  ref.y = y;
  d.DrawField(field.data(), static_cast<int32_t>(field.size()), region, clut, ref, firstLine);
}

uint16_t PixelAt(const DvbRegion& region, int32_t x, int32_t y) {
  return region.pixels[static_cast<size_t>(y) * region.pixelWidth + x];
}

// Entry indices of row 0 up to the first untouched pixel.
std::vector<uint32_t> Row0(const DvbRegion& region) {
  std::vector<uint32_t> out;
  for (int32_t c = 0; c < region.pixelWidth && region.pixels[c] != kUntouchedPixel; ++c) {
    out.push_back(region.pixels[c]);
  }
  return out;
}

std::vector<uint32_t> Runs(std::initializer_list<std::pair<int, uint32_t>> runs) {
  std::vector<uint32_t> out;
  for (const auto& [n, index] : runs) out.insert(out.end(), n, index);
  return out;
}

struct StringCase {
  std::string name;
  uint16_t entryCount;
  Bytes field;
  std::vector<uint32_t> expected;
};

class DvbPixelStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(DvbPixelStrings, DecodeToEntries) {
  const StringCase& c = GetParam();
  DvbSubtitleDecoder d;
  DvbRegion region = PlaneRegion();
  Draw(d, region, c.field, IndexClut(c.entryCount));
  EXPECT_EQ(Row0(region), c.expected);
  EXPECT_EQ(PixelAt(region, 0, 1), kUntouchedPixel);  // nothing on the next row
}

INSTANTIATE_TEST_SUITE_P(
    All, DvbPixelStrings,
    ::testing::Values(
        // 2-bit: 00 0 1 | 11 | 00 0 0 00 | pad
        StringCase{"two_bit_single_zero_then_next_word", 4, {0x10, 0x1C, 0x00, 0xF0}, {0, 3}},
        // 00 1 101 10 = 8 pixels of 2 | 00 0 0 01 = 2 of 0 | 01 | end | pad
        StringCase{"two_bit_short_runs", 4, {0x10, 0x36, 0x05, 0x00, 0xF0},
                   Runs({{8, 2}, {2, 0}, {1, 1}})},
        // 00 0 0 10 1111 01 = 27 of 1 | 00 0 0 11 11111111 11 = 284 of 3 | end
        StringCase{"two_bit_long_runs", 4, {0x10, 0x0B, 0xD0, 0xFF, 0xF0, 0x00, 0xF0},
                   Runs({{27, 1}, {284, 3}})},
        StringCase{"two_bit_01_in_256_is_77", 256, {0x10, 0x40, 0x00, 0xF0}, {0x77}},
        StringCase{"two_bit_10_in_16_is_8", 16, {0x10, 0x80, 0x00, 0xF0}, {0x8}},
        StringCase{"two_bit_11_in_256_is_ff", 256, {0x10, 0xC0, 0x00, 0xF0}, {0xFF}},
        // 4-bit: 1101 | 0000 0000 | pad
        StringCase{"four_bit_13_in_256_is_dd", 256, {0x11, 0xD0, 0x00, 0xF0}, {0xDD}},
        StringCase{"four_bit_1010_in_4_is_3", 4, {0x11, 0xA0, 0x00, 0xF0}, {3}},
        StringCase{"four_bit_1000_in_4_is_2", 4, {0x11, 0x80, 0x00, 0xF0}, {2}},
        StringCase{"four_bit_0001_in_4_is_1", 4, {0x11, 0x10, 0x00, 0xF0}, {1}},
        // 0000 0 111 = 9 of 0 | 0000 10 11 0101 = 7 of 5 | 0000 1100 | 0000 1101 | end
        StringCase{"four_bit_short_runs", 16, {0x11, 0x07, 0x0B, 0x50, 0xC0, 0xD0, 0x00, 0xF0},
                   Runs({{9, 0}, {7, 5}, {1, 0}, {2, 0}})},
        // 0000 1110 1111 0110 = 24 of 6 | 0000 1111 11111111 1001 = 280 of 9 | end
        StringCase{"four_bit_long_runs", 16, {0x11, 0x0E, 0xF6, 0x0F, 0xFF, 0x90, 0x00, 0xF0},
                   Runs({{24, 6}, {280, 9}})},
        // 8-bit: 0x80 | end
        StringCase{"eight_bit_80_in_4_is_2", 4, {0x12, 0x80, 0x00, 0x00, 0xF0}, {2}},
        StringCase{"eight_bit_80_in_16_is_8", 16, {0x12, 0x80, 0x00, 0x00, 0xF0}, {8}},
        StringCase{"eight_bit_13_in_4_is_1", 4, {0x12, 0x13, 0x00, 0x00, 0xF0}, {1}},
        StringCase{"eight_bit_0f_in_4_is_0", 4, {0x12, 0x0F, 0x00, 0x00, 0xF0}, {0}},
        StringCase{"eight_bit_cf_in_4_is_3", 4, {0x12, 0xCF, 0x00, 0x00, 0xF0}, {3}},
        StringCase{"eight_bit_8f_in_16_is_8", 16, {0x12, 0x8F, 0x00, 0x00, 0xF0}, {8}},
        StringCase{"eight_bit_80_in_256", 256, {0x12, 0x80, 0x00, 0x00, 0xF0}, {0x80}},
        // 0x00 0 0000101 = 5 of 0 | 0x00 1 1111111 0xAB = 127 of 0xAB | end
        StringCase{"eight_bit_runs", 256, {0x12, 0x00, 0x05, 0x00, 0xFF, 0xAB, 0x00, 0x00, 0xF0},
                   Runs({{5, 0}, {127, 0xAB}})},
        // 01 01 | end ends mid-byte; the set pad bits are skipped and the next data
        // type is read at the byte boundary
        StringCase{"two_bit_mid_byte_end", 4, {0x10, 0x50, 0x3F, 0xF0}, {1, 1}},
        // 4-bit 0011 | end | pad 1111, then another 4-bit string on the same line
        StringCase{"four_bit_mid_byte_end", 16, {0x11, 0x30, 0x0F, 0x11, 0x40, 0x0F, 0xF0},
                   {3, 4}},
        StringCase{"zero_data_type_ignored", 16, {0x00, 0x11, 0x20, 0x00, 0x00, 0xF0}, {2}},
        // 2-to-4 map {0, 1, 2, 3} replaces the default {0, 7, 8, F}
        StringCase{"map_2_to_4_replaced", 16, {0x20, 0x01, 0x23, 0x10, 0x40, 0x00, 0xF0}, {1}},
        StringCase{"map_2_to_8_replaced", 256,
                   {0x21, 0x00, 0x01, 0x02, 0x03, 0x10, 0xC0, 0x00, 0xF0}, {3}},
        StringCase{"map_4_to_8_replaced", 256,
                   {0x22, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B,
                    0x3C, 0x2D, 0x1E, 0x0F, 0x11, 0x20, 0x00, 0xF0},
                   {0xD2}},
        // an unknown data type ends the field; the unfinished line is not drawn
        StringCase{"unknown_type_drops_line", 16, {0x11, 0x50, 0x00, 0x33, 0xF0}, {}},
        StringCase{"no_end_of_line_draws_nothing", 16, {0x11, 0x50, 0x00}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(DvbRendering, OtherEntryCountGivesColourZero) {
  DvbSubtitleDecoder d;
  DvbRegion region = PlaneRegion();
  const DvbClut clut = IndexClut(7);
  Draw(d, region, {0x11, 0x50, 0x00, 0xF0}, clut);
  EXPECT_EQ(PixelAt(region, 0, 0), kDvbNoColour);
  EXPECT_EQ(d.ClutColour(clut, 4, 5), 0u);
}

TEST(DvbRendering, FieldLinesInterleave) {
  DvbSubtitleDecoder d;
  DvbRegion region = PlaneRegion();
  const Bytes twoLines{0x11, 0x10, 0x00, 0xF0, 0x11, 0x20, 0x00, 0xF0};
  Draw(d, region, twoLines, IndexClut(16), 10, 20, 1);
  EXPECT_EQ(PixelAt(region, 10, 21), 1);
  EXPECT_EQ(PixelAt(region, 10, 23), 2);
  EXPECT_EQ(PixelAt(region, 10, 22), kUntouchedPixel);
}

// 4-bit line of n pixels of code 1: 280-pixel runs, then single codes.
Bytes LineOf(int32_t n) {
  std::vector<uint8_t> nibbles;
  while (n >= 25) {
    const int32_t run = std::min(n, 280);
    const auto r = static_cast<uint8_t>(run - 25);  // 0000 1111 rrrrrrrr 0001
    nibbles.insert(nibbles.end(), {0x0, 0xF, static_cast<uint8_t>(r >> 4),
                                   static_cast<uint8_t>(r & 0xF), 0x1});
    n -= run;
  }
  for (; n > 0; --n) nibbles.push_back(0x1);
  nibbles.insert(nibbles.end(), {0x0, 0x0});  // end of string
  if (nibbles.size() % 2) nibbles.push_back(0x0);
  Bytes out{0x11};
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  out.push_back(0xF0);
  return out;
}

TEST(DvbRendering, LineOfCanvasWidthIsNotDrawn) {
  struct Case {
    int32_t pixels;
    bool drawn;
  };
  for (const Case c : {Case{719, true}, Case{720, false}, Case{800, false}}) {
    DvbSubtitleDecoder d;
    DvbRegion region = PlaneRegion();
    Draw(d, region, LineOf(c.pixels), IndexClut(16));
    EXPECT_EQ(PixelAt(region, 0, 0) != kUntouchedPixel, c.drawn) << c.pixels;
    EXPECT_EQ(PixelAt(region, 718, 0) != kUntouchedPixel, c.drawn) << c.pixels;
  }
}

TEST(DvbRendering, LinesAreClippedToTheRegion) {
  DvbSubtitleDecoder d;
  DvbRegion region = PlaneRegion();
  // 40 pixels starting at column 700 of the last row, then a row below the region
  Draw(d, region, Bytes{0x11, 0x0F, 0x0F, 0x50, 0x00, 0xF0, 0x11, 0x10, 0x00, 0xF0},
       IndexClut(16), 700, 575);
  for (int32_t c = 700; c < 720; ++c) EXPECT_EQ(PixelAt(region, c, 575), 5);
  EXPECT_EQ(PixelAt(region, 699, 575), kUntouchedPixel);
  EXPECT_EQ(PixelAt(region, 0, 0), kUntouchedPixel);  // no wrap into another row
}

TEST(DvbRendering, DefaultCluts) {
  DvbSubtitleDecoder d;
  struct Case {
    const DvbClut* clut;
    int entry;
    uint32_t argb;
  };
  const Case cases[] = {
      {&d.defaultClut2, 0, 0x00000000}, {&d.defaultClut2, 1, 0xFFFFFFFF},
      {&d.defaultClut2, 2, 0xFF000000}, {&d.defaultClut2, 3, 0xFF808080},
      {&d.defaultClut4, 0, 0x00000000}, {&d.defaultClut4, 1, 0xFFFF0000},
      {&d.defaultClut4, 6, 0xFF00FFFF}, {&d.defaultClut4, 7, 0xFFFFFFFF},
      {&d.defaultClut4, 8, 0xFF000000}, {&d.defaultClut4, 9, 0xFF800000},
      {&d.defaultClut4, 15, 0xFF808080}, {&d.defaultClut8, 0, 0x00000000},
      {&d.defaultClut8, 0x01, 0x40FF0000}, {&d.defaultClut8, 0x07, 0x40FFFFFF},
      {&d.defaultClut8, 0x10, 0xFFAA0000}, {&d.defaultClut8, 0x75, 0xFFFFAAFF},
      {&d.defaultClut8, 0x09, 0x80550000}, {&d.defaultClut8, 0x80, 0xFF7F7F7F},
      {&d.defaultClut8, 0x91, 0xFFFF7F7F}, {&d.defaultClut8, 0x89, 0xFF2B0000},
      {&d.defaultClut8, 0xFF, 0xFF808080},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.clut->entries[c.entry], c.argb) << "entry " << c.entry;
  }
  EXPECT_EQ(d.defaultClut2.entryCount, 4);
  EXPECT_EQ(d.defaultClut4.entryCount, 16);
  EXPECT_EQ(d.defaultClut8.entryCount, 256);
}

TEST(DvbRendering, DefaultClutsFollowTheAyuvLayout) {
  DvbSubtitleDecoder d;
  d.SetOutputFormat(kDvbOutputAyuv);
  EXPECT_EQ(d.defaultClut2.entries[1], 0xFFEB8080u);  // white: Y 235, Cr = Cb = 128
  EXPECT_EQ(d.defaultClut2.entries[2], 0xFF108080u);  // black: Y 16
  EXPECT_EQ(d.defaultClut2.entries[0] >> 24, 0u);
  d.SetOutputFormat(kDvbOutputArgb);
  EXPECT_EQ(d.defaultClut2.entries[1], 0xFFFFFFFFu);
}

// The AYUV sample type lays a pixel out as V, U, Y, A in memory; a
// coloured entry tells the chroma bytes apart (grey has Cr = Cb).
TEST(DvbRendering, AyuvPixelsLieInMemoryAsVUYA) {
  DvbSubtitleDecoder d;
  d.SetOutputFormat(kDvbOutputAyuv);
  const uint32_t red = d.defaultClut4.entries[1];  // opaque full red
  uint8_t bytes[4];
  std::memcpy(bytes, &red, sizeof bytes);
  EXPECT_EQ(bytes[0], 240);  // V (Cr) of BT.601 red
  EXPECT_EQ(bytes[1], 90);   // U (Cb)
  EXPECT_EQ(bytes[2], 82);   // Y
  EXPECT_EQ(bytes[3], 255);  // A
  // A CLUT entry from the stream (Y 81, Cr 240, Cb 90: red) lies the same way.
  const uint8_t body[] = {1, 0x00, 6, 0x41, 81, 240, 90, 0};
  d.ParseClutDefinition(body, sizeof body);
  std::memcpy(bytes, &d.cluts[0].entries[6], sizeof bytes);
  EXPECT_EQ(bytes[0], 240);
  EXPECT_EQ(bytes[1], 90);
  EXPECT_EQ(bytes[2], 81);
}

TEST(DvbRendering, CentredCanvasOffsetsTheRegionFill) {
  DvbSubtitleDecoder d;
  d.SetCanvasSize(1920, 1080, true);
  EXPECT_EQ(d.offsetX, 600);
  EXPECT_EQ(d.offsetY, 252);
  ASSERT_EQ(d.canvas.size(), 1920u * 1080u);
  // page (mode change) with region 1 at (0, 0); region 4 x 2, 8-bit, fill
  // code 0x43 of CLUT 2
  const Bytes pes{0x20, 0x00, 0x0F, 0x10, 0x00, 0x01, 0x00, 0x08, 5,    0x08, 1,    0, 0, 0, 0,
                  0,    0x0F, 0x12, 0x00, 0x01, 0x00, 0x08, 2,    0x00, 0x43, 0x21, 235, 128, 128,
                  0,    0x0F, 0x11, 0x00, 0x01, 0x00, 0x0A, 1,    0x08, 0,    4,    0, 2, 0x6C, 2,
                  0x43, 0x00, 0xFF};
  d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 1, 1, nullptr, nullptr);
  const auto at = [&](int32_t col, int32_t row) { return d.canvas[row * 1920 + col]; };
  EXPECT_EQ(at(600, 252), 0xFFFEFEFEu);
  EXPECT_EQ(at(603, 253), 0xFFFEFEFEu);
  EXPECT_EQ(at(599, 252), 0u);
  EXPECT_EQ(at(600, 251), 0u);
  EXPECT_EQ(at(604, 252), 0u);
  EXPECT_EQ(at(600, 254), 0u);
}

TEST(DvbRendering, SetCanvasSize) {
  struct Case {
    int32_t w, h;
    bool centre;
    int32_t canvasW, canvasH, offX, offY;
  };
  const Case cases[] = {
      {1920, 1080, true, 1920, 1080, 600, 252}, {1280, 720, true, 1280, 720, 280, 72},
      {1921, 1081, true, 1921, 1081, 600, 252}, {704, 480, true, 720, 576, 0, 0},
      {1920, 1080, false, 1920, 1080, 0, 0},
  };
  for (const Case& c : cases) {
    DvbSubtitleDecoder d;
    d.SetCanvasSize(c.w, c.h, c.centre);
    EXPECT_EQ(d.canvasWidth, c.canvasW);
    EXPECT_EQ(d.canvasHeight, c.canvasH);
    EXPECT_EQ(d.offsetX, c.offX);
    EXPECT_EQ(d.offsetY, c.offY);
    EXPECT_EQ(d.canvas.size(), static_cast<size_t>(c.canvasW) * c.canvasH);
  }
}

TEST(DvbRendering, SetCanvasSizeSameSizeKeepsTheCanvas) {
  DvbSubtitleDecoder d;
  d.canvas[5] = 0xFF00FF00;
  d.SetCanvasSize(720, 576, true);
  EXPECT_EQ(d.canvas[5], 0xFF00FF00u);
  d.SetCanvasSize(1920, 1080, true);
  d.SetCanvasSize(720, 576, false);  // offsets stay without centring
  EXPECT_EQ(d.offsetX, 600);
  for (const uint32_t px : d.canvas) ASSERT_EQ(px >> 24, 0u);
}

// Paints a w x h block at (x, y) of the plane, as a composition would.
void Paint(DvbSubtitleDecoder& d, uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
  for (int32_t row = y; row < y + h; ++row) {
    for (int32_t col = x; col < x + w; ++col) {
      d.canvas[static_cast<size_t>(row + d.offsetY) * d.canvasWidth + col + d.offsetX] = colour;
    }
  }
}

TEST(DvbRendering, ClearDrawnClearsOnce) {
  DvbSubtitleDecoder d;
  d.SetCanvasSize(1920, 1080, true);
  Paint(d, 0xFF112233, 10, 10, 4, 4);
  d.cleared = false;
  d.dirtyTop = 10;
  d.dirtyBottom = 12;
  d.dirtyLeft = 10;
  d.dirtyRight = 12;
  d.ClearDrawn();
  const auto at = [&](int32_t col, int32_t row) { return d.canvas[(row + 252) * 1920 + col + 600]; };
  EXPECT_EQ(at(10, 10), 0x00112233u);  // only the alpha byte is cleared
  EXPECT_EQ(at(11, 11), 0x00112233u);
  EXPECT_EQ(at(12, 12), 0xFF112233u);  // outside the dirty rectangle
  EXPECT_TRUE(d.cleared);
  Paint(d, 0xFF445566, 10, 10, 1, 1);
  d.ClearDrawn();
  EXPECT_EQ(at(10, 10), 0xFF445566u);
}

TEST(DvbRendering, RegionPastTheCanvasEdgeIsClipped) {
  DvbSubtitleDecoder d;
  // page (mode change) with region 1 at (710, 570); region 100 x 100, 4-bit,
  // filled with entry 1 of CLUT 1 (Y 41, Cr 110, Cb 240: blue)
  const Bytes pes{0x20, 0x00, 0x0F, 0x10, 0x00, 0x01, 0x00, 0x08, 5, 0x08, 1, 0, 0x02, 0xC6,
                  0x02, 0x3A, 0x0F, 0x12, 0x00, 0x01, 0x00, 0x08, 1, 0x00, 1, 0x41, 41, 110,
                  240, 0, 0x0F, 0x11, 0x00, 0x01, 0x00, 0x0A, 1, 0x08, 0, 100, 0, 100, 0x48,
                  1, 0, 0x10, 0xFF};
  d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 1, 1, nullptr, nullptr);
  EXPECT_EQ(d.canvas[575 * 720 + 719], 0xFF0000FFu);
  EXPECT_EQ(d.canvas[570 * 720 + 710], 0xFF0000FFu);
  EXPECT_EQ(d.canvas[570 * 720 + 709], 0u);
  EXPECT_EQ(d.canvas[571 * 720 + 0], 0u);  // nothing wrapped into the next row
}

TEST(DvbRendering, RegionFillColourByDepthAndLevel) {
  struct Case {
    uint8_t depth, level;
    uint32_t index;  // entry of the 256-entry CLUT, or 256 for colour 0
  };
  // codes: 8-bit 0x42, 4-bit 0x3 (-> 0x33), 2-bit 1 (-> 0x77)
  const Case cases[] = {{3, 3, 0x42}, {3, 1, 0x42}, {2, 2, 0x33}, {2, 1, 0x33}, {2, 3, 256},
                        {1, 1, 0x77}, {1, 2, 256}};
  for (const Case& c : cases) {
    DvbSubtitleDecoder d;
    d.SetOutputFormat(kDvbOutputAyuv);
    // CLUT 1 with 256 entries, entry i = Y i (alpha 255 for i > 0)
    std::vector<uint8_t> clut{1, 0x00};
    for (int i = 1; i < 256; ++i) {
      clut.insert(clut.end(), {static_cast<uint8_t>(i), 0x21, static_cast<uint8_t>(i), 128, 128,
                               0});
    }
    d.ParseClutDefinition(clut.data(), static_cast<int32_t>(clut.size()));
    ASSERT_EQ(d.cluts[0].entryCount, 256);
    const uint8_t page[] = {5, 0x00, 1, 0, 0, 0, 0, 0};
    d.ParsePageComposition(page, sizeof page, nullptr);
    std::fill(d.canvas.begin(), d.canvas.end(), kUntouched);
    const uint8_t region[] = {1,    0x08, 0, 2, 0, 2, static_cast<uint8_t>(c.level << 5 | c.depth << 2),
                              1,    0x42, 0x34};
    d.ParseRegionComposition(region, sizeof region);
    EXPECT_EQ(d.regions[0].pixels[3], c.index == 256 ? kDvbNoColour : c.index);
    d.ComposePage();
    const uint32_t expected = c.index == 256 ? 0u : 0xFF008080u | (c.index << 16);
    EXPECT_EQ(d.canvas[0], expected) << int(c.depth) << "/" << int(c.level);
    EXPECT_EQ(d.canvas[721], expected);
  }
}

TEST(DvbRendering, RegionFillNeedsAReceivedClut) {
  DvbSubtitleDecoder d;
  const uint8_t page[] = {5, 0x00, 1, 0, 0, 0, 0, 0};
  d.ParsePageComposition(page, sizeof page, nullptr);
  d.canvas[0] = kUntouched;
  const uint8_t region[] = {1, 0x08, 0, 2, 0, 2, 0x6C, 1, 0x42, 0x34};
  d.ParseRegionComposition(region, sizeof region);
  EXPECT_FALSE(d.regions[0].drawn);
  EXPECT_EQ(d.regions[0].pixels[0], kDvbNoColour);
  d.ComposePage();
  EXPECT_EQ(d.canvas[0], kUntouched);
}

TEST(DvbRendering, ReceivedMapTablesLastForOneObject) {
  DvbSubtitleDecoder d;
  d.SetOutputFormat(kDvbOutputAyuv);
  // page (mode change): region 1 at (0,0); region 1: 16 x 2, 4-bit, CLUT 1,
  // objects 1 and 2 at x 0 and 8
  const Bytes pes{
      0x20, 0x00,
      0x0F, 0x10, 0x00, 0x01, 0x00, 0x08, 5, 0x08, 1, 0, 0, 0, 0, 0,
      0x0F, 0x11, 0x00, 0x01, 0x00, 0x16, 1, 0x00, 0, 16, 0, 2, 0x48, 1, 0, 0,
      0x00, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x02, 0x00, 0x08, 0xF0, 0x00,
      // CLUT 1: entries 1 and 7 (16-entry CLUT)
      0x0F, 0x12, 0x00, 0x01, 0x00, 0x0E, 1, 0x00, 1, 0x41, 50, 128, 128, 0, 7, 0x41, 70, 128, 128, 0,
      // object 1: map 2-to-4 {0,1,2,3}, 2-bit code 01
      0x0F, 0x13, 0x00, 0x01, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00,
      0x20, 0x01, 0x23, 0x10, 0x40, 0x00, 0xF0,
      // object 2: 2-bit code 01 with the default map
      0x0F, 0x13, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00,
      0x10, 0x40, 0x00, 0xF0,
      0x0F, 0x80, 0x00, 0x01, 0x00, 0x00, 0xFF};
  EXPECT_EQ(d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 1, 1, nullptr, nullptr),
            11);
  EXPECT_EQ(d.canvas[0], 0xFF328080u);      // entry 1 through the received map
  EXPECT_EQ(d.canvas[720], 0xFF328080u);    // bottom field from the top data, same map
  EXPECT_EQ(d.canvas[8], 0xFF468080u);      // entry 7 through the default map
}

}  // namespace
