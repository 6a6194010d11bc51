// HEVC header parsing and the delivery scan: hand-built parameter sets for
// the syntax corners, and streams written by libx265 compared with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "header_fixtures.h"
#include "ts/media_types.h"

using hdrfix::Append;
using hdrfix::BitWriter;
using hdrfix::Bytes;
using hdrfix::ParserWith;
using hdrfix::Stream0;

namespace {

// Builds HEVC bit streams by hand, runs them through ParseHevc and ScanHevc, and checks the stream
// record, the DirectShow format block and the per-payload counts that come out. SpsFields
// describes a sequence parameter set, SpsBody turns it into bits in syntax order, and HevcNal
// frames it like the slices, delimiters and SEI messages around it. The scan tests depend on state
// left by an earlier parse, so they parse an SPS and select the stream before the first scan. The
// last suite repeats the checks on files encoded by ffmpeg, with ffprobe's answers as the expected
// values.
constexpr uint8_t kVps = 32;
constexpr uint8_t kSps = 33;
constexpr uint8_t kPps = 34;
constexpr uint8_t kAud = 35;
constexpr uint8_t kPrefixSei = 39;
constexpr uint8_t kTrailR = 1;
constexpr uint8_t kIdrWRadl = 19;
constexpr uint8_t kCra = 21;

// 00 00 00 01, the two-byte NAL header and the escaped body.
Bytes HevcNal(uint8_t type, const Bytes& body) {
  // The type sits above the lowest bit of the first header byte and the second byte is temporal id
  // plus one, so an SPS (33) starts 0x42 0x01. Only the body is escaped: escaping the whole unit
  // would break its own start code.
  Bytes out{0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1};
  Append(out, hdrfix::Escape(body));
  return out;
}

// One short-term reference picture set: explicit delta POCs, or predicted
// from the set before it (flags: one used/use_delta pair per entry + 1).
struct RefPicSet {
  bool predicted = false;
  int32_t deltaRps = -1;
  // The second flag of a pair reaches the stream only when the first is false; for a used entry it
  // is implied.
  std::vector<std::pair<bool, bool>> flags;
  std::vector<uint32_t> negative;  // delta_poc_s0_minus1 values
  std::vector<uint32_t> positive;
};

// The values are the syntax elements as coded, not the results: width and height are the coded
// size, and the window offsets count chroma units. The defaults crop to 1920x1080 at 25 frames a
// second, and a test changes only the fields it is about.
struct SpsFields {
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t profile = 1;
  uint32_t tier = 0;
  uint32_t level = 120;
  uint32_t chroma = 1;
  uint32_t width = 1920;
  uint32_t height = 1088;
  bool window = true;
  uint32_t left = 0, right = 0, top = 0, bottom = 4;
  bool scalingLists = false;
  bool pcm = false;
  // One explicit set with a single earlier picture: a delta coded as 0 means one picture back.
  std::vector<RefPicSet> refPicSets{{false, -1, {}, {0}, {}}};
  uint32_t longTermRefs = 0;
  bool vui = true;
  uint32_t aspectIdc = 1;
  uint32_t sarX = 0, sarY = 0;
  bool fieldSeq = false;
  bool frameFieldInfo = false;
  bool displayWindow = false;
  uint32_t unitsInTick = 1;
  uint32_t timeScale = 25;  // 0: no timing information
};

// The general part is 96 bits: 88 of profile data, then the 8-bit level. With sub-layers, two
// presence bits for each come next, and then their own data.
void WriteProfileTierLevel(BitWriter& w, const SpsFields& f) {
  w.Bits(0, 2);
  w.Bits(f.tier, 1);
  w.Bits(f.profile, 5);
  w.Bits(0x60000000, 32);  // compatibility flags 1 and 2
  w.Bits(0x9, 4);          // progressive source, frame only
  w.Bits(0, 43);
  w.Bits(0, 1);
  w.Bits(f.level, 8);
  for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i) w.Bits(3, 2);  // profile and level present
  // The presence bits are padded to eight pairs as soon as there is one sub-layer. With
  // maxSubLayersMinus1 = 2 that is 4 bits of flags and 12 of padding, 16 in total; with 0 nothing
  // is written at all.
  if (f.maxSubLayersMinus1 > 0) w.Bits(0, 2 * (8 - static_cast<int>(f.maxSubLayersMinus1)));
  for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i) {
    // Each sub-layer takes 24 + 64 + 8 = 96 bits. The filler is not all zero, so a reader that
    // skips the wrong number of bits finds false values in the fields that follow.
    w.Bits(0xABCDEF, 24);
    w.Bits(0, 64);
    w.Bits(0x5A, 8);
  }
}

