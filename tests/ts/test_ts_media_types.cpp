// Video and audio media types built from stream records, and ratio reduction.
#include <gtest/gtest.h>

#include <cstring>

#include "header_fixtures.h"
#include "ts/media_types.h"
#include "ts/ts_parser.h"

namespace {

// The meaning of aspectX and aspectY depends on the type: the picture aspect for MPEG-1 and MPEG-2
// (1 and 2), the sample aspect for H.264 and HEVC (0x1B and 0x24). Frame time, field mode, profile
// and level are left for the test to set.
StreamRecord VideoStream(uint16_t type, int32_t width, int32_t height, int32_t aspectX,
                         int32_t aspectY) {
  StreamRecord s;
  s.streamType = type;
  s.width = width;
  s.height = height;
  s.aspectX = aspectX;
  s.aspectY = aspectY;
  return s;
}

// The reference points into the format block of type, so it holds until the next build. The cast
// checks nothing; the block must really be an MPEG2VIDEOINFO.
const MPEG2VIDEOINFO& Mpeg2Info(const CMediaType& type) {
  return *reinterpret_cast<const MPEG2VIDEOINFO*>(type.pbFormat);
}

const VIDEOINFOHEADER2& VideoInfo2(const CMediaType& type) {
  return *reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
}

// Checks from up to but not including to, and returns true for an empty range.
bool AllZero(const BYTE* bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Each divisor is tried once and applies to both terms: 4096:2048 becomes 128:64 by 32, 8:4 by 16
// and 2:1 by 4. Terms without a common divisor, such as 7:13, come back unchanged.
TEST(ReduceRatio, DividesByEachDivisorOnce) {
  struct Case {
    uint32_t x, y, rx, ry;
  };
  const Case cases[] = {
      {1920, 1080, 16, 9}, {1366, 768, 683, 384}, {1280, 720, 16, 9},
      {720, 576, 5, 4},    {4, 3, 4, 3},          {7, 13, 7, 13},
      {4096, 2048, 2, 1},  // 32, 16 and 4 divide once each; 2 no longer does
  };
  for (const Case& c : cases) {
    uint32_t x = c.x;
    uint32_t y = c.y;
    TsParser::ReduceRatio(x, y);
    EXPECT_EQ(x, c.rx) << c.x << ":" << c.y;
    EXPECT_EQ(y, c.ry) << c.x << ":" << c.y;
  }
}

TEST(VideoMediaType, Mpeg2Block) {
  StreamRecord s = VideoStream(2, 720, 576, 16, 9);
  // The record holds half the frame time as a fraction, in units of 100 ns. The block gets twice
  // that: 2 * 200000 = 400000, which is 40 ms or 25 frames a second.
  s.frameTimeNum = 200000;
  s.frameTimeDen = 1;
  s.profile = 4;
  s.level = 8;
  s.fieldMode = 2;
  s.videoBitRate = 15000;
  CMediaType type;
  ASSERT_TRUE(BuildVideoMediaType(s, type));
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(type.formattype, FORMAT_MPEG2Video);
  EXPECT_FALSE(type.bFixedSizeSamples);
  EXPECT_FALSE(type.bTemporalCompression);
  // 112 bytes of VIDEOINFOHEADER2, five DWORDs and the one-element dwSequenceHeader array: 112 +
  // 20 + 4 = 136.
  ASSERT_EQ(type.cbFormat, 136u);
  const MPEG2VIDEOINFO& info = Mpeg2Info(type);
  EXPECT_EQ(info.hdr.AvgTimePerFrame, 400000);
  // 0xA5 combines the AMINTERLACE flags for interlaced, field 1 first, both fields regular and
  // bob-or-weave display; the 0xA1 in the tables below lacks field 1 first.
  EXPECT_EQ(info.hdr.dwInterlaceFlags, 0xA5u);
  EXPECT_EQ(info.hdr.dwPictAspectRatioX, 16u);
  EXPECT_EQ(info.hdr.dwPictAspectRatioY, 9u);
  EXPECT_EQ(info.hdr.bmiHeader.biSize, 40u);
  EXPECT_EQ(info.hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(info.hdr.bmiHeader.biHeight, 576);
  EXPECT_EQ(info.hdr.bmiHeader.biCompression, MAKEFOURCC('M', 'P', 'G', '2'));
  // The sequence header numbers profiles downwards and AM_MPEG2Profile upwards, so Main is 4 in
  // the record and 2 here. Levels turn round the same way: Main goes from 8 to 2.
  EXPECT_EQ(info.dwProfile, 2u);
  EXPECT_EQ(info.dwLevel, 2u);
  // Rectangles, bit rates, sequence header and flags stay zero.
  EXPECT_TRUE(AllZero(type.pbFormat, 0, offsetof(VIDEOINFOHEADER2, AvgTimePerFrame)));
  // The 15000 set in videoBitRate is not passed on.
  EXPECT_EQ(info.hdr.dwBitRate, 0u);
  EXPECT_EQ(info.cbSequenceHeader, 0u);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.dwStartTimeCode, 0u);
}

// The doubling comes before the division: 2 * 625625 / 3 = 417083, while dividing first would give
// 417082. A zero frame time gives 0. Field modes 0 and 1 give no interlace flags, 2 gives field 1
// first and 3 the other order. With profile 0 the level value decides both results: 5 gives
// profile 5 and level 2, while the 0 and 0 of MPEG-1 give 6 and 2.
TEST(VideoMediaType, Mpeg2TablesOfTimeInterlaceProfileAndLevel) {
  struct Case {
    int64_t num, den;
    uint16_t fieldMode;
    int32_t profile, level;
    REFERENCE_TIME avg;
    DWORD interlace, dwProfile, dwLevel;
  };
  const Case cases[] = {
      {500500, 3, 3, 4, 4, 333666, 0xA1, 2, 4},  // integer division; Main at High Level
      {200000, 1, 1, 0, 0, 400000, 0, 6, 2},     // MPEG-1
      {625625, 3, 0, 5, 6, 417083, 0, 1, 3},
      {100000, 1, 1, 1, 10, 200000, 0, 5, 1},
      {0, 1, 2, 4, 8, 0, 0xA5, 2, 2},
      // The escape bit: 4:2:2 at Main (0x85) and High (0x82) level, multi-view
      // at Main level (0x8D).
      {200000, 1, 2, 0, 5, 400000, 0xA5, 5, 2},
      {200000, 1, 1, 0, 2, 400000, 0, 5, 4},
      {200000, 1, 1, 0, 13, 400000, 0, 2, 2},
  };
  for (const Case& c : cases) {
    StreamRecord s = VideoStream(1, 352, 288, 4, 3);
    s.frameTimeNum = c.num;
    s.frameTimeDen = c.den;
    s.fieldMode = c.fieldMode;
    s.profile = c.profile;
    s.level = c.level;
    CMediaType type;
    ASSERT_TRUE(BuildVideoMediaType(s, type));
    const MPEG2VIDEOINFO& info = Mpeg2Info(type);
    EXPECT_EQ(info.hdr.AvgTimePerFrame, c.avg) << c.num << "/" << c.den;
    EXPECT_EQ(info.hdr.dwInterlaceFlags, c.interlace) << c.fieldMode;
    EXPECT_EQ(info.dwProfile, c.dwProfile) << c.profile;
    EXPECT_EQ(info.dwLevel, c.dwLevel) << c.level;
  }
}

// The picture aspect is width * sarX : height * sarY, reduced: 1440 * 4 : 1080 * 3 = 5760:3240 =
// 16:9. A zero in either term drops the sample aspect altogether, so 1920x1080 with 0:7 is 16:9
// and not a ratio with a zero in it. Field modes 2, 4 and 6 start with the top field and give
// 0xA5; 3, 5 and 7 start with the bottom field and give 0xA1.
TEST(VideoMediaType, H264BlockWithPictureAspect) {
  struct Case {
    int32_t width, height, sarX, sarY;
    uint16_t fieldMode;
    DWORD aspectX, aspectY, interlace;
  };
  const Case cases[] = {
      {1920, 1080, 1, 1, 0, 16, 9, 0},     {1440, 1080, 4, 3, 2, 16, 9, 0xA5},
      {1280, 720, 1, 1, 3, 16, 9, 0xA1},   {1366, 768, 1, 1, 4, 683, 384, 0xA5},
      // pic_struct + 1: top-bottom and bottom-top frames, three-field frames,
      // and frame doubling.
      {1920, 1080, 1, 1, 5, 16, 9, 0xA1},  {1920, 1080, 1, 1, 6, 16, 9, 0xA5},
      {1920, 1080, 1, 1, 7, 16, 9, 0xA1},  {1920, 1080, 1, 1, 8, 16, 9, 0},
      {720, 576, 64, 45, 0, 16, 9, 0},     {720, 576, 16, 11, 0, 20, 11, 0},  // 11520:6336 exactly
      {704, 480, 10, 11, 0, 4, 3, 0},
      // An unspecified sample aspect (a zero term) means square samples.
      {1920, 1080, 0, 0, 0, 16, 9, 0},     {1920, 1080, 0, 7, 0, 16, 9, 0},
      {1920, 1080, 13, 0, 0, 16, 9, 0},
  };
  for (const Case& c : cases) {
    StreamRecord s = VideoStream(0x1B, c.width, c.height, c.sarX, c.sarY);
    s.fieldMode = c.fieldMode;
    s.profile = 100;
    s.level = 40;
    CMediaType type;
    ASSERT_TRUE(BuildVideoMediaType(s, type));
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_H264);
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo2);
    EXPECT_FALSE(type.bFixedSizeSamples);
    EXPECT_TRUE(type.bTemporalCompression);
    ASSERT_EQ(type.cbFormat, 112u);
    const VIDEOINFOHEADER2& info = VideoInfo2(type);
    EXPECT_EQ(info.dwPictAspectRatioX, c.aspectX) << c.width << "x" << c.height;
    EXPECT_EQ(info.dwPictAspectRatioY, c.aspectY) << c.width << "x" << c.height;
    EXPECT_EQ(info.dwInterlaceFlags, c.interlace);
    EXPECT_EQ(info.AvgTimePerFrame, 0);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, c.width);
    EXPECT_EQ(info.bmiHeader.biHeight, c.height);
    // The lower-case letters matter, as a FourCC is compared as a number.
    EXPECT_EQ(info.bmiHeader.biCompression, MAKEFOURCC('h', '2', '6', '4'));
    EXPECT_TRUE(AllZero(type.pbFormat, 0, offsetof(VIDEOINFOHEADER2, AvgTimePerFrame)));
  }
}

