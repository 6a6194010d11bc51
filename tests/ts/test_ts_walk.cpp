// The buffer walks: a unit cut between two buffers is analysed once, whole,
// from the carry, for every layout and cut position.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ts/ts_parser.h"
#include "ts_fixtures.h"

using namespace tsfix;

namespace {

constexpr uint16_t kVideoPid = 0x200;
constexpr int kContinuations = 30;

// PAT, PMT with one H.264 stream, ten null packets, then one PES packet of the
// stream: its start and kContinuations continuation packets. The payload has
// no start code, so the collector keeps every byte of it.
struct Stream {
  Bytes packets;  // bare 188-byte packets
  Bytes payload;  // elementary bytes the collector must end up with
  int firstContinuation = 0;  // packet index
};

uint8_t PayloadByte(size_t i) { return static_cast<uint8_t>(0x48 + i % 0xB7); }

Stream MakeStream() {
  Stream s;
  Append(s.packets, SectionPackets(0, Pat({{1, 0x100}})));
  Append(s.packets, SectionPackets(0x100, Pmt(1, kVideoPid, {{0x1B, kVideoPid, {}}})));
  Append(s.packets, NullPackets(10));
  Bytes es(184 - 14);
  for (size_t i = 0; i < es.size(); ++i) es[i] = PayloadByte(i);
  Append(s.packets, Packet(kVideoPid, true, 0, Pes(0xE0, 900, es, false)));
  s.payload = es;
  s.firstContinuation = static_cast<int>(s.packets.size() / 188);
  for (int k = 0; k < kContinuations; ++k) {
    Bytes more(184);
    for (size_t i = 0; i < more.size(); ++i) more[i] = PayloadByte(s.payload.size() + i);
    Append(s.packets, Packet(kVideoPid, false, static_cast<uint8_t>(k + 1), more));
    Append(s.payload, more);
  }
  return s;
}

std::unique_ptr<TsParser> NewParser() {
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  return parser;
}

void Feed(TsParser& parser, const Bytes& bytes, size_t from, size_t to) {
  ASSERT_TRUE(parser.AnalyseBuffer(bytes.data() + from, static_cast<int32_t>(to - from)));
}

void ExpectWholePayload(const TsParser& parser, const Bytes& payload, size_t cut) {
  ASSERT_EQ(parser.h264CollectorLength, static_cast<int32_t>(payload.size())) << "cut at " << cut;
  EXPECT_EQ(std::memcmp(parser.h264Collector.get(), payload.data(), payload.size()), 0)
      << "cut at " << cut;
}

struct Framing {
  const char* name;
  Bytes (*frame)(const Bytes&);
  size_t unit;  // bytes per packet unit in the framed stream
  int32_t layout;
};

Bytes Bare(const Bytes& b) { return b; }

class CutBetweenBuffers : public ::testing::TestWithParam<Framing> {};

TEST_P(CutBetweenBuffers, EveryCutPositionOfOneUnit) {
  const Framing& f = GetParam();
  const Stream s = MakeStream();
  const Bytes framed = f.frame(s.packets);
  const size_t unitStart = static_cast<size_t>(s.firstContinuation + 15) * f.unit;
  for (size_t c = 0; c <= f.unit; ++c) {
    const size_t cut = unitStart + c;
    auto parser = NewParser();
    Feed(*parser, framed, 0, cut);
    ASSERT_EQ(parser->packetLayout.layout, f.layout);
    Feed(*parser, framed, cut, framed.size());
    ExpectWholePayload(*parser, s.payload, cut);
  }
}

TEST_P(CutBetweenBuffers, SmallBuffersGatherTheUnit) {
  const Framing& f = GetParam();
  const Stream s = MakeStream();
  const Bytes framed = f.frame(s.packets);
  for (size_t chunk : {1u, 3u, 7u, 100u, 187u, 333u}) {
    auto parser = NewParser();
    size_t at = static_cast<size_t>(s.firstContinuation) * f.unit;  // first buffer: the tables
    Feed(*parser, framed, 0, at);
    for (; at < framed.size(); at += chunk) {
      Feed(*parser, framed, at, std::min(framed.size(), at + chunk));
    }
    ExpectWholePayload(*parser, s.payload, chunk);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CutBetweenBuffers,
                         ::testing::Values(Framing{"plain188", Bare, 188, LayoutPlain},
                                           Framing{"plain204", With204, 204, LayoutPlain},
                                           Framing{"prefixed192", Prefixed, 192, LayoutPrefixed}),
                         [](const ::testing::TestParamInfo<Framing>& i) { return i.param.name; });

// --- RTP ---

RtpOptions Options(uint32_t ssrc = 0x11223344, int csrc = 0, int ext = -1) {
  RtpOptions o;
  o.ssrc = ssrc;
  o.csrcCount = csrc;
  o.extensionWords = ext;
  return o;
}

struct RtpFraming {
  const char* name;
  int csrc;
  int ext;
};

class RtpCutBetweenBuffers : public ::testing::TestWithParam<RtpFraming> {};

TEST_P(RtpCutBetweenBuffers, EveryCutPositionOfAHeaderAndTwoPackets) {
  const RtpOptions o = Options(0x11223344, GetParam().csrc, GetParam().ext);
  const Stream s = MakeStream();
  const Bytes framed = Rtp(s.packets, o);
  const size_t header = RtpHeader(o, 0, 0).size();
  const size_t datagram = header + 7 * 188;
  // Datagram 3 holds continuation packets only: cut in its header, its
  // first packet and its second.
  const size_t start = 3 * datagram;
  for (size_t c = 0; c <= header + 2 * 188; ++c) {
    const size_t cut = start + c;
    auto parser = NewParser();
    Feed(*parser, framed, 0, cut);
    ASSERT_EQ(parser->packetLayout.layout, LayoutRtp);
    Feed(*parser, framed, cut, framed.size());
    ExpectWholePayload(*parser, s.payload, cut);
  }
}

TEST_P(RtpCutBetweenBuffers, BuffersOfAtLeastOnePacketAndHeader) {
  const RtpOptions o = Options(0x11223344, GetParam().csrc, GetParam().ext);
  const Stream s = MakeStream();
  const Bytes framed = Rtp(s.packets, o);
  const size_t datagram = RtpHeader(o, 0, 0).size() + 7 * 188;
  for (size_t chunk : {300u, 500u, 1000u, 1327u, 1329u}) {
    auto parser = NewParser();
    size_t at = 4 * datagram;
    Feed(*parser, framed, 0, at);
    for (; at < framed.size(); at += chunk) {
      Feed(*parser, framed, at, std::min(framed.size(), at + chunk));
    }
    ExpectWholePayload(*parser, s.payload, chunk);
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, RtpCutBetweenBuffers,
                         ::testing::Values(RtpFraming{"fixed", 0, -1},
                                           RtpFraming{"csrcAndExtension", 3, 2}),
                         [](const ::testing::TestParamInfo<RtpFraming>& i) { return i.param.name; });

TEST(RtpWalk, TinyBuffersStayInBounds) {
  const Stream s = MakeStream();
  const RtpOptions o = Options();
  const Bytes framed = Rtp(s.packets, o);
  const size_t datagram = 12 + 7 * 188;
  for (size_t chunk : {1u, 11u, 13u, 150u}) {
    auto parser = NewParser();
    size_t at = 4 * datagram;
    Feed(*parser, framed, 0, at);
    for (; at < framed.size(); at += chunk) {
      Feed(*parser, framed, at, std::min(framed.size(), at + chunk));
    }
    // Units that could not be completed are dropped, never doubled.
    EXPECT_LE(parser->h264CollectorLength, static_cast<int32_t>(s.payload.size()));
  }
}

// A datagram of another source at the start of a buffer is skipped up to the
// next datagram of the reference source.
TEST(RtpWalk, ForeignSourceAtBufferStartIsSkipped) {
  const Stream s = MakeStream();
  const RtpOptions mine = Options(0x11223344);
  const Bytes framed = Rtp(s.packets, mine);
  const size_t datagram = 12 + 7 * 188;
  const size_t split = 4 * datagram;

  // The foreign datagram carries packets of the same PID with other bytes.
  Bytes foreignPackets;
  for (int k = 0; k < 7; ++k) Append(foreignPackets, Packet(kVideoPid, false, 0, Bytes(184, 0x01)));
  Bytes second = Rtp(foreignPackets, Options(0x99887766));
  second.insert(second.end(), framed.begin() + static_cast<long>(split), framed.end());

  auto parser = NewParser();
  Feed(*parser, framed, 0, split);
  Feed(*parser, second, 0, second.size());
  ExpectWholePayload(*parser, s.payload, split);
}

TEST(RtpWalk, CarriedHeaderOfForeignSourceIsDropped) {
  const Stream s = MakeStream();
  const Bytes framed = Rtp(s.packets, Options(0x11223344));
  const size_t datagram = 12 + 7 * 188;
  const size_t split = 4 * datagram;

  // Buffer 1 ends with 5 bytes of a foreign datagram's header.
  Bytes foreignPackets;
  for (int k = 0; k < 7; ++k) Append(foreignPackets, Packet(kVideoPid, false, 0, Bytes(184, 0x01)));
  const Bytes foreign = Rtp(foreignPackets, Options(0x99887766));
  Bytes first(framed.begin(), framed.begin() + static_cast<long>(split));
  first.insert(first.end(), foreign.begin(), foreign.begin() + 5);
  Bytes second(foreign.begin() + 5, foreign.end());
  second.insert(second.end(), framed.begin() + static_cast<long>(split), framed.end());

  auto parser = NewParser();
  Feed(*parser, first, 0, first.size());
  EXPECT_EQ(parser->carryLength, 5);
  Feed(*parser, second, 0, second.size());
  ExpectWholePayload(*parser, s.payload, split);
}

}  // namespace

namespace {

// Random bytes with sync bytes sprinkled in, walked with each layout: the
// carry never holds more than one unit and stays consistent with it.
TEST(WalkRobustness, RandomBuffersKeepTheCarryConsistent) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  const PacketLayout layouts[] = {{LayoutPlain, 0, 188, 0, 0},
                                  {LayoutPlain, 0, 204, 0, 0},
                                  {LayoutPrefixed, 0, 188, 0, 0},
                                  {LayoutPrefixed, 0, 184, 0, 0},
                                  {LayoutRtp, 0, 188, 7, 12}};
  for (const PacketLayout& layout : layouts) {
    auto parser = NewParser();
    parser->firstCall = false;
    parser->packetLayout = layout;
    parser->rtpReference.ssrc = 0x01020304;
    // A catalogue so that PES packets are read too.
    Bytes tables = SectionPackets(0, Pat({{1, 0x100}}));
    Append(tables, SectionPackets(0x100, Pmt(1, 0x200, {{0x1B, 0x200, {}}, {0x03, 0x201, {}},
                                                      {0x81, 0x202, {}}, {0x11, 0x203, {}}})));
    for (size_t at = 0; at < tables.size(); at += 188) parser->AnalysePacket(tables.data(), static_cast<int32_t>(at));
    ASSERT_EQ(parser->programs.size(), 1u);
    const int32_t prefix = layout.layout == LayoutPrefixed ? 4 : 0;
    for (int round = 0; round < 400; ++round) {
      Bytes buffer(1 + next() * 8 % 1500);
      for (uint8_t& b : buffer) {
        b = next();
        if (b < 24) b = 0x47;
        if (b == 24) b = 0x80;
      }
      // Now and then a packet header of a catalogued PID behind a sync byte.
      if (buffer.size() > 4 && round % 3 == 0) {
        buffer[0] = 0x47;
        buffer[1] = static_cast<uint8_t>(0x40 | 0x02);
        buffer[2] = static_cast<uint8_t>(next() % 4);
      }
      ASSERT_TRUE(parser->AnalyseBuffer(buffer.data(), static_cast<int32_t>(buffer.size())));
      ASSERT_GE(parser->carryLength, 0);
      ASSERT_LE(parser->carryLength, TsParser::kCarrySize);
      if (layout.layout != LayoutRtp && parser->carryLength > 0) {
        ASSERT_EQ(parser->carryLength + parser->resumeOffset, layout.packetSize + prefix);
      }
      if (layout.layout == LayoutRtp) {
        ASSERT_EQ(parser->carryLength, parser->resumeOffset);
      }
    }
  }
}

}  // namespace
