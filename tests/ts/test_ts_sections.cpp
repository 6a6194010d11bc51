// Section reassembly: pointer fields, sections over several packets, stuffing,
// several sections in one packet, packets to ignore and over-long sections.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "ts/ts_parser.h"
#include "ts_fixtures.h"
#include "tsgen/packets.h"

using namespace tsfix;

namespace {

constexpr uint16_t kPmtPid = 0x100;

// A PMT section of exactly `size` bytes: streams of 5 bytes each, the first
// with one filler descriptor to make up the rest.
Bytes PmtOfSize(size_t size, uint16_t firstPid = 0x200) {
  const size_t area = size - 16;
  size_t filler = area % 5;
  if (filler < 2) filler += 5;
  const size_t count = (area - filler) / 5;
  std::vector<PmtStream> streams;
  for (size_t i = 0; i < count; ++i) {
    streams.push_back({0x1B, static_cast<uint16_t>(firstPid + i), {}});
  }
  streams[0].descriptors = Descriptor(0x52, Bytes(filler - 2, 0x01));
  const Bytes section = Pmt(1, firstPid, streams);
  EXPECT_EQ(section.size(), size);
  return section;
}

size_t StreamsIn(size_t size) {
  const size_t area = size - 16;
  size_t filler = area % 5;
  if (filler < 2) filler += 5;
  return (area - filler) / 5;
}

const Bytes& SmallPmt() {
  static const Bytes s = Pmt(1, 0x300, {{0x02, 0x300, {}}});
  return s;
}

// Packets of one section from a pointer-0 start, cut at 184-byte payloads.
std::vector<Bytes> Cut(const Bytes& section) {
  std::vector<Bytes> packets;
  const Bytes all = SectionPackets(kPmtPid, section);
  for (size_t at = 0; at < all.size(); at += 188) {
    packets.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + 188));
  }
  return packets;
}

void Feed(TsParser& parser, const Bytes& packet) {
  ASSERT_EQ(packet.size(), 188u);
  parser.AssembleSection(packet.data(), 0, SectionPmt);
}

Bytes StartWithPointer(const Bytes& before, const Bytes& section, uint8_t cc = 5) {
  Bytes payload{static_cast<uint8_t>(before.size())};
  Append(payload, before);
  Append(payload, section);
  return Packet(kPmtPid, true, cc, payload);
}

// Two programs on one PMT PID, their PMTs repeated: a PMT of `size` bytes
// for program 1, then a short one for program 2. With shared packets each
// section starts right behind the previous one, so the second one's header is
// split over two packets wherever the first ends in the last 12 bytes of one.
class PmtLength : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(PmtLength, ReadAsSoonAsItsLastByteIsIn) {
  const size_t size = static_cast<size_t>(std::get<0>(GetParam()));
  const bool shared = std::get<1>(GetParam());
  const Bytes big = PmtOfSize(size);
  const Bytes small = Pmt(2, 0x300, {{0x02, 0x300, {}}});
  tsgen::ContinuityCounters cc;
  const std::vector<tsgen::Packet> packets =
      tsgen::PacketizeSections(kPmtPid, {big, small, big, small}, cc, shared);
  auto parser = std::make_unique<TsParser>();
  parser->patEntries = {PatEntry{1, kPmtPid, false}, PatEntry{2, kPmtPid, false}};

  // The big section starts behind the pointer field of the first packet.
  const size_t lastPacketOfBig = size / 184;
  for (size_t i = 0; i < packets.size(); ++i) {
    parser->AssembleSection(packets[i].data(), 0, SectionPmt);
    if (i == lastPacketOfBig) {
      ASSERT_FALSE(parser->programs.empty()) << "not read with its last packet";
      EXPECT_EQ(parser->programs[0].streams.size(), StreamsIn(size));
    }
  }
  ASSERT_EQ(parser->programs.size(), 2u);
  EXPECT_EQ(parser->programs[0].programNumber, 1);
  EXPECT_EQ(parser->programs[0].streams.size(), StreamsIn(size));
  EXPECT_EQ(parser->programs[0].streams.back().pid, 0x200 + StreamsIn(size) - 1);
  EXPECT_EQ(parser->programs[1].programNumber, 2);
  ASSERT_EQ(parser->programs[1].streams.size(), 1u);
  EXPECT_EQ(parser->programs[1].streams[0].pid, 0x300);
  EXPECT_TRUE(parser->pmtSection.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PmtLength, ::testing::Combine(::testing::Range(300, 401), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
      return "bytes" + std::to_string(std::get<0>(i.param)) +
             (std::get<1>(i.param) ? "_sharedPackets" : "_ownPackets");
    });

TEST(SectionPointer, TailOfPreviousSectionBeforeTheNext) {
  const Bytes big = PmtOfSize(417);
  Bytes first(big.begin(), big.begin() + 367);
  const Bytes tail(big.begin() + 367, big.end());
  auto parser = std::make_unique<TsParser>();
  const std::vector<Bytes> head = Cut(first);
  Feed(*parser, head[0]);
  Feed(*parser, head[1]);
  EXPECT_TRUE(parser->programs.empty());
  Feed(*parser, StartWithPointer(tail, SmallPmt()));
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].streams.size(), StreamsIn(417));
  EXPECT_EQ(parser->programs[0].streams.back().pid, 0x200 + StreamsIn(417) - 1);
}