void WriteScalingLists(BitWriter& w) {
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    // The largest size has lists for matrix 0 and 3 only, hence the step of 3; the total is 6 + 6
    // + 6 + 2 = 20 lists.
    for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      // Alternating by parity sends a reader through both the explicit and the predicted form at
      // every size. At size 3, matrix 0 is predicted and matrix 3 explicit.
      const bool explicitList = (matrixId + sizeId) % 2 == 0;
      w.Bit(explicitList);
      if (!explicitList) {
        // A delta of 0 refers to the default list, so no coefficients follow.
        w.Ue(0);
        continue;
      }
      // Gives 16, 64, 64 and 64 coefficients for the four sizes: the two largest would be 256 and
      // 1024 but are coded as 8x8 and scaled up. Those two also carry a separate DC value, written
      // just below.
      const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
      if (sizeId > 1) w.Se(3);
      for (int i = 0; i < coefficients; ++i) w.Se(i % 3 - 1);
    }
  }
}

// The first set has no prediction flag in the syntax, so the set at index 0 must be explicit. A
// predicted one there would write its body with nothing to announce it.
void WriteRefPicSet(BitWriter& w, size_t index, const RefPicSet& set) {
  if (index != 0) w.Bit(set.predicted);
  if (set.predicted) {
    w.Bit(set.deltaRps < 0);
    // The sign goes out first and then the magnitude less one, so -1 is written as 1, 0 and +2 as
    // 0, 1. deltaRps must not be 0: the subtraction would wrap round to the largest unsigned
    // value.
    w.Ue(static_cast<uint32_t>(std::abs(set.deltaRps)) - 1);
    for (const auto& [used, useDelta] : set.flags) {
      w.Bit(used);
      if (!used) w.Bit(useDelta);
    }
    return;
  }
  w.Ue(static_cast<uint32_t>(set.negative.size()));
  w.Ue(static_cast<uint32_t>(set.positive.size()));
  // The bit after each delta marks the picture as used by the current one.
  for (uint32_t d : set.negative) w.Ue(d), w.Bit(1);
  for (uint32_t d : set.positive) w.Ue(d), w.Bit(1);
}

// Optional parts are written only behind their flag, in syntax order. The fields under test come
// late, so a reader must get through the signal type and chroma location parts exactly to reach
// the field and timing values.
void WriteVui(BitWriter& w, const SpsFields& f) {
  w.Bit(1);  // aspect_ratio_info_present_flag
  w.Bits(f.aspectIdc, 8);
  // 255 is the extended code: the ratio follows as two 16-bit numbers instead of coming from the
  // table.
  if (f.aspectIdc == 255) w.Bits(f.sarX, 16), w.Bits(f.sarY, 16);
  w.Bit(0);  // overscan
  w.Bit(1);  // video_signal_type_present_flag
  w.Bits(5, 3);
  w.Bit(0);
  w.Bit(1);
  w.Bits(0x010101, 24);
  w.Bit(1);  // chroma_loc_info_present_flag
  w.Ue(0), w.Ue(0);
  w.Bit(0);
  w.Bit(f.fieldSeq);
  w.Bit(f.frameFieldInfo);
  w.Bit(f.displayWindow);
  if (f.displayWindow) w.Ue(8), w.Ue(8), w.Ue(0), w.Ue(0);
  w.Bit(f.timeScale != 0);
  if (f.timeScale != 0) {
    w.Bits(f.unitsInTick, 32);
    w.Bits(f.timeScale, 32);
    w.Bit(0);  // vui_poc_proportional_to_timing_flag
    // This flag belongs to the timing part and is absent with it. Being 0, it also means that no
    // HRD structure has to follow.
    w.Bit(0);  // vui_hrd_parameters_present_flag
  }
  w.Bit(0);  // bitstream_restriction_flag
}