// The first build fills in a subtype and a format block, so the second shows that they are cleared
// and do not linger from the earlier stream. The build still returns true for type 0x10; a caller
// has to look at the subtype.
TEST(VideoMediaType, OtherTypesKeepOnlyTheMajorType) {
  CMediaType type;
  ASSERT_TRUE(BuildVideoMediaType(VideoStream(2, 720, 576, 4, 3), type));
  ASSERT_TRUE(BuildVideoMediaType(VideoStream(0x10, 352, 288, 1, 1), type));  // MPEG-4 part 2
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, GUID_NULL);
  EXPECT_EQ(type.formattype, GUID_NULL);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
}

// MPEG-2 terms are copied, H.264 and HEVC terms are multiplied by the picture size and reduced,
// and type 0x10 sets 0:0. x and y hold 16:9 before the last call, so the zeros show that both are
// written.
TEST(VideoMediaType, SubtitleAspectFollowsTheVideoKind) {
  uint32_t x = 1;
  uint32_t y = 1;
  VideoPictureAspect(VideoStream(2, 720, 576, 16, 9), x, y);
  EXPECT_EQ(x, 16u);
  EXPECT_EQ(y, 9u);
  VideoPictureAspect(VideoStream(0x1B, 1440, 1080, 4, 3), x, y);
  EXPECT_EQ(x, 16u);
  EXPECT_EQ(y, 9u);
  // HEVC carries the sample aspect as H.264 does.
  VideoPictureAspect(VideoStream(0x24, 1440, 1080, 4, 3), x, y);
  EXPECT_EQ(x, 16u);
  EXPECT_EQ(y, 9u);
  VideoPictureAspect(VideoStream(0x10, 1440, 1080, 4, 3), x, y);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
}

