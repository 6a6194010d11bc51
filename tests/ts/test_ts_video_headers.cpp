// MPEG-1/2 video and H.264 header parsing and the delivery-time scans:
// hand-built headers for what encoders do not write, and streams written by
// ffmpeg compared with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "header_fixtures.h"
#include "ts/media_types.h"

using hdrfix::Append;
using hdrfix::BitWriter;
using hdrfix::Bytes;
using hdrfix::Nal;
using hdrfix::ParserWith;
using hdrfix::Stream0;

namespace {

// ---- MPEG-1/2 video builders ---------------------------------------------------

struct SequenceFields {
  // The defaults describe 720x576 interlaced MPEG-2 at 25 frames per second, 16:9, and each test
  // changes just the fields it is about. The expected values in the tests follow from these
  // numbers, so changing a default changes results in many of them.
  uint32_t width = 720;
  uint32_t height = 576;
  uint32_t aspect = 3;
  // Code 3 is 25 frames per second. The parser reports a field period in units of 100 ns, so
  // 10000000 / 25 / 2 gives the 200000 seen in the expectations.
  uint32_t frameRateCode = 3;
  uint32_t bitRateValue = 37500;  // 15 Mbit/s in units of 400 bit/s
  bool loadIntra = false;
  bool loadNonIntra = false;
  // Without the extension the header reads as MPEG-1: profile and level stay 0 and the bit rate
  // keeps its units of 400 bit/s.
  bool extension = true;
  uint32_t profile = 4;
  uint32_t level = 8;
  bool progressive = false;
  // These two bits go above the 12-bit sizes of the sequence header, so a value of 1 adds 4096 to
  // the width or height.
  uint32_t horizontalExt = 0;
  uint32_t verticalExt = 0;
  // Goes above the 18-bit value of the main header, so 1 adds 1 << 18, or 262144 units of 400
  // bit/s.
  uint32_t bitRateExt = 0;
  // The frame rate is multiplied by (rateN + 1) / (rateD + 1). With 1 and 2 it becomes two thirds,
  // and the field period grows from 200000 to 600000 / 2.
  uint32_t rateN = 0;
  uint32_t rateD = 0;
};

// Writes the fields in bitstream order. The header without matrices is 96 bits, or 12 bytes, each
// matrix adds 64 bytes, and the extension is 80 bits, or 10 bytes, so the result ends on a byte
// boundary without padding. Tests that cut the header at a given place depend on these lengths.
Bytes SequenceHeader(const SequenceFields& f) {
  BitWriter w;
  w.Bits(0x000001B3, 32);
  w.Bits(f.width, 12);
  w.Bits(f.height, 12);
  w.Bits(f.aspect, 4);
  w.Bits(f.frameRateCode, 4);
  w.Bits(f.bitRateValue, 18);
  w.Bit(1);        // marker
  w.Bits(112, 10);  // vbv_buffer_size
  w.Bit(0);        // constrained_parameters_flag
  w.Bit(f.loadIntra);
  if (f.loadIntra) {
    // The matrix starts at bit 95, right after its flag, so its entries are not byte aligned. The
    // values 16 to 79 are all nonzero, which keeps a start code prefix from forming among them.
    for (uint32_t i = 0; i < 64; ++i) w.Bits(16 + i, 8);
  }
  w.Bit(f.loadNonIntra);
  if (f.loadNonIntra) {
    for (uint32_t i = 0; i < 64; ++i) w.Bits(16 + i, 8);
  }
  if (f.extension) {
    w.Bits(0x000001B5, 32);
    // The four bits after an extension start code tell which extension it is: 1 is the sequence
    // extension, and Picture writes 8 for the picture coding extension.
    w.Bits(1, 4);
    w.Bit(0);
    w.Bits(f.profile, 3);
    w.Bits(f.level, 4);
    w.Bit(f.progressive);
    w.Bits(1, 2);  // 4:2:0
    w.Bits(f.horizontalExt, 2);
    w.Bits(f.verticalExt, 2);
    w.Bits(f.bitRateExt, 12);
    w.Bit(1);  // marker
    w.Bits(0, 8);
    w.Bit(0);  // low_delay
    w.Bits(f.rateN, 2);
    w.Bits(f.rateD, 5);
  }
  return w.bytes();
}

// A group of pictures header with time code zero. The 0x08 is the marker bit that sits between
// minutes and seconds, and the closed and broken link flags are clear.
Bytes Gop() { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}; }

struct PictureFields {
  uint32_t codingType = 1;  // I
  // 3 is a whole frame, while 1 and 2 are a single top or bottom field, which counts as one field
  // in the delivery scan.
  uint32_t structure = 3;   // frame
  bool topFieldFirst = true;
  bool repeatFirstField = false;
  bool progressiveFrame = false;
  bool extension = true;
};

Bytes Picture(const PictureFields& f) {
  BitWriter w;
  w.Bits(0x00000100, 32);
  w.Bits(0, 10);  // temporal_reference
  w.Bits(f.codingType, 3);
  w.Bits(0xFFFF, 16);  // vbv_delay
  // P and B pictures carry a forward vector flag and code, and B pictures carry a backward pair as
  // well. Leaving them out would shift the bits that follow.
  if (f.codingType == 2 || f.codingType == 3) w.Bits(0x7, 4);  // full_pel + f_code
  if (f.codingType == 3) w.Bits(0x7, 4);
  w.Bit(0);  // extra_bit_picture
  // The next start code has to begin on a byte boundary, so the header is padded here.
  w.Align();
  if (f.extension) {
    w.Bits(0x000001B5, 32);
    w.Bits(8, 4);
    w.Bits(0xFFFF, 16);  // f_codes
    w.Bits(0, 2);        // intra_dc_precision
    w.Bits(f.structure, 2);
    // Together with progressiveFrame this gives the field mode: 2 for top field first, 3 for
    // bottom field first, and 1 when the frame is progressive, whatever the field order.
    w.Bit(f.topFieldFirst);
    w.Bits(0, 5);
    w.Bit(f.repeatFirstField);
    w.Bit(1);  // chroma_420_type
    w.Bit(f.progressiveFrame);
    w.Bit(0);  // composite_display_flag
    w.Align();
  }
  // A slice start so the picture has a body.
  Bytes out = w.bytes();
  Append(out, {0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78});
  return out;
}

// The 0x40 bit of the byte after the identifier says whether a format is present. The format byte
// is written in both cases, so a reader that ignores the flag would report a value where 0 is
// expected.
Bytes AfdUserData(bool flag, uint8_t afd) {
  Bytes out{0x00, 0x00, 0x01, 0xB2, 'D', 'T', 'G', '1'};
  out.push_back(flag ? 0x41 : 0x01);
  out.push_back(static_cast<uint8_t>(0xF0 | afd));
  return out;
}

// Hands the whole buffer over as one range that starts at 0 and ends at its size. The fourth
// argument is the index of the stream within its program, which is 0 for the parsers made by
// ParserWith with one type.
HRESULT ParseMpeg(TsParser& parser, const Bytes& data) {
  return parser.ParseMpegVideo(data.data(), 0, 0, 0, static_cast<int32_t>(data.size()));
}

TEST(MpegVideo, SequenceHeaderWithExtensionsGivesTheFormat) {
  Bytes es = SequenceHeader({});
  Append(es, Gop());
  Append(es, Picture({}));
  // The number is the transport stream's stream_type: 1 for MPEG-1 video, 2 for MPEG-2 video and
  // 0x1B for H.264.
  auto parser = ParserWith({2});
  EXPECT_EQ(ParseMpeg(*parser, es), S_OK);
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.headerFound);
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.width, 720);
  EXPECT_EQ(s.height, 576);
  EXPECT_EQ(s.aspectX, 16);
  EXPECT_EQ(s.aspectY, 9);
  EXPECT_EQ(s.frameTimeNum, 200000);
  EXPECT_EQ(s.frameTimeDen, 1);
  EXPECT_EQ(s.profile, 4);
  EXPECT_EQ(s.level, 8);
  // With the extension present the rate is in kbit/s: 37500 * 400 bit/s = 15000 kbit/s.
  EXPECT_EQ(s.videoBitRate, 15000);
  // Field mode 2 is interlaced with the top field first. It comes from the picture coding
  // extension, not from the sequence header.
  EXPECT_EQ(s.fieldMode, 2);
}

// One row of the table: the header fields to write and the format they must give. num and den are
// compared exactly as the parser stores them, so an unreduced fraction such as 600000 / 2 has to
// be listed unreduced.
struct SequenceCase {
  const char* name;
  SequenceFields fields;
  int32_t width, height, aspectX, aspectY;
  int64_t num, den;
  int32_t bitRate;
};

class MpegSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(MpegSequence, Tables) {
  const SequenceCase& c = GetParam();
  auto parser = ParserWith({2});
  // The data holds no picture, so the field mode stays open. The test therefore looks at
  // formatFound and the format values and leaves the return value alone.
  ParseMpeg(*parser, SequenceHeader(c.fields));
  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_EQ(s.width, c.width);
  EXPECT_EQ(s.height, c.height);
  EXPECT_EQ(s.aspectX, c.aspectX);
  EXPECT_EQ(s.aspectY, c.aspectY);
  EXPECT_EQ(s.frameTimeNum, c.num);
  EXPECT_EQ(s.frameTimeDen, c.den);
  EXPECT_EQ(s.videoBitRate, c.bitRate);
}