// The elements are variable in length and carry no markers, so one that is missing, added or out
// of order shifts everything after it. Conditions here must match those of the syntax, such as the
// separate colour plane bit that exists only for 4:4:4.
Bytes SpsBody(const SpsFields& f) {
  BitWriter w;
  w.Bits(0, 4);
  w.Bits(f.maxSubLayersMinus1, 3);
  w.Bit(1);
  WriteProfileTierLevel(w, f);
  w.Ue(0);
  w.Ue(f.chroma);
  if (f.chroma == 3) w.Bit(0);
  w.Ue(f.width);
  w.Ue(f.height);
  w.Bit(f.window);
  if (f.window) w.Ue(f.left), w.Ue(f.right), w.Ue(f.top), w.Ue(f.bottom);
  w.Ue(0), w.Ue(0);  // bit depths
  w.Ue(4);           // log2_max_pic_order_cnt_lsb_minus4: 8 bits
  w.Bit(1);          // sub-layer ordering for every sub-layer
  // One triple for each sub-layer, the highest included: maxSubLayersMinus1 = 2 writes three.
  for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i) w.Ue(3), w.Ue(1), w.Ue(0);
  // Block sizes as log2 values: coding blocks from 8 to 64, transform blocks from 4 to 32, then
  // the two transform hierarchy depths.
  w.Ue(0), w.Ue(3), w.Ue(0), w.Ue(3), w.Ue(2), w.Ue(2);
  w.Bit(f.scalingLists);
  if (f.scalingLists) {
    w.Bit(1);
    WriteScalingLists(w);
  }
  w.Bit(1), w.Bit(1);  // amp, sao
  w.Bit(f.pcm);
  // Two 4-bit sample depths less one (7 and 7, for 8 bits), PCM block sizes from 8 to 16, and the
  // loop filter flag.
  if (f.pcm) w.Bits(0x77, 8), w.Ue(0), w.Ue(1), w.Bit(1);
  w.Ue(static_cast<uint32_t>(f.refPicSets.size()));
  for (size_t i = 0; i < f.refPicSets.size(); ++i) WriteRefPicSet(w, i, f.refPicSets[i]);
  w.Bit(f.longTermRefs > 0);
  if (f.longTermRefs > 0) {
    w.Ue(f.longTermRefs);
    // The 8 bits are the picture order count length set above by Ue(4), which stands for 4 + 4.
    // Changing one without the other misaligns the rest of the SPS.
    for (uint32_t i = 0; i < f.longTermRefs; ++i) w.Bits(i * 3, 8), w.Bit(1);
  }
  w.Bit(1), w.Bit(1);  // temporal mvp, strong intra smoothing
  w.Bit(f.vui);
  if (f.vui) WriteVui(w, f);
  w.Bit(0);  // sps_extension_present_flag
  w.Trailing();
  return w.bytes();
}

Bytes Sps(const SpsFields& f) { return HevcNal(kSps, SpsBody(f)); }
// Fixed bytes for the VPS and PPS: the tests look only at whether these units are kept and in what
// order, not at fields inside them.
Bytes Vps() { return HevcNal(kVps, {0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03}); }
Bytes Pps() { return HevcNal(kPps, {0xC1, 0x72, 0xB4, 0x62, 0x40}); }
Bytes Aud() { return HevcNal(kAud, {0x50}); }
// A slice segment; `first` is first_slice_segment_in_pic_flag.
Bytes Slice(uint8_t type, bool first) {
  // 0xAF and 0x2F differ in the top bit alone, which is the flag; the rest is filler that the
  // expected values do not depend on.
  return HevcNal(type, {static_cast<uint8_t>(first ? 0xAF : 0x2F), 0x12, 0x34, 0x56, 0x78});
}
Bytes PicTiming(uint32_t picStruct) {
  // Payload type 1 and size 1, then pic_struct in the upper four bits: a value of 3 gives 0x38.
  // The last byte holds the stop bit. picStruct must stay below 16.
  return HevcNal(kPrefixSei, {0x01, 0x01, static_cast<uint8_t>(picStruct << 4 | 0x08), 0x80});
}

// Past one packet's payload: read as a whole collected PES payload.
Bytes Whole(Bytes data) {
  // Adds at least 8 bytes and reaches at least 200, more than the 184 a packet can carry: 60 bytes
  // become 200, and 300 become 308. The 0xAA filler cannot form a start code, so no unit appears
  // after the last one.
  data.resize(std::max<size_t>(data.size() + 8, 200), 0xAA);
  return data;
}

struct SpsCase {
  const char* name;
  SpsFields fields;
  int32_t width, height;
  int32_t aspectX, aspectY;
  // Half the duration of a frame, or one field, in units of 100 ns and as a reduced fraction. 25
  // frames a second give 10000000 / 25 / 2 = 200000/1; 30000/1001 gives 500500/3. Without timing
  // it is 0/1.
  int64_t frameTimeNum, frameTimeDen;
  // 1 for frames, 2 for field pictures with the top field first, 3 with the bottom field first.
  uint16_t fieldMode;
  int32_t profile, level;
  uint8_t tier;
};

class HevcSps : public testing::TestWithParam<SpsCase> {};