// The section ended by the pointed bytes is read with its own program
// number and PCR PID, not with those of the section starting behind it.
TEST(SectionPointer, PreviousPmtKeepsItsOwnFixedFields) {
  const Bytes big = PmtOfSize(417);  // program 1, PCR PID 0x200
  const Bytes first(big.begin(), big.begin() + 367);
  const Bytes tail(big.begin() + 367, big.end());
  const Bytes other = Pmt(2, 0x777, {{0x02, 0x777, {}}});
  auto parser = std::make_unique<TsParser>();
  const std::vector<Bytes> head = Cut(first);
  Feed(*parser, head[0]);
  Feed(*parser, head[1]);
  Feed(*parser, StartWithPointer(tail, other));
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].programNumber, 1);
  EXPECT_EQ(parser->programs[0].streams[0].pcrPid, 0x200);
}

TEST(SectionPointer, TailFillingThePacketStillEndsThePrevious) {
  const Bytes big = PmtOfSize(367 + 180);
  const Bytes first(big.begin(), big.begin() + 367);
  const Bytes tail(big.begin() + 367, big.end());
  auto parser = std::make_unique<TsParser>();
  const std::vector<Bytes> head = Cut(first);
  Feed(*parser, head[0]);
  Feed(*parser, head[1]);
  // 180 tail bytes leave no room for a new section header in the packet.
  Feed(*parser, StartWithPointer(tail, {0x02, 0xB0}));
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].streams.size(), StreamsIn(367 + 180));
}

TEST(SectionPacking, SeveralSectionsInOnePacket) {
  const Bytes first = Section(0x00, 1, 0, true, 0, 2, {0x00, 0x01, 0xE1, 0x00});
  const Bytes second = Section(0x00, 1, 0, true, 1, 2, {0x00, 0x02, 0xE2, 0x00});
  const Bytes third = Section(0x00, 1, 0, true, 2, 2, {0x00, 0x03, 0xE3, 0x00});
  Bytes payload{0};
  Append(payload, first);
  Append(payload, second);
  Append(payload, third);
  const Bytes packet = Packet(0, true, 0, payload);
  auto parser = std::make_unique<TsParser>();
  parser->AssembleSection(packet.data(), 0, SectionPat);
  EXPECT_TRUE(parser->patSection.complete);
  ASSERT_EQ(parser->patEntries.size(), 3u);
  EXPECT_EQ(parser->patEntries[2].pmtPid, 0x300);
}

TEST(SectionIgnore, PacketsWithoutPayloadOrStart) {
  const std::vector<Bytes> packets = Cut(PmtOfSize(367));
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, packets[1]);  // continuation with nothing in progress
  EXPECT_FALSE(parser->pmtSection.inProgress);
  Bytes noPayload = Packet(kPmtPid, true, 0, {}, 184);  // adaptation field only
  Feed(*parser, noPayload);
  EXPECT_FALSE(parser->pmtSection.inProgress);
  EXPECT_TRUE(parser->programs.empty());

  // An adaptation field in front of the pointer field.
  Bytes payload{0};
  Append(payload, SmallPmt());
  Feed(*parser, Packet(kPmtPid, true, 0, payload, 20));
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].streams[0].pid, 0x300);
}

TEST(SectionIgnore, WrongTableIdKeepsTheTable) {
  const Bytes other = Section(0x46, 1, 0, true, 0, 0, {0x00, 0x01, 0xFF, 0x00, 0x01, 0xF0, 0x00});
  auto parser = std::make_unique<TsParser>();
  const Bytes packet = SectionPackets(0x11, other);
  parser->AssembleSection(packet.data(), 0, SectionSdt);
  EXPECT_FALSE(parser->sdtSection.inProgress);
  EXPECT_FALSE(parser->sdtSection.complete);
  parser->AssembleSection(packet.data(), 0, static_cast<SectionKind>(5));  // unknown kind
  parser->AssembleSection(packet.data(), 0, SectionEit);                    // no parser
  EXPECT_TRUE(parser->eitSection.complete);
}

// A section_length beyond the 1,027-byte buffer is dropped; nothing is
// written past the buffer and the next section is read normally.
TEST(SectionLimit, OverLongSectionDropped) {
  Bytes body(1100 - 9, 0x00);
  const Bytes huge = Section(0x02, 1, 0, true, 0, 0, body);
  auto parser = std::make_unique<TsParser>();
  for (const Bytes& p : Cut(huge)) Feed(*parser, p);
  EXPECT_FALSE(parser->pmtSection.inProgress);
  EXPECT_TRUE(parser->programs.empty());
  for (const Bytes& p : Cut(SmallPmt())) Feed(*parser, p);
  ASSERT_EQ(parser->programs.size(), 1u);
}

