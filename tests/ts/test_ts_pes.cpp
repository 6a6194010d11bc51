// The PES reader: info mode facts and refusals, the 33-bit PTS, and the video
// collectors of the analysis.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ts/ts_parser.h"
#include "ts_fixtures.h"

using namespace tsfix;

namespace {

// The packets and the stream record of Analysis share this PID, so the fed packets belong to the
// registered stream.
constexpr uint16_t kPid = 0x44;

// The payload offset is counted from the start of the packet; the test adds the 376 bytes in front
// of it. The fields from pts on are compared only when the result is S_OK.
struct InfoCase {
  const char* name;
  Bytes packet;
  HRESULT result;
  bool pesStart;
  bool ptsPresent;
  int64_t pts;
  int32_t payloadOffset;
  uint16_t esLength;
  int32_t headerRemainder;
};

// Takes the packet by value and returns the changed copy. The index must lie inside it, since
// operator[] does not check.
Bytes Patched(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

const Bytes kEs(100, 0x33);

// The defaults serve the refusals: such a case names only its result and, where the refusal comes
// after a PES start was recognised, pesStart.
InfoCase Case(const char* name, const Bytes& packet, HRESULT result, bool pesStart = false,
              bool ptsPresent = false, int64_t pts = 0, int32_t payloadOffset = 0,
              uint16_t esLength = 0, int32_t headerRemainder = 0) {
  return {name, packet, result, pesStart, ptsPresent, pts, payloadOffset, esLength, headerRemainder};
}

class PesInfoMode : public ::testing::TestWithParam<InfoCase> {};

TEST_P(PesInfoMode, Reads) {
  const InfoCase& c = GetParam();
  auto parser = std::make_unique<TsParser>();
  // The packet sits 376 bytes into the caller's buffer.
  Bytes buffer = NullPackets(2);
  Append(buffer, c.packet);
  PesInfo info;
  // A non-null info selects info mode; Analysis::Feed passes null for the other mode. No program
  // or stream is registered here, and the two indices are -1.
  EXPECT_EQ(parser->ParsePesPacket(buffer.data(), 376, -1, -1, &info, 0), c.result);
  EXPECT_EQ(info.pesStart, c.pesStart);
  EXPECT_EQ(info.ptsPresent, c.ptsPresent);
  // pesStart and ptsPresent are checked before this return because they must hold on a refusal
  // too: a padding stream gives E_FAIL with pesStart set.
  if (c.result != S_OK) return;
  EXPECT_EQ(info.pts, c.pts);
  // The offset is relative to the caller's buffer, not to the packet, so a header of 4 + 14 bytes
  // gives 376 + 18 = 394.
  EXPECT_EQ(info.payloadOffset, 376 + c.payloadOffset);
  EXPECT_EQ(info.esLength, c.esLength);
  EXPECT_EQ(info.headerRemainder, c.headerRemainder);
}

// The largest value 33 bits can hold, 8589934591; a reader that drops a bit or works in 32 bits
// fails on it or on the case with only the top bit set.
constexpr int64_t kAllOnes = (int64_t{1} << 33) - 1;

// The payload follows 4 bytes of TS header, the adaptation field, 9 fixed PES bytes and the
// announced header length, 5 with a PTS: 4 + 9 + 5 = 18. Patching that length to 0 moves the
// payload to 13 and turns the 5 PTS bytes into stream data, 100 + 5 = 105. In headerPastPacket the
// header ends at 24 + 9 + 170 = 203, so 203 - 188 = 15 bytes remain. In fixedHeaderCut 188 - 4 -
// 178 = 6 bytes fit, too few to reach the length byte at offset 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, PesInfoMode,
    ::testing::Values(
        Case("startWithPts", Packet(kPid, true, 0, Pes(0xC0, 123456789, kEs)), S_OK, true, true,
             123456789, 4 + 14, 100),
        Case("ptsAllOnes", Packet(kPid, true, 0, Pes(0xC0, kAllOnes, kEs)), S_OK, true, true,
             8589934591LL, 18, 100),
        Case("ptsHighBitOnly", Packet(kPid, true, 0, Pes(0xC0, int64_t{1} << 32, kEs)), S_OK,
             true, true, int64_t{1} << 32, 18, 100),
        Case("noPts", Packet(kPid, true, 0, Pes(0xE0, -1, kEs)), S_OK, true, false, 0, 4 + 9, 100),
        Case("unboundedVideo", Packet(kPid, true, 0, Pes(0xE0, 90000, kEs, false)), S_OK, true,
             true, 90000, 18, 0),
        Case("afterAdaptationField", Packet(kPid, true, 0, Pes(0xC0, 5, kEs), 8), S_OK, true, true,
             5, 4 + 8 + 14, 100),
        Case("continuation", Packet(kPid, false, 1, kEs), S_OK, false, false, 0, 4, 0),
        Case("continuationAfterAdaptation", Packet(kPid, false, 1, kEs, 30), S_OK, false, false, 0,
             34, 0),
        // A start without a start code prefix counts as a continuation.
        Case("startWithoutPrefix", Packet(kPid, true, 0, kEs), S_OK, false, false, 0, 4, 0),
        Case("noPayload", Packet(kPid, true, 0, {}, 184), E_FAIL),
        Case("reservedAfc", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs)), 3, 0x00), E_FAIL),
        Case("adaptationTooLong", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs), 8), 4, 184),
             E_FAIL),
        Case("paddingStream", Packet(kPid, true, 0, Pes(0xBE, -1, kEs)), E_FAIL, true),
        Case("ecmStream", Packet(kPid, true, 0, Pes(0xF0, -1, kEs)), E_FAIL, true),
        Case("directoryStream", Packet(kPid, true, 0, Pes(0xFF, -1, kEs)), E_FAIL, true),
        Case("headerTooLong", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs)), 4 + 8, 179), E_FAIL,
             true),
        // The PES header runs past the end of the packet: the PES starts, its
        // elementary stream 15 bytes into the next packet.
        Case("headerPastPacket", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs), 20), 24 + 8, 170),
             S_OK, true, true, 5, 188, 0, 15),
        // Six bytes of the PES header in this packet: it starts, but where
        // its elementary stream begins is in the next one.
        Case("fixedHeaderCut", Packet(kPid, true, 0, Pes(0xC0, 5, kEs), 178), S_OK, true, false,
             0, 188, 0, kHeaderLengthUnknown),
        // The PTS flag with a header too short to hold a PTS: none is read.
        Case("ptsFlagHeaderLength0", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs)), 4 + 8, 0),
             S_OK, true, false, 0, 4 + 9, 105),
        Case("ptsFlagHeaderLength4", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs)), 4 + 8, 4),
             S_OK, true, false, 0, 4 + 13, 101),
        Case("headerEndsAtPacketEnd", Patched(Packet(kPid, true, 0, Pes(0xC0, 5, kEs)), 4 + 8, 175),
             S_OK, true, true, 5, 188, 0)),
    [](const ::testing::TestParamInfo<InfoCase>& i) { return i.param.name; });

