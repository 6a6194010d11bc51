// Packet layout detection on the first buffer, and the RTP header reader.
#include <gtest/gtest.h>

#include <memory>

#include "ts/ts_parser.h"
#include "ts_fixtures.h"

using namespace tsfix;

namespace {

// The filler holds no 0x47, so it cannot be taken for a sync byte.
Bytes Garbage(size_t n) { return Bytes(n, 0x5A); }

// Three glitches of 50 garbage bytes between runs of packets.
Bytes WithGlitches(std::initializer_list<int> runs) {
  Bytes out;
  bool first = true;
  // Glitches lie between runs, so n runs hold n - 1 of them: {3, 12} is 564 bytes of packets, 50
  // of garbage, then a new grid at 614.
  for (int run : runs) {
    if (!first) Append(out, Garbage(50));
    Append(out, NullPackets(run));
    first = false;
  }
  return out;
}

struct LayoutCase {
  const char* name;
  Bytes buffer;
  bool found;
  PacketLayout expected;
};

class DetectLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DetectLayout, FindsTheFraming) {
  const LayoutCase& c = GetParam();
  auto parser = std::make_unique<TsParser>();
  ASSERT_EQ(parser->DetectPacketLayout(c.buffer.data(), static_cast<int32_t>(c.buffer.size())),
            c.found);
  if (!c.found) return;
  EXPECT_EQ(parser->packetLayout.layout, c.expected.layout);
  EXPECT_EQ(parser->packetLayout.startOffset, c.expected.startOffset);
  // The 4-byte prefix of a 192-byte unit is not counted: prefixed streams report 188 too.
  EXPECT_EQ(parser->packetLayout.packetSize, c.expected.packetSize);
  EXPECT_EQ(parser->packetLayout.packetsPerDatagram, c.expected.packetsPerDatagram);
  EXPECT_EQ(parser->packetLayout.rtpHeaderLength, c.expected.rtpHeaderLength);
}

Bytes TailThenPackets() {
  const Bytes one = NullPackets(1);
  Bytes out(one.begin() + 184, one.end());  // the last 4 bytes of a packet
  Append(out, NullPackets(20));
  return out;
}

// The last `cut` bytes of a packet, then whole packets of `size` bytes.
Bytes CutThenPackets(size_t cut, size_t size, int packets) {
  // One packet more than asked for supplies the cut tail. The cut is made after With204 has
  // lengthened the packets, so size - cut counts in whole units: 204 - 37 skips 167 bytes and
  // leaves 37.
  Bytes whole = NullPackets(packets + 1);
  if (size == 204) whole = With204(whole);
  return Bytes(whole.begin() + static_cast<long>(size - cut), whole.end());
}

// Garbage with sync bytes scattered in it (one byte in 32 on average, at no
// regular distance), then whole packets.
Bytes SyncyGarbageThenPackets(size_t garbage, size_t size, int packets) {
  Bytes b(garbage);
  // A fixed seed makes the same bytes on each run, so the expected offsets stay valid. The
  // unsigned product wraps modulo 2^32 by definition, and bits 16 to 23 are taken because the low
  // bits of such a generator repeat quickly.
  uint32_t seed = 7;
  for (uint8_t& byte : b) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
    // Eight of 256 values become a sync byte, besides any 0x47 drawn directly.
    if (byte < 8) byte = 0x47;
  }
  Bytes whole = NullPackets(packets);
  if (size == 204) whole = With204(whole);
  Append(b, whole);
  return b;
}

// ext counts 32-bit words, and -1 leaves the extension out. The packet total is a multiple of the
// datagram size, so no datagram comes out short.
Bytes RtpWith(int packetsPerDatagram, uint32_t ssrc, int datagrams, int csrc = 0, int ext = -1) {
  RtpOptions o;
  o.packetsPerDatagram = packetsPerDatagram;
  o.ssrc = ssrc;
  o.csrcCount = csrc;
  o.extensionWords = ext;
  return Rtp(NullPackets(packetsPerDatagram * datagrams), o);
}

// An SSRC whose first byte is a sync byte defeats the regular-packet passes.
constexpr uint32_t kSyncSsrc = 0x47102030;