// ---- audio -------------------------------------------------------------------

StreamRecord AudioStream(uint16_t type, uint16_t channels, int32_t rate, int32_t kbit,
                         uint16_t layer) {
  StreamRecord s;
  s.streamType = type;
  s.channels = channels;
  s.sampleRate = rate;
  // Held in units of 1000 bits a second: 384 ends up as 384 * 1000 / 8 = 48000 bytes a second in
  // the wave format.
  s.audioBitRate = kbit;
  s.layer = layer;
  return s;
}

TEST(AudioMediaType, WaveFormatBlock) {
  struct Case {
    uint16_t streamType;
    uint16_t layer;
    const GUID* subtype;
    WORD formatTag;
    WORD headLayer;
  };
  // headLayer holds the ACM_MPEG_LAYER flags, which are bits: layers 1, 2 and 3 become 1, 2 and 4.
  // Layer value 4 yields the Layer II flag. The other codecs leave tag and layer at 0.
  const Case cases[] = {
      {3, 2, &MEDIASUBTYPE_MPEG1AudioPayload, 0x50, 2},
      {3, 1, &MEDIASUBTYPE_MPEG1AudioPayload, 0x50, 1},
      {4, 3, &MEDIASUBTYPE_MPEG2_AUDIO, 0x50, 4},
      {4, 4, &MEDIASUBTYPE_MPEG2_AUDIO, 0x50, 2},
      {0x81, 0, &MEDIASUBTYPE_DOLBY_AC3, 0, 0},
      {0x11, 0, &MEDIASUBTYPE_LATM_AAC, 0, 0},
      {0x0F, 0, &MEDIASUBTYPE_MPEG_ADTS_AAC, 0, 0},
      {0x87, 0, &MEDIASUBTYPE_DOLBY_DDPLUS, 0, 0},
  };
  for (const Case& c : cases) {
    CMediaType type;
    BuildAudioMediaType(AudioStream(c.streamType, 2, 48000, 384, c.layer), type);
    EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(type.subtype, *c.subtype) << c.streamType;
    EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
    EXPECT_FALSE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    EXPECT_EQ(type.lSampleSize, 1u);
    ASSERT_EQ(type.cbFormat, 58u);
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, type.pbFormat, sizeof wfx);
    EXPECT_EQ(wfx.wFormatTag, c.formatTag);
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 48000u);
    EXPECT_EQ(wfx.nBlockAlign, 0);
    EXPECT_EQ(wfx.wBitsPerSample, 0);
    // cbSize is 0 though 40 more bytes follow the 18 of WAVEFORMATEX, so the length of the block
    // is told by cbFormat.
    EXPECT_EQ(wfx.cbSize, 0);
    WORD headLayer = 0;
    std::memcpy(&headLayer, type.pbFormat + 18, sizeof headLayer);
    EXPECT_EQ(headLayer, c.headLayer) << c.streamType << " layer " << c.layer;
    EXPECT_TRUE(AllZero(type.pbFormat, 20, 58));
  }
}

