// Segment loop and segment parsers, fed with hand-built segments.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/dvbsub_encoder.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;
using Bytes = std::vector<uint8_t>;

// Feed passes these two ids to the decoder as the page and the ancillary page. Segments of either
// are parsed; a segment that carries another id, such as the 9 used below, is skipped.
constexpr uint16_t kPage = 1;
constexpr uint16_t kAncillary = 2;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Page composition: time-out, version 1 / state 2, then (region id, x, y) entries.
Bytes Page(uint8_t timeOut, std::vector<std::array<uint16_t, 3>> entries, uint16_t page = kPage) {
  // 0x18 is 0001 10 00 in bits: version 1 in the top four, state 2 in the next two.
  Bytes body{timeOut, 0x18};
  for (const auto& e : entries) {
    // Six bytes per entry: the region id cut to 8 bits, a filler byte, then x and y with the high
    // byte first. x 0x1234 becomes 0x12, 0x34.
    body.insert(body.end(), {static_cast<uint8_t>(e[0]), 0, static_cast<uint8_t>(e[1] >> 8),
                             static_cast<uint8_t>(e[1]), static_cast<uint8_t>(e[2] >> 8),
                             static_cast<uint8_t>(e[2])});
  }
  return enc::Segment(0x10, page, body);
}

// Region composition: 8 x 4 region, 4-bit depth, CLUT 1, with bitmap objects.
Bytes Region(uint8_t id, std::vector<uint16_t> objectIds, uint16_t page = kPage,
             uint8_t flags = 0x00) {
  // 0x48 is 010 010 00: compatibility level 2, then depth code 2, which means 4 bits per pixel.
  // The caller's flags hold the version in the top four bits and the fill flag in 0x08.
  Bytes body{id, flags, 0, 8, 0, 4, 0x48, 1, 0, 0};
  for (const uint16_t objectId : objectIds) {
    // The zero byte after the id gives type 0, provider 0 and the high bits of x. 0xF0 sets just
    // the four bits above the 12-bit y, so each object sits at 0, 0 of its region.
    body.insert(body.end(), {static_cast<uint8_t>(objectId >> 8), static_cast<uint8_t>(objectId),
                             0x00, 0x00, 0xF0, 0x00});
  }
  return enc::Segment(0x11, page, body);
}

// Object data with a one-line 4-bit top field of code 1 and no bottom field.
Bytes Object(uint16_t id) {
  // The top field is 4 bytes long and the bottom field 0. 0x11 opens a 4-bit string; the digits of
  // 0x10, 0x00 are one pixel of code 1, a two-digit end of string and a padding digit; 0xF0 ends
  // the line. So one pixel is drawn, at the left edge.
  const Bytes body{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x00, 0, 4, 0, 0,
                   0x11, 0x10, 0x00, 0xF0};
  return enc::Segment(0x13, kPage, body);
}

// Builds a CLUT segment with a single entry. Setting bit 0 of the entry flags selects full range,
// one byte each for Y, Cr, Cb and T in that order. The kinds bits name the pixel depth the entry
// serves: 0x80 for 2-bit, 0x40 for 4-bit, 0x20 for 8-bit. The default 0x40 fits the 4-bit regions
// and objects built above.
Bytes FullRangeClut(uint8_t id, uint8_t version, uint8_t entryId, uint8_t y, uint8_t cr,
                    uint8_t cb, uint8_t t, uint8_t kinds = 0x40) {
  return enc::Segment(0x12, kPage,
                      {id, static_cast<uint8_t>(version << 4), entryId,
                       static_cast<uint8_t>(kinds | 1), y, cr, cb, t});
}

Bytes End(uint16_t page = kPage) { return enc::Segment(0x80, page, {}); }

// Returns the decoder's result bits: 8 for a page composition, 2 for an object, 1 for the end
// segment. Decoder state lasts between calls, so a test may send one display set in several
// pieces. The canvas argument is null here; tests that need the pointer call ProcessSegments
// themselves.
uint8_t Feed(DvbSubtitleDecoder& d, const Bytes& segments, uint8_t* timeOut = nullptr) {
  const Bytes pes = enc::PesDataField(segments);
  return d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), kPage, kAncillary,
                           nullptr, timeOut);
}