// Takes a plain function pointer, so a lambda without captures can adjust the defaults inside a
// table row where statements are not possible.
SequenceFields With(void (*change)(SequenceFields&)) {
  SequenceFields f;
  change(f);
  return f;
}

// Field periods are 10000000 / rate / 2. For 30000/1001 that is 500500 / 3, for 24000/1001 it is
// 625625 / 3, and for 50 it is 100000. A reserved rate code gives 0 / 1. Square samples reduce the
// picture size: 720:576 is 5:4, and 4816:576 is 301:36.
INSTANTIATE_TEST_SUITE_P(
    Fields, MpegSequence,
    testing::Values(
        SequenceCase{"NtscFieldPeriod", With([](SequenceFields& f) { f.frameRateCode = 4; }),
                     720, 576, 16, 9, 500500, 3, 15000},
        SequenceCase{"FilmRate", With([](SequenceFields& f) { f.frameRateCode = 1; f.aspect = 2; }),
                     720, 576, 4, 3, 625625, 3, 15000},
        // Square samples (code 1) and reserved codes give the picture's own shape.
        SequenceCase{"ReservedRateAndAspect",
                     With([](SequenceFields& f) { f.frameRateCode = 9; f.aspect = 5; }),
                     720, 576, 5, 4, 0, 1, 15000},
        SequenceCase{"SquareSamples", With([](SequenceFields& f) { f.aspect = 1; }),
                     720, 576, 5, 4, 200000, 1, 15000},
        SequenceCase{"SquareSamplesExtendedSize",
                     With([](SequenceFields& f) { f.aspect = 1; f.horizontalExt = 1; }),
                     4096 + 720, 576, 301, 36, 200000, 1, 15000},
        SequenceCase{"AspectCode4", With([](SequenceFields& f) { f.aspect = 4; f.frameRateCode = 6; }),
                     720, 576, 221, 100, 100000, 1, 15000},
        SequenceCase{"FrameRateExtension",
                     With([](SequenceFields& f) { f.rateN = 1; f.rateD = 2; }), 720, 576, 16, 9,
                     600000, 2, 15000},
        SequenceCase{"SizeAndBitRateExtensions",
                     With([](SequenceFields& f) {
                       // All three extensions at once: the width becomes 4096 + 720 and the height
                       // 2 * 4096 + 576. The rate is 262144 + 37500 = 299644 units, which is
                       // 119857 kbit/s after integer division.
                       f.horizontalExt = 1;
                       f.verticalExt = 2;
                       f.bitRateExt = 1;
                     }),
                     4096 + 720, 8192 + 576, 16, 9, 200000, 1, ((1 << 18) + 37500) * 4 / 10}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// The format is found from the sequence header alone, yet the call keeps returning E_FAIL because
// the field mode needs a picture coding extension and MPEG-1 has none.
TEST(MpegVideo, Mpeg1HasNoProfileAndCountsBitRateIn400BitUnits) {
  SequenceFields f;
  f.extension = false;
  f.aspect = 1;
  Bytes es = SequenceHeader(f);
  Append(es, Gop());
  Append(es, Picture({.extension = false}));
  // Enough pictures that the search for an extension ends inside the data.
  for (int i = 0; i < 8; ++i) Append(es, Picture({.codingType = 3, .extension = false}));
  auto parser = ParserWith({1});
  EXPECT_EQ(ParseMpeg(*parser, es), E_FAIL);
  EXPECT_EQ(ParseMpeg(*parser, es), E_FAIL);  // no picture coding extension ever follows
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.profile, 0);
  EXPECT_EQ(s.level, 0);
  // The raw header value, not converted to kbit/s as it is for MPEG-2.
  EXPECT_EQ(s.videoBitRate, 37500);
  EXPECT_EQ(s.fieldMode, 0);
}

// The presence of an extension decides between MPEG-1 and MPEG-2 rules, so the parser must not
// settle on a format while the extension could still be cut off.
TEST(MpegVideo, ExtensionBeyondThePacketWaitsForTheWholePayload) {
  SequenceFields f;
  f.loadIntra = true;
  f.loadNonIntra = true;
  Bytes es = SequenceHeader(f);
  // The extension is the last 10 bytes of the header. With both matrices the header is 150 bytes,
  // so it starts at 140, and the ends tried below are 80 (inside the second matrix), 142 (inside
  // the start code) and 149 (one byte short).
  const int32_t extension = static_cast<int32_t>(es.size()) - 10;
  Append(es, Gop());
  Append(es, Picture({}));
  auto parser = ParserWith({2});
  // A packet ending before the extension (after both matrices) tells nothing yet.
  for (const int32_t end : {extension - 60, extension + 2, extension + 9}) {
    parser->ParseMpegVideo(es.data(), 0, 0, 0, end);
    EXPECT_FALSE(Stream0(*parser).formatFound) << end;
  }
  // The same parser now gets the complete data from the start. The three failed tries must not
  // have left anything behind that stops the format from being taken.
  EXPECT_EQ(ParseMpeg(*parser, es), S_OK);
  EXPECT_EQ(Stream0(*parser).profile, 4);
  EXPECT_EQ(Stream0(*parser).videoBitRate, 15000);
}

// A stream can be joined in the middle, so a picture may arrive before the parser knows the
// sequence. Its header is kept and evaluated once the sequence header comes in a later call.
TEST(MpegVideo, PictureBeforeTheSequenceHeaderIsStashed) {
  auto parser = ParserWith({2});
  const Bytes picture = Picture({.codingType = 2, .topFieldFirst = false});
  EXPECT_EQ(ParseMpeg(*parser, picture), E_FAIL);
  EXPECT_FALSE(Stream0(*parser).formatFound);
  ParseMpeg(*parser, SequenceHeader({}));
  EXPECT_TRUE(Stream0(*parser).formatFound);
  // The second call contains no picture, so mode 3, bottom field first, can come only from the
  // stashed P picture.
  EXPECT_EQ(Stream0(*parser).fieldMode, 3);
  EXPECT_EQ(parser->VideoStateFor(0, 0)->fieldsPerPicture, 2);
}

// The first picture is progressive and gives 1. The second one alone would give 3, so the result
// shows that it did not overwrite the first.
TEST(MpegVideo, FieldModeComesFromTheFirstPictureOnly) {
  Bytes es = SequenceHeader({});
  Append(es, Gop());
  Append(es, Picture({.progressiveFrame = true}));
  Append(es, Picture({.topFieldFirst = false}));
  auto parser = ParserWith({2});
  EXPECT_EQ(ParseMpeg(*parser, es), S_OK);
  EXPECT_EQ(Stream0(*parser).fieldMode, 1);
}

TEST(MpegVideo, AfdInUserData) {
  for (const bool flag : {true, false}) {
    Bytes es = SequenceHeader({});
    Append(es, Gop());
    Append(es, AfdUserData(flag, 10));
    Append(es, Picture({}));
    auto parser = ParserWith({2});
    // A nonzero value from before makes the second pass meaningful: with the flag clear the parser
    // has to write 0, not leave the 3 in place.
    Stream0(*parser).afd = 3;
    ParseMpeg(*parser, es);
    EXPECT_EQ(Stream0(*parser).afd, flag ? 10 : 0);

    // The delivery scan reads the same user data by its own path, and both must agree.
    VideoFrameInfo info;
    parser->ScanMpegVideo(es.data(), static_cast<int32_t>(es.size()), info);
    EXPECT_EQ(info.afd, flag ? 10 : 0);
  }
}

// Every prefix of a payload, copied to a buffer of exactly that size, so that
// a read past the end is caught by the address sanitizer.
TEST(MpegVideo, EveryTruncationStaysInsideTheBuffer) {
  // The pieces are ordered so that cuts fall inside a sequence header, user data, a group header,
  // a picture and finally a second sequence header that follows complete data.
  Bytes es = SequenceHeader({});
  Append(es, AfdUserData(true, 9));
  Append(es, Gop());
  Append(es, Picture({}));
  Append(es, SequenceHeader({}));
  for (size_t n = 0; n <= es.size(); ++n) {
    auto parser = ParserWith({2});
    // A length of 0 still allocates one byte, so the parser gets a real pointer while being told
    // that no data is there.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(copy.get(), es.data(), n);
    parser->ParseMpegVideo(copy.get(), 0, 0, 0, static_cast<int32_t>(n));
    VideoFrameInfo info;
    parser->ScanMpegVideo(copy.get(), static_cast<int32_t>(n), info);
    // A picture header near the end is stashed without reading past it.
    auto again = ParserWith({2});
    const Bytes picture = Picture({});
    const size_t m = std::min(n, picture.size());
    std::unique_ptr<uint8_t[]> cut(new uint8_t[m == 0 ? 1 : m]);
    std::memcpy(cut.get(), picture.data(), m);
    again->ParseMpegVideo(cut.get(), 0, 0, 0, static_cast<int32_t>(m));
    // The stash must not claim more bytes than the call supplied, which would be 0 for an empty
    // buffer.
    EXPECT_LE(again->VideoStateFor(0, 0)->pictureStashLength, static_cast<int32_t>(m));
  }
}

// ---- MPEG delivery scan -----------------------------------------------------------

std::unique_ptr<TsParser> SelectedMpegParser(bool progressive) {
  auto parser = ParserWith({2});
  SequenceFields f;
  f.progressive = progressive;
  Bytes es = SequenceHeader(f);
  Append(es, Gop());
  Append(es, Picture({.topFieldFirst = false, .progressiveFrame = progressive}));
  ParseMpeg(*parser, es);
  // The pair is program and stream index. It has to be set before a scan that relies on the state
  // gathered for that stream.
  parser->selectedVideo = {0, 0};
  return parser;
}

// In a progressive sequence repeat_first_field without top_field_first shows the whole frame
// twice, so such a picture lasts 4 fields and a plain one 2.
TEST(MpegScan, RepeatFirstFieldAlternatesTwoAndFourFields) {
  auto parser = SelectedMpegParser(true);
  VideoFrameInfo info;
  const int32_t expected[] = {2, 4, 2, 4};
  for (int i = 0; i < 4; ++i) {
    const Bytes payload = Picture({.codingType = 3,
                                   .topFieldFirst = false,
                                   .repeatFirstField = (i % 2) == 1,
                                   .progressiveFrame = true});
    // The same info object is used for all four payloads, so the results of the previous one are
    // cleared to make each check cover a single picture.
    info.fieldCount = 0;
    info.keyframe = false;
    info.keyFieldOffset = 0;
    parser->ScanMpegVideo(payload.data(), static_cast<int32_t>(payload.size()), info);
    EXPECT_EQ(info.fieldCount, expected[i]) << i;
    EXPECT_FALSE(info.keyframe);
  }
}

// The cases follow the MPEG-2 display rules. In a progressive sequence a repeated picture lasts 3
// frames (6 fields) with top_field_first and 2 frames (4 fields) without. In an interlaced
// sequence a repeated progressive frame gives 3 fields, an interlaced frame stays at 2 whatever
// the repeat flag says, and a single field picture gives 1.
TEST(MpegScan, FieldsPerPictureInOnePayload) {
  struct Case {
    bool progressiveSequence;
    PictureFields picture;
    int32_t fields;
  };
  const Case cases[] = {
      {true, {.codingType = 3, .topFieldFirst = true, .repeatFirstField = true}, 6},
      {true, {.codingType = 3, .topFieldFirst = false, .repeatFirstField = true}, 4},
      {false, {.codingType = 3, .repeatFirstField = true, .progressiveFrame = true}, 3},
      {false, {.codingType = 3, .repeatFirstField = true}, 2},
      {false, {.codingType = 3, .structure = 1}, 1},
  };
  for (const Case& c : cases) {
    auto parser = SelectedMpegParser(c.progressiveSequence);
    Bytes payload = Picture(c.picture);
    // The same picture twice shows that the scan adds up the pictures of a payload; 3 fields per
    // picture must come out as 6.
    Append(payload, Picture(c.picture));
    VideoFrameInfo info;
    parser->ScanMpegVideo(payload.data(), static_cast<int32_t>(payload.size()), info);
    EXPECT_EQ(info.fieldCount, 2 * c.fields) << c.fields;
  }
}

// The two B pictures before the key picture last 4 fields, which is the offset, and all four
// pictures together last 8.
TEST(MpegScan, KeyPictureOffset) {
  auto parser = SelectedMpegParser(false);
  // Two B pictures, then a sequence header, GOP and the I picture.
  Bytes payload = Picture({.codingType = 3});
  Append(payload, Picture({.codingType = 3}));
  SequenceFields f;
  // Width and aspect differ from the 720 and 16:9 that the parser saw during setup, so the values
  // below can come only from the header inside this payload.
  f.width = 704;
  f.aspect = 2;
  Append(payload, SequenceHeader(f));
  Append(payload, Gop());
  Append(payload, Picture({.codingType = 1}));
  Append(payload, Picture({.codingType = 3}));
  VideoFrameInfo info;
  parser->ScanMpegVideo(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.fieldCount, 8);
  EXPECT_TRUE(info.keyframe);
  EXPECT_EQ(info.keyFieldOffset, 4);
  EXPECT_EQ(info.width, 704);
  EXPECT_EQ(info.height, 576);
  EXPECT_EQ(info.aspectX, 4);
  EXPECT_EQ(info.aspectY, 3);
}

TEST(MpegScan, IntraPictureWithoutGopIsKeyAndLaterPicturesCount) {
  auto parser = SelectedMpegParser(false);
  Bytes payload = Picture({.codingType = 2});
  Append(payload, SequenceHeader({}));  // no group of pictures follows
  Append(payload, Picture({.codingType = 1}));
  Append(payload, Picture({.codingType = 3}));
  VideoFrameInfo info;
  parser->ScanMpegVideo(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.fieldCount, 6);
  EXPECT_TRUE(info.keyframe);
  EXPECT_EQ(info.keyFieldOffset, 2);
}

// MPEG-1: no extensions. The group right after the sequence header makes
// the I picture a key picture, no picture is stepped over, and the display
// aspect comes from the pel aspect code.
TEST(MpegScan, Mpeg1GroupStartsAKeyPictureAndEveryPictureCounts) {
  // The expected aspect may be given unreduced, because it is divided by its greatest common
  // divisor before the comparison.
  struct Case {
    int32_t aspectCode;
    int32_t aspectX, aspectY;
  };
  // 352x288 with square pels, with pels 0.6735 as high as wide, and with a
  // reserved code (taken as square).
  const Case cases[] = {
      {1, 11, 9}, {2, 3520000, 1939680}, {15, 11, 9}};
  for (const Case& c : cases) {
    // The parser was set up with an MPEG-2 header, so the missing extension in the payload has to
    // switch the scan to the MPEG-1 rules by itself.
    auto parser = SelectedMpegParser(false);
    SequenceFields f;
    f.extension = false;
    f.width = 352;
    f.height = 288;
    f.aspect = static_cast<uint32_t>(c.aspectCode);
    Bytes payload = SequenceHeader(f);
    Append(payload, Gop());
    Append(payload, Picture({.codingType = 1, .extension = false}));
    VideoFrameInfo info;
    parser->ScanMpegVideo(payload.data(), static_cast<int32_t>(payload.size()), info);
    EXPECT_TRUE(info.keyframe) << c.aspectCode;
    EXPECT_EQ(info.keyFieldOffset, 0);
    EXPECT_EQ(info.fieldCount, 2);
    const std::pair<int64_t, int64_t> got{info.aspectX, info.aspectY};
    // 352x288 with square pels reduces to 11:9. For code 2 the height is scaled by 0.6735, so
    // 3520000 : 288 * 6735 = 3520000 : 1939680, and dividing by 160 leaves 22000:12123.
    const int64_t g = std::gcd(int64_t{c.aspectX}, int64_t{c.aspectY});
    EXPECT_EQ(got, std::make_pair(c.aspectX / g, c.aspectY / g)) << c.aspectCode;

    // A P picture alone still counts its fields, and an I picture without a
    // group is a key picture too.
    info = VideoFrameInfo{};
    const Bytes p = Picture({.codingType = 2, .extension = false});
    parser->ScanMpegVideo(p.data(), static_cast<int32_t>(p.size()), info);
    EXPECT_EQ(info.fieldCount, 2);
    EXPECT_FALSE(info.keyframe);
    info = VideoFrameInfo{};
    const Bytes i = Picture({.codingType = 1, .extension = false});
    parser->ScanMpegVideo(i.data(), static_cast<int32_t>(i.size()), info);
    EXPECT_TRUE(info.keyframe);
  }
}

// Callers may carry size and aspect over from one payload to the next. The preset values differ
// from the stream's 720x576 at 16:9, so a scan that filled them in from the parsed stream would be
// noticed.
TEST(MpegScan, SizeAndAspectAreKeptWithoutASequenceHeader) {
  auto parser = SelectedMpegParser(false);
  VideoFrameInfo info;
  info.width = 352;
  info.height = 288;
  info.aspectX = 4;
  info.aspectY = 3;
  const Bytes payload = Picture({.codingType = 3});
  parser->ScanMpegVideo(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.width, 352);
  EXPECT_EQ(info.aspectX, 4);
}

// ---- H.264 builders -----------------------------------------------------------------

struct SpsFields {
  // The defaults give High profile, level 4.0, 4:2:0, 1920x1088 without cropping. The 8 surplus
  // lines stay visible in the expected height unless a case crops them.
  uint32_t profile = 100;
  uint32_t level = 40;
  uint32_t chromaFormat = 1;
  bool separateColourPlane = false;
  bool scalingMatrix = false;
  // The number of bits that frame_num takes in every slice header, at least 4. Slice has to be
  // called with the same length as the SPS in force.
  uint32_t log2MaxFrameNum = 4;
  uint32_t pocType = 0;
  uint32_t widthMbs = 120;
  // A map unit is one macroblock row when frameMbsOnly is set and a pair of rows otherwise, so
  // field coded 1088 lines need 34 and not 68.
  uint32_t heightMapUnits = 68;
  bool frameMbsOnly = true;
  bool crop = false;
  // Cropping is counted in units that depend on the chroma format and on field coding, not in luma
  // samples. In 4:2:0 frames one unit is 2 samples, so cropBottom 4 removes 8 lines.
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  bool vui = false;
  int32_t aspectIdc = -1;  // -1: no aspect info
  uint32_t sarWidth = 0, sarHeight = 0;
  bool timing = false;
  bool nalHrd = false;
  bool vclHrd = false;
  // Width in bits of the two delays that open a picture timing message. They are written minus one
  // in 5 bits, so 1 to 32 can be expressed.
  uint32_t cpbDelayLength = 24;
  uint32_t dpbDelayLength = 24;
  bool picStruct = false;
};

// Writes one set of HRD parameters. The first value is the count minus one, so the loop below has
// to run exactly twice for it. The last fields hold the lengths that a reader needs to find
// pic_struct in a picture timing message.
void WriteHrd(BitWriter& w, const SpsFields& f) {
  w.Ue(1);  // two CPBs
  w.Bits(4, 4);
  w.Bits(6, 4);
  for (int i = 0; i < 2; ++i) {
    w.Ue(2000 + i);
    w.Ue(3000 + i);
    w.Bit(i);
  }
  w.Bits(23, 5);
  w.Bits(f.cpbDelayLength - 1, 5);
  w.Bits(f.dpbDelayLength - 1, 5);
  w.Bits(24, 5);
}

// Writes a sequence parameter set in the order of the standard. Nearly all fields have variable
// length or depend on earlier ones, so a reader that misjudges one of them gets the size, the
// aspect and everything behind it wrong. The parameterized cases rely on that to prove the parsing
// of fields they do not check directly.
Bytes Sps(const SpsFields& f) {
  BitWriter w;
  w.Bits(f.profile, 8);
  w.Bits(0, 8);  // constraint flags
  w.Bits(f.level, 8);
  w.Ue(0);  // seq_parameter_set_id
  // Just these high profiles carry chroma format, bit depths and scaling lists. For the others,
  // such as Baseline 66, the fields are absent and the chroma format is taken as 4:2:0.
  if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
    w.Ue(f.chromaFormat);
    if (f.chromaFormat == 3) w.Bit(f.separateColourPlane);
    w.Ue(0);
    w.Ue(0);
    w.Bit(0);
    w.Bit(f.scalingMatrix);
    if (f.scalingMatrix) {
      const int lists = f.chromaFormat != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        // One 4x4 list and one 8x8 list are present, so both sizes are exercised, while the
        // remaining lists consist of a single 0 bit.
        const bool present = i == 0 || i == 6;
        w.Bit(present);
        if (!present) continue;
        // The scale starts at 8, four deltas of 3 raise it to 20, and the fifth delta of -20
        // brings it to 0. After that no more deltas are coded, so a reader that went on to 16 or
        // 64 entries would run into the fields behind the list.
        const int size = i < 6 ? 16 : 64;
        // A few explicit deltas, then next_scale reaches 0 and ends the list.
        for (int j = 0; j < std::min(size, 5); ++j) w.Se(j == 4 ? -(8 + 3 * 4) : 3);
      }
    }
  }
  w.Ue(f.log2MaxFrameNum - 4);
  w.Ue(f.pocType);
  if (f.pocType == 0) w.Ue(2);
  // Type 1 has a flag, two signed offsets, a count of 3 and then three signed offsets. The count
  // and the number of offsets must stay equal.
  if (f.pocType == 1) {
    w.Bit(0);
    w.Se(-3);
    w.Se(5);
    w.Ue(3);
    w.Se(1);
    w.Se(-2);
    w.Se(7);
  }
  w.Ue(4);   // max_num_ref_frames
  w.Bit(0);  // gaps
  w.Ue(f.widthMbs - 1);
  w.Ue(f.heightMapUnits - 1);
  w.Bit(f.frameMbsOnly);
  // The flag for adaptive frame and field macroblocks exists only when the sequence is not limited
  // to frames.
  if (!f.frameMbsOnly) w.Bit(1);
  w.Bit(1);  // direct_8x8_inference_flag
  w.Bit(f.crop);
  if (f.crop) {
    w.Ue(f.cropLeft);
    w.Ue(f.cropRight);
    w.Ue(f.cropTop);
    w.Ue(f.cropBottom);
  }
  w.Bit(f.vui);
  if (f.vui) {
    w.Bit(f.aspectIdc >= 0);
    if (f.aspectIdc >= 0) {
      w.Bits(static_cast<uint32_t>(f.aspectIdc), 8);
      // The value 255 announces an explicit ratio in two 16-bit numbers, while the other values
      // stand for entries of a fixed table.
      if (f.aspectIdc == 255) {
        w.Bits(f.sarWidth, 16);
        w.Bits(f.sarHeight, 16);
      }
    }
    // The optional parts in front of the timing are all written as present, so a reader has to
    // step over each with its correct length to reach the tick and the HRD.
    w.Bit(1);  // overscan_info_present_flag
    w.Bit(0);
    w.Bit(1);  // video_signal_type_present_flag
    w.Bits(5, 3);
    w.Bit(0);
    w.Bit(1);  // colour_description_present_flag
    w.Bits(0x010101, 24);
    w.Bit(1);  // chroma_loc_info_present_flag
    w.Ue(0);
    w.Ue(1);
    w.Bit(f.timing);
    if (f.timing) {
      w.Bits(1001, 32);
      w.Bits(60000, 32);
      w.Bit(1);
    }
    w.Bit(f.nalHrd);
    if (f.nalHrd) WriteHrd(w, f);
    w.Bit(f.vclHrd);
    if (f.vclHrd) WriteHrd(w, f);
    // The low delay flag is there when at least one of the two HRDs is, and it is written once
    // even if both are.
    if (f.nalHrd || f.vclHrd) w.Bit(0);
    // Announces that picture timing messages carry pic_struct. Without it a reader has to ignore
    // those bits.
    w.Bit(f.picStruct);
    w.Bit(0);  // bitstream_restriction_flag
  }
  w.Trailing();
  return Nal(0x67, w.bytes());
}

