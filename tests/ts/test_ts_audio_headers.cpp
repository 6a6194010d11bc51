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

// One header and the format expected from it. The layer is given as its number, 1 to 3, while the
// version is the header's own two-bit code: 3 for MPEG-1, 2 for MPEG-2 and 0 for MPEG-2.5. The bit
// rate is in kbit/s.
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

// The whole byte string is offered in one call on a new parser, so a row with several sync
// patterns passes only if the parser moves past the unusable ones by itself.
TEST_P(MpegAudioHeader, FillsTheFormat) {
  const MpegAudioCase& c = GetParam();
  auto parser = ParserWith({3});
  // ParseMpegAudio takes the end of the range as its third argument; the other parsers called in
  // these tests take it last. The end is exclusive and counts from the start of the buffer, not
  // from the start offset.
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

// To check a row, split its bytes: in FF FD 80 04, FD holds version 3, layer code 2 (Layer II) and
// no CRC; 80 holds bit rate index 8 (128 kbit/s) and sampling index 0 (44100); the top two bits of
// 04 are channel mode 0, stereo. Mode 3, as in C0, is mono. The name of a row becomes part of the
// test name, so it must be unique and alphanumeric.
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
  // The two headers differ in rate, so the result tells which was used: 44100 would mean the one
  // at byte 0, 24000 means the one at byte 5.
  auto parser = ParserWith({4});
  parser->ParseMpegAudio(payload.data(), 1, static_cast<int32_t>(payload.size()), 0, 0);
  EXPECT_EQ(Stream0(*parser).sampleRate, 24000);
}

// A header with reserved values alone in the packet leaves the stream open
// for the next PES start, which brings a sound one.
TEST(MpegAudio, ReservedValuesAloneGiveNoFormatAndTheNextHeaderIsTaken) {
  // Each entry has one reserved value: 8C carries sampling index 3, EB carries version code 1, and
  // F9 carries layer code 0.
  const Bytes reserved[] = {{0xFF, 0xFD, 0x8C, 0x04}, {0xFF, 0xEB, 0x80, 0x00},
                            {0xFF, 0xF9, 0x80, 0x00}};
  // One parser serves all the calls, so this also checks that a rejected header leaves nothing
  // behind that would block the later one.
  auto parser = ParserWith({3});
  for (const Bytes& header : reserved) {
    parser->ParseMpegAudio(header.data(), 0, 4, 0, 0);
    EXPECT_FALSE(Stream0(*parser).headerFound);
    EXPECT_FALSE(Stream0(*parser).formatFound);
  }
  // Byte 98 is bit rate index 9 and sampling index 2, which for MPEG-1 is 32000 Hz.
  const Bytes sound{0xFF, 0xFD, 0x98, 0x04};
  parser->ParseMpegAudio(sound.data(), 0, 4, 0, 0);
  EXPECT_TRUE(Stream0(*parser).formatFound);
  EXPECT_EQ(Stream0(*parser).sampleRate, 32000);
}

