/*
 * Builds PSI and SI tables with tsgen and checks the bytes, mostly by parsing them again with the
 * separate reader. The usual path is to fill a table struct, build the section, let ReadSection
 * check length, reserved bits and CRC, and then walk the body by its length fields.
 * ReadDescriptors fails the test when a descriptor loop doesn't end exactly at its stated length.
 * The CRC tests come first and compare both CRC implementations, since the reader relies on its
 * own to judge sections.
 */
#include <gtest/gtest.h>

#include <string>

#include "tsgen/crc32.h"
#include "tsgen/descriptors.h"
#include "tsgen/sections.h"
#include "tsgen_reader.h"

namespace {

using tsgen::Bytes;

// Both implementations must match fixed values, so a mistake common to both can't pass as
// agreement. Empty input returns the initial register, which shows that no final XOR is applied.
TEST(TsgenCrc, KnownVectors) {
  struct Case {
    std::string input;
    uint32_t crc;
  };
  // 0x0376E6E7 is the published check value of CRC-32/MPEG-2 for "123456789".
  const Case cases[] = {{"", 0xFFFFFFFFu}, {"123456789", 0x0376E6E7u}};
  for (const auto& c : cases) {
    const Bytes b(c.input.begin(), c.input.end());
    EXPECT_EQ(tsgen::Crc32Mpeg2(b), c.crc) << c.input;
    EXPECT_EQ(reader::SlowCrc(b), c.crc) << c.input;
  }
}

// Appending the CRC, high byte first, must bring the register to 0, because each appended bit
// cancels the register bit it meets. The data grows by one byte per round, so lengths 1 to 300 are
// covered.
TEST(TsgenCrc, AgreesWithBitwiseModelAndChecksToZero) {
  Bytes data;
  for (int i = 0; i < 300; ++i) {
    data.push_back(static_cast<uint8_t>(i * 37 + 11));
    const uint32_t crc = tsgen::Crc32Mpeg2(data);
    ASSERT_EQ(crc, reader::SlowCrc(data)) << "length " << data.size();
    Bytes with = data;
    tsgen::Put32(with, crc);
    ASSERT_EQ(tsgen::Crc32Mpeg2(with), 0u);
  }
}

TEST(TsgenSections, PatByteForByte) {
  tsgen::Pat pat;
  pat.transportStreamId = 0x1234;
  pat.header.version = 3;
  pat.programs = {{0, 0x10}, {1, 0x100}, {0x0203, 0x1FFE}};
  const Bytes s = tsgen::BuildPat(pat);
  // Length 0x15 is 21: 5 more header bytes, three 4-byte programs and the CRC. 0xC7 is the
  // reserved bits 0xC0, version 3 shifted left by one, and the current bit. PIDs carry three
  // reserved ones on top, so 0x10 is written as 0xE0 0x10.
  const Bytes head = {0x00, 0xB0, 0x15, 0x12, 0x34, 0xC7, 0x00, 0x00, 0x00, 0x00,
                      0xE0, 0x10, 0x00, 0x01, 0xE1, 0x00, 0x02, 0x03, 0xFF, 0xFE};
  ASSERT_EQ(s.size(), head.size() + 4);
  EXPECT_EQ(Bytes(s.begin(), s.end() - 4), head);
  reader::ReadSection(s);
}

TEST(TsgenSections, HeaderFieldsOfMultiSectionTables) {
  struct Case {
    uint8_t version;
    bool currentNext;
    uint8_t number, last;
  };
  // Version 31 is the largest that fits the 5-bit field, so a wrong shift or mask would spill into
  // its neighbours.
  const Case cases[] = {{0, true, 0, 0}, {31, false, 1, 2}, {17, true, 2, 2}};
  for (const auto& c : cases) {
    tsgen::Sdt sdt;
    sdt.header = {c.version, c.currentNext, c.number, c.last};
    const auto r = reader::ReadSection(tsgen::BuildSdt(sdt));
    EXPECT_EQ(r.tableId, 0x42);
    EXPECT_TRUE(r.syntax);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.currentNext, c.currentNext);
    EXPECT_EQ(r.number, c.number);
    EXPECT_EQ(r.last, c.last);
  }
}

