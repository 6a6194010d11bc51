// MPEG audio, AC-3 and LATM header parsing: hand-built headers for the table
// corners, and streams written by ffmpeg compared with ffprobe.
#include <gtest/gtest.h>

#include "bits/bit_reader.h"
#include "header_fixtures.h"

using hdrfix::BitWriter;
using hdrfix::Bytes;
using hdrfix::ParserWith;
using hdrfix::Stream0;

namespace {

struct MpegAudioCase {
  const char* name;
  Bytes header;
  int32_t sampleRate;
  uint16_t channels;
  uint16_t layer;
  uint16_t version;
  int32_t bitRate;
};

class MpegAudioHeader : public testing::TestWithParam<MpegAudioCase> {};

TEST_P(MpegAudioHeader, FillsTheFormat) {
  const MpegAudioCase& c = GetParam();
  auto parser = ParserWith({3});
  parser->ParseMpegAudio(c.header.data(), 0, static_cast<int32_t>(c.header.size()), 0, 0);
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.headerFound);
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.sampleRate, c.sampleRate);
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.layer, c.layer);
  EXPECT_EQ(s.audioVersion, c.version);
  EXPECT_EQ(s.audioBitRate, c.bitRate);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MpegAudioHeader,
    testing::Values(
        MpegAudioCase{"Mpeg1Layer2", {0xFF, 0xFD, 0x80, 0x04}, 44100, 2, 2, 3, 128},
        MpegAudioCase{"Mpeg1Layer1", {0xFF, 0xFF, 0xE4, 0xC0}, 48000, 1, 1, 3, 448},
        MpegAudioCase{"Mpeg1Layer3At32k", {0xFF, 0xFB, 0x98, 0x40}, 32000, 2, 3, 3, 128},
        MpegAudioCase{"Mpeg2Layer3", {0xFF, 0xF3, 0x84, 0xC0}, 24000, 1, 3, 2, 64},
        MpegAudioCase{"Mpeg2Layer1", {0xFF, 0xF7, 0xE0, 0x00}, 22050, 2, 1, 2, 256},
        MpegAudioCase{"Mpeg25Layer3", {0xFF, 0xE3, 0x18, 0x00}, 8000, 2, 3, 0, 8},
        // A sync with a reserved layer, version, bit rate or sampling index
        // is no header: the next one is taken.
        MpegAudioCase{"ReservedLayerSkipped", {0xFF, 0xF1, 0x80, 0x00, 0xFF, 0xFD, 0x80, 0x04},
                      44100, 2, 2, 3, 128},
        MpegAudioCase{"ReservedVersionSkipped", {0xFF, 0xEB, 0x80, 0x00, 0xFF, 0xF3, 0x84, 0xC0},
                      24000, 1, 3, 2, 64},
        MpegAudioCase{"BitrateIndex15Skipped", {0xFF, 0xFD, 0xF0, 0x04, 0xFF, 0xFD, 0x80, 0x04},
                      44100, 2, 2, 3, 128},
        MpegAudioCase{"FillBytesBeforeTheHeader", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0x80, 0x04},
                      44100, 2, 2, 3, 128},
        MpegAudioCase{"SyncMidPacket",
                      {0x12, 0x00, 0xFF, 0x07, 0xAA, 0xFF, 0xFD, 0x80, 0x04, 0x55},
                      44100, 2, 2, 3, 128}),
    [](const testing::TestParamInfo<MpegAudioCase>& info) { return std::string(info.param.name); });

TEST(MpegAudio, SyncAfterTheStartOfTheRangeOnly) {
  // The header before esStart is not looked at; the one after it is.
  const Bytes payload{0xFF, 0xFD, 0x80, 0x04, 0x00, 0xFF, 0xF3, 0x84, 0xC0};
  auto parser = ParserWith({4});
  parser->ParseMpegAudio(payload.data(), 1, static_cast<int32_t>(payload.size()), 0, 0);
  EXPECT_EQ(Stream0(*parser).sampleRate, 24000);
}