// The header starts at byte 1 and needs bytes 1 to 4, but the exclusive end is 4. The buffer does
// hold the fourth byte and it completes a valid mono header, so a parser that looked past the end
// would report a format and fail here.
TEST(MpegAudio, HeaderCutByThePacketEndIsNotRead) {
  // Only three bytes of the header lie before end; the fourth is a trap.
  const Bytes payload{0x00, 0xFF, 0xFD, 0x80, 0xC0};
  auto parser = ParserWith({3});
  parser->ParseMpegAudio(payload.data(), 0, 4, 0, 0);
  EXPECT_FALSE(Stream0(*parser).headerFound);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

// Once a format is found, later headers on the same stream do not replace it. The second header is
// valid by itself and would give 24000 Hz mono, so an overwrite would show.
TEST(MpegAudio, KnownFormatIsKept) {
  auto parser = ParserWith({3});
  const Bytes first{0xFF, 0xFD, 0x80, 0x04};
  const Bytes second{0xFF, 0xF3, 0x84, 0xC0};
  parser->ParseMpegAudio(first.data(), 0, 4, 0, 0);
  parser->ParseMpegAudio(second.data(), 0, 4, 0, 0);
  EXPECT_EQ(Stream0(*parser).sampleRate, 44100);
}

// The two frame bytes that vary, with the expected format. Byte 4 holds the two-bit sampling code
// and the six-bit frame size code: 1C is code 0 (48000 Hz) and size code 28 (384 kbit/s). Byte 6
// opens with the three-bit acmod, and the LFE flag follows at a position that depends on acmod.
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
  // Sync word, two CRC bytes with arbitrary contents, the sampling and size codes, then 0x40,
  // which is bsid 8 with bsmod 0. The byte under test with acmod and the LFE flag comes after
  // those.
  const Bytes frame{0x0B, 0x77, 0x12, 0x34, c.byte4, 0x40, c.byte6, 0x00};
  auto parser = ParserWith({0x81});
  parser->ParseAc3(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.sampleRate, c.sampleRate);
  EXPECT_EQ(s.audioBitRate, c.bitRate);
  EXPECT_EQ(s.channels, c.channels);
  // An AC-3 header has no layer or MPEG version, so both fields are expected to stay 0.
  EXPECT_EQ(s.layer, 0);
  EXPECT_EQ(s.audioVersion, 0);
}

// The LFE flag moves because optional two-bit mix fields come before it. With acmod 7 there are
// two of them and the flag is the last bit (E1); with acmod 2 there is one and the flag is bit 2
// (44); with acmod 1 there is none and it is bit 4 (30). Row 58 sets only the surround mode bits,
// so a parser reading the flag at a fixed place could count a channel too many.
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

// Unlike the MPEG audio parser, ParseAc3 does not search for its sync word: a frame one byte in is
// ignored until the start offset points right at it. The second call also shows that seven bytes,
// here 1 to 7, are enough.
TEST(Ac3, SyncMustOpenThePayload) {
  const Bytes frame{0x00, 0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0xE0};
  auto parser = ParserWith({0x81});
  parser->ParseAc3(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_FALSE(Stream0(*parser).headerFound);
  parser->ParseAc3(frame.data(), 1, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_EQ(Stream0(*parser).channels, 5);
}

// The end of 6 leaves out byte 6, which holds acmod and the LFE flag. The buffer itself has that
// byte, so the test checks the end argument and not the buffer size.
TEST(Ac3, ShortPayloadIsNotRead) {
  const Bytes frame{0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0xE0};
  auto parser = ParserWith({0x81});
  parser->ParseAc3(frame.data(), 0, 0, 0, 6);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

// ---- LATM -------------------------------------------------------------------

struct AscFields {
  // The cases fill these fields by position, as in {5, 6, 0, 2, 3}, so their order must not change
  // without rewriting the tables.
  uint32_t objectType = 2;
  uint32_t frequencyIndex = 3;
  uint32_t explicitFrequency = 0;  // with frequencyIndex 15
  uint32_t channels = 2;
  uint32_t extensionFrequencyIndex = 3;  // for object type 5
};

// Types up to 30 fit in five bits. Larger ones are written as the escape value 31 and then the
// type minus 32 in six bits, so 33 becomes 31 and 1. The usable range is 0 to 30 and 32 to 95,
// since 31 is the escape itself.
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
  // Types 5 and 29 signal SBR, the latter with parametric stereo. The first frequency index is
  // then that of the core, and the extension's index and the core's object type, here 2 for AAC
  // LC, must follow before the flags. No explicit 24-bit extension rate is written, so the
  // extension index must not be 15.
  if (asc.objectType == 5 || asc.objectType == 29) {
    w.Bits(asc.extensionFrequencyIndex, 4);
    WriteObjectType(w, 2);
  }
  w.Bits(0, 3);  // GASpecificConfig flags
}

// An AudioSyncStream frame: sync word, length, AudioMuxElement(1) with a
// StreamMuxConfig of one program and one layer, then some payload bytes.
Bytes LoasFrame(const AscFields& asc, int audioMuxVersion = 0) {
  // The sync word and length fill exactly three bytes, so the mux element starts at bit 7 of byte
  // 3. Tests that patch or cut the frame rely on that.
  BitWriter w;
  w.Bits(0x2B7, 11);
  w.Bits(40, 13);
  w.Bit(0);  // useSameStreamMux
  w.Bits(audioMuxVersion, 1);
  if (audioMuxVersion == 1) {
    w.Bit(0);        // audioMuxVersionA
    // This two-bit field gives the number of value bytes minus one, so 0 announces the single byte
    // written next.
    w.Bits(0, 2);    // taraBufferFullness: one byte
    w.Bits(0xFF, 8);
  }
  w.Bit(1);      // allStreamsSameTimeFraming
  w.Bits(0, 6);  // numSubFrames
  w.Bits(0, 4);  // numProgram
  w.Bits(0, 3);  // numLayer
  if (audioMuxVersion == 1) {
    w.Bits(0, 2);  // ascLen in one byte
    w.Bits(asc.objectType == 5 || asc.objectType == 29 ? 34 : 16, 8);
  }
  WriteAsc(w, asc);
  w.Bits(0, 3);     // frameLengthType
  w.Bits(0xFF, 8);  // latmBufferFullness
  w.Bit(0);         // otherDataPresent
  w.Bit(0);         // crcCheckPresent
  w.Align();
  Bytes frame = w.bytes();
  // Filler bytes 0x21 to 0x40 stand in for audio data, so that the configuration is not the last
  // thing in the buffer.
  for (int i = 0; i < 32; ++i) frame.push_back(static_cast<uint8_t>(0x21 + i));
  return frame;
}

// An expected sample rate of 0 also means that no format may be reported; FillsTheFormat derives
// its formatFound check from it.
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
  // The channel count is checked even when the rate is unusable: with reserved frequency index 13
  // the stream still gets its 2 channels, while formatFound stays false.
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.audioBitRate, 0);
}