Bytes Pps() { return Nal(0x68, {0xCE, 0x3C, 0x80}); }
Bytes Aud() { return Nal(0x09, {0xF0}); }

// A picture timing SEI message for an SPS with the given HRD delay lengths.
Bytes PicTimingSei(uint32_t picStruct, uint32_t cpbLength, uint32_t dpbLength) {
  BitWriter payload;
  // A length of 0 stands for an SPS without an HRD, in which case the message begins directly with
  // pic_struct. The lengths have to match the SPS, since nothing in the message itself tells them.
  if (cpbLength > 0) {
    // A reader that took this field for ue(v) would stop after the first 1 bit and then find
    // pic_struct in the wrong place.
    payload.Bits((1u << cpbLength) - 1, static_cast<int>(cpbLength));  // all ones
    payload.Bits(1, static_cast<int>(dpbLength));
  }
  payload.Bits(picStruct, 4);
  payload.Bits(0, 3);  // clock_timestamp_flags
  payload.Align();
  // Message type 1 is picture timing. The size fits into a single byte: 10 + 7 delay bits plus 7
  // more give 24 bits, or 3 bytes.
  Bytes body{0x01, static_cast<uint8_t>(payload.bytes().size())};
  Append(body, payload.bytes());
  body.push_back(0x80);
  return Nal(0x06, body);
}

