// Byte layout of the encoder's segments and pixel-code strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/dvbsub_encoder.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;
using Bytes = std::vector<uint8_t>;

// The two-byte fields have different high and low bytes, such as 0x0102 for pageX, so a value
// written in the wrong byte order shows up as a mismatch.
TEST(DvbEncoder, SegmentLayouts) {
  enc::DisplaySet set;
  set.pageId = 0x0123;
  set.pageVersion = 5;
  set.pageState = 1;
  set.timeOut = 9;
  enc::Region region{.id = 7, .version = 2, .pageX = 0x0102, .pageY = 0x0304, .width = 0x0150,
                     .height = 0x0020, .levelOfCompatibility = 2, .depth = 3, .clutId = 4,
                     .fill = true, .pixelCode8 = 0xAB, .pixelCode4 = 0xC, .pixelCode2 = 2};
  region.objects.push_back({.id = 0x0A0B, .x = 0x0123, .y = 0x0456});
  set.regions = {region};
  // The second entry is not full range, so its values shrink to 6, 4, 4 and 2 bits: 252 >> 2 is
  // 63, 240 >> 4 is 15 twice and 192 >> 6 is 3. All sixteen bits are set, hence the 0xFF, 0xFF
  // that ends the wanted segment.
  enc::Clut clut{4, 3, {{1, 235, 128, 128, 0, true, enc::kClut4Bit},
                        {2, 252, 240, 240, 192, false, enc::kClut2Bit | enc::kClut8Bit}}};

  struct Case {
    std::string name;
    Bytes got;
    Bytes want;
  };
  // Several bytes pack more than one field. In the page, 0x54 is version 5 << 4 with state 1 << 2.
  // In the region, 0x28 is version 2 << 4 with the fill bit 0x08, 0x4C is compatibility 2 << 5
  // with depth 3 << 2, and 0xC8 is the 4-bit code 0xC above the 2-bit code 2 << 2. The display
  // definition stores width and height less one: 1920 becomes 0x077F and 1080 becomes 0x0437.
  const Case cases[] = {
      {"page", enc::PageCompositionSegment(set),
       {0x0F, 0x10, 0x01, 0x23, 0x00, 0x08, 9, 0x54, 7, 0, 0x01, 0x02, 0x03, 0x04}},
      {"region", enc::RegionCompositionSegment(set.pageId, region),
       {0x0F, 0x11, 0x01, 0x23, 0x00, 0x10, 7, 0x28, 0x01, 0x50, 0x00, 0x20, 0x4C, 4, 0xAB, 0xC8,
        0x0A, 0x0B, 0x01, 0x23, 0xF4, 0x56}},
      {"clut", enc::ClutDefinitionSegment(set.pageId, clut),
       {0x0F, 0x12, 0x01, 0x23, 0x00, 0x0C, 4, 0x30, 1, 0x41, 235, 128, 128, 0, 2, 0xA0, 0xFF,
        0xFF}},
      {"display_window", enc::DisplayDefinitionSegment(1, {1, 1920, 1080, true, 10, 20, 30, 40}),
       {0x0F, 0x14, 0x00, 0x01, 0x00, 0x0D, 0x18, 0x07, 0x7F, 0x04, 0x37, 0, 10, 0, 20, 0, 30, 0,
        40}},
      {"end", enc::EndOfDisplaySetSegment(2), {0x0F, 0x80, 0x00, 0x02, 0x00, 0x00}},
      {"pes_data_field", enc::PesDataField({0xAA}), {0x20, 0x00, 0xAA, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(DvbEncoder, ObjectDataFieldsAndStuffing) {
  // 2 x 3 bitmap, 4-bit: lines 0 and 2 in the top field, line 1 in the bottom
  const enc::Object object{.id = 0x0102, .version = 1,
                           .bitmap = {2, 3, {1, 2, 3, 0, 0, 0}},
                           .depth = enc::PixelDepth::k4Bit};
  const Bytes top{0x11, 0x12, 0x00, 0xF0, 0x11, 0x0D, 0x00, 0xF0};
  // The codes 3 and 0 take nibbles 3, 0, C and the end of string two more, so a zero nibble pads
  // the string to a whole byte before 0xF0.
  const Bytes bottom{0x11, 0x30, 0xC0, 0x00, 0xF0};
  // The length 0x15 is 21: 7 bytes from the id through the two field lengths, 8 top, 5 bottom and
  // 1 stuffing.
  Bytes want{0x0F, 0x13, 0x00, 0x01, 0x00, 0x15, 0x01, 0x02, 0x10, 0x00, 0x08, 0x00, 0x05};
  want.insert(want.end(), top.begin(), top.end());
  want.insert(want.end(), bottom.begin(), bottom.end());
  want.push_back(0x00);  // 13 field bytes: one stuffing byte
  EXPECT_EQ(enc::ObjectDataSegment(1, object), want);

  // With a bottom length of 0 the decoder draws the bottom lines from the top field's data. The
  // length sits at bytes 11 and 12, after 6 header bytes, id, version byte and top length.
  enc::Object shared = object;
  shared.bottomFromTop = true;
  const Bytes segment = enc::ObjectDataSegment(1, shared);
  EXPECT_EQ(segment[11], 0x00);  // bottom length 0
  EXPECT_EQ(segment[12], 0x00);
}

// The wanted bytes begin with the type byte and stop after the end of string and its padding; the
// 0xF0 that ends a line in an object is not part of them.
struct StringCase {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  std::string name;
  enc::PixelDepth depth;
  std::vector<uint8_t> codes;
  Bytes want;
};

class DvbEncoderStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(DvbEncoderStrings, CodeWords) {
  const StringCase& c = GetParam();
  EXPECT_EQ(enc::EncodePixelString(c.codes.data(), static_cast<int32_t>(c.codes.size()), c.depth),
            c.want);
}

// Parentheses select the count-and-value constructor; braces would mean a list of two codes.
std::vector<uint8_t> Run(int n, uint8_t code) { return std::vector<uint8_t>(n, code); }

INSTANTIATE_TEST_SUITE_P(
    All, DvbEncoderStrings,
    ::testing::Values(
        // 01 | 00 0 1 | 10 | 00 0 0 01 | end | pad
        StringCase{"two_bit_singles", enc::PixelDepth::k2Bit, {1, 0, 2, 0, 0}, {0x10, 0x46, 0x04, 0x00}},
        // 00 1 111 11 (10 of 3) | 11 | end
        StringCase{"two_bit_eleven", enc::PixelDepth::k2Bit, Run(11, 3), {0x10, 0x3F, 0xC0}},
        // 00 0 0 11 00000000 10 (29 of 2) | end | pad
        StringCase{"two_bit_29", enc::PixelDepth::k2Bit, Run(29, 2), {0x10, 0x0C, 0x02, 0x00}},
        // three pixels of 0: 0000 0 001; one: 0000 1100
        StringCase{"four_bit_three_zeros", enc::PixelDepth::k4Bit, Run(3, 0), {0x11, 0x01, 0x00}},
        StringCase{"four_bit_one_zero", enc::PixelDepth::k4Bit, Run(1, 0), {0x11, 0x0C, 0x00}},
        // 0000 10 11 0101 (7 of 5) | 0101 | end
        StringCase{"four_bit_eight", enc::PixelDepth::k4Bit, Run(8, 5), {0x11, 0x0B, 0x55, 0x00}},
        // 0x00 1 0000011 0x80 | end
        StringCase{"eight_bit_run", enc::PixelDepth::k8Bit, Run(3, 0x80), {0x12, 0x00, 0x83, 0x80, 0x00, 0x00}},
        StringCase{"eight_bit_zero_run", enc::PixelDepth::k8Bit, Run(130, 0),
                   {0x12, 0x00, 0x7F, 0x00, 0x03, 0x00, 0x00}}),
    [](const auto& info) { return info.param.name; });

// Starts inside out, so the first visible pixel sets all four edges. Right and bottom are
// exclusive.
struct Box {
  int32_t left = 720, top = 576, right = 0, bottom = 0;
};

TEST(DvbEncoder, CaptionDecodesToTextOnABox) {
  DvbSubtitleDecoder d;
  const enc::Bytes pes = enc::EncodeDisplaySet(enc::CaptionDisplaySet("I", 1, 0, 5, 3));
  ASSERT_EQ(d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 1, 1, nullptr, nullptr),
            11);
  const uint32_t white = 0xFFFEFEFE;
  // Alpha is 255 less the transparency: 255 - 96 = 159, or 0x9F.
  const uint32_t box = 0x9F000000;  // Y 16, T 96
  int32_t whites = 0;
  Box visible;
  for (int32_t y = 0; y < 576; ++y) {
    for (int32_t x = 0; x < 720; ++x) {
      const uint32_t px = d.canvas[y * 720 + x];
      if (px >> 24 == 0) continue;
      ASSERT_TRUE(px == white || px == box) << std::hex << px;
      whites += px == white;
      visible = {std::min(visible.left, x), std::min(visible.top, y), std::max(visible.right, x + 1),
                 std::max(visible.bottom, y + 1)};
    }
  }
  EXPECT_EQ(whites, 11 * 9);  // the glyph's 11 font pixels at 3 x 3
  // 3 x 6 font columns plus margins of 6: 30 x 33, centred, 40 above the bottom
  EXPECT_EQ(visible.left, 345);
  EXPECT_EQ(visible.right, 375);
  EXPECT_EQ(visible.top, 503);
  EXPECT_EQ(visible.bottom, 536);
  // Text starts 6 pixels inside the box, at 351, 509. The glyph's first font column is blank, so
  // white begins 3 pixels further on, at 354.
  EXPECT_EQ(d.canvas[509 * 720 + 354], white);  // top bar of the I
  EXPECT_EQ(d.canvas[509 * 720 + 351], box);

  // The same decoder is fed again, so the clearing set has a drawn caption to remove.
  const enc::Bytes clear = enc::EncodeDisplaySet(enc::ClearingDisplaySet(1, 1));
  d.ProcessSegments(clear.data(), static_cast<int32_t>(clear.size()), 1, 1, nullptr, nullptr);
  for (const uint32_t px : d.canvas) ASSERT_EQ(px >> 24, 0u);
}

TEST(DvbEncoder, LongCaptionIsCutToThePlane) {
  const enc::DisplaySet set = enc::CaptionDisplaySet(std::string(200, 'W'));
  ASSERT_EQ(set.regions.size(), 1u);
  EXPECT_LE(set.regions[0].width, 720);
  // 38 characters of 18 pixels and two margins of 6 make 696.
  EXPECT_EQ(set.regions[0].width, 38 * 18 + 12);
  // Equal space left and right: with a width of 696, pageX has to be 12.
  EXPECT_EQ(set.regions[0].pageX + set.regions[0].width, 720 - set.regions[0].pageX);
}

}  // namespace