// Frequency indexes 3, 4, 5, 6 and 8 stand for 48000, 44100, 32000, 24000 and 16000 Hz.
// HeAac24kCore thus has a 24000 Hz core and must report 48000. Channels are reported as
// configured, so parametric stereo over a mono core counts as 1; only configuration 7 differs from
// its number and means 8. The explicit 44000 is in no table, which shows that the 24-bit field was
// used.
INSTANTIATE_TEST_SUITE_P(
    Configs, LatmHeader,
    testing::Values(
        // The configured rate is the output rate...
        LatmCase{"AacLc48kStereo", {2, 3, 0, 2, 0}, 0, 48000, 2},
        LatmCase{"AacLc24kMono", {2, 6, 0, 1, 0}, 0, 24000, 1},
        // ...unless SBR is signalled: then the extension's rate.
        LatmCase{"HeAac24kCore", {5, 6, 0, 2, 3}, 0, 48000, 2},
        LatmCase{"HeAacWithMuxVersion1", {5, 6, 0, 1, 3}, 1, 48000, 1},
        LatmCase{"HeAacExtensionAt44k", {5, 8, 0, 2, 4}, 0, 44100, 2},
        LatmCase{"ParametricStereoAt48k", {29, 6, 0, 1, 3}, 0, 48000, 1},
        LatmCase{"ChannelConfiguration0", {2, 3, 0, 0, 0}, 0, 48000, 0},
        LatmCase{"ChannelConfiguration7IsEight", {2, 4, 0, 7, 0}, 0, 44100, 8},
        LatmCase{"ExplicitFrequency", {2, 15, 44000, 2, 0}, 0, 44000, 2},
        LatmCase{"EscapedObjectType", {33, 5, 0, 1, 0}, 0, 32000, 1},
        LatmCase{"ReservedFrequencyIndex", {2, 13, 0, 2, 0}, 0, 0, 2}),
    [](const testing::TestParamInfo<LatmCase>& info) { return std::string(info.param.name); });

