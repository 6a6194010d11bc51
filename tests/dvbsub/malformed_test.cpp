// Malformed PES data: lengths that claim more than the data holds, truncated
// segments and random corruption. Every buffer is allocated at its exact size
// so that the address sanitizer catches a read past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/dvbsub_encoder.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;
using Bytes = std::vector<uint8_t>;

uint8_t Feed(DvbSubtitleDecoder& d, const Bytes& data, uint16_t page = 1) {
  // exact-size copy: nothing readable after the last byte
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() ? data.size() : 1]);
  std::copy(data.begin(), data.end(), exact.get());
  return d.ProcessSegments(exact.get(), static_cast<int32_t>(data.size()), page, page, nullptr,
                           nullptr);
}

void ExpectCanvasConsistent(const DvbSubtitleDecoder& d) {
  EXPECT_EQ(d.canvas.size(), static_cast<size_t>(d.canvasWidth) * d.canvasHeight);
  EXPECT_LE(d.canvasWidth, kDvbMaxCanvasWidth);
  EXPECT_LE(d.canvasHeight, kDvbMaxCanvasHeight);
}

enc::DisplaySet SmallSet() {
  enc::DisplaySet set;
  set.displayDefinition = enc::DisplayDefinition{0, 720, 576, true, 0, 719, 0, 575};
  set.cluts = {{1, 0, {{1, 235, 128, 128, 0, true, enc::kClut4Bit},
                       {2, 81, 240, 90, 0, false, enc::kClut4Bit}}}};
  enc::Region region{.id = 1, .pageX = 8, .pageY = 8, .width = 40, .height = 6, .clutId = 1,
                     .fill = true, .pixelCode4 = 2};
  enc::Bitmap bitmap{40, 6, std::vector<uint8_t>(240, 1)};
  for (size_t i = 0; i < bitmap.codes.size(); i += 3) bitmap.codes[i] = 2;
  region.objects.push_back({.id = 7, .x = 0, .y = 0, .bitmap = bitmap,
                            .depth = enc::PixelDepth::k4Bit});
  region.objects.push_back({.id = 8, .x = 0, .y = 4, .bitmap = {40, 2, std::vector<uint8_t>(80, 2)},
                            .depth = enc::PixelDepth::k2Bit});
  set.regions = {region};
  return set;
}

TEST(DvbMalformed, EveryTruncationStaysInsideTheData) {
  const Bytes full = enc::EncodeDisplaySet(SmallSet());
  for (size_t n = 0; n <= full.size(); ++n) {
    DvbSubtitleDecoder d;
    const uint8_t flags = Feed(d, Bytes(full.begin(), full.begin() + n));
    ExpectCanvasConsistent(d);
    if (n < 2) {
      EXPECT_EQ(flags, 16);
    }
    EXPECT_EQ(flags & 1, n == full.size() || n == full.size() - 1 ? 1 : 0) << n;
  }
}

// Offsets of the segment headers in a PES data field.
std::vector<size_t> SegmentOffsets(const Bytes& pes) {
  std::vector<size_t> out;
  for (size_t pos = 2; pos + 6 <= pes.size() && pes[pos] == 0x0F;
       pos += 6 + (pes[pos + 4] << 8 | pes[pos + 5])) {
    out.push_back(pos);
  }
  return out;
}

TEST(DvbMalformed, SegmentLengthsClaimingTooMuch) {
  const Bytes full = enc::EncodeDisplaySet(SmallSet());
  const std::vector<size_t> offsets = SegmentOffsets(full);
  ASSERT_EQ(offsets.size(), 7u);
  for (const size_t at : offsets) {
    for (const uint16_t claim : {uint16_t{0xFFFF}, uint16_t{0x8000}, uint16_t{0x0101}}) {
      Bytes bad = full;
      bad[at + 4] = static_cast<uint8_t>(claim >> 8);
      bad[at + 5] = static_cast<uint8_t>(claim);
      DvbSubtitleDecoder d;
      Feed(d, bad);
      ExpectCanvasConsistent(d);
      // the same bytes cut right after the lying header
      DvbSubtitleDecoder e;
      Feed(e, Bytes(bad.begin(), bad.begin() + at + 6));
      ExpectCanvasConsistent(e);
    }
  }
}

TEST(DvbMalformed, SegmentLengthsClaimingTooLittle) {
  const Bytes full = enc::EncodeDisplaySet(SmallSet());
  for (const size_t at : SegmentOffsets(full)) {
    const uint16_t real = static_cast<uint16_t>(full[at + 4] << 8 | full[at + 5]);
    for (uint16_t claim = 0; claim < real && claim < 40; ++claim) {
      Bytes bad = full;
      bad[at + 4] = 0;
      bad[at + 5] = static_cast<uint8_t>(claim);
      DvbSubtitleDecoder d;
      Feed(d, bad);
      ExpectCanvasConsistent(d);
    }
  }
}

