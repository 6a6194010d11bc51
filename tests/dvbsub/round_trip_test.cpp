// Bitmaps encoded by the DVB subtitle encoder decode back pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/dvbsub_encoder.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;

// One CLUT colour as the stream carries it, beside the ARGB pixel it must become. T counts
// transparency, not opacity: 0 is opaque, and 128 gives alpha 255 - 128 = 127 (0x7F).
struct Colour {
  uint8_t y, cr, cb, t;
  uint32_t argb;  // worked out by hand from the BT.601 conversion
};

// Y 0 is fully transparent whatever T says.
const Colour kPalette[] = {
    {0, 128, 128, 0, 0x00000000},      {16, 128, 128, 0, 0xFF000000},
    {235, 128, 128, 0, 0xFFFEFEFE},    {81, 240, 90, 0, 0xFFFE0000},
    {145, 54, 34, 0, 0xFF20F700},      {41, 110, 240, 0, 0xFF0000FF},
    {128, 128, 128, 128, 0x7F828282},
};
constexpr int kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// ARGB results come from the hand-worked table, so a mistake in the decoder's conversion cannot
// repeat itself here. AYUV needs no conversion, only packing as A, Y, Cb, Cr from the top byte
// down: {81, 240, 90, 0} gives 0xFF515AF0. With Y 0 only the alpha becomes 0; the chroma bytes
// stay in the expected value.
uint32_t Expected(const Colour& c, uint8_t format) {
  if (format == kDvbOutputArgb) return c.argb;
  const uint32_t a = c.y == 0 ? 0 : 255u - c.t;
  return a << 24 | uint32_t{c.y} << 16 | uint32_t{c.cb} << 8 | c.cr;
}

// Entry id -> palette colour, for every id the CLUT defines.
struct ClutPlan {
  uint8_t id;
  std::vector<uint8_t> entryIds;
  // Which CLUT sizes the entries are sent for, as the encoder's kClut2Bit, kClut4Bit and kClut8Bit
  // flags.
  uint8_t kinds;
  bool fullRange;
};

// Both the CLUTs sent and the expected canvas take their colours from here, so they agree for any
// entry id. The palette has 7 colours, so ids repeat: 0xC3 = 195 gives 195 % 7 = 6, the
// half-transparent grey, and ids 0, 7 and 14 are all fully transparent.
const Colour& ColourOf(uint8_t entryId) { return kPalette[entryId % kPaletteSize]; }

enc::Clut MakeClut(const ClutPlan& plan) {
  enc::Clut clut{plan.id, 0, {}};
  for (const uint8_t e : plan.entryIds) {
    const Colour& c = ColourOf(e);
    clut.entries.push_back({e, c.y, c.cr, c.cb, c.t, plan.fullRange, plan.kinds});
  }
  return clut;
}

// Rows of random runs over the given codes; with pairedLines each odd line
// repeats the line above (for objects whose bottom field reuses the top data).
enc::Bitmap RandomBitmap(std::mt19937& rng, int32_t w, int32_t h, const std::vector<uint8_t>& codes,
                         int32_t maxRun, bool pairedLines = false) {
  enc::Bitmap b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  std::uniform_int_distribution<int32_t> run(1, maxRun);
  std::uniform_int_distribution<size_t> pick(0, codes.size() - 1);
  for (int32_t y = 0; y < h; ++y) {
    if (pairedLines && y % 2 == 1) {
      // Row 0 is even, so an odd row has a finished row above it to copy. No random numbers are
      // drawn for the copy.
      std::copy_n(b.codes.begin() + (y - 1) * w, w, b.codes.begin() + y * w);
      continue;
    }
    for (int32_t x = 0; x < w;) {
      const uint8_t code = codes[pick(rng)];
      // The inner loop advances x, and a run that reaches the right edge is cut there; the next
      // row starts a new one.
      for (int32_t n = run(rng); n > 0 && x < w; --n, ++x) b.codes[y * w + x] = code;
    }
  }
  return b;
}

struct Scene {
  enc::DisplaySet set;
  std::vector<ClutPlan> cluts;
};