TEST(TsgenSections, PmtWithDescriptorsReadsBack) {
  tsgen::Pmt pmt;
  pmt.programNumber = 7;
  pmt.pcrPid = 0x101;
  pmt.header.version = 5;
  pmt.programDescriptors = {tsgen::CaDescriptor(0x0B00, 0x1FF0, {0xAA})};
  pmt.streams = {
      {0x1B, 0x101, {}},
      {0x03, 0x102, {tsgen::Iso639LanguageDescriptor("deu", 3)}},
      {0x06, 0x103, {tsgen::Ac3Descriptor(), tsgen::Iso639LanguageDescriptor("eng")}},
      {0x06,
       0x104,
       {tsgen::SubtitlingDescriptor({{"fra", 0x10, 0x0102, 0x0304}, {"ita", 0x20, 5, 6}}),
        tsgen::TeletextDescriptor({{"nld", 2, 1, 0x88}})}},
      {0x81, 0x105, {tsgen::RegistrationDescriptor("AC-3"), tsgen::RawDescriptor(0x7A, {1, 2, 3})}},
  };
  const auto r = reader::ReadSection(tsgen::BuildPmt(pmt));
  EXPECT_EQ(r.tableId, 0x02);
  EXPECT_EQ(r.extension, 7);
  EXPECT_EQ(r.version, 5);
  const Bytes& b = r.body;
  // The body starts with the PCR PID and the program info length, two bytes each, so descriptors
  // begin at 4. The CA descriptor takes 2 + 5 = 7 bytes, which puts the first stream entry at 11.
  EXPECT_EQ(reader::U16(b, 0) & 0x1FFF, 0x101);
  EXPECT_EQ(b[0] & 0xE0, 0xE0);
  const size_t programInfo = reader::Len12(b, 2);
  const auto programDescriptors = reader::ReadDescriptors(b, 4, programInfo);
  ASSERT_EQ(programDescriptors.size(), 1u);
  EXPECT_EQ(programDescriptors[0].first, 0x09);
  EXPECT_EQ(programDescriptors[0].second, (Bytes{0x0B, 0x00, 0xFF, 0xF0, 0xAA}));

  struct Es {
    uint8_t type;
    uint16_t pid;
    std::vector<reader::Descriptor> descriptors;
  };
  std::vector<Es> streams;
  // Each entry is 5 fixed bytes and its descriptors, so a wrong info length would misplace every
  // later entry. The assertion comes before the reads so that a cut-off entry isn't read past the
  // end.
  for (size_t at = 4 + programInfo; at < b.size();) {
    ASSERT_LE(at + 5, b.size());
    const size_t info = reader::Len12(b, at + 3);
    streams.push_back(
        {b[at], static_cast<uint16_t>(reader::U16(b, at + 1) & 0x1FFF), reader::ReadDescriptors(b, at + 5, info)});
    at += 5 + info;
  }
  ASSERT_EQ(streams.size(), 5u);
  EXPECT_EQ(streams[0].type, 0x1B);
  EXPECT_EQ(streams[0].pid, 0x101);
  EXPECT_TRUE(streams[0].descriptors.empty());
  EXPECT_EQ(streams[1].descriptors[0], (reader::Descriptor{0x0A, {'d', 'e', 'u', 3}}));
  EXPECT_EQ(streams[2].descriptors[0], (reader::Descriptor{0x6A, {0x00}}));
  // No audio type was passed for "eng", so the default 0 must be written as the fourth byte.
  EXPECT_EQ(streams[2].descriptors[1], (reader::Descriptor{0x0A, {'e', 'n', 'g', 0}}));
  EXPECT_EQ(streams[3].pid, 0x104);
  EXPECT_EQ(streams[3].descriptors[0],
            (reader::Descriptor{0x59, {'f', 'r', 'a', 0x10, 0x01, 0x02, 0x03, 0x04, 'i', 't', 'a', 0x20, 0, 5, 0, 6}}));
  // teletext_type 2 in the top 5 bits, magazine 1 in the low 3.
  EXPECT_EQ(streams[3].descriptors[1], (reader::Descriptor{0x56, {'n', 'l', 'd', 0x11, 0x88}}));
  EXPECT_EQ(streams[4].descriptors[0], (reader::Descriptor{0x05, {'A', 'C', '-', '3'}}));
  EXPECT_EQ(streams[4].descriptors[1], (reader::Descriptor{0x7A, {1, 2, 3}}));
}