// Each build compares with what type holds from the call before, so the expected results depend on
// the order of the calls. Channels and sample rate count as the format. A new CMediaType has an
// empty subtype, and so the first call reports a subtype change.
TEST(AudioMediaType, ResultTellsWhatChanged) {
  CMediaType type;
  // First build, then another subtype, the same stream, more channels, another rate.
  EXPECT_EQ(BuildAudioMediaType(AudioStream(3, 2, 48000, 192, 2), type), kAudioTypeSubtypeChanged);
  EXPECT_EQ(BuildAudioMediaType(AudioStream(0x81, 2, 48000, 384, 0), type),
            kAudioTypeSubtypeChanged);
  EXPECT_EQ(BuildAudioMediaType(AudioStream(0x81, 2, 48000, 384, 0), type), kAudioTypeUnchanged);
  EXPECT_EQ(BuildAudioMediaType(AudioStream(0x81, 6, 48000, 384, 0), type),
            kAudioTypeFormatChanged);
  EXPECT_EQ(BuildAudioMediaType(AudioStream(0x81, 6, 44100, 384, 0), type),
            kAudioTypeFormatChanged);
  // A bit rate change alone counts as unchanged.
  EXPECT_EQ(BuildAudioMediaType(AudioStream(0x81, 6, 44100, 448, 0), type), kAudioTypeUnchanged);
}