TEST_P(HevcSps, FillsTheFormat) {
  const SpsCase& c = GetParam();
  // The payload has an SPS and no PPS. Its length alone lets the parser settle the format, unlike
  // a single packet, which has to show a complete PPS.
  const Bytes data = Whole(Sps(c.fields));
  auto parser = ParserWith({0x24});
  EXPECT_EQ(parser->ParseHevc(data.data(), 0, 0, 0, static_cast<int32_t>(data.size())), S_OK);
  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_TRUE(s.headerFound);
  EXPECT_EQ(s.width, c.width);
  EXPECT_EQ(s.height, c.height);
  EXPECT_EQ(s.aspectX, c.aspectX);
  EXPECT_EQ(s.aspectY, c.aspectY);
  EXPECT_EQ(s.frameTimeNum, c.frameTimeNum);
  EXPECT_EQ(s.frameTimeDen, c.frameTimeDen);
  EXPECT_EQ(s.fieldMode, c.fieldMode);
  EXPECT_EQ(s.profile, c.profile);
  EXPECT_EQ(s.level, c.level);
  EXPECT_EQ(s.tier, c.tier);
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
SpsFields SpsWith(void (*change)(SpsFields&)) {
  SpsFields f;
  change(f);
  return f;
}

// Expected sizes follow from the chroma format. All sides in 4:2:0: 736 - 2 x (4 + 4) = 720 and
// 592 - 2 x (2 + 6) = 576. 4:2:2 halves only the width, so a left offset of 2 removes 4 columns
// while a bottom offset of 8 removes 8 lines.
INSTANTIATE_TEST_SUITE_P(
    Syntax, HevcSps,
    testing::Values(
        // 4:2:0 counts the window in pairs of lines: 1088 - 2 x 4.
        SpsCase{"ConformanceWindow420", {}, 1920, 1080, 1, 1, 200000, 1, 1, 1, 120, 0},
        SpsCase{"ConformanceWindowAllSides",
                SpsWith([](SpsFields& f) { f.width = 736, f.height = 592, f.left = 4, f.right = 4,
                                           f.top = 2, f.bottom = 6; }),
                720, 576, 1, 1, 200000, 1, 1, 1, 120, 0},
        SpsCase{"ConformanceWindow422",
                SpsWith([](SpsFields& f) { f.chroma = 2, f.profile = 4, f.left = 2, f.bottom = 8; }),
                1916, 1080, 1, 1, 200000, 1, 1, 4, 120, 0},
        SpsCase{"ConformanceWindow444",
                SpsWith([](SpsFields& f) { f.chroma = 3, f.profile = 4, f.bottom = 8; }), 1920,
                1080, 1, 1, 200000, 1, 1, 4, 120, 0},
        SpsCase{"NoWindow", SpsWith([](SpsFields& f) { f.window = false, f.height = 1080; }), 1920,
                1080, 1, 1, 200000, 1, 1, 1, 120, 0},
        // Without a VUI: square samples, no frame rate, frames.
        SpsCase{"VuiAbsent", SpsWith([](SpsFields& f) { f.vui = false; }), 1920, 1080, 1, 1, 0, 1,
                1, 1, 120, 0},
        SpsCase{"NoTimingInTheVui", SpsWith([](SpsFields& f) { f.timeScale = 0; }), 1920, 1080, 1,
                1, 0, 1, 1, 1, 120, 0},
        SpsCase{"SampleAspectFromTheTable",
                SpsWith([](SpsFields& f) { f.aspectIdc = 4, f.width = 720, f.height = 576,
                                           f.window = false; }),
                720, 576, 16, 11, 200000, 1, 1, 1, 120, 0},
        SpsCase{"ExtendedSampleAspect",
                SpsWith([](SpsFields& f) { f.aspectIdc = 255, f.sarX = 64, f.sarY = 45; }), 1920,
                1080, 64, 45, 200000, 1, 1, 1, 120, 0},
        // A zero term leaves the sample aspect unspecified.
        SpsCase{"ExtendedSampleAspectWithZeroIsSquare",
                SpsWith([](SpsFields& f) { f.aspectIdc = 255, f.sarX = 0, f.sarY = 1; }), 1920,
                1080, 1, 1, 200000, 1, 1, 1, 120, 0},
        SpsCase{"ReservedAspectIsSquare", SpsWith([](SpsFields& f) { f.aspectIdc = 100; }), 1920,
                1080, 1, 1, 200000, 1, 1, 1, 120, 0},
        SpsCase{"At2997",
                SpsWith([](SpsFields& f) { f.unitsInTick = 1001, f.timeScale = 30000; }), 1920,
                1080, 1, 1, 500500, 3, 1, 1, 120, 0},
        SpsCase{"At50p", SpsWith([](SpsFields& f) { f.timeScale = 50; }), 1920, 1080, 1, 1, 100000,
                1, 1, 1, 120, 0},
        // Field pictures: one tick is one field.
        SpsCase{"FieldSequenceAt50Fields",
                SpsWith([](SpsFields& f) { f.fieldSeq = true, f.timeScale = 50, f.height = 544,
                                           f.bottom = 2; }),
                1920, 540, 1, 1, 200000, 1, 2, 1, 120, 0},
        SpsCase{"HighTierWithSubLayers",
                SpsWith([](SpsFields& f) { f.maxSubLayersMinus1 = 2, f.tier = 1, f.level = 153,
                                           f.profile = 2; }),
                1920, 1080, 1, 1, 200000, 1, 1, 2, 153, 1},
        SpsCase{"ScalingListsAndPcm",
                SpsWith([](SpsFields& f) { f.scalingLists = true, f.pcm = true, f.aspectIdc = 14; }),
                1920, 1080, 4, 3, 200000, 1, 1, 1, 120, 0},
        SpsCase{"PredictedReferenceSets",
                SpsWith([](SpsFields& f) {
                  // A predicted set needs one pair more than the set before it has entries. The
                  // first set has 3 + 1 = 4 entries, so the second has five pairs; it drops the
                  // one marked false, false and keeps four, so the third needs five again.
                  f.refPicSets = {{false, -1, {}, {0, 1, 3}, {1}},
                                  {true, -1, {{true, true}, {false, true}, {false, false},
                                              {true, true}, {true, true}}, {}, {}},
                                  {true, 2, {{true, true}, {false, false}, {true, true},
                                             {false, true}, {true, true}}, {}, {}}};
                  f.longTermRefs = 3;
                  // The aspect code comes after the reference sets and long-term entries, so
                  // 160:99 is found only if every bit of them was consumed correctly.
                  f.aspectIdc = 13;
                }),
                1920, 1080, 160, 99, 200000, 1, 1, 1, 120, 0}),
    [](const testing::TestParamInfo<SpsCase>& info) { return std::string(info.param.name); });

TEST(Hevc, ParameterSetsAreKeptAsCarriedForTheFormatBlock) {
  Bytes data = Aud();
  Append(data, Vps());
  Append(data, Sps({}));
  Append(data, Pps());
  Append(data, Slice(kIdrWRadl, true));
  // Keeps the data within one packet's payload, so the format has to be completed by the PPS. The
  // slice behind it proves that the PPS is not cut off.
  ASSERT_LE(data.size(), 184u);
  auto parser = ParserWith({0x24});
  EXPECT_EQ(parser->ParseHevc(data.data(), 0, 0, 0, static_cast<int32_t>(data.size())), S_OK);
  // The delimiter and the slice are left out; the three sets stay in stream order with their start
  // codes and escape bytes.
  Bytes expected = Vps();
  Append(expected, Sps({}));
  Append(expected, Pps());
  EXPECT_EQ(Stream0(*parser).parameterSets, expected);

  CMediaType type;
  ASSERT_TRUE(BuildVideoMediaType(Stream0(*parser), type));
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_HEVC);
  EXPECT_EQ(type.formattype, FORMAT_MPEG2Video);
  EXPECT_TRUE(type.bTemporalCompression);
  // The sequence header is the variable tail of the structure, so the block size is its offset
  // plus the bytes held, not sizeof. For the same reason only the fixed part is copied into info
  // below.
  const size_t offset = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  ASSERT_EQ(type.cbFormat, offset + expected.size());
  MPEG2VIDEOINFO info;
  std::memcpy(&info, type.pbFormat, offset);
  EXPECT_EQ(info.cbSequenceHeader, expected.size());
  EXPECT_EQ(Bytes(type.pbFormat + offset, type.pbFormat + type.cbFormat), expected);
  // A whole frame here, twice the 200000 of the stream record.
  EXPECT_EQ(info.hdr.AvgTimePerFrame, 400000);
  EXPECT_EQ(info.hdr.bmiHeader.biCompression, MAKEFOURCC('H', 'E', 'V', 'C'));
  EXPECT_EQ(info.hdr.bmiHeader.biWidth, 1920);
  EXPECT_EQ(info.hdr.bmiHeader.biHeight, 1080);
  EXPECT_EQ(info.hdr.dwPictAspectRatioX, 16u);
  EXPECT_EQ(info.hdr.dwPictAspectRatioY, 9u);
  EXPECT_EQ(info.hdr.dwInterlaceFlags, 0u);
  EXPECT_EQ(info.dwProfile, 1u);
  EXPECT_EQ(info.dwLevel, 120u);
}