TEST(DvbMalformed, FieldLengthsAreCutToTheSegment) {
  // One 4-bit line of code 1 in the top field; both field lengths claim 0xFFFF.
  // What follows the segment would draw code 2 on the next lines if read as
  // pixel data.
  const Bytes object = enc::Segment(
      0x13, 1, {0x00, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x10, 0x00, 0xF0});
  const Bytes trap = enc::Segment(0x40, 1, {0x11, 0x20, 0x00, 0xF0, 0x11, 0x20, 0x00, 0xF0});
  enc::DisplaySet set = SmallSet();
  set.regions[0].fill = false;
  Bytes segments = enc::EncodeSegments(set);
  // keep the display definition, page, CLUT and region; replace the objects
  const std::vector<size_t> offsets = SegmentOffsets(enc::PesDataField(segments));
  segments.resize(offsets[4] - 2);
  for (const Bytes& b : {object, trap, enc::EndOfDisplaySetSegment(1)}) {
    segments.insert(segments.end(), b.begin(), b.end());
  }
  DvbSubtitleDecoder d;
  EXPECT_EQ(Feed(d, enc::PesDataField(segments)), 1 | 2 | 8);
  const uint32_t code1 = d.cluts[0].entries[1];
  EXPECT_EQ(d.canvas[8 * 720 + 8], code1);
  EXPECT_EQ(d.canvas[9 * 720 + 8], code1);  // bottom field taken from the top data
  EXPECT_EQ(d.canvas[10 * 720 + 8], 0u);
  EXPECT_EQ(d.canvas[11 * 720 + 8], 0u);
}

TEST(DvbMalformed, ShortSegmentsChangeNothing) {
  struct Case {
    const char* name;
    Bytes segment;
  };
  const Case cases[] = {
      {"page_without_state", enc::Segment(0x10, 1, {5})},
      {"region_header_cut", enc::Segment(0x11, 1, {1, 0, 0, 8, 0, 8, 0x48, 1, 0})},
      {"clut_without_version", enc::Segment(0x12, 1, {1})},
      {"object_header_cut", enc::Segment(0x13, 1, {0, 7, 0, 0, 4, 0})},
      {"display_definition_cut", enc::Segment(0x14, 1, {0x00, 0x07, 0x7F, 0x04})},
      {"display_window_cut", enc::Segment(0x14, 1, {0x08, 0x07, 0x7F, 0x04, 0x37, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    DvbSubtitleDecoder d;
    EXPECT_EQ(Feed(d, enc::PesDataField(c.segment)), 0) << c.name;
    EXPECT_EQ(d.regionCursor, -1) << c.name;
    EXPECT_EQ(d.clutCursor, -1) << c.name;
    EXPECT_EQ(d.canvasWidth, 720) << c.name;
    EXPECT_TRUE(d.cleared) << c.name;
  }
}

TEST(DvbMalformed, PartialEntriesAreNotRead) {
  DvbSubtitleDecoder d;
  // page: one whole region entry and 5 bytes of a second
  Feed(d, enc::PesDataField(enc::Segment(0x10, 1, {5, 0x00, 1, 0, 0, 8, 0, 8, 2, 0, 0, 9, 0})));
  EXPECT_EQ(d.page.regionCount, 1);
  // region: one whole object reference and 4 bytes of a second
  Feed(d, enc::PesDataField(enc::Segment(
              0x11, 1, {1, 0, 0, 8, 0, 8, 0x48, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 0})));
  EXPECT_EQ(d.regions[0].objectCount, 1);
  // CLUT: one whole full-range entry and a cut one
  Feed(d, enc::PesDataField(
              enc::Segment(0x12, 1, {1, 0x00, 1, 0x41, 235, 128, 128, 0, 9, 0x41, 80, 128})));
  EXPECT_EQ(d.cluts[0].entryCount, 16);
  EXPECT_EQ(d.cluts[0].entries[9], 0u);
}

TEST(DvbMalformed, RandomCorruption) {
  const Bytes full = enc::EncodeDisplaySet(SmallSet());
  std::mt19937 rng(743);
  std::uniform_int_distribution<size_t> pos(0, full.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> edits(1, 8);
  // One decoder lives through many corrupt sets, so damaged state carries over.
  for (int decoder = 0; decoder < 20; ++decoder) {
    DvbSubtitleDecoder d;
    for (int round = 0; round < 100; ++round) {
      Bytes bad = full;
      for (int e = edits(rng); e > 0; --e) bad[pos(rng)] = static_cast<uint8_t>(byte(rng));
      bad.resize(pos(rng) + 1);
      Feed(d, bad);
      Feed(d, full);
      ExpectCanvasConsistent(d);
    }
  }
}

}  // namespace