TEST(TsgenSections, SdtServicesReadBack) {
  tsgen::Sdt sdt;
  sdt.transportStreamId = 0x0102;
  sdt.originalNetworkId = 0x2233;
  // The first bool sets the EIT schedule flag and the second present/following, as the flags
  // checks below show. The \x05 escape ends at N because N is no hex digit; a name starting with A
  // to F would be drawn into it. That byte counts towards the name length, 5 rather than 4.
  sdt.services = {{0x0010, false, true, 4, false, {tsgen::ServiceDescriptor(0x01, "Prov", "\x05Name")}},
                  {0x0011, true, false, 1, true, {tsgen::ServiceDescriptor(0x02, "", "Radio")}}};
  const auto r = reader::ReadSection(tsgen::BuildSdt(sdt));
  EXPECT_EQ(r.extension, 0x0102);
  const Bytes& b = r.body;
  EXPECT_EQ(reader::U16(b, 0), 0x2233);
  // Skips the two-byte original network id and one reserved byte.
  size_t at = 3;
  struct Service {
    uint16_t id;
    uint8_t flags;
    uint8_t running;
    bool freeCa;
    Bytes descriptor;
  };
  std::vector<Service> got;
  while (at < b.size()) {
    const size_t loop = reader::Len12(b, at + 3);
    const auto d = reader::ReadDescriptors(b, at + 5, loop);
    // The byte at + 3 is shared: running status in the top three bits, the free CA bit 0x10, and
    // the top four bits of the loop length. For the second service it is 0x30, status 1 with free
    // CA set.
    got.push_back({reader::U16(b, at), static_cast<uint8_t>(b[at + 2] & 3), static_cast<uint8_t>(b[at + 3] >> 5),
                   (b[at + 3] & 0x10) != 0, d.empty() ? Bytes{} : d[0].second});
    at += 5 + loop;
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 0x10);
  EXPECT_EQ(got[0].flags, 1);  // EIT present/following
  EXPECT_EQ(got[0].running, 4);
  EXPECT_FALSE(got[0].freeCa);
  EXPECT_EQ(got[0].descriptor, (Bytes{0x01, 4, 'P', 'r', 'o', 'v', 5, 0x05, 'N', 'a', 'm', 'e'}));
  EXPECT_EQ(got[1].flags, 2);  // EIT schedule
  EXPECT_EQ(got[1].running, 1);
  EXPECT_TRUE(got[1].freeCa);
  EXPECT_EQ(got[1].descriptor, (Bytes{0x02, 0, 5, 'R', 'a', 'd', 'i', 'o'}));
}

TEST(TsgenSections, NitNetworkAndTransportLoops) {
  tsgen::Nit nit;
  nit.networkId = 0x3001;
  nit.header.version = 2;
  nit.networkDescriptors = {tsgen::NetworkNameDescriptor("Net"), tsgen::ServiceListDescriptor({{1, 1}, {0x0203, 2}})};
  // Cable and satellite frequencies and symbol rates are packed decimal, so the hex literals read
  // as decimal digits. The symbol rate has seven digits, and the inner FEC fills the last half
  // byte: 0x0069000 and 5 give 00 69 00 05.
  tsgen::CableDelivery cable{0x03460000, 2, 3, 0x0069000, 5};
  tsgen::SatelliteDelivery sat{0x01175000, 0x0192, 1, 2, 1, 1, 2, 0x0275000, 3};
  tsgen::TerrestrialDelivery ter{0x0160D3E0, 2, 1, 0, 1, 2, 3, 4, 5, 2, 1, 1};
  nit.transportStreams = {
      {0x0101, 0x3001, {tsgen::CableDeliveryDescriptor(cable)}},
      {0x0102, 0x3001, {tsgen::SatelliteDeliveryDescriptor(sat), tsgen::TerrestrialDeliveryDescriptor(ter)}}};
  const auto r = reader::ReadSection(tsgen::BuildNit(nit));
  EXPECT_EQ(r.tableId, 0x40);
  EXPECT_EQ(r.extension, 0x3001);
  const Bytes& b = r.body;
  const size_t netLen = reader::Len12(b, 0);
  const auto net = reader::ReadDescriptors(b, 2, netLen);
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(net[0], (reader::Descriptor{0x40, {'N', 'e', 't'}}));
  EXPECT_EQ(net[1], (reader::Descriptor{0x41, {0, 1, 1, 2, 3, 2}}));
  // The transport loop length follows the network descriptors. These take 5 + 8 = 13 bytes, so it
  // sits at 15 and the first entry at 17. The 4 below stands for the two length fields.
  const size_t tsLoop = reader::Len12(b, 2 + netLen);
  EXPECT_EQ(4 + netLen + tsLoop, b.size());
  size_t at = 4 + netLen;
  std::vector<std::vector<reader::Descriptor>> loops;
  std::vector<uint16_t> ids;
  while (at < b.size()) {
    ids.push_back(reader::U16(b, at));
    EXPECT_EQ(reader::U16(b, at + 2), 0x3001);
    const size_t n = reader::Len12(b, at + 4);
    loops.push_back(reader::ReadDescriptors(b, at + 6, n));
    at += 6 + n;
  }
  ASSERT_EQ(ids, (std::vector<uint16_t>{0x0101, 0x0102}));
  // EN 300 468 6.2.13.1: frequency, 12 reserved + FEC_outer, modulation, symbol_rate(28) + FEC_inner.
  EXPECT_EQ(loops[0][0],
            (reader::Descriptor{0x44, {0x03, 0x46, 0x00, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x69, 0x00, 0x05}}));
  // 6.2.13.2: west_east 1, polarization 2, roll_off 1, system 1, modulation 2 -> 1 10 01 1 10.
  EXPECT_EQ(loops[1][0],
            (reader::Descriptor{0x43, {0x01, 0x17, 0x50, 0x00, 0x01, 0x92, 0xCE, 0x02, 0x75, 0x00, 0x03}}));
  // 6.2.13.4: bw 2, prio 1, ts 0, mpe 1, 2 reserved ones; const 2, hier 3, hp 4; lp 5, guard 2, mode 1, other 1.
  EXPECT_EQ(loops[1][1],
            (reader::Descriptor{0x5A, {0x01, 0x60, 0xD3, 0xE0, 0x57, 0x9C, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF}}));
}