// Message type 4 is registered user data: country code, provider code, the DTG1 identifier and
// then the same flag and format bytes as in MPEG user data.
Bytes AfdSei(uint8_t afd) {
  Bytes body{0x04, 0x00, 0xB5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x41,
             static_cast<uint8_t>(0xF0 | afd)};
  // The size leaves out the type and size bytes themselves, which gives 11 - 2 = 9. It is set
  // before the trailing bits are added because they do not belong to the message.
  body[1] = static_cast<uint8_t>(body.size() - 2);
  body.push_back(0x80);
  return Nal(0x06, body);
}

// A slice header up to frame_num, then some slice data.
Bytes Slice(uint8_t nalType, uint32_t sliceType, uint32_t frameNum, uint32_t firstMb = 0,
            uint32_t log2MaxFrameNum = 4, uint32_t ppsId = 0) {
  BitWriter w;
  w.Ue(firstMb);
  w.Ue(sliceType);
  w.Ue(ppsId);
  // The width comes from the SPS, and frameNum has to fit into it: with the default of 4 bits the
  // largest value is 15.
  w.Bits(frameNum, static_cast<int>(log2MaxFrameNum));
  w.Bits(0x5A5A5A, 24);
  w.Trailing();
  // The 0x60 sets nal_ref_idc to 3, so type 5 becomes the header byte 0x65 of an IDR slice and
  // type 1 becomes 0x61.
  return Nal(static_cast<uint8_t>(0x60 | nalType), w.bytes());
}

HRESULT ParseAvc(TsParser& parser, const Bytes& data) {
  return parser.ParseH264(data.data(), 0, 0, 0, static_cast<int32_t>(data.size()));
}

// Pads a range past one packet payload so its last NAL unit counts as whole.
Bytes Whole(Bytes data) {
  // The start code of the delimiter closes the unit before it. The filler then brings the data to
  // at least 201 bytes, more than the 184 that one transport packet can carry.
  Append(data, Aud());
  while (data.size() <= 200) data.push_back(0xFF);
  return data;
}

// For H.264 the record holds the sample aspect and not the display aspect, so an anamorphic
// 1440x1080 picture is listed as 4:3 and not as 16:9.
struct SpsCase {
  const char* name;
  SpsFields fields;
  int32_t width, height, sarX, sarY;
};

class H264Sps : public testing::TestWithParam<SpsCase> {};