// A set flag means that the frame reuses an earlier configuration and carries none. The frame is
// recognised, so headerFound is set, but the format has to wait even though configuration bits
// still follow in this buffer.
TEST(Latm, SameStreamMuxReadsNothing) {
  Bytes frame = LoasFrame({});
  frame[3] |= 0x80;  // useSameStreamMux
  auto parser = ParserWith({0x11});
  parser->ParseLatm(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  EXPECT_TRUE(Stream0(*parser).headerFound);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

// The 11-bit sync word fills byte 0 and the top three bits of byte 1. Clearing bit 7 of byte 1
// damages its ninth bit and leaves the length alone.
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

// ---- E-AC-3 -------------------------------------------------------------------

struct Eac3Fields {
  uint32_t streamType = 0;  // 0 independent, 1 dependent, 2 AC-3 convertible
  // Counted in 16-bit words, so the default is 1536 bytes. The field has 11 bits, which limits
  // this to 1 to 2048.
  uint32_t frameWords = 768;  // frmsiz + 1
  uint32_t fscod = 0;
  // As numblkscod, the values 0 to 3 mean 1, 2, 3 and 6 blocks of 256 samples, so the default is a
  // 1536-sample frame.
  uint32_t code = 3;  // fscod2 when fscod is 3, else numblkscod
  uint32_t acmod = 7;
  uint32_t lfe = 1;
  uint32_t bsid = 16;
};

// One syncframe header followed by the rest of its frame (zeros).
Bytes Eac3Frame(const Eac3Fields& f) {
  BitWriter w;
  w.Bits(0x0B77, 16);
  w.Bits(f.streamType, 2);
  w.Bits(0, 3);  // substreamid
  w.Bits(f.frameWords - 1, 11);
  w.Bits(f.fscod, 2);
  w.Bits(f.code, 2);
  w.Bits(f.acmod, 3);
  w.Bits(f.lfe, 1);
  w.Bits(f.bsid, 5);
  // Three filler bits complete the sixth byte. The bsid sits in the top five bits of byte 5, the
  // same place as in an AC-3 frame, which lets one parser tell the two formats apart.
  w.Bits(0, 3);
  Bytes frame = w.bytes();
  // The frame is padded to the size its header declares, so a second frame appended to it begins
  // exactly where a parser stepping by that size will look.
  frame.resize(2 * f.frameWords, 0);
  return frame;
}

struct Eac3Case {
  const char* name;
  Eac3Fields fields;
  bool found;
  int32_t sampleRate;
  uint16_t channels;
  int32_t bitRate;  // kbit/s
};

class Eac3Header : public testing::TestWithParam<Eac3Case> {};

TEST_P(Eac3Header, FillsTheFormat) {
  const Eac3Case& c = GetParam();
  const Bytes frame = Eac3Frame(c.fields);
  auto parser = ParserWith({0x87});
  // 184 bytes are what a 188-byte transport packet holds after its four-byte header. The frames in
  // the table are longer, so the format must come from the header without the whole frame being
  // present.
  parser->ParseEac3(frame.data(), 0, 0, 0, 184);
  const StreamRecord& s = Stream0(*parser);
  // The header counts as found in every row, even where the format is refused; only formatFound
  // tells those rows apart.
  EXPECT_TRUE(s.headerFound);
  EXPECT_EQ(s.formatFound, c.found);
  EXPECT_EQ(s.sampleRate, c.sampleRate);
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.audioBitRate, c.bitRate);
}

// Starts from the default 5.1 frame at 48 kHz and lets the caller alter only what a case is about.
// A plain function pointer is enough because the lambdas capture nothing.
Eac3Fields Eac3With(void (*change)(Eac3Fields&)) {
  Eac3Fields f;
  change(f);
  return f;
}

// The rate is frame bits times sample rate divided by samples per frame. The default 1536 bytes
// cover 1536 samples, or 8 bits per sample: 384 kbit/s at 48000 Hz, and 352.8 at 44100 Hz, which
// is expected as 352 because the fraction is dropped. In the reduced rows the code selects the
// rate; taken as a block count, code 0 would make the result six times too high.
INSTANTIATE_TEST_SUITE_P(
    Tables, Eac3Header,
    testing::Values(
        // 1536 bytes per six blocks at 48 kHz: 384 kbit/s; the LFE counts.
        Eac3Case{"Surround51At48k", {}, true, 48000, 6, 384},
        Eac3Case{"StereoAt44k", Eac3With([](Eac3Fields& f) { f.fscod = 1, f.acmod = 2, f.lfe = 0; }),
                 true, 44100, 2, 352},
        Eac3Case{"MonoWithLfeAt32k", Eac3With([](Eac3Fields& f) { f.fscod = 2, f.acmod = 1; }), true,
                 32000, 2, 256},
        // One block per frame: the same frame carries six times the rate.
        Eac3Case{"OneBlockFrames", Eac3With([](Eac3Fields& f) { f.code = 0, f.frameWords = 128; }),
                 true, 48000, 6, 384},
        // The reduced rates always have six blocks.
        Eac3Case{"ReducedAt24k", Eac3With([](Eac3Fields& f) { f.fscod = 3, f.code = 0; }), true,
                 24000, 6, 192},
        Eac3Case{"ReducedAt22k", Eac3With([](Eac3Fields& f) { f.fscod = 3, f.code = 1; }), true,
                 22050, 6, 176},
        Eac3Case{"ReducedAt16k", Eac3With([](Eac3Fields& f) { f.fscod = 3, f.code = 2; }), true,
                 16000, 6, 128},
        Eac3Case{"ReservedReducedRate", Eac3With([](Eac3Fields& f) { f.fscod = 3, f.code = 3; }),
                 false, 0, 0, 0},
        Eac3Case{"ConvertibleIsIndependent", Eac3With([](Eac3Fields& f) { f.streamType = 2; }),
                 true, 48000, 6, 384},
        Eac3Case{"UnknownBsid", Eac3With([](Eac3Fields& f) { f.bsid = 17; }), false, 0, 0, 0},
        Eac3Case{"DependentSubstreamAlone", Eac3With([](Eac3Fields& f) { f.streamType = 1; }),
                 false, 0, 0, 0}),
    [](const testing::TestParamInfo<Eac3Case>& info) { return std::string(info.param.name); });

TEST(Eac3, DependentSubstreamIsSkippedForTheIndependentOne) {
  Eac3Fields dependent;
  dependent.streamType = 1;
  // 40 words put the independent frame at byte 80, well inside the 184 bytes. The two frames
  // differ in rate and channels, so 48000 or 2 would reveal that the dependent one was used.
  dependent.frameWords = 40;
  dependent.acmod = 2;
  dependent.lfe = 0;
  Eac3Fields independent;
  independent.fscod = 1;
  Bytes payload = Eac3Frame(dependent);
  hdrfix::Append(payload, Eac3Frame(independent));
  auto parser = ParserWith({0x87});
  parser->ParseEac3(payload.data(), 0, 0, 0, 184);
  EXPECT_TRUE(Stream0(*parser).formatFound);
  EXPECT_EQ(Stream0(*parser).sampleRate, 44100);
  EXPECT_EQ(Stream0(*parser).channels, 6);
}

// The second header would need bytes 180 to 185, but the packet ends at 184. The buffer does
// contain a complete valid frame there, so a read past the end would produce a format.
TEST(Eac3, NextFrameBeyondThePacketIsNotRead) {
  Eac3Fields dependent;
  dependent.streamType = 1;
  dependent.frameWords = 90;  // the next frame would start at byte 180
  Bytes payload = Eac3Frame(dependent);
  hdrfix::Append(payload, Eac3Frame({}));
  auto parser = ParserWith({0x87});
  parser->ParseEac3(payload.data(), 0, 0, 0, 184);
  EXPECT_FALSE(Stream0(*parser).formatFound);
}

// A stream announced with type 0x87 may still carry plain AC-3 frames. The bsid decides, and byte
// 4 is then read as sampling and size codes: 1C gives 48000 Hz and 384 kbit/s.
TEST(Eac3, Ac3BitStreamIdIsReadAsAc3) {
  const Bytes frame{0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0xE0, 0x00};  // bsid 8
  auto parser = ParserWith({0x87});
  parser->ParseEac3(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.audioBitRate, 384);
  EXPECT_EQ(s.sampleRate, 48000);
}

// Starting at byte 1 misses the sync word, and an end of 5 cuts off the sixth header byte with the
// bsid. Neither attempt may mark the header as found.
TEST(Eac3, SyncMustOpenThePayloadAndTheHeaderFit) {
  const Bytes frame = Eac3Frame({});
  auto parser = ParserWith({0x87});
  parser->ParseEac3(frame.data(), 1, 0, 0, 184);
  EXPECT_FALSE(Stream0(*parser).headerFound);
  parser->ParseEac3(frame.data(), 0, 0, 0, 5);
  EXPECT_FALSE(Stream0(*parser).headerFound);
}

// ---- ADTS ---------------------------------------------------------------------

struct AdtsFields {
  // The cases set these fields by position, so the order here is part of the tables below.
  uint32_t id = 0;  // 0 MPEG-4, 1 MPEG-2
  bool crc = false;
  uint32_t profile = 1;  // object type minus one
  uint32_t frequencyIndex = 4;
  uint32_t channels = 2;
  uint32_t frameLength = 0;  // 0: the header and 20 bytes of payload
};

// The fixed part adds up to 56 bits, or 7 bytes, and the optional CRC makes it 9. The default
// length is therefore 27 bytes, or 29 with a CRC.
Bytes AdtsFrame(const AdtsFields& f) {
  const uint32_t header = f.crc ? 9 : 7;
  const uint32_t length = f.frameLength != 0 ? f.frameLength : header + 20;
  BitWriter w;
  w.Bits(0xFFF, 12);
  w.Bits(f.id, 1);
  w.Bits(0, 2);  // layer
  // The header bit states that the CRC is absent, so its sense is the reverse of the crc field.
  w.Bits(f.crc ? 0 : 1, 1);
  w.Bits(f.profile, 2);
  w.Bits(f.frequencyIndex, 4);
  w.Bits(0, 1);
  w.Bits(f.channels, 3);
  w.Bits(0, 4);
  w.Bits(length, 13);
  w.Bits(0x7FF, 11);
  w.Bits(0, 2);
  if (f.crc) w.Bits(0xBEEF, 16);
  Bytes frame = w.bytes();
  // The buffer always gets 20 bytes beyond the header, even if the declared length is smaller. A
  // declared length of 8 is then refused for its value and not because the data ran out.
  frame.resize(std::max<size_t>(frame.size() + 20, length), 0x11);
  return frame;
}

struct AdtsCase {
  const char* name;
  AdtsFields fields;
  bool found;
  int32_t sampleRate;
  uint16_t channels;
  int32_t objectType;
};

class AdtsHeader : public testing::TestWithParam<AdtsCase> {};

TEST_P(AdtsHeader, FillsTheFormat) {
  const AdtsCase& c = GetParam();
  const Bytes frame = AdtsFrame(c.fields);
  auto parser = ParserWith({0x0F});
  parser->ParseAdts(frame.data(), 0, 0, 0, static_cast<int32_t>(frame.size()));
  const StreamRecord& s = Stream0(*parser);
  EXPECT_TRUE(s.headerFound);
  EXPECT_EQ(s.formatFound, c.found);
  EXPECT_EQ(s.sampleRate, c.sampleRate);
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.audioBitRate, 0);
  // The object type is the header's profile plus one, as with profile 1 giving 2. It is compared
  // only for accepted headers, and the rejected rows merely carry a 0 in that column.
  if (c.found) {
    EXPECT_EQ(s.profile, c.objectType);
  }
}