// --- Analysis mode ---

struct Analysis {
  // The default initialiser runs before the constructor body, which already needs the parser.
  std::unique_ptr<TsParser> parser = std::make_unique<TsParser>();
  // Registers one program with one stream directly, so the tests need no PAT or PMT packets. The
  // stream must be in the program before push_back copies the program into the parser.
  explicit Analysis(uint16_t type, uint16_t descriptorType = 0) {
    ProgramRecord program;
    StreamRecord s;
    s.streamType = type;
    s.descriptorType = descriptorType;
    s.pid = kPid;
    s.supported = true;
    program.streams.push_back(s);
    parser->programs.push_back(program);
  }
  // A null info selects the analysis, and the indices 0, 0 name the one program and stream the
  // constructor registered. A non-zero scrambling value marks the packet as scrambled.
  HRESULT Feed(const Bytes& packet, uint8_t scrambling = 0) {
    return parser->ParsePesPacket(packet.data(), 0, 0, 0, nullptr, scrambling);
  }
};

// The values run from 0x40 to 0xEF, so 0, 1 and 0xFF never occur and neither a start code nor an
// audio sync word can arise by chance. The seed shifts the sequence, which lets a test tell two
// payloads apart.
Bytes NoStartCodes(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x40 + (seed + i) % 0xB0);
  return b;
}

TEST(PesCollector, GathersOnePesPacketOfEachKind) {
  for (uint16_t type : {uint16_t{0x1B}, uint16_t{0x02}}) {
    Analysis a(type);
    // The TS header, the PES header with PTS and these 170 bytes fill the packet exactly: 4 + 14 +
    // 170 = 188.
    const Bytes start = NoStartCodes(184 - 14, 1);
    ASSERT_EQ(a.Feed(Packet(kPid, true, 0, Pes(0xE0, 1, start, false))), S_OK);
    const Bytes more = NoStartCodes(184, 9);
    ASSERT_EQ(a.Feed(Packet(kPid, false, 1, more)), S_OK);
    const bool h264 = type == 0x1B;
    const uint8_t* collected = h264 ? a.parser->h264Collector.get() : a.parser->mpegVideoCollector.get();
    const int32_t length = h264 ? a.parser->h264CollectorLength : a.parser->mpegVideoCollectorLength;
    EXPECT_TRUE(h264 ? a.parser->h264CollectorActive : a.parser->mpegVideoCollectorActive);
    // The PES header is left out and the continuation is appended without a gap: 170 + 184 = 354
    // bytes.
    ASSERT_EQ(length, 170 + 184);
    EXPECT_EQ(std::memcmp(collected, start.data(), 170), 0);
    EXPECT_EQ(std::memcmp(collected + 170, more.data(), 184), 0);
    // The other collector is untouched.
    EXPECT_EQ(h264 ? a.parser->mpegVideoCollectorLength : a.parser->h264CollectorLength, 0);
  }
}