TEST(SectionLimit, LargestSectionFits) {
  const Bytes big = PmtOfSize(1027);
  auto parser = std::make_unique<TsParser>();
  for (const Bytes& p : Cut(big)) Feed(*parser, p);
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].streams.size(), StreamsIn(1027));
}

// Lying lengths inside a section stay within the section.
TEST(SectionLimit, DescriptorLengthsBeyondTheSection) {
  Bytes body{0xE1, 0x00, 0xF0, 0x00};  // PCR PID, no program info
  Append(body, {0x1B, 0xE2, 0x00, 0xFF, 0xFF});  // ES_info_length 4095
  Append(body, {0x0A, 0xFF, 'e', 'n'});           // descriptor longer than all
  const Bytes pmt = Section(0x02, 1, 0, true, 0, 0, body);
  auto parser = std::make_unique<TsParser>();
  for (const Bytes& p : Cut(pmt)) Feed(*parser, p);
  ASSERT_EQ(parser->programs.size(), 1u);
  ASSERT_EQ(parser->programs[0].streams.size(), 1u);
  EXPECT_EQ(parser->programs[0].streams[0].language[0], 0);

  // original_network_id, reserved, then a service whose loop length (48) and
  // names run past the section.
  Bytes sdtBody{0x00, 0x01, 0xFF, 0x00, 0x02, 0xFC, 0x80, 0x30};
  Append(sdtBody, {0x48, 0x20, 0x01, 0x40, 'P'});
  const Bytes sdt = Section(0x42, 1, 0, true, 0, 0, sdtBody);
  const Bytes sdtPacket = SectionPackets(0x11, sdt);
  parser->AssembleSection(sdtPacket.data(), 0, SectionSdt);
  ASSERT_EQ(parser->services.size(), 1u);
  EXPECT_EQ(parser->services[0].providerName[0], 'P');

  Bytes nitBody{0xFF, 0xFF};  // network_descriptors_length 4095
  const Bytes nit = Section(0x40, 1, 0, true, 0, 0, nitBody);
  const Bytes nitPacket = SectionPackets(0x10, nit);
  parser->AssembleSection(nitPacket.data(), 0, SectionNit);
  EXPECT_TRUE(parser->nitSection.complete);
  EXPECT_TRUE(parser->transportStreams.empty());
}

TEST(SectionVersion, PatVersionChange) {
  auto parser = std::make_unique<TsParser>();
  const Bytes v0 = SectionPackets(0, Pat({{1, 0x100}}, 0));
  parser->AssembleSection(v0.data(), 0, SectionPat);
  ASSERT_TRUE(parser->patSection.complete);
  Bytes notCurrent = SectionPackets(0, Section(0x00, 1, 3, false, 0, 0, {0x00, 0x02, 0xE2, 0x00}));
  parser->AssembleSection(notCurrent.data(), 0, SectionPat);
  EXPECT_FALSE(parser->patSection.changed);
  EXPECT_EQ(parser->patEntries.size(), 1u);
  const Bytes v3 = SectionPackets(0, Section(0x00, 1, 3, true, 0, 0, {0x00, 0x02, 0xE2, 0x00}));
  parser->AssembleSection(v3.data(), 0, SectionPat);
  EXPECT_TRUE(parser->patSection.changed);
  EXPECT_TRUE(parser->patSection.complete);
  EXPECT_EQ(parser->patSection.version, 3);
  ASSERT_EQ(parser->patEntries.size(), 2u);  // the entries only grow
  EXPECT_EQ(parser->patEntries[1].pmtPid, 0x200);
}

}  // namespace

namespace {

// Random packets for every table: stored bytes never exceed the section or
// the buffer, whatever the length fields claim.
TEST(SectionRobustness, RandomPacketsStayInTheBuffer) {
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  const SectionKind kinds[] = {SectionPat, SectionPmt, SectionSdt, SectionCat, SectionNit, SectionEit};
  auto parser = std::make_unique<TsParser>();
  for (int round = 0; round < 20000; ++round) {
    Bytes packet(188);
    for (uint8_t& b : packet) b = next();
    packet[0] = 0x47;
    if (round % 2 == 0) packet[4] = next() % 8;  // short pointer fields or adaptation fields
    if (round % 3 == 0) packet[1] &= 0xBF;       // continuation packets
    const SectionKind kind = kinds[round % 6];
    parser->AssembleSection(packet.data(), 0, kind);
    const SectionBuffer& b = *parser->SectionBufferFor(kind);
    ASSERT_LE(b.have, kSectionDataSize);
    ASSERT_GE(b.have, 0);
    if (b.inProgress) {
      ASSERT_LE(b.have, b.need);
    }
    // Reopen the tables now and then so that assembly goes on.
    if (round % 60 == 59) {
      parser->ResetSectionBuffers();
      parser->pmtSection.firstPassDone = round % 120 == 59;
    }
  }
}

}  // namespace