// Index 12 is the last usable frequency index, 7350 Hz, and 13 is reserved. The declared length of
// 8 in the last row would cover a 7-byte header and is too short only because the CRC raises the
// minimum to 9.
INSTANTIATE_TEST_SUITE_P(
    Tables, AdtsHeader,
    testing::Values(AdtsCase{"LcAt44kStereo", {}, true, 44100, 2, 2},
                    AdtsCase{"LcAt48kMono", {0, false, 1, 3, 1, 0}, true, 48000, 1, 2},
                    AdtsCase{"WithCrc", {0, true, 1, 3, 2, 0}, true, 48000, 2, 2},
                    AdtsCase{"Mpeg2Main", {1, false, 0, 5, 2, 0}, true, 32000, 2, 1},
                    AdtsCase{"Ssr", {0, false, 2, 8, 2, 0}, true, 16000, 2, 3},
                    AdtsCase{"At7350", {0, false, 1, 12, 2, 0}, true, 7350, 2, 2},
                    AdtsCase{"Surround51", {0, false, 1, 3, 6, 0}, true, 48000, 6, 2},
                    AdtsCase{"ChannelConfiguration7IsEight", {0, false, 1, 3, 7, 0}, true, 48000,
                             8, 2},
                    AdtsCase{"ChannelsInProgramConfig", {0, false, 1, 3, 0, 0}, true, 48000, 0, 2},
                    AdtsCase{"ReservedFrequencyIndex", {0, false, 1, 13, 2, 0}, false, 0, 0, 0},
                    // A frame length shorter than the header with its CRC.
                    AdtsCase{"FrameShorterThanItsHeader", {0, true, 1, 3, 2, 8}, false, 0, 0, 0}),
    [](const testing::TestParamInfo<AdtsCase>& info) { return std::string(info.param.name); });