TEST_P(H264Sps, SizeAndSampleAspect) {
  const SpsCase& c = GetParam();
  auto parser = ParserWith({0x1B});
  EXPECT_EQ(ParseAvc(*parser, Whole(Sps(c.fields))), S_OK);
  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_EQ(s.width, c.width);
  EXPECT_EQ(s.height, c.height);
  EXPECT_EQ(s.aspectX, c.sarX);
  EXPECT_EQ(s.aspectY, c.sarY);
  EXPECT_EQ(s.profile, static_cast<int32_t>(c.fields.profile));
  EXPECT_EQ(s.level, static_cast<int32_t>(c.fields.level));
  // The VUI's tick (1001 / 60000 s) is the field period.
  EXPECT_EQ(s.frameTimeNum, c.fields.timing ? 500500 : 0);
  EXPECT_EQ(s.frameTimeDen, c.fields.timing ? 3 : 1);
}

SpsFields SpsWith(void (*change)(SpsFields&)) {
  SpsFields f;
  change(f);
  return f;
}

// Sizes are macroblocks times 16 minus the cropping. The first case has 68 * 16 = 1088 lines and
// crops 4 units of 2 lines, which leaves 1080.
INSTANTIATE_TEST_SUITE_P(
    Fields, H264Sps,
    testing::Values(
        SpsCase{"Cropped1088", SpsWith([](SpsFields& f) { f.crop = true; f.cropBottom = 4; }),
                1920, 1080, 1, 1},
        SpsCase{"FieldCoded1088",
                SpsWith([](SpsFields& f) {
                  // Field coding doubles both factors: 34 map units are 34 * 2 * 16 = 1088 lines,
                  // and a 4:2:0 crop unit is 4 lines, so cropBottom 2 removes 8.
                  f.frameMbsOnly = false;
                  f.heightMapUnits = 34;
                  f.crop = true;
                  f.cropBottom = 2;
                }),
                1920, 1080, 1, 1},
        SpsCase{"Main422Crop",
                SpsWith([](SpsFields& f) {
                  f.profile = 122;
                  // In 4:2:2 chroma is halved horizontally only. The crop unit is 2 samples wide
                  // and 1 line high, so (1 + 2) * 2 = 6 columns and 8 lines go.
                  f.chromaFormat = 2;
                  f.crop = true;
                  f.cropLeft = 1;
                  f.cropRight = 2;
                  f.cropBottom = 8;
                }),
                1920 - 6, 1088 - 8, 1, 1},
        SpsCase{"Chroma444", SpsWith([](SpsFields& f) {
                  f.profile = 244;
                  // With full chroma resolution the crop unit is a single sample in both
                  // directions, which makes an odd width such as 1917 possible.
                  f.chromaFormat = 3;
                  f.crop = true;
                  f.cropRight = 3;
                  f.cropBottom = 8;
                }),
                1920 - 3, 1080, 1, 1},
        SpsCase{"SeparatePlanesFieldCoded",
                SpsWith([](SpsFields& f) {
                  f.profile = 244;
                  f.chromaFormat = 3;
                  // This flag is an extra bit that exists only for chroma format 3. The crop unit
                  // is then 1 sample wide and, because of field coding, 2 lines high, so 4 units
                  // remove 8 lines.
                  f.separateColourPlane = true;
                  f.frameMbsOnly = false;
                  f.heightMapUnits = 34;
                  f.crop = true;
                  f.cropBottom = 4;
                }),
                1920, 1080, 1, 1},
        SpsCase{"ScalingListsAndPocType1",
                SpsWith([](SpsFields& f) {
                  // The lists and the type 1 order count fields lie in front of the size. If
                  // either were read with a wrong length, 45 * 16 = 720 by 36 * 16 = 576 and the
                  // 12:11 from the table would not come out.
                  f.scalingMatrix = true;
                  f.pocType = 1;
                  f.widthMbs = 45;
                  f.heightMapUnits = 36;
                  f.vui = true;
                  f.aspectIdc = 2;
                }),
                720, 576, 12, 11},
        SpsCase{"BaselineSar4To3",
                SpsWith([](SpsFields& f) {
                  // Baseline has no chroma fields, so the parser must go straight from the id to
                  // the frame number length. The cropping still uses 4:2:0 units: 4 * 2 = 8 lines
                  // off 1088.
                  f.profile = 66;
                  f.level = 30;
                  f.widthMbs = 90;
                  f.vui = true;
                  f.aspectIdc = 14;
                  f.crop = true;
                  f.cropBottom = 4;
                }),
                1440, 1080, 4, 3},
        SpsCase{"ExtendedSar", SpsWith([](SpsFields& f) {
                  f.vui = true;
                  f.aspectIdc = 255;
                  // 64:45 is not in the table and is taken from the two explicit numbers as it
                  // stands. This is also the case that checks the field period.
                  f.sarWidth = 64;
                  f.sarHeight = 45;
                  f.timing = true;
                }),
                1920, 1088, 64, 45},
        SpsCase{"UnspecifiedAspect", SpsWith([](SpsFields& f) { f.vui = true; f.aspectIdc = 0; }),
                1920, 1088, 1, 1},
        // An extended sample aspect with a zero term is unspecified too.
        SpsCase{"ExtendedSarZeroWidth", SpsWith([](SpsFields& f) {
                  f.vui = true;
                  f.aspectIdc = 255;
                  f.sarWidth = 0;
                  f.sarHeight = 7;
                }),
                1920, 1088, 1, 1},
        SpsCase{"ExtendedSarZeroHeight", SpsWith([](SpsFields& f) {
                  f.vui = true;
                  f.aspectIdc = 255;
                  f.sarWidth = 13;
                  f.sarHeight = 0;
                }),
                1920, 1088, 1, 1},
        // Reserved aspect_ratio_idc values are reported as square samples.
        SpsCase{"ReservedAspect", SpsWith([](SpsFields& f) { f.vui = true; f.aspectIdc = 17; }),
                1920, 1088, 1, 1},
        SpsCase{"LastTableAspect", SpsWith([](SpsFields& f) { f.vui = true; f.aspectIdc = 16; }),
                1920, 1088, 2, 1}),
    [](const testing::TestParamInfo<SpsCase>& info) { return std::string(info.param.name); });

TEST(H264, PictureTimingReadAfterTheSps) {
  // Delay lengths that an ue(v) reading would get wrong.
  SpsFields f;
  f.vui = true;
  f.nalHrd = true;
  // The reader has to skip 10 + 7 = 17 bits before pic_struct. PicTimingSei gets the same two
  // numbers below, and they have to be changed together.
  f.cpbDelayLength = 10;
  f.dpbDelayLength = 7;
  f.picStruct = true;
  for (uint32_t picStruct : {1u, 2u, 3u, 4u}) {
    Bytes es = Sps(f);
    Append(es, Pps());
    Append(es, PicTimingSei(picStruct, 10, 7));
    auto parser = ParserWith({0x1B});
    EXPECT_EQ(ParseAvc(*parser, Whole(es)), S_OK);
    // The field mode is pic_struct + 1, so 1 to 4 become 2 to 5: top field, bottom field, top then
    // bottom, bottom then top.
    EXPECT_EQ(Stream0(*parser).fieldMode, picStruct + 1);
    EXPECT_TRUE(parser->VideoStateFor(0, 0)->picTimingDone);
  }
}

// The message cannot be decoded when it arrives, because the SPS supplies the delay lengths. It is
// kept and read with the lengths 5 and 12 as soon as the SPS is known.
TEST(H264, PictureTimingBeforeTheSpsIsStashed) {
  SpsFields f;
  f.vui = true;
  f.vclHrd = true;
  f.cpbDelayLength = 5;
  f.dpbDelayLength = 12;
  f.picStruct = true;
  // The timing message of the unit before arrives first, then the SPS, and a
  // later message with another pic_struct does not change the field mode.
  Bytes es = PicTimingSei(4, 5, 12);
  Append(es, Aud());
  Append(es, Sps(f));
  Append(es, Pps());
  Append(es, PicTimingSei(1, 5, 12));
  auto parser = ParserWith({0x1B});
  ParseAvc(*parser, Whole(es));
  EXPECT_TRUE(parser->VideoStateFor(0, 0)->seiStashed);
  // The stashed message gives 4 + 1 = 5. The later one with pic_struct 1 would have given 2.
  EXPECT_EQ(Stream0(*parser).fieldMode, 5);
}

// Here the stash has to survive from one call to the next. The SPS has no HRD, so the message
// opens directly with pic_struct 3 and the mode becomes 4.
TEST(H264, StashedPictureTimingWaitsForALaterCall) {
  SpsFields f;
  f.vui = true;
  f.picStruct = true;
  auto parser = ParserWith({0x1B});
  EXPECT_EQ(ParseAvc(*parser, Whole(PicTimingSei(3, 0, 0))), E_FAIL);
  EXPECT_FALSE(Stream0(*parser).formatFound);
  EXPECT_EQ(ParseAvc(*parser, Whole(Sps(f))), S_OK);
  EXPECT_EQ(Stream0(*parser).fieldMode, 4);
}

// The message is there, but the SPS does not announce pic_struct, so its bits must not be
// interpreted.
TEST(H264, NoPicStructLeavesFieldModeZero) {
  SpsFields f;
  f.vui = true;
  Bytes es = Sps(f);
  Append(es, PicTimingSei(3, 0, 0));
  auto parser = ParserWith({0x1B});
  ParseAvc(*parser, Whole(es));
  EXPECT_EQ(Stream0(*parser).fieldMode, 0);
}