TEST(Hevc, FormatWaitsForThePpsOrTheWholePayload) {
  // The SPS ends one packet; its PPS may be in the next.
  Bytes packet = Vps();
  Append(packet, Sps({}));
  Append(packet, HevcNal(kPps, {0xC1}));  // the last unit: may be cut
  auto parser = ParserWith({0x24});
  const auto end = static_cast<int32_t>(packet.size());
  // The SPS has been read, so headerFound is set, but a PPS that ends with the data may be
  // incomplete and the format stays open.
  EXPECT_EQ(parser->ParseHevc(packet.data(), 0, 0, 0, end), E_FAIL);
  EXPECT_FALSE(Stream0(*parser).formatFound);
  EXPECT_TRUE(Stream0(*parser).headerFound);
  // The whole PES payload then completes it, the SPS not read twice.
  Bytes whole = packet;
  Append(whole, Pps());
  whole = Whole(whole);
  EXPECT_EQ(parser->ParseHevc(whole.data(), 0, 0, 0, static_cast<int32_t>(whole.size())), S_OK);
  EXPECT_TRUE(Stream0(*parser).formatFound);
  Bytes expected = Vps();
  Append(expected, Sps({}));
  // In the second call the one-byte PPS is followed by another start code, so it counts as
  // complete and closes the sets. The longer PPS after it is not added.
  Append(expected, HevcNal(kPps, {0xC1}));
  EXPECT_EQ(Stream0(*parser).parameterSets, expected);
}