// ADTS is searched for within the payload, and the FF 34 in front is a false start because the
// sync needs twelve set bits. The first call ends one byte before the CRC header does; having
// failed, it must leave the stream open for the second.
TEST(Adts, SyncFoundAfterOtherBytesAndHeaderMustFit) {
  Bytes payload{0x00, 0x12, 0xFF, 0x34};
  hdrfix::Append(payload, AdtsFrame({}));
  auto parser = ParserWith({0x0F});
  // The header with its CRC would end past the packet: not read.
  const Bytes crc = AdtsFrame({0, true, 1, 3, 2, 0});
  parser->ParseAdts(crc.data(), 0, 0, 0, 8);
  EXPECT_FALSE(Stream0(*parser).headerFound);
  parser->ParseAdts(payload.data(), 0, 0, 0, static_cast<int32_t>(payload.size()));
  EXPECT_EQ(Stream0(*parser).sampleRate, 44100);
}

// Both formats start with a run of set bits, but the two layer bits are always 0 in ADTS, a value
// that MPEG audio reserves. FD has layer code 2 and is therefore MPEG audio. The last check offers
// one byte, too few to hold a sync.
TEST(Adts, TellsAdtsFromMpegAudioByTheLayer) {
  const Bytes adts = AdtsFrame({});
  const Bytes layer2{0x00, 0xFF, 0xFD, 0x80, 0x04};
  EXPECT_TRUE(TsParser::StartsWithAdts(adts.data(), 0, static_cast<int32_t>(adts.size())));
  EXPECT_FALSE(TsParser::StartsWithAdts(layer2.data(), 0, static_cast<int32_t>(layer2.size())));
  // An MPEG audio sync before an ADTS one decides.
  Bytes both = layer2;
  hdrfix::Append(both, adts);
  EXPECT_FALSE(TsParser::StartsWithAdts(both.data(), 0, static_cast<int32_t>(both.size())));
  EXPECT_FALSE(TsParser::StartsWithAdts(adts.data(), 0, 1));
}