// A header with reserved values alone in the packet leaves the stream open
// for the next PES start, which brings a sound one.
TEST(MpegAudio, ReservedValuesAloneGiveNoFormatAndTheNextHeaderIsTaken) {
  const Bytes reserved[] = {{0xFF, 0xFD, 0x8C, 0x04}, {0xFF, 0xEB, 0x80, 0x00},
                            {0xFF, 0xF9, 0x80, 0x00}};
  auto parser = ParserWith({3});
  for (const Bytes& header : reserved) {
    parser->ParseMpegAudio(header.data(), 0, 4, 0, 0);
    EXPECT_FALSE(Stream0(*parser).headerFound);
    EXPECT_FALSE(Stream0(*parser).formatFound);
  }
  const Bytes sound{0xFF, 0xFD, 0x98, 0x04};
  parser->ParseMpegAudio(sound.data(), 0, 4, 0, 0);
  EXPECT_TRUE(Stream0(*parser).formatFound);
  EXPECT_EQ(Stream0(*parser).sampleRate, 32000);
}

TEST(MpegAudio, HeaderCutByThePacketEndIsNotRead) {
  // Only three bytes of the header lie before end; the fourth is a trap.
  const Bytes payload{0x00, 0xFF, 0xFD, 0x80, 0xC0};
  auto parser = ParserWith({3});
  parser->ParseMpegAudio(payload.data(), 0, 4, 0, 0);
  EXPECT_FALSE(Stream0(*parser).headerFound);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

TEST(MpegAudio, KnownFormatIsKept) {
  auto parser = ParserWith({3});
  const Bytes first{0xFF, 0xFD, 0x80, 0x04};
  const Bytes second{0xFF, 0xF3, 0x84, 0xC0};
  parser->ParseMpegAudio(first.data(), 0, 4, 0, 0);
  parser->ParseMpegAudio(second.data(), 0, 4, 0, 0);
  EXPECT_EQ(Stream0(*parser).sampleRate, 44100);
}

struct Ac3Case {
  const char* name;
  uint8_t byte4;
  uint8_t byte6;
  int32_t sampleRate;
  int32_t bitRate;
  uint16_t channels;
};

class Ac3Header : public testing::TestWithParam<Ac3Case> {};

TEST_P(Ac3Header, FillsTheFormat) {
  const Ac3Case& c = GetParam();
  const Bytes frame{0x0B, 0x77, 0x12, 0x34, c.byte4, 0x40, c.byte6, 0x00};
  auto parser = ParserWith({0x81});
  parser->ParseAc3(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.sampleRate, c.sampleRate);
  EXPECT_EQ(s.audioBitRate, c.bitRate);
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.layer, 0);
  EXPECT_EQ(s.audioVersion, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Ac3Header,
    testing::Values(Ac3Case{"Acmod7Code28", 0x1C, 0xE0, 48000, 384, 5},
                    // The LFE channel counts: 5.1, 2.1, 1.1 and 2/2.1.
                    Ac3Case{"Acmod7WithLfe", 0x1C, 0xE1, 48000, 384, 6},
                    Ac3Case{"StereoWithLfe", 0x1C, 0x44, 48000, 384, 3},
                    Ac3Case{"MonoWithLfe", 0x1C, 0x30, 48000, 384, 2},
                    Ac3Case{"Acmod6WithLfe", 0x1C, 0xC4, 48000, 384, 5},
                    Ac3Case{"StereoSurroundModeNoLfe", 0x1C, 0x58, 48000, 384, 2},
                    Ac3Case{"DualMonoCode0", 0x40, 0x00, 44100, 32, 2},
                    Ac3Case{"MonoCode37", 0xA5, 0x20, 32000, 640, 1},
                    Ac3Case{"Acmod6Code19", 0xD3, 0xC0, 44100, 160, 4},
                    Ac3Case{"Code38GivesNoRate", 0x26, 0x40, 48000, 0, 2}),
    [](const testing::TestParamInfo<Ac3Case>& info) { return std::string(info.param.name); });

TEST(Ac3, SyncMustOpenThePayload) {
  const Bytes frame{0x00, 0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0xE0};
  auto parser = ParserWith({0x81});
  parser->ParseAc3(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_FALSE(Stream0(*parser).headerFound);
  parser->ParseAc3(frame.data(), 1, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_EQ(Stream0(*parser).channels, 5);
}

TEST(Ac3, ShortPayloadIsNotRead) {
  const Bytes frame{0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0xE0};
  auto parser = ParserWith({0x81});
  parser->ParseAc3(frame.data(), 0, 0, 0, 6);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

// ---- LATM -------------------------------------------------------------------

struct AscFields {
  uint32_t objectType = 2;
  uint32_t frequencyIndex = 3;
  uint32_t explicitFrequency = 0;  // with frequencyIndex 15
  uint32_t channels = 2;
  uint32_t extensionFrequencyIndex = 3;  // for object type 5
};

void WriteObjectType(BitWriter& w, uint32_t type) {
  if (type >= 31) {
    w.Bits(31, 5);
    w.Bits(type - 32, 6);
  } else {
    w.Bits(type, 5);
  }
}

void WriteAsc(BitWriter& w, const AscFields& asc) {
  WriteObjectType(w, asc.objectType);
  w.Bits(asc.frequencyIndex, 4);
  if (asc.frequencyIndex == 15) w.Bits(asc.explicitFrequency, 24);
  w.Bits(asc.channels, 4);
  if (asc.objectType == 5) {
    w.Bits(asc.extensionFrequencyIndex, 4);
    WriteObjectType(w, 2);
  }
  w.Bits(0, 3);  // GASpecificConfig flags
}

// An AudioSyncStream frame: sync word, length, AudioMuxElement(1) with a
// StreamMuxConfig of one program and one layer, then some payload bytes.
Bytes LoasFrame(const AscFields& asc, int audioMuxVersion = 0) {
  BitWriter w;
  w.Bits(0x2B7, 11);
  w.Bits(40, 13);
  w.Bit(0);  // useSameStreamMux
  w.Bits(audioMuxVersion, 1);
  if (audioMuxVersion == 1) {
    w.Bit(0);        // audioMuxVersionA
    w.Bits(0, 2);    // taraBufferFullness: one byte
    w.Bits(0xFF, 8);
  }
  w.Bit(1);      // allStreamsSameTimeFraming
  w.Bits(0, 6);  // numSubFrames
  w.Bits(0, 4);  // numProgram
  w.Bits(0, 3);  // numLayer
  if (audioMuxVersion == 1) {
    w.Bits(0, 2);  // ascLen in one byte
    w.Bits(asc.objectType == 5 ? 34 : 16, 8);
  }
  WriteAsc(w, asc);
  w.Bits(0, 3);     // frameLengthType
  w.Bits(0xFF, 8);  // latmBufferFullness
  w.Bit(0);         // otherDataPresent
  w.Bit(0);         // crcCheckPresent
  w.Align();
  Bytes frame = w.bytes();
  for (int i = 0; i < 32; ++i) frame.push_back(static_cast<uint8_t>(0x21 + i));
  return frame;
}

struct LatmCase {
  const char* name;
  AscFields asc;
  int audioMuxVersion;
  int32_t sampleRate;
  uint16_t channels;
};

class LatmHeader : public testing::TestWithParam<LatmCase> {};

TEST_P(LatmHeader, FillsTheFormat) {
  const LatmCase& c = GetParam();
  const Bytes frame = LoasFrame(c.asc, c.audioMuxVersion);
  auto parser = ParserWith({0x11});
  parser->ParseLatm(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.headerFound);
  EXPECT_EQ(s.formatFound, c.sampleRate != 0);
  EXPECT_EQ(s.sampleRate, c.sampleRate);
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.audioBitRate, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, LatmHeader,
    testing::Values(
        LatmCase{"AacLc48kStereo", {2, 3, 0, 2, 0}, 0, 96000, 2},
        // SBR signalled explicitly: the core rate doubled.
        LatmCase{"HeAac24kCore", {5, 6, 0, 2, 3}, 0, 48000, 2},
        LatmCase{"HeAacWithMuxVersion1", {5, 6, 0, 1, 3}, 1, 48000, 1},
        LatmCase{"ChannelConfiguration0", {2, 3, 0, 0, 0}, 0, 96000, 0},
        LatmCase{"ChannelConfiguration7IsEight", {2, 4, 0, 7, 0}, 0, 88200, 8},
        LatmCase{"ExplicitFrequency", {2, 15, 44000, 2, 0}, 0, 88000, 2},
        LatmCase{"EscapedObjectType", {33, 5, 0, 1, 0}, 0, 64000, 1},
        LatmCase{"ReservedFrequencyIndex", {2, 13, 0, 2, 0}, 0, 0, 2}),
    [](const testing::TestParamInfo<LatmCase>& info) { return std::string(info.param.name); });

TEST(Latm, SameStreamMuxReadsNothing) {
  Bytes frame = LoasFrame({});
  frame[3] |= 0x80;  // useSameStreamMux
  auto parser = ParserWith({0x11});
  parser->ParseLatm(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_TRUE(Stream0(*parser).headerFound);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

TEST(Latm, WrongSyncLeavesTheStreamUntouched) {
  Bytes frame = LoasFrame({});
  frame[1] &= 0x7F;
  auto parser = ParserWith({0x11});
  parser->ParseLatm(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_FALSE(Stream0(*parser).headerFound);
}

TEST(Latm, ConfigurationCutByThePayloadEndGivesNoFormat) {
  const Bytes frame = LoasFrame({2, 3, 0, 2, 0});
  // Bytes 0-2 sync and length, then 1+1+1+6+4+3 bits of the mux config; the
  // configuration needs 13 more bits, which end inside byte 6.
  for (int32_t cut = 3; cut <= 6; ++cut) {
    auto parser = ParserWith({0x11});
    parser->ParseLatm(frame.data(), 0, 0, 0, cut);
    EXPECT_FALSE(Stream0(*parser).formatFound) << cut;
  }
}

TEST(Latm, AudioObjectTypeEscape) {
  const uint8_t bits[] = {0xF8, 0x20};  // 31, then 6 bits of 1: type 33
  BitReader reader(bits, sizeof bits);
  EXPECT_EQ(TsParser::GetAudioObjectType(reader), 33u);
}

// ---- streams written by ffmpeg --------------------------------------------------

// Without an ID3 tag or an info frame the file opens with an audio frame.
#define MP3_RAW " -id3v2_version 0 -write_xing 0"

struct EncodedAudio {
  const char* name;
  const char* args;
  const char* file;
  uint16_t streamType;
};

class FfmpegAudio : public testing::TestWithParam<EncodedAudio> {};

TEST_P(FfmpegAudio, AgreesWithFfprobe) {
  if (!hdrfix::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const EncodedAudio& c = GetParam();
  hdrfix::TempDir dir;
  const std::string path = dir.File(c.file);
  ASSERT_TRUE(hdrfix::Generate(c.args, path)) << c.args;
  const Bytes es = hdrfix::ReadFile(path);
  const hdrfix::ProbedStream probe(path);
  ASSERT_TRUE(probe.Has("sample_rate")) << probe.json();

  auto parser = ParserWith({c.streamType});
  // The parsers see the first packet's worth of the PES payload.
  const int32_t end = std::min<int32_t>(static_cast<int32_t>(es.size()), 184);
  if (c.streamType == 3 || c.streamType == 4) parser->ParseMpegAudio(es.data(), 0, end, 0, 0);
  if (c.streamType == 0x81) parser->ParseAc3(es.data(), 0, 0, 0, end);
  if (c.streamType == 0x11) parser->ParseLatm(es.data(), 0, 0, 0, end);

  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_EQ(s.channels, probe.Int("channels")) << probe.Get("channel_layout");
  if (c.streamType == 0x11) {
    // LATM reports twice the configured sampling frequency, and no bit rate.
    EXPECT_EQ(s.sampleRate, 2 * probe.Int("sample_rate"));
  } else {
    EXPECT_EQ(s.sampleRate, probe.Int("sample_rate"));
    EXPECT_EQ(s.audioBitRate * 1000, probe.Int("bit_rate"));
  }
  if (c.streamType == 3 || c.streamType == 4) {
    const std::string codec = probe.Get("codec_name");
    EXPECT_EQ(s.layer, codec == "mp3" ? 3 : 2);
    const int64_t rate = probe.Int("sample_rate");
    EXPECT_EQ(s.audioVersion, rate >= 32000 ? 3 : rate >= 16000 ? 2 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, FfmpegAudio,
    testing::Values(
        EncodedAudio{"Mp2At48k", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a mp2 -b:a 192k",
                     "a.mp2", 3},
        EncodedAudio{"Mp2At44k", "-f lavfi -i sine=f=440:r=44100:d=0.3 -ac 1 -c:a mp2 -b:a 96k",
                     "a.mp2", 3},
        EncodedAudio{"Mp2At24k", "-f lavfi -i sine=f=440:r=24000:d=0.3 -ac 2 -c:a mp2 -b:a 64k",
                     "a.mp2", 4},
        EncodedAudio{"Mp2At22k", "-f lavfi -i sine=f=440:r=22050:d=0.3 -ac 2 -c:a mp2 -b:a 64k",
                     "a.mp2", 4},
        EncodedAudio{"Mp3At44k",
                     "-f lavfi -i sine=f=440:r=44100:d=0.3 -ac 2 -c:a libmp3lame -b:a 128k" MP3_RAW,
                     "a.mp3", 3},
        EncodedAudio{"Mp3At48k",
                     "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a libmp3lame -b:a 160k" MP3_RAW,
                     "a.mp3", 3},
        EncodedAudio{"Mp3At24k",
                     "-f lavfi -i sine=f=440:r=24000:d=0.3 -ac 1 -c:a libmp3lame -b:a 32k" MP3_RAW,
                     "a.mp3", 4},
        EncodedAudio{"Mp3At22k",
                     "-f lavfi -i sine=f=440:r=22050:d=0.3 -ac 2 -c:a libmp3lame -b:a 64k" MP3_RAW,
                     "a.mp3", 4},
        EncodedAudio{"Ac3Stereo", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a ac3 -b:a 384k",
                     "a.ac3", 0x81},
        EncodedAudio{"Ac3TwoPointOne",
                     "-f lavfi -i sine=f=440:r=48000:d=0.3 -af aformat=channel_layouts=2.1 "
                     "-c:a ac3 -b:a 192k",
                     "a.ac3", 0x81},
        EncodedAudio{"Mp2At32kMono",
                     "-f lavfi -i sine=f=440:r=32000:d=0.3 -ac 1 -c:a mp2 -b:a 64k",
                     "a.mp2", 3},
        EncodedAudio{"Ac3Surround",
                     "-f lavfi -i sine=f=440:r=48000:d=0.3 -af aformat=channel_layouts=5.1 "
                     "-c:a ac3 -b:a 384k",
                     "a.ac3", 0x81},
        EncodedAudio{"AacLcLatm",
                     "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a aac -b:a 128k -f latm",
                     "a.latm", 0x11}),
    [](const testing::TestParamInfo<EncodedAudio>& info) { return std::string(info.param.name); });

}  // namespace