TEST(Hevc, FieldOrderFromTheFirstPictureTiming) {
  SpsFields fields;
  fields.fieldSeq = true;
  // Without this flag the picture timing message would not be read and the field order could not
  // come from it.
  fields.frameFieldInfo = true;
  // The parity of the picture itself decides: 1 and 9 are top fields and give mode 2; 2, 10 and 12
  // are bottom fields and give mode 3. How the field is paired with a neighbour makes no
  // difference.
  for (const auto& [picStruct, mode] : {std::pair{1u, 2}, {2u, 3}, {9u, 2}, {10u, 3}, {12u, 3}}) {
    Bytes data = Sps(fields);
    Append(data, Pps());
    Append(data, PicTiming(picStruct));
    Append(data, Slice(kIdrWRadl, true));
    auto parser = ParserWith({0x24});
    EXPECT_EQ(parser->ParseHevc(data.data(), 0, 0, 0, static_cast<int32_t>(data.size())), S_OK);
    EXPECT_EQ(Stream0(*parser).fieldMode, mode) << "pic_struct " << picStruct;
    CMediaType type;
    ASSERT_TRUE(BuildVideoMediaType(Stream0(*parser), type));
    MPEG2VIDEOINFO info;
    std::memcpy(&info, type.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    // The two values differ only in 0x04, the flag for the first field being shown first.
    EXPECT_EQ(info.hdr.dwInterlaceFlags, mode == 2 ? 0xA5u : 0xA1u);
  }
}

TEST(Hevc, EveryTruncationStaysInsideTheBuffer) {
  SpsFields fields;
  fields.scalingLists = true;
  fields.maxSubLayersMinus1 = 3;
  Bytes full = Vps();
  Append(full, Sps(fields));
  Append(full, Pps());
  Append(full, PicTiming(3));
  full = Whole(full);
  // Runs from an empty buffer to the full length, both included. Nothing is asserted about the
  // results: a read past the end shows only under a memory checker such as AddressSanitizer.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    // A heap copy of exactly `cut` bytes, so a read past it is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(cut, 1)]);
    std::memcpy(bytes.get(), full.data(), cut);
    auto parser = ParserWith({0x24});
    parser->ParseHevc(bytes.get(), 0, 0, 0, static_cast<int32_t>(cut));
    // The stream is selected whatever the parse returned, so the scan also runs for cuts that left
    // no usable SPS behind.
    parser->selectedVideo = {0, 0};
    HevcFrameInfo info;
    parser->ScanHevc(bytes.get(), static_cast<int32_t>(cut), info);
  }
}

// ---- the delivery scan -----------------------------------------------------------

std::unique_ptr<TsParser> SelectedHevcParser(const SpsFields& fields) {
  // The parse comes first because the scan takes the field and picture timing flags from the SPS
  // it stored, for payloads that carry none themselves.
  auto parser = ParserWith({0x24});
  const Bytes sets = Whole(Sps(fields));
  parser->ParseHevc(sets.data(), 0, 0, 0, static_cast<int32_t>(sets.size()));
  parser->selectedVideo = {0, 0};
  return parser;
}

HevcFrameInfo Scan(TsParser& parser, const Bytes& payload) {
  // Each scan starts with a fresh result, while the parser keeps its state from one call to the
  // next.
  HevcFrameInfo info;
  parser.ScanHevc(payload.data(), static_cast<int32_t>(payload.size()), info);
  return info;
}