TEST(TsgenSections, CatAndEit) {
  tsgen::Cat cat;
  cat.descriptors = {tsgen::CaDescriptor(0x0100, 0x0500), tsgen::CaDescriptor(0x1702, 0x1FFF, {9, 8})};
  const auto c = reader::ReadSection(tsgen::BuildCat(cat));
  EXPECT_EQ(c.tableId, 0x01);
  // A CAT has no loop length of its own; descriptors fill the whole body.
  const auto ca = reader::ReadDescriptors(c.body, 0, c.body.size());
  ASSERT_EQ(ca.size(), 2u);
  EXPECT_EQ(ca[0], (reader::Descriptor{0x09, {0x01, 0x00, 0xE5, 0x00}}));
  EXPECT_EQ(ca[1], (reader::Descriptor{0x09, {0x17, 0x02, 0xFF, 0xFF, 9, 8}}));

  tsgen::Eit eit;
  eit.serviceId = 0x55;
  tsgen::EitEvent ev;
  ev.eventId = 0x0777;
  // The date takes the top 16 of 40 bits and the time six decimal digits below it. The duration is
  // coded the same way, 01:30:00.
  ev.startTime = 0xC079124500ull;  // MJD 0xC079, 12:45:00
  ev.duration = 0x013000;
  ev.descriptors = {tsgen::ShortEventDescriptor("eng", "News", "Today")};
  eit.events = {ev};
  const auto e = reader::ReadSection(tsgen::BuildEit(eit));
  EXPECT_EQ(e.tableId, 0x4E);
  EXPECT_EQ(e.extension, 0x55);
  const Bytes& b = e.body;
  // Six bytes come before the first event, whose fixed part is 12: id 2, start 5, duration 3,
  // length 2. Descriptors therefore start at 18, and the reads below need at least that many
  // bytes.
  ASSERT_GE(b.size(), 18u);
  EXPECT_EQ(reader::U16(b, 6), 0x0777);
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 16), (Bytes{0xC0, 0x79, 0x12, 0x45, 0x00, 0x01, 0x30, 0x00}));
  const auto d = reader::ReadDescriptors(b, 18, reader::Len12(b, 16));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], (reader::Descriptor{0x4D, {'e', 'n', 'g', 4, 'N', 'e', 'w', 's', 5, 'T', 'o', 'd', 'a', 'y'}}));
}

TEST(TsgenSections, CorruptCrcBreaksOnlyTheCrc) {
  tsgen::Pat pat;
  pat.programs = {{1, 0x100}};
  Bytes s = tsgen::BuildPat(pat);
  // CorruptCrc changes the section in place, so a copy is kept to show that everything before the
  // last four bytes stays the same.
  const Bytes good = s;
  tsgen::CorruptCrc(s);
  EXPECT_NE(tsgen::Crc32Mpeg2(s), 0u);
  EXPECT_EQ(Bytes(s.begin(), s.end() - 4), Bytes(good.begin(), good.end() - 4));
}

}  // namespace