// The fixed seed repeats the same bitmaps on each call with the same standard library. The three
// regions share no rows (20-27, 100-132 and 300-359), so the order in which they are painted does
// not matter. Each string depth matches its CLUT's size, which makes a pixel code the entry id
// itself, with no map table between.
Scene MakeScene() {
  std::mt19937 rng(8);
  Scene s;
  s.cluts = {
      {1, {0, 1, 2, 3}, enc::kClut2Bit, true},
      {2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, enc::kClut4Bit, true},
      {3, {0, 0x10, 0x47, 0x80, 0xC3, 0xFF}, enc::kClut8Bit, true},
  };
  s.set.pageId = 3;
  s.set.timeOut = 4;
  for (const ClutPlan& plan : s.cluts) s.set.cluts.push_back(MakeClut(plan));

  // Runs of up to 300 pixels go past 284, the longest that one 2-bit code word holds, so a run may
  // need splitting.
  enc::Region twoBit{.id = 1, .pageX = 10, .pageY = 20, .width = 700, .height = 8,
                     .levelOfCompatibility = 1, .depth = 1, .clutId = 1};
  twoBit.objects.push_back({.id = 11, .x = 0, .y = 0,
                            .bitmap = RandomBitmap(rng, 700, 8, {0, 1, 2, 3}, 300),
                            .depth = enc::PixelDepth::k2Bit});
  // The objects leave part of this region uncovered, so the fill with entry 5 has to show around
  // and between them.
  enc::Region fourBit{.id = 2, .pageX = 300, .pageY = 300, .width = 300, .height = 60,
                      .levelOfCompatibility = 2, .depth = 2, .clutId = 2, .fill = true,
                      .pixelCode4 = 5};
  fourBit.objects.push_back({.id = 21, .x = 0, .y = 0,
                             .bitmap = RandomBitmap(rng, 100, 50, {0, 1, 2, 5, 6, 9, 15}, 40),
                             .depth = enc::PixelDepth::k4Bit});
  // The odd y puts this object's top field on odd region rows. Its bottom field reuses the top
  // data, so the bitmap must have paired lines, or it could not come back unchanged.
  fourBit.objects.push_back({.id = 22, .x = 150, .y = 11,
                             .bitmap = RandomBitmap(rng, 120, 30, {1, 3, 4, 12}, 12, true),
                             .depth = enc::PixelDepth::k4Bit, .bottomFromTop = true});
  // The width of 128 allows a run one longer than the 127 pixels of an 8-bit run code. The odd
  // height gives the top field 17 lines and the bottom field 16.
  enc::Region eightBit{.id = 3, .pageX = 500, .pageY = 100, .width = 128, .height = 33,
                       .levelOfCompatibility = 3, .depth = 3, .clutId = 3};
  eightBit.objects.push_back(
      {.id = 31, .x = 0, .y = 0,
       .bitmap = RandomBitmap(rng, 128, 33, {0, 0x10, 0x47, 0x80, 0xC3, 0xFF}, 140),
       .depth = enc::PixelDepth::k8Bit});
  s.set.regions = {twoBit, fourBit, eightBit};
  return s;
}

// The canvas a correct decoder must produce for the scene.
std::vector<uint32_t> ExpectedCanvas(const Scene& s, uint8_t format, int32_t w, int32_t h,
                                     int32_t offX, int32_t offY) {
  // Pixels outside the regions are expected to be exactly 0, colour bytes included.
  std::vector<uint32_t> canvas(static_cast<size_t>(w) * h, 0u);
  for (const enc::Region& region : s.set.regions) {
    // Works without clipping, so a region and its objects must lie inside the canvas. On the
    // centred 1920 canvas, pixel (0, 0) of region 2 lands in row 252 + 300 = 552, column 600 + 300
    // = 900.
    const auto put = [&](int32_t x, int32_t y, uint8_t entry) {
      canvas[static_cast<size_t>(offY + region.pageY + y) * w + offX + region.pageX + x] =
          Expected(ColourOf(entry), format);
    };
    if (region.fill) {
      for (int32_t y = 0; y < region.height; ++y) {
        for (int32_t x = 0; x < region.width; ++x) put(x, y, region.pixelCode4);
      }
    }
    // Objects go over the fill, and their transparent pixels replace it too: code 0 in object 21
    // leaves a hole in the blue.
    for (const enc::Object& o : region.objects) {
      for (int32_t y = 0; y < o.bitmap.height; ++y) {
        for (int32_t x = 0; x < o.bitmap.width; ++x) put(o.x + x, o.y + y, o.bitmap.At(x, y));
      }
    }
  }
  return canvas;
}

struct Target {
  std::string name;
  uint8_t format;
  int32_t width, height;
  // Where the 720x576 plane starts on the canvas: (1920 - 720) / 2 = 600 and (1080 - 576) / 2 =
  // 252.
  int32_t offX, offY;
};

class DvbRoundTrip : public ::testing::TestWithParam<Target> {};

TEST_P(DvbRoundTrip, DecodesPixelForPixel) {
  const Target& t = GetParam();
  const Scene scene = MakeScene();
  DvbSubtitleDecoder d;
  d.SetOutputFormat(t.format);
  d.SetCanvasSize(t.width, t.height, true);
  ASSERT_EQ(d.offsetX, t.offX);
  ASSERT_EQ(d.offsetY, t.offY);

  const enc::Bytes pes = enc::EncodeDisplaySet(scene.set);
  uint32_t* canvas = nullptr;
  uint8_t timeOut = 0;
  EXPECT_EQ(d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 3, 3, &canvas,
                              &timeOut),
            11);
  EXPECT_EQ(timeOut, 4);
  // The caller gets a pointer to the decoder's own canvas, so the checks below can read d.canvas
  // directly.
  ASSERT_EQ(canvas, d.canvas.data());

  const std::vector<uint32_t> expected =
      ExpectedCanvas(scene, t.format, t.width, t.height, t.offX, t.offY);
  ASSERT_EQ(d.canvas.size(), expected.size());
  int64_t wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Only mismatches reach the counter. The first five are reported one by one, and the total is
    // checked after the loop.
    if (d.canvas[i] != expected[i] && wrong++ < 5) {
      ADD_FAILURE() << "pixel " << i % t.width << "," << i / t.width << ": got " << std::hex
                    << d.canvas[i] << " want " << expected[i];
    }
  }
  EXPECT_EQ(wrong, 0);

  // A following display set without regions leaves nothing visible.
  enc::DisplaySet clear;
  clear.pageId = 3;
  clear.pageVersion = 1;
  const enc::Bytes clearing = enc::EncodeDisplaySet(clear);
  EXPECT_EQ(d.ProcessSegments(clearing.data(), static_cast<int32_t>(clearing.size()), 3, 3,
                              nullptr, nullptr),
            9);
  // Only alpha is compared, because clearing may leave the old colour bytes in place.
  for (const uint32_t px : d.canvas) ASSERT_EQ(px >> 24, 0u);
}