TEST(HevcScan, AccessUnitsAtDelimitersAndKeyPictureAtTheIrap) {
  auto parser = SelectedHevcParser({});
  Bytes payload = Aud();
  Append(payload, Slice(kTrailR, true));
  Append(payload, Slice(kTrailR, false));
  Append(payload, Aud());
  Append(payload, Vps());
  Append(payload, Sps({}));
  Append(payload, Pps());
  Append(payload, Slice(kCra, true));
  Append(payload, Slice(kCra, false));
  Append(payload, Aud());
  Append(payload, Slice(kIdrWRadl, true));
  const HevcFrameInfo info = Scan(*parser, payload);
  // The second slices of the first two pictures add nothing. The key index counts from 1, and
  // three frames of two fields each make six.
  EXPECT_EQ(info.auCount, 3);
  EXPECT_TRUE(info.keyframe);
  EXPECT_EQ(info.keyIndex, 2);  // the CRA's, the first key picture
  EXPECT_EQ(info.fieldCount, 6);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  EXPECT_EQ(info.sarWidth, 1);
  EXPECT_EQ(info.sarHeight, 1);
}

TEST(HevcScan, EveryIrapTypeIsAKeyPictureAndNoOtherIs) {
  auto parser = SelectedHevcParser({});
  // 0 to 31 are all the slice types; 16 to 23 is the whole random access range, with its reserved
  // values.
  for (uint8_t type = 0; type <= 31; ++type) {
    const HevcFrameInfo info = Scan(*parser, Slice(type, true));
    EXPECT_EQ(info.keyframe, type >= 16 && type <= 23) << int{type};
    EXPECT_EQ(info.auCount, 1) << int{type};
  }
  // A slice that continues a picture begins none.
  const HevcFrameInfo info = Scan(*parser, Slice(kIdrWRadl, false));
  EXPECT_FALSE(info.keyframe);
  EXPECT_EQ(info.auCount, 0);
}

TEST(HevcScan, PicturesWithoutDelimitersAtTheirFirstSlice) {
  auto parser = SelectedHevcParser({});
  Bytes payload = Slice(kTrailR, true);
  Append(payload, Slice(kTrailR, false));
  Append(payload, Slice(kTrailR, true));
  Append(payload, Slice(kIdrWRadl, true));
  const HevcFrameInfo info = Scan(*parser, payload);
  EXPECT_EQ(info.auCount, 3);
  // With no delimiters, each first slice opens a picture: two trailing pictures, then the IDR as
  // the third.
  EXPECT_EQ(info.keyIndex, 3);
  EXPECT_EQ(info.fieldCount, 6);
}

TEST(HevcScan, FieldsCountedFromTheStream) {
  SpsFields fieldPictures;
  fieldPictures.fieldSeq = true;
  auto fields = SelectedHevcParser(fieldPictures);
  Bytes two = Aud();
  Append(two, Slice(kTrailR, true));
  Append(two, Aud());
  Append(two, Slice(kTrailR, true));
  // Two access units, each a single field; as frames they would count 4.
  EXPECT_EQ(Scan(*fields, two).fieldCount, 2);

  // pic_struct where the VUI says picture timing carries it.
  SpsFields timed;
  timed.frameFieldInfo = true;
  auto parser = SelectedHevcParser(timed);
  // Three fields for top, bottom, top (5), four for a doubled frame (7), six for a tripled one
  // (8), and one for single fields (1 and 11).
  for (const auto& [picStruct, count] :
       {std::pair{0u, 2}, {1u, 1}, {3u, 2}, {5u, 3}, {7u, 4}, {8u, 6}, {11u, 1}}) {
    Bytes payload = Aud();
    Append(payload, PicTiming(picStruct));
    Append(payload, Slice(kTrailR, true));
    EXPECT_EQ(Scan(*parser, payload).fieldCount, count) << "pic_struct " << picStruct;
  }
  // Without frame_field_info_present_flag the message is not read.
  auto plain = SelectedHevcParser({});
  Bytes payload = PicTiming(7);
  Append(payload, Slice(kTrailR, true));
  // The doubling asked for by pic_struct 7 would give 4; the plain count of one frame stands.
  EXPECT_EQ(Scan(*plain, payload).fieldCount, 2);
}

TEST(HevcScan, SpsInThePayloadGivesSizeAndAspect) {
  auto parser = SelectedHevcParser({});
  SpsFields sd;
  sd.width = 720;
  sd.height = 576;
  sd.window = false;
  sd.aspectIdc = 2;
  // This SPS differs from the one parsed before in size and aspect, so 720x576 and 12:11 can only
  // come from the payload, not from the stored 1920x1080.
  Bytes payload = Sps(sd);
  Append(payload, Slice(kIdrWRadl, true));
  const HevcFrameInfo info = Scan(*parser, payload);
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, 576);
  EXPECT_EQ(info.sarWidth, 12);
  EXPECT_EQ(info.sarHeight, 11);
}

// ---- streams written by libx265 ------------------------------------------------

struct EncodedHevc {
  const char* name;
  const char* args;
};