TEST(DvbSegments, ConstructionState) {
  DvbSubtitleDecoder d;
  EXPECT_EQ(d.outputFormat, kDvbOutputArgb);
  EXPECT_TRUE(d.cleared);
  EXPECT_EQ(d.regionCursor, -1);
  EXPECT_EQ(d.clutCursor, -1);
  EXPECT_EQ(d.lastDefinedClut, nullptr);
  EXPECT_EQ(d.canvasWidth, 720);
  EXPECT_EQ(d.canvasHeight, 576);
  ASSERT_EQ(d.canvas.size(), 720u * 576u);
  // Just the alpha byte has to be zero; the colour bits of an untouched pixel are left open.
  for (const uint32_t px : d.canvas) ASSERT_EQ(px >> 24, 0u);
}

struct RefusedCase {
  std::string name;
  Bytes data;
};

class DvbRefusedData : public ::testing::TestWithParam<RefusedCase> {};

// The result 16 is separate from the bits 8, 2 and 1 that parsed segments report. The value 99 is
// a marker that shows the time-out is left unwritten.
TEST_P(DvbRefusedData, Returns16AndChangesNothing) {
  DvbSubtitleDecoder d;
  Bytes data = GetParam().data;
  uint32_t* canvas = nullptr;
  uint8_t timeOut = 99;
  EXPECT_EQ(d.ProcessSegments(data.data(), static_cast<int32_t>(data.size()), kPage, kAncillary,
                              &canvas, &timeOut),
            16);
  EXPECT_EQ(canvas, d.canvas.data());  // the canvas is handed out even so
  EXPECT_EQ(timeOut, 99);
  EXPECT_EQ(d.page.regionCount, 0);
}

// The first two cases put a well-formed page composition behind a wrong header byte, so a region
// count of 0 proves that the refusal comes before any segment is parsed. The last two are too
// short to hold the two header bytes.
INSTANTIATE_TEST_SUITE_P(
    All, DvbRefusedData,
    ::testing::Values(RefusedCase{"stream_id_1", Join({{0x20, 0x01}, Page(3, {{1, 0, 0}})})},
                      RefusedCase{"identifier_21", Join({{0x21, 0x00}, Page(3, {{1, 0, 0}})})},
                      RefusedCase{"one_byte", {0x20}}, RefusedCase{"empty", {}}),
    [](const auto& info) { return info.param.name; });

TEST(DvbSegments, FullDisplaySetReturns11AndStopsAtTheEnd) {
  DvbSubtitleDecoder d;
  uint8_t timeOut = 0;
  // The order matters: region 1 must already list object 5 when the object arrives, since an
  // object no region lists reports 0. The result is 8 + 2 + 1 = 11. The trailing page has time-out
  // 9, so reading 7 afterwards shows that the loop stopped at the end segment.
  const Bytes set = Join({Page(7, {{1, 10, 20}}), Region(1, {5}),
                          FullRangeClut(1, 0, 1, 235, 128, 128, 0), Object(5), End(),
                          Page(9, {})});  // after the end: must not be parsed
  EXPECT_EQ(Feed(d, set, &timeOut), 11);
  EXPECT_EQ(timeOut, 7);
  EXPECT_EQ(d.page.timeOut, 7);
  EXPECT_EQ(d.page.regionCount, 1);
  EXPECT_FALSE(d.cleared);
  // code 1 of CLUT 1 drawn at the page position of region 1
  EXPECT_EQ(d.canvas[20 * 720 + 10], 0xFFFEFEFEu);
}