TEST(H264, AfdInSei) {
  Bytes es = Sps({});
  Append(es, AfdSei(9));
  auto parser = ParserWith({0x1B});
  ParseAvc(*parser, Whole(es));
  EXPECT_EQ(Stream0(*parser).afd, 9);

  // The scan works on the selected stream, so the selection is made before the second half, which
  // uses a different format value to tell the scan's result from the parser's.
  parser->selectedVideo = {0, 0};
  H264FrameInfo info;
  Bytes payload = Aud();
  Append(payload, AfdSei(13));
  Append(payload, Slice(1, 0, 1));
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.afd, 13);
}

// Registered user data as the first message of an SEI unit: the size field
// takes `sizeBytes` bytes, the country code and provider are given.
Bytes AfdSeiSized(int32_t sizeBytes, Bytes countryAndProvider, uint8_t afd) {
  Bytes payload = std::move(countryAndProvider);
  Append(payload, Bytes{'D', 'T', 'G', '1', 0x41, static_cast<uint8_t>(0xF0 | afd)});
  // A size is coded as a run of 0xFF bytes worth 255 each plus a final smaller byte. For 50 size
  // bytes this is 49 * 255 + 20 = 12515. The 20 has to equal the final byte pushed below and
  // leaves room for the 9 or 10 bytes of real content.
  const int32_t size = 255 * (sizeBytes - 1) + 20;
  payload.resize(static_cast<size_t>(size), 0x55);
  Bytes body{0x04};
  body.insert(body.end(), static_cast<size_t>(sizeBytes - 1), 0xFF);
  body.push_back(20);
  Append(body, payload);
  body.push_back(0x80);
  return Nal(0x06, body);
}

struct SeiAfdCase {
  const char* name;
  int32_t sizeBytes;
  Bytes countryAndProvider;
};

class H264SeiAfd : public testing::TestWithParam<SeiAfdCase> {};

TEST_P(H264SeiAfd, DeliveryScanReadsTheAfdWhereverTheMessageHeaderEnds) {
  const SeiAfdCase& c = GetParam();
  auto parser = ParserWith({0x1B});
  parser->selectedVideo = {0, 0};
  H264FrameInfo info;
  Bytes payload = Aud();
  Append(payload, AfdSeiSized(c.sizeBytes, c.countryAndProvider, 11));
  Append(payload, Slice(1, 0, 1));
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.afd, 11);
}

// In front of the AFD byte lie the unit's header byte, the type byte, the size field, the country
// and provider codes, the identifier and the flag byte. With 50 size bytes and 3 code bytes it is
// at offset 60. A first byte of 0xFF means that an extension byte of the country code follows,
// which makes the codes 4 bytes long. The codes 00 00 01 would look like a start code inside a
// unit, which H.264 does not allow without an escape byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264SeiAfd,
    testing::Values(SeiAfdCase{"ShortSizeField", 1, {0xB5, 0x00, 0x31}},
                    SeiAfdCase{"EscapedProviderCode", 1, {0x00, 0x00, 0x01}},
                    SeiAfdCase{"SizeFieldNearTheHeadEnd", 50, {0xB5, 0x00, 0x31}},
                    SeiAfdCase{"AfdAcrossTheHeadEnd", 57, {0xFF, 0xB5, 0x00, 0x31}},
                    SeiAfdCase{"SizeFieldBeyondTheHead", 70, {0xB5, 0x00, 0x31}}),
    [](const testing::TestParamInfo<SeiAfdCase>& info) { return std::string(info.param.name); });

// A short range may be a single packet's payload with the last unit continuing in the next packet.
// The refused attempt must leave the parser able to accept the same SPS later.
TEST(H264, LastUnitOfAPacketIsTakenOnlyFromAWholePayload) {
  const Bytes sps = Sps({});
  auto parser = ParserWith({0x1B});
  // One packet's bytes ending in the SPS: it may be cut, so it is not read.
  EXPECT_EQ(ParseAvc(*parser, sps), E_FAIL);
  EXPECT_FALSE(Stream0(*parser).formatFound);
  // The same SPS with a start code after it is whole.
  Bytes closed = sps;
  Append(closed, Aud());
  EXPECT_EQ(ParseAvc(*parser, closed), S_OK);
  EXPECT_TRUE(Stream0(*parser).formatFound);
}

TEST(H264, ScalingDeltaAtTheThirtyTwoBitLimitWrapsModulo256) {
  BitWriter w;
  w.Bits(100, 8);  // High profile
  w.Bits(0, 8);
  w.Bits(40, 8);
  w.Ue(0);  // seq_parameter_set_id
  w.Ue(1);  // chroma_format_idc
  w.Ue(0);
  w.Ue(0);
  w.Bit(0);
  w.Bit(1);          // seq_scaling_matrix_present_flag
  w.Bit(1);          // list 0 present
  // An odd code number k stands for (k + 1) / 2, so this is 2147483647. Adding 8 and 256 to it no
  // longer fits into a signed 32-bit integer. Modulo 256 it is 255, and (8 + 255) % 256 = 7.
  w.Ue(0xFFFFFFFD);  // delta_scale 2^31 - 1: next_scale (8 + delta + 256) % 256 = 7
  w.Se(-7);          // next_scale 0 ends the list
  // The other seven lists are absent. If the first list had not ended at the right bit, the size
  // below would be read from the wrong place.
  for (int i = 1; i < 8; ++i) w.Bit(0);
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(2);  // pic_order_cnt_type
  w.Ue(1);  // max_num_ref_frames
  w.Bit(0);
  w.Ue(9);  // 10 macroblocks wide
  w.Ue(7);  // 8 map units high
  w.Bit(1);  // frame_mbs_only_flag
  w.Bit(1);
  w.Bit(0);  // no cropping
  w.Bit(0);  // no VUI
  w.Trailing();
  auto parser = ParserWith({0x1B});
  EXPECT_EQ(ParseAvc(*parser, Whole(Nal(0x67, w.bytes()))), S_OK);
  // 10 macroblocks are 160 samples and 8 map units are 128 lines.
  EXPECT_EQ(Stream0(*parser).width, 160);
  EXPECT_EQ(Stream0(*parser).height, 128);
}

TEST(H264, EveryTruncationStaysInsideTheBuffer) {
  SpsFields f;
  f.vui = true;
  f.nalHrd = true;
  f.picStruct = true;
  f.scalingMatrix = true;
  f.crop = true;
  f.cropBottom = 4;
  // The timing message comes before the SPS so that the cuts also reach the stash, and its lengths
  // match the default 24 bits of the HRD.
  Bytes es = PicTimingSei(3, 24, 24);
  Append(es, Sps(f));
  Append(es, AfdSei(8));
  Append(es, Pps());
  Append(es, Slice(5, 7, 0));
  Append(es, Slice(1, 5, 1));
  // A fresh parser for each length keeps state from a longer or shorter prefix from hiding a bad
  // read. The scan runs on the same cut data, even when no SPS has been parsed.
  for (size_t n = 0; n <= es.size(); ++n) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(copy.get(), es.data(), n);
    auto parser = ParserWith({0x1B});
    parser->ParseH264(copy.get(), 0, 0, 0, static_cast<int32_t>(n));
    parser->selectedVideo = {0, 0};
    H264FrameInfo info;
    parser->ScanH264(copy.get(), static_cast<int32_t>(n), info);
    EXPECT_LE(info.auCount, H264FrameInfo::kMaxAccessUnits);
  }
}

// ---- H.264 delivery scan ------------------------------------------------------------

std::unique_ptr<TsParser> SelectedH264Parser() {
  auto parser = ParserWith({0x1B});
  ParseAvc(*parser, Whole(Sps({})));
  parser->selectedVideo = {0, 0};
  return parser;
}

std::vector<int32_t> Positions(const H264FrameInfo& info) {
  return std::vector<int32_t>(info.auPositions, info.auPositions + info.auCount);
}

TEST(H264Scan, AccessUnitsAtTheirDelimiters) {
  auto parser = SelectedH264Parser();
  Bytes payload;
  std::vector<int32_t> expected;
  // A position is that of the unit's header byte, which is 4 bytes after the beginning of the
  // start code written by Nal.
  expected.push_back(static_cast<int32_t>(payload.size()) + 4);
  Append(payload, Aud());
  Append(payload, Sps({.vui = true, .aspectIdc = 14}));
  Append(payload, Pps());
  Append(payload, Slice(5, 7, 0));
  // The frame number is unchanged and the slice starts at macroblock 10, so it continues the
  // picture and opens no access unit.
  Append(payload, Slice(5, 7, 0, 10));  // second slice of the same picture
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    expected.push_back(static_cast<int32_t>(payload.size()) + 4);
    Append(payload, Aud());
    Append(payload, Slice(1, 5, frame));
  }
  H264FrameInfo info;
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(Positions(info), expected);
  EXPECT_TRUE(info.keyframe);
  // The index counts from 1, so the IDR picture in the first access unit gives 1. The aspect of
  // 4:3 comes from the SPS in the payload, since the parser was set up with square samples.
  EXPECT_EQ(info.keyIndex, 1);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1088);
  EXPECT_EQ(info.sarWidth, 4);
  EXPECT_EQ(info.sarHeight, 3);
}