// Accepts both forms ffprobe prints, 16:11 and 30000/1001. Text without a separator gives 0, 0,
// and so does N/A, since atoll returns 0 for letters.
std::pair<int64_t, int64_t> Fraction(const std::string& text) {
  const size_t colon = text.find_first_of(":/");
  if (colon == std::string::npos) return {0, 0};
  return {std::atoll(text.substr(0, colon).c_str()), std::atoll(text.substr(colon + 1).c_str())};
}

class FfmpegHevc : public testing::TestWithParam<EncodedHevc> {};

TEST_P(FfmpegHevc, AgreesWithFfprobe) {
  if (!hdrfix::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  hdrfix::TempDir dir;
  const std::string path = dir.File("v.hevc");
  ASSERT_TRUE(hdrfix::Generate(std::string(GetParam().args) +
                                   " -c:v libx265 -x265-params log-level=error -f hevc",
                               path));
  const Bytes es = hdrfix::ReadFile(path);
  const hdrfix::ProbedStream probe(path);
  ASSERT_TRUE(probe.Has("width")) << probe.json();

  auto parser = ParserWith({0x24});
  // The parse gets no more than the collector could ever hold; the scan further down takes the
  // whole file.
  const int32_t end = static_cast<int32_t>(std::min<size_t>(es.size(), TsParser::kCollectorLimit));
  EXPECT_EQ(parser->ParseHevc(es.data(), 0, 0, 0, end), S_OK);
  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_EQ(s.width, probe.Int("width"));
  EXPECT_EQ(s.height, probe.Int("height"));
  EXPECT_EQ(s.level, probe.Int("level"));
  const std::string profile = probe.Get("profile");
  // A profile name outside these three maps to -1, so the check fails and prints the name.
  EXPECT_EQ(s.profile, profile == "Main" ? 1 : profile == "Main 10" ? 2 : profile == "Rext" ? 4 : -1)
      << profile;
  const auto [sarX, sarY] = Fraction(probe.Get("sample_aspect_ratio"));
  EXPECT_EQ(s.aspectX, sarX);
  EXPECT_EQ(s.aspectY, sarY);
  const auto [rateNum, rateDen] = Fraction(probe.Get("r_frame_rate"));
  // Compares twice the half-frame time with 10000000 / rate, multiplied out to stay in integers.
  // For 30000/1001 both sides are 30030000000.
  EXPECT_EQ(2 * s.frameTimeNum * rateNum, 10000000 * s.frameTimeDen * rateDen);
  // The format block's sequence header holds the stream's own parameter sets.
  ASSERT_FALSE(s.parameterSets.empty());
  // The sets must occur in the file as one unbroken run of bytes, which also proves that nothing
  // was reordered or unescaped.
  EXPECT_NE(std::search(es.begin(), es.end(), s.parameterSets.begin(), s.parameterSets.end()),
            es.end());

  // Every picture of the stream is counted, the first one a key picture.
  parser->selectedVideo = {0, 0};
  HevcFrameInfo info;
  parser->ScanHevc(es.data(), static_cast<int32_t>(es.size()), info);
  EXPECT_TRUE(info.keyframe);
  EXPECT_EQ(info.keyIndex, 1);
  const std::string frames = hdrfix::RunCapture(
      "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + path +
      "'");
  EXPECT_EQ(info.auCount, std::atoi(frames.c_str()));
}

// A macro, not a constant, because the text is joined to the neighbouring string literals at
// compile time.
#define YUV420 " -pix_fmt yuv420p"

INSTANTIATE_TEST_SUITE_P(
    Encoders, FfmpegHevc,
    testing::Values(EncodedHevc{"At576p25", "-f lavfi -i testsrc=s=720x576:r=25:d=0.4" YUV420},
                    // 1076 lines are coded as 1080 with a conformance window.
                    EncodedHevc{"WindowAt1916x1076",
                                "-f lavfi -i testsrc=s=1916x1076:r=25:d=0.2" YUV420},
                    EncodedHevc{"At2997",
                                "-f lavfi -i testsrc=s=640x480:r=30000/1001:d=0.4" YUV420},
                    EncodedHevc{"Sar16To11", "-f lavfi -i testsrc=s=720x576:r=50:d=0.4 "
                                             "-vf setsar=16/11" YUV420},
                    EncodedHevc{"Main10", "-f lavfi -i testsrc=s=352x288:r=25:d=0.4 "
                                          "-pix_fmt yuv420p10le"},
                    // 4:4:4 counts the window in single samples.
                    EncodedHevc{"Rext444", "-f lavfi -i testsrc=s=350x286:r=25:d=0.4 "
                                           "-pix_fmt yuv444p"}),
    [](const testing::TestParamInfo<EncodedHevc>& info) { return std::string(info.param.name); });

}  // namespace