TEST(DvbSegments, FlagsPerSegmentKind) {
  struct Case {
    std::string name;
    Bytes segments;
    uint8_t flags;
  };
  // A page composition reports 8 by itself, so the two region cases show just the combined result.
  // The next test takes the region parser's own result. A CLUT adds no bit, and both pages that
  // Feed names count alike: 8 + 1 = 9 for the ancillary one.
  const std::vector<Case> cases = {
      {"page_only", Page(3, {}), 8},
      {"end_only", End(), 1},
      {"clut_only", FullRangeClut(1, 0, 1, 80, 128, 128, 0), 0},
      {"region_without_objects_on_page", Join({Page(3, {{1, 0, 0}}), Region(1, {})}), 8},
      {"region_not_on_page", Join({Page(3, {{2, 0, 0}}), Region(1, {})}), 8},
      {"object_of_unknown_region", Object(77), 0},
      {"other_page_skipped", Join({Page(3, {}, 9), End(9)}), 0},
      {"ancillary_page_handled", Join({Page(3, {}, kAncillary), End(kAncillary)}), 9},
      {"stuffing_type_ignored", enc::Segment(0xFF, kPage, {1, 2, 3}), 0},
  };
  for (const Case& c : cases) {
    DvbSubtitleDecoder d;
    EXPECT_EQ(Feed(d, c.segments), c.flags) << c.name;
  }
}

TEST(DvbSegments, RegionWithoutObjectsOnPageReports8ButNotOffPage) {
  DvbSubtitleDecoder d;
  Feed(d, Page(3, {{1, 0, 0}}));
  const Bytes region = Region(1, {});
  // The parser takes the segment body, so the 6 header bytes are stepped over: sync byte, type,
  // two bytes of page id and two of length.
  EXPECT_EQ(d.ParseRegionComposition(region.data() + 6, static_cast<int32_t>(region.size() - 6)),
            8);
  const Bytes other = Region(4, {});
  EXPECT_EQ(d.ParseRegionComposition(other.data() + 6, static_cast<int32_t>(other.size() - 6)), 0);
}

TEST(DvbSegments, PageTimeOutWrittenOnlyWithPageComposition) {
  DvbSubtitleDecoder d;
  // 42 is a marker: it must survive a pass that has a region and an end segment but no page
  // composition.
  uint8_t timeOut = 42;
  Feed(d, Join({Region(1, {}), End()}), &timeOut);
  EXPECT_EQ(timeOut, 42);
  Feed(d, Join({Page(12, {}), End()}), &timeOut);
  EXPECT_EQ(timeOut, 12);
}

TEST(DvbSegments, PageCompositionFields) {
  DvbSubtitleDecoder d;
  // 0x1234 and 0x0456 have different high and low bytes, so a swapped or dropped byte of a
  // position would show.
  Feed(d, Page(5, {{3, 100, 200}, {9, 0x1234, 0x0456}}));
  EXPECT_EQ(d.page.version, 1);
  EXPECT_EQ(d.page.state, 2);
  ASSERT_EQ(d.page.regionCount, 2);
  EXPECT_EQ(d.page.regions[0].regionId, 3);
  EXPECT_EQ(d.page.regions[0].x, 100);
  EXPECT_EQ(d.page.regions[0].y, 200);
  EXPECT_EQ(d.page.regions[1].x, 0x1234);
  EXPECT_EQ(d.page.regions[1].y, 0x0456);
  EXPECT_TRUE(d.acquired);  // a mode change starts an epoch
}

TEST(DvbSegments, PageKeepsSixteenRegionEntries) {
  DvbSubtitleDecoder d;
  std::vector<std::array<uint16_t, 3>> entries;
  // Ids 0 to 19 are sent for 16 places. The first 16 stay and the rest are dropped, so the last
  // place holds id 15 and not 19.
  for (uint16_t i = 0; i < 20; ++i) entries.push_back({i, i, i});
  Feed(d, Page(5, entries));
  EXPECT_EQ(d.page.regionCount, 16);
  EXPECT_EQ(d.page.regions[15].regionId, 15);
}