TEST(PesCollector, NextPesStartRestartsTheCollection) {
  Analysis a(0x1B);
  a.Feed(Packet(kPid, true, 0, Pes(0xE0, 1, NoStartCodes(170, 1), false)));
  a.Feed(Packet(kPid, false, 1, NoStartCodes(184, 2)));
  const Bytes second = NoStartCodes(100, 3);
  // An adaptation field of 70 bytes leaves room for just 14 header and 100 stream bytes. Appending
  // instead of restarting would give 170 + 184 + 100 = 454.
  a.Feed(Packet(kPid, true, 2, Pes(0xE0, 2, second, false), 184 - 114));
  ASSERT_EQ(a.parser->h264CollectorLength, 100);
  EXPECT_EQ(std::memcmp(a.parser->h264Collector.get(), second.data(), 100), 0);
}

TEST(PesCollector, AbandonedAtTheLimit) {
  Analysis a(0x1B);
  a.Feed(Packet(kPid, true, 0, Pes(0xE0, 1, NoStartCodes(170, 1), false)));
  const Bytes more = NoStartCodes(184, 2);
  const Bytes packet = Packet(kPid, false, 1, more);
  int fed = 0;
  while (a.parser->h264CollectorLength < TsParser::kCollectorLimit) {
    a.Feed(packet);
    // Checked after every packet, since the limit is tested before a payload is added: the buffer
    // must hold the limit and the payload that crosses it.
    ASSERT_LE(a.parser->h264CollectorLength, TsParser::kCollectorSize);
    ++fed;
  }
  // The last payload beyond 512,000 bytes was still taken.
  EXPECT_EQ(a.parser->h264CollectorLength, 170 + 184 * fed);
  // With the limit of 512,000, 2,782 continuations are needed: 170 + 184 * 2782 = 512,058. The sum
  // never hits the limit exactly, so the comparison can be strict.
  EXPECT_GT(a.parser->h264CollectorLength, TsParser::kCollectorLimit);
  // Crossing the limit does not stop the collection yet; the next continuation finds the length
  // too large and drops everything gathered so far.
  a.Feed(packet);
  EXPECT_FALSE(a.parser->h264CollectorActive);
  EXPECT_EQ(a.parser->h264CollectorLength, 0);
  a.Feed(packet);  // inactive until the next PES start
  EXPECT_EQ(a.parser->h264CollectorLength, 0);
}

TEST(PesCollector, ReleasedWhenTheAnalysisEnds) {
  Analysis a(0x1B);
  a.Feed(Packet(kPid, true, 0, Pes(0xE0, 1, NoStartCodes(170, 1), false)));
  ASSERT_TRUE(a.parser->h264CollectorActive);
  // A file whose byte budget the second buffer passes.
  a.parser->sourceKind = 2;
  a.parser->byteLimit = 1;
  // One buffer is 20 * 188 = 3,760 bytes and already larger than the budget of 1, yet the analysis
  // is expected to end only in the second call.
  const Bytes nulls = NullPackets(20);
  ASSERT_TRUE(a.parser->AnalyseBuffer(nulls.data(), static_cast<int32_t>(nulls.size())));
  EXPECT_NE(a.parser->h264Collector, nullptr);  // still in the analysis
  ASSERT_TRUE(a.parser->AnalyseBuffer(nulls.data(), static_cast<int32_t>(nulls.size())));
  ASSERT_TRUE(a.parser->analysisDone);
  // Buffer, flag and length are reset together. If the flag stayed set, a later continuation would
  // be written through a null pointer.
  EXPECT_EQ(a.parser->h264Collector, nullptr);
  EXPECT_FALSE(a.parser->h264CollectorActive);
  EXPECT_EQ(a.parser->h264CollectorLength, 0);
  a.Feed(Packet(kPid, false, 1, NoStartCodes(184, 2)));  // nothing is collected any more
  EXPECT_EQ(a.parser->h264CollectorLength, 0);
}