TEST(H264Scan, AccessUnitsAtNewPicturesWithoutDelimiters) {
  auto parser = SelectedH264Parser();
  Bytes payload;
  std::vector<int32_t> expected;
  // Two P pictures of two slices each, then an I picture (not IDR), then a
  // picture that only changes the PPS.
  for (uint32_t frame = 1; frame <= 2; ++frame) {
    // Without delimiters the access unit is placed at the first slice of its picture.
    expected.push_back(static_cast<int32_t>(payload.size()) + 4);
    Append(payload, Slice(1, 5, frame));
    Append(payload, Slice(1, 5, frame, 40));
  }
  expected.push_back(static_cast<int32_t>(payload.size()) + 4);
  Append(payload, Slice(1, 7, 3));
  expected.push_back(static_cast<int32_t>(payload.size()) + 4);
  // The frame number stays at 3, so the picture is recognized by its other PPS and by starting at
  // macroblock 0.
  Append(payload, Slice(1, 5, 3, 0, 4, 1));
  H264FrameInfo info;
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(Positions(info), expected);
  // The I picture is the third access unit: keyIndex counts up to it.
  EXPECT_TRUE(info.keyframe);
  EXPECT_EQ(info.keyIndex, 3);
}

// Non-reference B pictures in a row keep the frame_num of the reference
// picture before them: the slice at macroblock 0 opens each picture.
TEST(H264Scan, PicturesSharingAFrameNumAreCountedApart) {
  auto parser = SelectedH264Parser();
  Bytes payload;
  std::vector<int32_t> expected;
  for (int picture = 0; picture < 3; ++picture) {
    expected.push_back(static_cast<int32_t>(payload.size()) + 4);
    Append(payload, Slice(1, 6, 4));      // B slice, frame_num 4, macroblock 0
    Append(payload, Slice(1, 6, 4, 60));  // the picture's second slice
  }
  H264FrameInfo info;
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(Positions(info), expected);
  EXPECT_FALSE(info.keyframe);
}

TEST(H264Scan, SliceHeaderUsesTheSpsOfThePayload) {
  auto parser = SelectedH264Parser();
  // frame_num takes 8 bits under this SPS; read with 4 bits both slices
  // would show frame_num 1 and (the second not opening at macroblock 0)
  // count as one picture.
  Bytes payload = Sps({.log2MaxFrameNum = 8});
  Append(payload, Slice(1, 5, 0x11, 0, 8));
  Append(payload, Slice(1, 5, 0x12, 40, 8));
  H264FrameInfo info;
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.auCount, 2);
  EXPECT_FALSE(info.keyframe);
}

TEST(H264Scan, NeverMoreThanFiftyAccessUnits) {
  auto parser = SelectedH264Parser();
  Bytes payload;
  std::vector<int32_t> first50;
  for (uint32_t frame = 0; frame < 70; ++frame) {
    // Past the limit the positions are dropped, not shifted, so the list has to equal the first 50
    // access units.
    if (frame < 50) first50.push_back(static_cast<int32_t>(payload.size()) + 4);
    Append(payload, Aud());
    Append(payload, Slice(1, frame == 60 ? 7 : 5, frame & 15));
  }
  H264FrameInfo info;
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_EQ(info.auCount, H264FrameInfo::kMaxAccessUnits);
  EXPECT_EQ(Positions(info), first50);
  EXPECT_TRUE(info.keyframe);
}

// Start codes at every offset within and across the scan's 64-byte blocks,
// between fillers full of single zeros, zero pairs before 03 and zero runs
// that only end in a start code, and between fillers without any zero.
TEST(H264Scan, DelimitersFoundAtEveryOffsetBetweenFillers) {
  auto parser = SelectedH264Parser();
  const Bytes fillers[] = {{0x00, 0x00, 0x03, 0x00, 0x07, 0x00, 0x5A, 0x00, 0x00}, {0x5A, 0xFF, 0x01}};
  for (const Bytes& filler : fillers) {
    auto fill = [&](Bytes& out, int32_t n) {
      for (int32_t i = 0; i < n; ++i) out.push_back(filler[static_cast<size_t>(i) % filler.size()]);
    };
    // The lead moves the first start code through every place in a block, and the gap does the
    // same for the distance between start codes over more than two blocks.
    for (int32_t lead = 0; lead < 70; ++lead) {
      for (int32_t gap = 0; gap < 140; ++gap) {
        Bytes payload;
        std::vector<int32_t> expected;
        fill(payload, lead);
        for (int32_t i = 0; i < 3; ++i) {
          // The middle delimiter has the short start code of 3 bytes, the others the one of 4. The
          // expected position is right behind the code in both forms.
          const Bytes code = i == 1 ? Bytes{0x00, 0x00, 0x01} : Bytes{0x00, 0x00, 0x00, 0x01};
          payload.insert(payload.end(), code.begin(), code.end());
          expected.push_back(static_cast<int32_t>(payload.size()));
          payload.insert(payload.end(), {0x09, 0xF0});
          // The second gap is one byte longer than the first, so the three start codes do not keep
          // the same alignment. The last filler keeps the final delimiter away from the end of the
          // payload.
          fill(payload, i == 2 ? 9 : gap + i);
        }
        H264FrameInfo info;
        parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
        // Stops at the first mismatch, because otherwise one mistake could be reported for each of
        // the 2 * 70 * 140 = 19600 payloads.
        ASSERT_EQ(Positions(info), expected) << "lead " << lead << " gap " << gap;
      }
    }
  }
}

// Parser state is kept for kMaxVideoStreams streams. A stream with a higher index has to do
// without it, yet a payload with all headers in it must still give the size and the key picture.
TEST(H264Scan, StreamsBeyondTheStateTableStillParse) {
  auto parser = std::make_unique<TsParser>();
  ProgramRecord program;
  program.streams.resize(TsParser::kMaxVideoStreams + 5);
  for (StreamRecord& s : program.streams) s.streamType = 0x1B;
  // The program is copied into the parser, so later changes go through parser->programs and not
  // through the local variable.
  parser->programs.push_back(program);
  const Bytes es = Whole(Sps({}));
  const int32_t index = TsParser::kMaxVideoStreams + 2;
  EXPECT_EQ(parser->ParseH264(es.data(), 0, 0, index, static_cast<int32_t>(es.size())), S_OK);
  EXPECT_EQ(parser->programs[0].streams[index].width, 1920);
  SequenceFields f;
  const Bytes mpeg = SequenceHeader(f);
  parser->programs[0].streams[index + 1].streamType = 2;
  parser->ParseMpegVideo(mpeg.data(), 0, 0, index + 1, static_cast<int32_t>(mpeg.size()));
  EXPECT_EQ(parser->programs[0].streams[index + 1].width, 720);
  parser->selectedVideo = {0, index};
  const Bytes payload = Slice(5, 7, 0);
  H264FrameInfo info;
  parser->ScanH264(payload.data(), static_cast<int32_t>(payload.size()), info);
  EXPECT_TRUE(info.keyframe);
}

// ---- streams written by ffmpeg --------------------------------------------------------

struct EncodedVideo {
  const char* name;
  const char* args;
  uint16_t streamType;
  int32_t bitRateKbit;  // MPEG video: the rate written in the sequence header, 0 for H.264
};

// An unknown name gives -1, which equals no profile a stream can carry, so a new name shows up as
// a failed comparison.
int32_t ProfileIdc(const std::string& name) {
  if (name == "Baseline" || name == "Constrained Baseline") return 66;
  if (name == "Main") return 77;
  if (name == "High") return 100;
  if (name == "High 10") return 110;
  if (name == "High 4:2:2") return 122;
  if (name == "High 4:4:4 Predictive") return 244;
  return -1;
}

// MPEG-2 profile_and_level names as ffprobe prints them.
int32_t Mpeg2Profile(const std::string& name) {
  // MPEG-2 numbers its profiles downwards, with High at 1 and Simple at 5. The 4:2:2 profile is
  // signalled through the escape bit in front of the field, which leaves 0 in the three profile
  // bits.
  if (name == "Simple") return 5;
  if (name == "Main") return 4;
  if (name == "High") return 1;
  if (name == "4:2:2") return 0;
  return -1;
}

// DirectShow's profile and level for what ffprobe names: 4:2:2 takes High,
// the profile that allows 4:2:2 sampling; its level codes are 2 (High) and
// 5 (Main).
DWORD DirectShowProfile(const std::string& name) {
  if (name == "Simple") return 1;
  if (name == "Main") return 2;
  if (name == "High" || name == "4:2:2") return 5;
  return 0;
}
DWORD DirectShowLevel(const std::string& profile, int64_t level) {
  if (profile == "4:2:2") return level == 2 ? 4 : 2;
  // The stream's level codes fall as the level rises (4 is High, 6 High 1440, 8 Main, 10 Low),
  // while DirectShow counts upwards from 1 for Low to 4 for High.
  switch (level) {
    case 4: return 4;
    case 6: return 3;
    case 8: return 2;
    case 10: return 1;
    default: return 0;
  }
}

// ffprobe's field order as the interlace flags of a format block.
DWORD InterlaceOf(const std::string& fieldOrder) {
  // 0xA5 is 0x80 (bob or weave) + 0x20 (regular field pattern) + 0x04 (first field on top) + 0x01
  // (interlaced). With the bottom field first the 0x04 is missing, which gives 0xA1.
  if (fieldOrder == "tt" || fieldOrder == "tb") return 0xA5;
  if (fieldOrder == "bb" || fieldOrder == "bt") return 0xA1;
  return 0;
}