TEST(DvbSegments, RegionSlotsRotateAfterSixteenIds) {
  DvbSubtitleDecoder d;
  Bytes segments;
  // New ids fill the slots in order, so id n lands in slot n - 1 and the cursor ends at 15.
  for (uint8_t id = 1; id <= 16; ++id) segments = Join({segments, Region(id, {})});
  Feed(d, segments);
  EXPECT_EQ(d.regions[15].id, 16);
  Feed(d, Region(5, {}));  // a known id keeps its slot
  EXPECT_EQ(d.regionCursor, 15);
  EXPECT_EQ(d.regions[4].id, 5);
  // An unknown id moves the cursor on from 15 and round to 0, where id 1 is overwritten. Id 18
  // then takes slot 1 from id 2, while slot 2 still holds id 3.
  Feed(d, Region(17, {}));
  EXPECT_EQ(d.regions[0].id, 17);
  Feed(d, Region(18, {}));
  EXPECT_EQ(d.regions[1].id, 18);
  EXPECT_EQ(d.regions[2].id, 3);
}

TEST(DvbSegments, RegionKeepsFiftyObjects) {
  DvbSubtitleDecoder d;
  std::vector<uint16_t> ids;
  for (uint16_t i = 0; i < 60; ++i) ids.push_back(static_cast<uint16_t>(1000 + i));
  Feed(d, Region(1, ids));
  // 60 objects are sent and 50 kept, counted from the front, so index 49 holds 1000 + 49.
  ASSERT_EQ(d.regions[0].objectCount, 50);
  EXPECT_EQ(d.regions[0].objects[49].objectId, 1049);
}

TEST(DvbSegments, RegionCompositionFields) {
  DvbSubtitleDecoder d;
  // id 7, version 3, fill; 0x0123 x 0x0045; level 2, depth 3; CLUT 9; codes 0xAB, 0xC, 0x2;
  // one character object (8 bytes) then one bitmap object
  const Bytes body{7,    0x38, 0x01, 0x23, 0x00, 0x45, 0x4C, 9,    0xAB, 0xC8, 0x00, 0x21,
                   0x45, 0x67, 0xF8, 0x9A, 0x11, 0x22, 0x00, 0x22, 0x0F, 0xFF, 0xFF, 0xFF};
  // In the body, 0x38 is 0011 1 000: version 3 with the fill flag. 0x4C is 010 011 00: level 2,
  // depth 3. 0xC8 is 1100 10 00: codes 0xC and 2. The object word 0x4567 splits into type 1,
  // provider 0 and x 0x567; the top digit of 0xF89A is not part of y.
  const Bytes seg = enc::Segment(0x11, kPage, body);
  Feed(d, seg);
  const DvbRegion& r = d.regions[0];
  EXPECT_TRUE(r.used);
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.version, 3);
  EXPECT_TRUE(r.fillFlag);
  EXPECT_EQ(r.width, 0x123);
  EXPECT_EQ(r.height, 0x45);
  EXPECT_EQ(r.levelOfCompatibility, 2);
  EXPECT_EQ(r.depth, 3);
  EXPECT_EQ(r.clutId, 9);
  EXPECT_EQ(r.pixelCode8, 0xAB);
  EXPECT_EQ(r.pixelCode4, 0xC);
  EXPECT_EQ(r.pixelCode2, 2);
  // The character object has two extra bytes, 0x11 and 0x22. Unless the parser steps over them,
  // the second object would be read with id 0x1122.
  ASSERT_EQ(r.objectCount, 2);
  EXPECT_EQ(r.objects[0].objectId, 0x21);
  EXPECT_EQ(r.objects[0].type, 1);
  EXPECT_EQ(r.objects[0].provider, 0);
  EXPECT_EQ(r.objects[0].x, 0x567);
  EXPECT_EQ(r.objects[0].y, 0x89A);
  EXPECT_EQ(r.objects[1].objectId, 0x22);
  EXPECT_EQ(r.objects[1].x, 0xFFF);
  EXPECT_EQ(r.objects[1].y, 0xFFF);
}