// Unchanged does not mean that the type is as it was: the subtype and the format block are gone. A
// caller that acts on the result has to treat unsupported streams apart.
TEST(AudioMediaType, UnsupportedTypeKeepsOnlyTheMajorType) {
  CMediaType type;
  BuildAudioMediaType(AudioStream(3, 2, 48000, 192, 2), type);
  EXPECT_EQ(BuildAudioMediaType(AudioStream(0x1C, 2, 48000, 0, 0), type), kAudioTypeUnchanged);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, GUID_NULL);
  EXPECT_EQ(type.cbFormat, 0u);
  // The next supported build compares with the empty subtype.
  EXPECT_EQ(BuildAudioMediaType(AudioStream(3, 2, 48000, 192, 2), type), kAudioTypeSubtypeChanged);
}

// ---- transport streams written by ffmpeg ------------------------------------------

struct EncodedProgram {
  const char* name;
  const char* args;
  // The types are those the catalogue stores, not always the byte in the PMT: E-AC-3 sent as
  // private data is stored as 0x87.
  uint16_t videoType;
  uint16_t audioType;
  GUID audioSubtype;
  int32_t width, height;
  DWORD aspectX, aspectY;
  uint16_t channels;
  DWORD sampleRate;  // as the wave format carries it
};

class FfmpegTransportStream : public testing::TestWithParam<EncodedProgram> {};

// The analysis of a whole file finds every stream's format, and the media
// types built from the catalogue carry it.
TEST_P(FfmpegTransportStream, AnalysisGivesTheMediaTypes) {
  if (!hdrfix::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const EncodedProgram& c = GetParam();
  hdrfix::TempDir dir;
  const std::string path = dir.File("p.ts");
  ASSERT_TRUE(hdrfix::Generate(c.args, path)) << c.args;
  const hdrfix::Bytes ts = hdrfix::ReadFile(path);

  TsParser parser;
  parser.limitEnabled = false;  // the files are smaller than one budgeted buffer
  // A whole number of packets, so each buffer starts on a packet boundary and fits the layout
  // found in the first.
  const size_t chunk = 1024 * 188;
  for (size_t at = 0; at < ts.size() && !parser.analysisDone; at += chunk) {
    const size_t n = std::min(chunk, ts.size() - at);
    ASSERT_TRUE(parser.AnalyseBuffer(ts.data() + at, static_cast<int32_t>(n)));
  }
  ASSERT_EQ(parser.programs.size(), 1u);
  // These point into the catalogue of parser and are used after the last buffer, when it no longer
  // changes.
  const StreamRecord* video = nullptr;
  const StreamRecord* audio = nullptr;
  for (const StreamRecord& s : parser.programs[0].streams) {
    EXPECT_TRUE(s.formatFound) << "stream type " << s.streamType;
    // StreamKindOf gives 0 for video and 1 for audio, while the kinds that SelectStream takes are
    // 1 and 2. With several streams of a kind the last one would be kept.
    if (TsParser::StreamKindOf(s.streamType) == 0) video = &s;
    if (TsParser::StreamKindOf(s.streamType) == 1) audio = &s;
  }
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->streamType, c.videoType);
  EXPECT_EQ(audio->streamType, c.audioType);

  CMediaType videoType;
  ASSERT_TRUE(BuildVideoMediaType(*video, videoType));
  const VIDEOINFOHEADER2& header = VideoInfo2(videoType);  // MPEG2VIDEOINFO starts with it
  EXPECT_EQ(header.bmiHeader.biWidth, c.width);
  EXPECT_EQ(header.bmiHeader.biHeight, c.height);
  EXPECT_EQ(header.dwPictAspectRatioX, c.aspectX);
  EXPECT_EQ(header.dwPictAspectRatioY, c.aspectY);

  CMediaType audioType;
  EXPECT_EQ(BuildAudioMediaType(*audio, audioType), kAudioTypeSubtypeChanged);
  EXPECT_EQ(audioType.subtype, c.audioSubtype);
  ASSERT_EQ(audioType.cbFormat, 58u);
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, audioType.pbFormat, sizeof wfx);
  EXPECT_EQ(wfx.nChannels, c.channels);
  EXPECT_EQ(wfx.nSamplesPerSec, c.sampleRate);
}