// ---- streams written by ffmpeg --------------------------------------------------

// Without an ID3 tag or an info frame the file opens with an audio frame.
#define MP3_RAW " -id3v2_version 0 -write_xing 0"

// The arguments go to ffmpeg ahead of the output path, and the file extension picks the container
// unless the arguments name one with -f. The stream type decides which parser is run.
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
  // The directory is removed by its destructor, which also runs when a failed ASSERT leaves the
  // test early.
  hdrfix::TempDir dir;
  const std::string path = dir.File(c.file);
  ASSERT_TRUE(hdrfix::Generate(c.args, path)) << c.args;
  const Bytes es = hdrfix::ReadFile(path);
  const hdrfix::ProbedStream probe(path);
  // ProbedStream::Int gives 0 for a missing key, so this check separates a failed probe from a
  // real mismatch.
  ASSERT_TRUE(probe.Has("sample_rate")) << probe.json();

  auto parser = ParserWith({c.streamType});
  // The parsers see the first packet's worth of the PES payload.
  const int32_t end = std::min<int32_t>(static_cast<int32_t>(es.size()), 184);
  // The stream types exclude one another, so exactly one parser runs for each row. A new row with
  // another type needs its own call here, or the formatFound assertion below fails.
  if (c.streamType == 3 || c.streamType == 4) parser->ParseMpegAudio(es.data(), 0, end, 0, 0);
  if (c.streamType == 0x81) parser->ParseAc3(es.data(), 0, 0, 0, end);
  if (c.streamType == 0x11) parser->ParseLatm(es.data(), 0, 0, 0, end);
  if (c.streamType == 0x87) parser->ParseEac3(es.data(), 0, 0, 0, end);
  if (c.streamType == 0x0F) parser->ParseAdts(es.data(), 0, 0, 0, end);

  const StreamRecord& s = Stream0(*parser);
  ASSERT_TRUE(s.formatFound);
  EXPECT_EQ(s.channels, probe.Int("channels")) << probe.Get("channel_layout");
  if (c.streamType == 0x11 || c.streamType == 0x0F) {
    // AAC reports no bit rate.
    EXPECT_EQ(s.sampleRate, probe.Int("sample_rate"));
    EXPECT_EQ(s.audioBitRate, 0);
  } else {
    EXPECT_EQ(s.sampleRate, probe.Int("sample_rate"));
    if (c.streamType == 0x87) {
      // The rate a frame size gives at 44.1 kHz is no whole kbit/s.
      EXPECT_EQ(s.audioBitRate, probe.Int("bit_rate") / 1000);
    } else {
      // ffprobe reports bit/s and the parser kbit/s. Multiplying instead of dividing keeps the
      // comparison exact for these codecs, whose tables hold whole kbit/s.
      EXPECT_EQ(s.audioBitRate * 1000, probe.Int("bit_rate"));
    }
  }
  if (c.streamType == 3 || c.streamType == 4) {
    const std::string codec = probe.Get("codec_name");
    EXPECT_EQ(s.layer, codec == "mp3" ? 3 : 2);
    const int64_t rate = probe.Int("sample_rate");
    // The sampling rate alone determines the MPEG version: 32000 Hz and above is MPEG-1 (3), 16000
    // to 24000 Hz is MPEG-2 (2), and lower rates are MPEG-2.5 (0).
    EXPECT_EQ(s.audioVersion, rate >= 32000 ? 3 : rate >= 16000 ? 2 : 0);
  }
}