struct ClutCase {
  std::string name;
  // With flag bit 0 set, four bytes follow: Y, Cr, Cb, T. With it clear, two bytes pack 6, 4, 4
  // and 2 bits in the same order: 0x03, 0xF0 gives Y 0, Cr 15, Cb 12, T 0.
  Bytes entry;  // entry id, flags, colour bytes
  uint8_t format;
  // Alpha is in the top byte. In the AYUV format Y, Cb and Cr follow, so the two chroma bytes are
  // swapped against the entry: Cr 200 and Cb 100 end as 0x64C8.
  uint32_t expected;
};

class DvbClutEntries : public ::testing::TestWithParam<ClutCase> {};

TEST_P(DvbClutEntries, StoredColour) {
  const ClutCase& c = GetParam();
  DvbSubtitleDecoder d;
  // The format has to be set before the definition is parsed, because entries are stored already
  // converted to it.
  d.SetOutputFormat(c.format);
  Bytes body{1, 0x00};
  body.insert(body.end(), c.entry.begin(), c.entry.end());
  d.ParseClutDefinition(body.data(), static_cast<int32_t>(body.size()));
  EXPECT_EQ(d.cluts[0].entries[c.entry[0]], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, DvbClutEntries,
    ::testing::Values(
        // Y 63, Cr 15, Cb 15, T 3 scaled to 252, 240, 240, 192 (alpha 63)
        ClutCase{"reduced_range_scaled_ayuv", {2, 0x40, 0xFF, 0xFF}, kDvbOutputAyuv, 0x3FFCF0F0},
        ClutCase{"reduced_range_scaled_argb", {2, 0x40, 0xFF, 0xFF}, kDvbOutputArgb, 0x3FFF8BFF},
        ClutCase{"y0_transparent_full", {3, 0x41, 0, 200, 100, 0}, kDvbOutputAyuv, 0x000064C8},
        ClutCase{"y0_transparent_reduced", {3, 0x40, 0x03, 0xF0}, kDvbOutputAyuv, 0x0000C0F0},
        ClutCase{"t_equal_y_plus_1_opaque", {4, 0x41, 100, 128, 128, 101}, kDvbOutputAyuv,
                 0xFF648080},
        ClutCase{"t_kept", {4, 0x41, 100, 128, 128, 55}, kDvbOutputAyuv, 0xC8648080},
        ClutCase{"black_y16", {5, 0x41, 16, 128, 128, 0}, kDvbOutputArgb, 0xFF000000},
        ClutCase{"white_y235_truncated", {5, 0x41, 235, 128, 128, 0}, kDvbOutputArgb, 0xFFFEFEFE},
        ClutCase{"red_negative_truncated_and_clamped", {6, 0x41, 81, 240, 90, 0}, kDvbOutputArgb,
                 0xFFFE0000},
        ClutCase{"green", {6, 0x41, 145, 54, 34, 0}, kDvbOutputArgb, 0xFF20F700},
        ClutCase{"blue_clamped_high", {6, 0x41, 41, 110, 240, 0}, kDvbOutputArgb, 0xFF0000FF},
        ClutCase{"half_transparent_grey", {7, 0x41, 128, 128, 128, 128}, kDvbOutputArgb,
                 0x7F828282}),
    [](const auto& info) { return info.param.name; });

TEST(DvbSegments, ClutEntryCountFromIdsAndFlags) {
  struct Case {
    std::string name;
    std::vector<std::pair<uint8_t, uint8_t>> entries;  // id, kind flags
    uint16_t count;
  };
  // The flags of the last entry set a size of 4, 16 or 256, and an id beyond that raises it to id
  // + 1: id 255 with the 2-bit flag gives 256. With no flag, id + 1 stands alone, so 5 gives 6. Id
  // 15 with all three flags gives 16, so the 8-bit flag does not win there.
  const std::vector<Case> cases = {
      {"ids_0_to_3", {{0, 0x80}, {3, 0x80}}, 4},
      {"ids_to_15", {{15, 0xE0}}, 16},
      {"id_255", {{255, 0x80}}, 256},
      {"last_entry_8bit", {{1, 0x40}, {6, 0x20}}, 256},
      {"last_entry_4bit", {{9, 0x20}, {6, 0x40}}, 16},
      {"last_entry_2bit", {{2, 0x80}}, 4},
      {"no_kind_flags", {{5, 0x00}}, 6},
  };
  for (const Case& c : cases) {
    DvbSubtitleDecoder d;
    Bytes body{1, 0x00};
    for (const auto& [id, kinds] : c.entries) {
      body.insert(body.end(), {id, static_cast<uint8_t>(kinds | 1), 80, 128, 128, 0});
    }
    d.ParseClutDefinition(body.data(), static_cast<int32_t>(body.size()));
    EXPECT_EQ(d.cluts[0].entryCount, c.count) << c.name;
  }
}

TEST(DvbSegments, SameClutVersionIsIgnored) {
  DvbSubtitleDecoder d;
  Feed(d, FullRangeClut(1, 3, 1, 235, 128, 128, 0));
  // Same id and same version: the definition is skipped and the white entry stays. Version 4 below
  // replaces it in the same slot.
  Feed(d, FullRangeClut(1, 3, 1, 16, 128, 128, 0));
  EXPECT_EQ(d.cluts[0].entries[1], 0xFFFEFEFEu);
  EXPECT_EQ(d.clutCursor, 0);
  Feed(d, FullRangeClut(1, 4, 1, 16, 128, 128, 0));
  EXPECT_EQ(d.cluts[0].entries[1], 0xFF000000u);
  EXPECT_EQ(d.lastDefinedClut, &d.cluts[0]);
}

TEST(DvbSegments, SeventeenthClutIdTakesSlotZeroEvenWithTheSameVersion) {
  DvbSubtitleDecoder d;
  // Ids 0 to 15 fill all 16 slots, each with version 0.
  for (uint8_t id = 0; id < 16; ++id) Feed(d, FullRangeClut(id, 0, 1, 235, 128, 128, 0));
  // Id 40 takes over slot 0, whose former CLUT also had version 0. The version may be compared
  // only when the id matches; otherwise this definition would be skipped as a repeat and the white
  // entry would remain.
  Feed(d, FullRangeClut(40, 0, 1, 16, 128, 128, 0));
  EXPECT_EQ(d.cluts[0].id, 40);
  EXPECT_EQ(d.cluts[0].entries[1], 0xFF000000u);
  EXPECT_EQ(d.lastDefinedClut, &d.cluts[0]);
}

TEST(DvbSegments, ObjectUsesSlotZeroWhenItsClutIsMissing) {
  DvbSubtitleDecoder d;
  // the region asks for CLUT 1; only CLUT 8 has been defined
  Feed(d, Join({Page(3, {{1, 0, 0}}), Region(1, {5}), FullRangeClut(8, 0, 1, 16, 128, 128, 0),
               Object(5), End()}));
  // Opaque black can come only from CLUT 8 in slot 0; the default table would give red, as the
  // next test shows.
  EXPECT_EQ(d.canvas[0], 0xFF000000u);
}

TEST(DvbSegments, ObjectUsesDefaultClutWhenNoneDefined) {
  DvbSubtitleDecoder d;
  Feed(d, Join({Page(3, {{1, 0, 0}}), Region(1, {5}), Object(5), End()}));
  EXPECT_EQ(d.canvas[0], 0xFFFF0000u);  // default 4-bit entry 1: red
}

TEST(DvbSegments, CharacterCodedObjectDrawsNothingButCounts) {
  DvbSubtitleDecoder d;
  // Page and region go in first, so the result of the second call is the object's bit alone.
  Feed(d, Join({Page(3, {{1, 0, 0}}), Region(1, {5})}));
  // The third byte, 0x04, holds coding method 1 in bits 3 and 2, where the bitmap objects above
  // have 0.
  const Bytes body{0, 5, 0x04, 0, 2, 0, 0, 0x41, 0x00};
  EXPECT_EQ(Feed(d, enc::Segment(0x13, kPage, body)), 2);
  EXPECT_EQ(d.canvas[0], 0u);
  EXPECT_TRUE(d.cleared);
}

TEST(DvbSegments, DisplayDefinitionGrowsTheCanvas) {
  DvbSubtitleDecoder d;
  Feed(d, enc::DisplayDefinitionSegment(kPage, {0, 1920, 1080, false, 0, 0, 0, 0}));
  EXPECT_EQ(d.displayWidth, 1920);
  EXPECT_EQ(d.displayHeight, 1080);
  EXPECT_EQ(d.canvasWidth, 1920);
  EXPECT_EQ(d.canvasHeight, 1080);
  EXPECT_EQ(d.canvas.size(), 1920u * 1080u);
  EXPECT_EQ(d.offsetX, 0);
  // smaller displays never shrink it
  Feed(d, enc::DisplayDefinitionSegment(kPage, {0, 720, 576, false, 0, 0, 0, 0}));
  EXPECT_EQ(d.canvasWidth, 1920);
}

TEST(DvbSegments, CanvasHandedOutIsTheOneAfterADisplayDefinitionGrewIt) {
  DvbSubtitleDecoder d;
  const Bytes pes = enc::PesDataField(
      enc::DisplayDefinitionSegment(kPage, {0, 1920, 1080, false, 0, 0, 0, 0}));
  uint32_t* canvas = nullptr;
  // The pointer has to be taken after the segment loop has run, since growing the canvas moves its
  // storage.
  d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), kPage, kAncillary, &canvas,
                    nullptr);
  ASSERT_EQ(d.canvas.size(), 1920u * 1080u);
  // The canvas of 720 x 576 was freed when the display definition grew it.
  EXPECT_EQ(canvas, d.canvas.data());
}