INSTANTIATE_TEST_SUITE_P(All, DvbRoundTrip,
                         ::testing::Values(Target{"argb_720x576", kDvbOutputArgb, 720, 576, 0, 0},
                                           Target{"ayuv_720x576", kDvbOutputAyuv, 720, 576, 0, 0},
                                           Target{"argb_1920x1080_centred", kDvbOutputArgb, 1920,
                                                  1080, 600, 252},
                                           Target{"ayuv_1920x1080_centred", kDvbOutputAyuv, 1920,
                                                  1080, 600, 252}),
                         [](const auto& info) { return info.param.name; });

// Each string depth against the CLUT size it indexes directly, for every run length
// up to past the longest code word, so that every code word form is used.
TEST(DvbRoundTrip, EveryRunLengthOfEveryDepth) {
  struct Depth {
    enc::PixelDepth depth;
    // 1, 2 or 3 for 2, 4 or 8 bits; it also picks the default CLUT to compare with.
    uint8_t regionDepth;
    uint8_t code;
  };
  for (const Depth dp : {Depth{enc::PixelDepth::k2Bit, 1, 2}, Depth{enc::PixelDepth::k4Bit, 2, 9},
                         Depth{enc::PixelDepth::k8Bit, 3, 0xC3}}) {
    // Runs of code 0 have code words of their own, so both backgrounds are needed. Entry 0 of the
    // default CLUTs is also 0, the same as an empty canvas; background 1 shows that the background
    // really is drawn.
    for (const uint8_t background : {uint8_t{0}, uint8_t{1}}) {
      enc::Bitmap b{700, 1, std::vector<uint8_t>(700, background)};
      enc::Region region{.id = 1, .width = 700, .height = 300, .depth = dp.regionDepth};
      // line n: n pixels of the code between background pixels (the bottom
      // field repeats each line)
      for (int32_t n = 1; n <= 290; ++n) {
        // Object n draws row n - 1 and, as its bottom field, row n, which object n + 1 then
        // overwrites. The check below therefore relies on objects being drawn in order. The last
        // repeat falls on row 290, still inside the region's 300.
        enc::Object o{.id = static_cast<uint16_t>(n), .x = 0, .y = static_cast<uint16_t>(n - 1),
                      .bitmap = b, .depth = dp.depth, .bottomFromTop = true};
        o.bitmap.height = 1;
        // The three pixels in front make the run start after other data. The 697 - n behind it, at
        // least 407, exceed the longest run code of each depth.
        for (int32_t x = 3; x < 3 + n; ++x) o.bitmap.codes[x] = dp.code;
        region.objects.push_back(o);
      }
      // the region keeps 50 object references: encode in groups of 50
      for (size_t first = 0; first < region.objects.size(); first += 50) {
        // The objects keep their y, so each group is checked at its own rows; 290 objects make
        // five groups of 50 and one of 40.
        enc::Region part = region;
        part.objects.assign(region.objects.begin() + first,
                            region.objects.begin() + std::min(first + 50, region.objects.size()));
        enc::DisplaySet set;
        set.regions = {part};
        // A new decoder for each group starts with an empty canvas. The set carries no CLUT, so
        // the colours must come from the default ones.
        DvbSubtitleDecoder d;
        const enc::Bytes pes = enc::EncodeDisplaySet(set);
        ASSERT_EQ(d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 1, 1, nullptr,
                                    nullptr),
                  11);
        const DvbClut& clut = dp.regionDepth == 1   ? d.defaultClut2
                              : dp.regionDepth == 2 ? d.defaultClut4
                                                    : d.defaultClut8;
        for (const enc::Object& o : part.objects) {
          for (int32_t x = 0; x < 700; ++x) {
            ASSERT_EQ(d.canvas[o.y * 720 + x], clut.entries[o.bitmap.codes[x]])
                << "depth " << int(dp.regionDepth) << " run " << o.id << " x " << x;
          }
          // Column 700 is the first one right of the region; a line drawn too long would show
          // here.
          ASSERT_EQ(d.canvas[o.y * 720 + 700], 0u);
        }
      }
    }
  }
}

}  // namespace