// Accepts both notations of ffprobe, such as 16:9 and 30000/1001. Text without numbers, or without
// a separator, gives 0 and 0.
std::pair<int64_t, int64_t> Fraction(const std::string& text) {
  const size_t colon = text.find_first_of(":/");
  if (colon == std::string::npos) return {0, 0};
  return {std::atoll(text.substr(0, colon).c_str()), std::atoll(text.substr(colon + 1).c_str())};
}

class FfmpegVideo : public testing::TestWithParam<EncodedVideo> {};

TEST_P(FfmpegVideo, AgreesWithFfprobe) {
  if (!hdrfix::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const EncodedVideo& c = GetParam();
  hdrfix::TempDir dir;
  const std::string path = dir.File(c.streamType == 0x1B ? "v.h264" : "v.mpv");
  ASSERT_TRUE(hdrfix::Generate(c.args, path)) << c.args;
  const Bytes es = hdrfix::ReadFile(path);
  const hdrfix::ProbedStream probe(path);
  ASSERT_TRUE(probe.Has("width")) << probe.json();

  auto parser = ParserWith({c.streamType});
  // The parser gets no more than the collector would gather in one go, so the test does not depend
  // on headers that appear later in the file.
  const int32_t end = static_cast<int32_t>(std::min<size_t>(es.size(), TsParser::kCollectorLimit));
  if (c.streamType == 0x1B) {
    EXPECT_EQ(parser->ParseH264(es.data(), 0, 0, 0, end), S_OK);
  } else {
    // The return value is not checked because MPEG-1 has no picture coding extension and so ends
    // in E_FAIL even with the format found.
    parser->ParseMpegVideo(es.data(), 0, 0, 0, end);
  }
  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_EQ(s.width, probe.Int("width"));
  EXPECT_EQ(s.height, probe.Int("height"));

  const std::string fieldOrder = probe.Get("field_order");
  const auto [rateNum, rateDen] = Fraction(probe.Get("r_frame_rate"));
  auto [darX, darY] = Fraction(probe.Get("display_aspect_ratio"));
  CMediaType type;
  ASSERT_TRUE(BuildVideoMediaType(s, type));
  const DWORD* pictureAspect = nullptr;
  if (c.streamType == 0x1B) {
    // H.264 streams state the sample aspect and MPEG streams the display aspect, so each branch
    // compares with the matching value of ffprobe. The format block holds the display aspect in
    // both cases, which is checked at the end.
    const auto [sarX, sarY] = Fraction(probe.Get("sample_aspect_ratio"));
    EXPECT_EQ(s.aspectX, sarX);
    EXPECT_EQ(s.aspectY, sarY);
    EXPECT_EQ(s.profile, ProfileIdc(probe.Get("profile")));
    EXPECT_EQ(s.level, probe.Int("level"));
    // pic_struct + 1: 4 top-bottom, 5 bottom-top when a picture timing SEI says so.
    const bool topFirst = s.fieldMode == 2 || s.fieldMode == 4;
    const bool bottomFirst = s.fieldMode == 3 || s.fieldMode == 5;
    EXPECT_EQ(topFirst, fieldOrder == "tt") << s.fieldMode;
    EXPECT_EQ(bottomFirst, fieldOrder == "bb") << s.fieldMode;
    // The size is asserted before the cast, so the fields read below are known to lie inside the
    // block.
    ASSERT_EQ(type.cbFormat, sizeof(VIDEOINFOHEADER2));
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    EXPECT_EQ(info->dwInterlaceFlags, InterlaceOf(fieldOrder)) << fieldOrder;
    // Integer division drops the rest: 30000/1001 gives 333666 and not 333667.
    EXPECT_EQ(info->AvgTimePerFrame, 10000000 * rateDen / rateNum);
    // The vertical part directly follows this member in the structure, so the pointer serves as an
    // array of two. It points into the block owned by type and is valid while that exists.
    pictureAspect = &info->dwPictAspectRatioX;
  } else {
    EXPECT_EQ(s.aspectX, darX);
    EXPECT_EQ(s.aspectY, darY);
    if (c.streamType == 2) {
      EXPECT_EQ(s.profile, Mpeg2Profile(probe.Get("profile")));
      EXPECT_EQ(s.level, probe.Int("level"));
      EXPECT_EQ(s.videoBitRate, c.bitRateKbit);
    } else {
      EXPECT_EQ(s.profile, 0);
      // 1000 kbit/s are 1000 * 10 / 4 = 2500 units.
      EXPECT_EQ(s.videoBitRate, c.bitRateKbit * 10 / 4);  // units of 400 bit/s
    }
    if (c.streamType == 2) {
      EXPECT_EQ(s.fieldMode, fieldOrder == "tt" ? 2 : fieldOrder == "bb" ? 3 : 1) << fieldOrder;
    } else {
      EXPECT_EQ(s.fieldMode, 0);  // no picture coding extension
    }
    // Two field periods make one frame period.
    EXPECT_EQ(2 * s.frameTimeNum * rateNum, 10000000 * s.frameTimeDen * rateDen);
    ASSERT_EQ(type.cbFormat, sizeof(MPEG2VIDEOINFO));
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(type.pbFormat);
    EXPECT_EQ(info->hdr.AvgTimePerFrame, 10000000 * rateDen / rateNum);
    EXPECT_EQ(info->hdr.dwInterlaceFlags, InterlaceOf(fieldOrder)) << fieldOrder;
    if (c.streamType == 2) {
      EXPECT_EQ(info->dwProfile, DirectShowProfile(probe.Get("profile"))) << probe.Get("profile");
      EXPECT_EQ(info->dwLevel, DirectShowLevel(probe.Get("profile"), probe.Int("level")));
    }
    pictureAspect = &info->hdr.dwPictAspectRatioX;
  }
  EXPECT_EQ(pictureAspect[0], static_cast<DWORD>(darX));
  EXPECT_EQ(pictureAspect[1], static_cast<DWORD>(darY));
}

// Begins with a space because it is joined to the arguments of each case by literal concatenation.
#define X264 " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f h264"
#define MPEG2 " -c:v mpeg2video -b:v 2M -maxrate 2M -bufsize 1M -f mpeg2video"

// The size, rate and aspect are not repeated here as expected values, since they are read back
// with ffprobe. The bit rate is listed because the test compares it with what was asked of the
// encoder: 2M is 2000.
INSTANTIATE_TEST_SUITE_P(
    Encoders, FfmpegVideo,
    testing::Values(
        EncodedVideo{"X264At1080", "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -profile:v high" X264,
                     0x1B, 0},
        EncodedVideo{"X264At1440Sar4To3",
                     "-f lavfi -i testsrc=s=1440x1080:r=25:d=0.2 -vf setsar=4/3" X264, 0x1B, 0},
        EncodedVideo{"X264At720", "-f lavfi -i testsrc=s=1280x720:r=50:d=0.2" X264, 0x1B, 0},
        EncodedVideo{"X264At2997", "-f lavfi -i testsrc=s=1280x720:r=30000/1001:d=0.2" X264, 0x1B,
                     0},
        EncodedVideo{"X264Sar16To11", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -vf setsar=16/11" X264,
                     0x1B, 0},
        EncodedVideo{"X264InterlacedTff",
                     "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -x264opts interlaced=1:tff=1" X264,
                     0x1B, 0},
        // With an HRD the picture timing message opens with two coded delays.
        EncodedVideo{"X264InterlacedTffWithHrd",
                     "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -b:v 1M -maxrate 1M -bufsize 1M "
                     "-x264opts interlaced=1:tff=1:nal-hrd=vbr" X264,
                     0x1B, 0},
        EncodedVideo{"X264InterlacedBff",
                     "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -x264opts interlaced=1:bff=1" X264,
                     0x1B, 0},
        EncodedVideo{"Mpeg2At25Interlaced",
                     "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -flags +ildct+ilme -top 1 "
                     "-aspect 16:9" MPEG2,
                     2, 2000},
        EncodedVideo{"Mpeg2At25Progressive",
                     "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -aspect 4:3" MPEG2, 2, 2000},
        EncodedVideo{"Mpeg2SquareSamples", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2" MPEG2, 2,
                     2000},
        EncodedVideo{"Mpeg2Profile422",
                     "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -pix_fmt yuv422p -aspect 16:9" MPEG2,
                     2, 2000},
        EncodedVideo{"Mpeg2HighLevel",
                     "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -aspect 16:9" MPEG2, 2, 2000},
        EncodedVideo{"Mpeg2At2997Interlaced",
                     "-f lavfi -i testsrc=s=720x480:r=30000/1001:d=0.2 -flags +ildct+ilme -top 0 "
                     "-aspect 4:3" MPEG2,
                     2, 2000},
        EncodedVideo{"Mpeg2At2997Progressive",
                     "-f lavfi -i testsrc=s=704x480:r=30000/1001:d=0.2 -aspect 16:9" MPEG2, 2,
                     2000},
        EncodedVideo{"Mpeg1",
                     "-f lavfi -i testsrc=s=352x288:r=25:d=0.2 -c:v mpeg1video -b:v 1M -maxrate 1M "
                     "-bufsize 1M -f mpeg1video",
                     1, 1000}),
    [](const testing::TestParamInfo<EncodedVideo>& info) { return std::string(info.param.name); });

}  // namespace