TEST(PesCollector, ScrambledOrPrefixlessStartsAreIgnored) {
  Analysis a(0x1B);
  // The scrambled start is accepted with S_OK but must not activate the collector, since its
  // payload cannot be read as video.
  EXPECT_EQ(a.Feed(Packet(kPid, true, 0, Pes(0xE0, 1, NoStartCodes(170, 1), false)), 1), S_OK);
  EXPECT_FALSE(a.parser->h264CollectorActive);
  EXPECT_EQ(a.Feed(Packet(kPid, true, 0, NoStartCodes(184, 1))), S_OK);
  EXPECT_FALSE(a.parser->h264CollectorActive);
  // A continuation is appended only while a collection is active, so after two ignored starts the
  // length stays 0.
  a.Feed(Packet(kPid, false, 1, NoStartCodes(184, 2)));
  EXPECT_EQ(a.parser->h264CollectorLength, 0);
}

TEST(PesAnalysis, PrivateStreamWithAc3DescriptorBecomesAc3) {
  Analysis ac3(0x06, 0x81);
  // The filler holds no AC-3 sync word, so the new type can come only from the descriptor; the
  // second stream, equal but for the descriptor, keeps 0x06.
  ac3.Feed(Packet(kPid, true, 0, Pes(0xBD, 1, NoStartCodes(50, 1))));
  EXPECT_EQ(ac3.parser->programs[0].streams[0].streamType, 0x81);
  Analysis plain(0x06);
  plain.Feed(Packet(kPid, true, 0, Pes(0xBD, 1, NoStartCodes(50, 1))));
  EXPECT_EQ(plain.parser->programs[0].streams[0].streamType, 0x06);
  // A scrambled start leaves the stream as it is.
  Analysis scrambled(0x06, 0x81);
  scrambled.Feed(Packet(kPid, true, 0, Pes(0xBD, 1, NoStartCodes(50, 1))), 2);
  EXPECT_EQ(scrambled.parser->programs[0].streams[0].streamType, 0x06);
}

TEST(PesAnalysis, PrivateStreamWithEnhancedAc3DescriptorBecomesEac3) {
  // An independent 5.1 frame at 48 kHz.
  Bytes es{0x0B, 0x77, 0x02, 0xFF, 0x3F, 0x80};
  Append(es, NoStartCodes(50, 1));
  Analysis eac3(0x06, 0x87);
  eac3.Feed(Packet(kPid, true, 0, Pes(0xBD, 1, es)));
  const StreamRecord& s = eac3.parser->programs[0].streams[0];
  EXPECT_EQ(s.streamType, 0x87);
  EXPECT_TRUE(s.formatFound);
  // Five full channels and the low-frequency one count as six.
  EXPECT_EQ(s.channels, 6);
  EXPECT_EQ(s.sampleRate, 48000);
}

TEST(PesAnalysis, MpegAudioTypeCarryingAdtsBecomesAac) {
  // ADTS, AAC LC, 48 kHz, stereo, no CRC; then MPEG-1 Layer II for contrast.
  Bytes adts{0xFF, 0xF1, 0x4C, 0x80, 0x05, 0xBF, 0xFC};
  Append(adts, NoStartCodes(50, 1));
  Bytes layer2{0xFF, 0xFD, 0x80, 0x04};
  Append(layer2, NoStartCodes(50, 1));
  // Both MPEG audio types take the same path: ADTS data turns either into 0x0F, while Layer II
  // data leaves the type as announced. The differing sample rates, 48000 and 44100, show that each
  // header was read from its own data.
  for (const uint16_t type : {uint16_t{3}, uint16_t{4}}) {
    Analysis a(type);
    a.Feed(Packet(kPid, true, 0, Pes(0xC0, 1, adts)));
    const StreamRecord& s = a.parser->programs[0].streams[0];
    EXPECT_EQ(s.streamType, 0x0F) << type;
    EXPECT_TRUE(s.formatFound);
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.channels, 2);
    Analysis mpeg(type);
    mpeg.Feed(Packet(kPid, true, 0, Pes(0xC0, 1, layer2)));
    EXPECT_EQ(mpeg.parser->programs[0].streams[0].streamType, type);
    EXPECT_EQ(mpeg.parser->programs[0].streams[0].sampleRate, 44100);
  }
}

TEST(PesAnalysis, AudioHeaderAtTheStartGivesTheFormat) {
  // MPEG-1 Layer II, 128 kbit/s, 44.1 kHz, stereo.
  Bytes es{0xFF, 0xFD, 0x80, 0x04};
  Append(es, NoStartCodes(60, 5));
  Analysis a(0x03);
  a.Feed(Packet(kPid, true, 0, Pes(0xC0, 1, es)));
  const StreamRecord& s = a.parser->programs[0].streams[0];
  EXPECT_TRUE(s.formatFound);
  EXPECT_EQ(s.sampleRate, 44100);
  // The bit rate is kept in kbit/s, hence 128 and not 128000.
  EXPECT_EQ(s.audioBitRate, 128);
}

}  // namespace