// Rows can share file names because each test writes into its own temporary directory. The 2.1 row
// checks the LFE flag behind acmod 2 in a real encoder's output, and the E-AC-3 row at 44.1 kHz
// covers the rate that is not a whole number of kbit/s.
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
                     "a.latm", 0x11},
        EncodedAudio{"AacLcLatmAt44kMono",
                     "-f lavfi -i sine=f=440:r=44100:d=0.3 -ac 1 -c:a aac -b:a 64k -f latm",
                     "a.latm", 0x11},
        EncodedAudio{"Eac3Surround",
                     "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 6 -c:a eac3 -b:a 448k", "a.eac3",
                     0x87},
        EncodedAudio{"Eac3StereoAt44k",
                     "-f lavfi -i sine=f=440:r=44100:d=0.3 -ac 2 -c:a eac3 -b:a 192k", "a.eac3",
                     0x87},
        EncodedAudio{"AdtsAt44kStereo",
                     "-f lavfi -i sine=f=440:r=44100:d=0.3 -ac 2 -c:a aac -b:a 128k -f adts",
                     "a.aac", 0x0F},
        EncodedAudio{"AdtsAt48kMono",
                     "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 1 -c:a aac -b:a 64k -f adts", "a.aac",
                     0x0F}),
    [](const testing::TestParamInfo<EncodedAudio>& info) { return std::string(info.param.name); });

}  // namespace