TEST(DvbSegments, DisplayDefinitionWithWindow) {
  DvbSubtitleDecoder d;
  // The window edges are stored one higher than they are sent, 99 as 100, while the offsets keep
  // the sent value, so the first window column is canvas column 99.
  Feed(d, enc::DisplayDefinitionSegment(kPage, {0, 1920, 1080, true, 99, 199, 9, 19}));
  EXPECT_EQ(d.windowHMin, 100);
  EXPECT_EQ(d.windowHMax, 200);
  EXPECT_EQ(d.windowVMin, 10);
  EXPECT_EQ(d.windowVMax, 20);
  // The canvas holds the display; subtitle positions start at the window.
  EXPECT_EQ(d.canvasWidth, 1920);
  EXPECT_EQ(d.canvasHeight, 1080);
  EXPECT_EQ(d.canvas.size(), 1920u * 1080u);
  EXPECT_EQ(d.offsetX, 99);
  EXPECT_EQ(d.offsetY, 9);
}

TEST(DvbSegments, OversizedDisplayDefinitionIsIgnored) {
  DvbSubtitleDecoder d;
  // 65535 x 65535 is about 4.29 thousand million pixels, some 16 GiB at 4 bytes each. The whole
  // definition is dropped and the canvas keeps its starting size.
  Feed(d, enc::DisplayDefinitionSegment(kPage, {0, 65535, 65535, false, 0, 0, 0, 0}));
  EXPECT_EQ(d.canvasWidth, 720);
  EXPECT_EQ(d.canvasHeight, 576);
  EXPECT_EQ(d.canvas.size(), 720u * 576u);
}

TEST(DvbSegments, PageCompositionClearsWhatWasDrawn) {
  DvbSubtitleDecoder d;
  Feed(d, Join({Page(3, {{1, 4, 4}}), Region(1, {5}), FullRangeClut(1, 0, 1, 235, 128, 128, 0),
               Object(5), End()}));
  // Without this check that the pixel was drawn, the transparent result below would prove nothing.
  ASSERT_EQ(d.canvas[4 * 720 + 4] >> 24, 0xFFu);
  // The new page lists no regions, yet it still wipes the canvas. The result is 8 for the page
  // plus 1 for the end.
  EXPECT_EQ(Feed(d, Join({Page(3, {}), End()})), 9);
  EXPECT_EQ(d.canvas[4 * 720 + 4] >> 24, 0u);
  EXPECT_TRUE(d.cleared);
}

}  // namespace