// The cases cover both meanings of the stored aspect. 1440x1080 with setsar=4/3 gives 16:9 from
// the sample aspect, and 720x576 without one gives 5:4, while the MPEG-2 stream states 16:9
// itself. At 25 frames a second 0.4 seconds is 10 frames. 5.1 sound counts as 6 channels, the
// low-frequency one included. The +latm flag turns AAC from type 0x0F into 0x11.
INSTANTIATE_TEST_SUITE_P(
    Muxed, FfmpegTransportStream,
    testing::Values(
        EncodedProgram{"H264WithLatm",
                       "-f lavfi -i testsrc=s=1440x1080:r=25:d=0.4 -f lavfi -i "
                       "sine=r=48000:d=0.4 -vf setsar=4/3 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p -c:a aac -ac 2 -f mpegts -mpegts_flags +latm",
                       0x1B, 0x11, MEDIASUBTYPE_LATM_AAC, 1440, 1080, 16, 9, 2, 48000},
        EncodedProgram{"Mpeg2WithMp2",
                       "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -f lavfi -i "
                       "sine=r=48000:d=0.4 -c:v mpeg2video -aspect 16:9 -c:a mp2 -ac 2 "
                       "-f mpegts",
                       2, 3, MEDIASUBTYPE_MPEG1AudioPayload, 720, 576, 16, 9, 2, 48000},
        EncodedProgram{"H264WithAc3",
                       "-f lavfi -i testsrc=s=1280x720:r=25:d=0.4 -f lavfi -i "
                       "sine=r=48000:d=0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                       "-c:a ac3 -b:a 384k -af aformat=channel_layouts=5.1 -f mpegts "
                       "-mpegts_flags +system_b",
                       0x1B, 0x81, MEDIASUBTYPE_DOLBY_AC3, 1280, 720, 16, 9, 6, 48000},
        // E-AC-3 as private data with its descriptor.
        EncodedProgram{"HevcWithEac3",
                       "-f lavfi -i testsrc=s=1440x1080:r=25:d=0.4 -f lavfi -i "
                       "sine=r=48000:d=0.4 -vf setsar=4/3 -c:v libx265 -x265-params log-level=error "
                       "-pix_fmt yuv420p -c:a eac3 -ac 6 -f mpegts -mpegts_flags +system_b",
                       0x24, 0x87, MEDIASUBTYPE_DOLBY_DDPLUS, 1440, 1080, 16, 9, 6, 48000},
        EncodedProgram{"HevcWithAdts",
                       "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -f lavfi -i "
                       "sine=r=44100:d=0.4 -c:v libx265 -x265-params log-level=error "
                       "-pix_fmt yuv420p -c:a aac -ac 1 -f mpegts",
                       0x24, 0x0F, MEDIASUBTYPE_MPEG_ADTS_AAC, 720, 576, 5, 4, 1, 44100}),
    [](const testing::TestParamInfo<EncodedProgram>& info) { return std::string(info.param.name); });

}  // namespace