// The offsets follow from the fixtures: {3, 5, 12} restarts at 614 + 940 + 50 = 1604, and two CSRC
// entries with a one-word extension make a header of 12 + 8 + 8 = 28. A run of nine packets is
// enough for the search, while runs of up to eight amid garbage are refused. In a short buffer
// fewer are enough when they reach its end: five do, five less one byte do not, and one alone is
// refused. Nine packets per datagram are accepted and ten refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectLayout,
    ::testing::Values(
        LayoutCase{"plain188", NullPackets(20), true, {LayoutPlain, 0, 188, 0, 0}},
        LayoutCase{"plain204", With204(NullPackets(20)), true, {LayoutPlain, 0, 204, 0, 0}},
        LayoutCase{"prefixed192", Prefixed(NullPackets(20)), true, {LayoutPrefixed, 0, 188, 0, 0}},
        // A stream cut mid-packet: the grid starts at the first whole packet.
        LayoutCase{"plain188FirstSyncAt4", TailThenPackets(), true, {LayoutPlain, 4, 188, 0, 0}},
        LayoutCase{"plain188CutMidPacket", CutThenPackets(100, 188, 20), true,
                   {LayoutPlain, 100, 188, 0, 0}},
        LayoutCase{"plain204CutMidPacket", CutThenPackets(37, 204, 20), true,
                   {LayoutPlain, 37, 204, 0, 0}},
        LayoutCase{"prefixed192CutMidUnit", [] { Bytes b = Garbage(61); Append(b, Prefixed(NullPackets(20))); return b; }(),
                   true, {LayoutPrefixed, 61, 188, 0, 0}},
        LayoutCase{"garbageBeforePackets", [] { Bytes b = Garbage(100); Append(b, NullPackets(20)); return b; }(),
                   true, {LayoutPlain, 100, 188, 0, 0}},
        // Garbage longer than the first search window, with sync bytes in it
        // that start no grid.
        LayoutCase{"longGarbageBeforePackets", SyncyGarbageThenPackets(5000, 188, 20), true,
                   {LayoutPlain, 5000, 188, 0, 0}},
        // Pass 2 restarts at the sync byte after its miss: the second packet.
        LayoutCase{"garbageBefore204", SyncyGarbageThenPackets(300, 204, 12), true,
                   {LayoutPlain, 300 + 204, 204, 0, 0}},
        // A short file: every packet on the grid, fewer than nine of them.
        LayoutCase{"fivePackets", NullPackets(5), true, {LayoutPlain, 0, 188, 0, 0}},
        LayoutCase{"twoPacketsAfterGarbage", SyncyGarbageThenPackets(150, 188, 2), true,
                   {LayoutPlain, 150, 188, 0, 0}},
        LayoutCase{"fivePacketsCutShort", [] { Bytes b = NullPackets(5); b.pop_back(); return b; }(),
                   false, {}},
        // Pass 1 fails on the glitch; pass 2 restarts at 3 * 188 + 50.
        LayoutCase{"pass2OneRestart", WithGlitches({3, 12}), true, {LayoutPlain, 614, 188, 0, 0}},
        LayoutCase{"pass2TwoRestarts", WithGlitches({3, 5, 12}), true,
                   {LayoutPlain, 614 + 5 * 188 + 50, 188, 0, 0}},
        // Beyond pass 2, the grid is searched for through the whole buffer.
        LayoutCase{"threeRestartsFoundBySearch", WithGlitches({3, 5, 5, 12}), true,
                   {LayoutPlain, 3 * 188 + 50 + 2 * (5 * 188 + 50), 188, 0, 0}},
        LayoutCase{"nineAfterRestartFoundBySearch", WithGlitches({3, 9}), true,
                   {LayoutPlain, 614, 188, 0, 0}},
        LayoutCase{"shortRunsInGarbageRefused", WithGlitches({3, 5, 5, 8, 3}), false, {}},
        LayoutCase{"rtp7", RtpWith(7, 0x11223344, 5), true, {LayoutRtp, 0, 188, 7, 12}},
        LayoutCase{"rtp7WithCsrcAndExtension", RtpWith(7, 0x11223344, 5, 2, 1), true,
                   {LayoutRtp, 0, 188, 7, 12 + 8 + 8}},
        LayoutCase{"rtp9", RtpWith(9, kSyncSsrc, 4), true, {LayoutRtp, 0, 188, 9, 12}},
        LayoutCase{"rtp10Refused", RtpWith(10, kSyncSsrc, 4), false, {}},
        LayoutCase{"noSync", Garbage(5000), false, {}},
        LayoutCase{"shorterThanAPacket", NullPackets(1), false, {}},
        LayoutCase{"empty", Bytes{}, false, {}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The reference is the header of the first datagram: sequence number 500 and, in this fixture, a
// timestamp of 9000 * 500 = 4500000. Payload type 33 is the one assigned to MPEG transport
// streams.
TEST(DetectLayoutRtp, KeepsTheReferenceHeader) {
  RtpOptions o;
  o.ssrc = 0xCAFE0001;
  const Bytes buffer = Rtp(NullPackets(35), o, 500);
  auto parser = std::make_unique<TsParser>();
  ASSERT_TRUE(parser->DetectPacketLayout(buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_EQ(parser->rtpReference.ssrc, 0xCAFE0001u);
  EXPECT_EQ(parser->rtpReference.sequenceNumber, 500);
  EXPECT_EQ(parser->rtpReference.timestamp, 9000u * 500);
  EXPECT_EQ(parser->rtpReference.payloadType, 33);
  EXPECT_EQ(parser->rtpReference.headerLength, 12);
}

// The sync byte in the SSRC keeps the plain passes from matching, so the refusal comes from the
// payload type: 96 is a dynamic number, not 33.
TEST(DetectLayoutRtp, OtherPayloadTypeRefused) {
  RtpOptions o;
  o.payloadType = 96;
  o.ssrc = kSyncSsrc;
  const Bytes buffer = Rtp(NullPackets(28), o);
  auto parser = std::make_unique<TsParser>();
  EXPECT_FALSE(parser->DetectPacketLayout(buffer.data(), static_cast<int32_t>(buffer.size())));
}

// 50008 is 266 * 188, so the size would fit whole packets and the refusal is due to the content. A
// failed detection uses up the first call and ends the analysis.
TEST(AnalyseBufferFirst, NoLayoutEndsTheAnalysis) {
  const Bytes buffer = Garbage(50008);
  auto parser = std::make_unique<TsParser>();
  EXPECT_FALSE(parser->AnalyseBuffer(buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_TRUE(parser->analysisDone);
  EXPECT_FALSE(parser->firstCall);
}

TEST(AnalyseBufferFirst, LayoutFoundKeepsAnalysing) {
  const Bytes buffer = NullPackets(300);
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  EXPECT_TRUE(parser->AnalyseBuffer(buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_FALSE(parser->analysisDone);
  EXPECT_EQ(parser->packetLayout.packetSize, 188);
}

struct RtpHeaderCase {
  const char* name;
  Bytes header;
  bool ok;
  int32_t length;
};

class RtpHeaderRead : public ::testing::TestWithParam<RtpHeaderCase> {};

TEST_P(RtpHeaderRead, LengthAndBounds) {
  const RtpHeaderCase& c = GetParam();
  RtpHeaderInfo info;
  EXPECT_EQ(TsParser::ParseRtpHeader(c.header.data(), static_cast<int32_t>(c.header.size()), info),
            c.ok);
  if (c.ok) {
    EXPECT_EQ(info.headerLength, c.length);
  }
}

// An extension of 0 words still has its own 4-byte header, which is why -1 and not 0 stands for
// none.
Bytes Header(int csrc, int ext) {
  RtpOptions o;
  o.csrcCount = csrc;
  o.extensionWords = ext;
  return RtpHeader(o, 7, 8);
}

// The copy is shortened, so n must not exceed its size: a larger n would pad it with zeros.
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// The length is 12 bytes plus 4 per CSRC entry, plus 4 and 4 per word for an extension: 15 entries
// give 12 + 60 = 72. Eleven bytes do not hold the fixed part.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtpHeaderRead,
    ::testing::Values(RtpHeaderCase{"fixed", Header(0, -1), true, 12},
                      RtpHeaderCase{"csrc15", Header(15, -1), true, 72},
                      RtpHeaderCase{"extension3", Header(0, 3), true, 12 + 4 + 12},
                      RtpHeaderCase{"csrcAndExtension", Header(1, 0), true, 16 + 4},
                      RtpHeaderCase{"cutFixed", Cut(Header(0, -1), 11), false, 0},
                      // The extension length lies beyond what is readable.
                      RtpHeaderCase{"cutExtension", Cut(Header(0, 2), 14), false, 0}),
    [](const ::testing::TestParamInfo<RtpHeaderCase>& info) { return info.param.name; });

// Multi-byte fields are big-endian. 0xA1 is the marker bit 0x80 over payload type 0x21, which is
// 33.
TEST(RtpHeaderRead, Fields) {
  const Bytes h{0x80, 0xA1, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  RtpHeaderInfo info;
  ASSERT_TRUE(TsParser::ParseRtpHeader(h.data(), 12, info));
  EXPECT_EQ(info.payloadType, 0x21);  // the marker bit is not part of it
  EXPECT_EQ(info.sequenceNumber, 0x1234);
  EXPECT_EQ(info.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(info.ssrc, 0x01020304u);
}

}  // namespace
