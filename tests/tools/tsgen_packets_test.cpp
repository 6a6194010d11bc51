/*
 * Splits sections and PES data into 188-byte transport packets with tsgen and checks them byte by
 * byte and by reading them back. Section tests build input with SectionOfSize, packetize it and
 * compare it with what Reassemble recovers; PES tests do the same through Payloads. The
 * ContinuityCounters object passed to the packetizers holds the counter per PID, so a fresh one
 * starts at 0 and later calls go on from there. Other tests pin down header bits, timestamps, PCR
 * coding and deliberate counter faults.
 */
#include <gtest/gtest.h>

#include <map>

#include "tsgen/packets.h"
#include "tsgen/sections.h"
#include "tsgen_reader.h"

namespace {

using tsgen::Bytes;
using tsgen::Packet;

// The step of 7 is odd, so values repeat only after 256 positions and a lost or shifted byte shows
// up. Filled(4, 1) gives 1, 8, 15, 22.
Bytes Filled(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// A section of exactly n bytes (n >= 12), table_id 0x42, framing as the reader expects.
Bytes SectionOfSize(size_t n, uint8_t seed) {
  // The 12 bytes are the 8-byte section header and the 4-byte CRC. A smaller n would wrap the
  // unsigned subtraction to a huge size.
  return tsgen::LongSection(0x42, seed, tsgen::SectionHeader{}, Filled(n - 12, seed));
}

// Independent reassembly: follows pointer fields, takes section lengths from
// the section headers and treats a 0xFF table_id as stuffing.
std::vector<Bytes> Reassemble(const std::vector<Packet>& packets, uint16_t pid) {
  std::vector<Bytes> out;
  Bytes cur;
  bool open = false;
  // Moves complete sections from the front of the stream to out and leaves a partial one for later
  // packets. Length bytes 0xB0 0x0D give 3 + 13 = 16 bytes. Under 3 bytes the length can't be read
  // yet, as a header may itself be split between packets.
  auto flush = [&](Bytes& stream) {
    for (;;) {
      if (stream.size() < 3 || stream[0] == 0xFF) return;
      const size_t need = 3 + (((stream[1] & 0x0F) << 8) | stream[2]);
      if (stream.size() < need) return;
      out.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(need));
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(need));
    }
  };
  for (const auto& p : packets) {
    EXPECT_EQ(p[0], 0x47);
    if (tsgen::PacketPid(p.data()) != pid) continue;
    size_t off = tsgen::PayloadOffset(p.data());
    if (tsgen::PacketUnitStart(p.data())) {
      const size_t pointer = p[off];
      EXPECT_LT(off + 1 + pointer, 188u) << "pointer field past the packet";
      // Bytes before the pointed-to start finish the section begun in earlier packets. With none
      // open, their start is unknown and they are dropped.
      if (open)
        cur.insert(cur.end(), p.begin() + static_cast<std::ptrdiff_t>(off + 1),
                   p.begin() + static_cast<std::ptrdiff_t>(off + 1 + pointer));
      flush(cur);
      EXPECT_TRUE(cur.empty() || cur[0] == 0xFF) << "bytes before the pointed-to section are not a section end";
      cur.assign(p.begin() + static_cast<std::ptrdiff_t>(off + 1 + pointer), p.end());
      open = true;
    } else if (open) {
      cur.insert(cur.end(), p.begin() + static_cast<std::ptrdiff_t>(off), p.end());
    }
    flush(cur);
    // Stuffing runs to the end of the packet, so the stream closes and packets without a unit
    // start are ignored until the next pointer field.
    if (!cur.empty() && cur[0] == 0xFF) {
      cur.clear();
      open = false;
    }
  }
  return out;
}

TEST(TsgenPackets, SectionsRoundTripThroughPackets) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    bool share;
    size_t packets;
  };
  // A packet with a pointer field holds 188 - 4 - 1 = 183 section bytes, a continuation packet
  // 184, so 400 bytes split into 183 + 184 + 33. With sharing, 300 + 40 leaves 117 bytes for the
  // second packet, where pointer field, tail and next section take 1 + 117 + 40 of the 184. In
  // shared_spill the sum is 184, one byte more than the first packet holds.
  const Case cases[] = {
      {"one_small", {16}, false, 1},
      {"fills_first_packet_exactly", {183}, false, 1},
      {"one_byte_into_second", {184}, false, 2},
      {"ends_exactly_at_second_packet_end", {183 + 184}, false, 2},
      {"three_packets", {400}, false, 3},
      {"separate_starts", {30, 40, 50}, false, 3},
      {"shared_small", {30, 40, 50}, true, 1},
      {"shared_after_long", {300, 40}, true, 2},
      {"shared_fill_exactly", {100, 83}, true, 1},
      {"shared_spill", {100, 84}, true, 2},
      {"maximum_length", {1024, 1024}, true, 12},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> sections;
    for (size_t i = 0; i < c.sizes.size(); ++i)
      sections.push_back(SectionOfSize(c.sizes[i], static_cast<uint8_t>(i + 1)));
    tsgen::ContinuityCounters cc;
    const auto packets = tsgen::PacketizeSections(0x0011, sections, cc, c.share);
    EXPECT_EQ(packets.size(), c.packets) << c.name;
    EXPECT_EQ(Reassemble(packets, 0x0011), sections) << c.name;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(tsgen::PacketCc(packets[i].data()), i % 16) << c.name;
      EXPECT_EQ(tsgen::PacketAfc(packets[i].data()), 1) << c.name;
    }
  }
}

TEST(TsgenPackets, PointerFieldAndStuffingBytes) {
  tsgen::ContinuityCounters cc;
  // Starting at 14 gives the two packets counters 14 and 15, so the Peek at the end must show the
  // wrap to 0.
  cc.Set(0x20, 14);
  const Bytes a = SectionOfSize(200, 1), b = SectionOfSize(20, 2);
  const auto p = tsgen::PacketizeSections(0x20, {a, b}, cc, true);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0][1], 0x40);  // PUSI, PID high bits 0
  EXPECT_EQ(p[0][2], 0x20);
  EXPECT_EQ(p[0][3], 0x1E);  // payload only, counter 14
  EXPECT_EQ(p[0][4], 0);     // pointer field
  EXPECT_EQ(p[1][3], 0x1F);
  // 200 − 183 = 17 bytes of a continue, then b starts: pointer 17.
  EXPECT_EQ(p[1][4], 17);
  EXPECT_EQ(p[1][1] & 0x40, 0x40);
  EXPECT_EQ(Bytes(p[1].begin() + 5 + 17, p[1].begin() + 5 + 17 + 20), b);
  for (size_t i = 5 + 17 + 20; i < 188; ++i) {
    EXPECT_EQ(p[1][i], 0xFF) << i;
  }
  EXPECT_EQ(cc.Peek(0x20), 0);
}

TEST(TsgenPackets, TimestampsRoundTripModulo2To33) {
  const int64_t cases[][2] = {{0, 0},
                              {1, 1},
                              {90000, 90000},
                              {(int64_t{1} << 33) - 1, 8589934591},
                              {(int64_t{1} << 33) + 5, 5},
                              {0x1ABCDEF01, 0x1ABCDEF01}};
  for (const auto& c : cases) {
    Bytes b;
    tsgen::PutTimestamp(b, 0x2, c[0]);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0] >> 4, 0x2);
    EXPECT_EQ(b[0] & 1, 1);  // marker bits
    EXPECT_EQ(b[2] & 1, 1);
    EXPECT_EQ(b[4] & 1, 1);
    // The formula of ISO/IEC 13818-1 2.4.3.7, written out apart from ReadTimestamp.
    const int64_t back = (int64_t{(b[0] >> 1) & 7} << 30) | (int64_t{b[1]} << 22) | (int64_t{b[2] >> 1} << 15) |
                         (int64_t{b[3]} << 7) | (b[4] >> 1);
    EXPECT_EQ(back, c[1]) << c[0];
    EXPECT_EQ(tsgen::ReadTimestamp(b.data()), c[1]);
  }
}

TEST(TsgenPackets, PesHeaderFields) {
  const Bytes payload = Filled(100, 3);
  tsgen::PesOptions o;
  o.streamId = 0xC0;
  o.pts = 0x123456789;
  const Bytes a = tsgen::BuildPes(o, payload);
  ASSERT_EQ(a.size(), 14 + payload.size());
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{0, 0, 1, 0xC0}));
  EXPECT_EQ(reader::U16(a, 4), 3 + 5 + payload.size());
  EXPECT_EQ(a[6], 0x84);  // '10', data_alignment
  EXPECT_EQ(a[7], 0x80);  // PTS only
  EXPECT_EQ(a[8], 5);
  EXPECT_EQ(tsgen::ReadTimestamp(&a[9]), 0x123456789 & ((int64_t{1} << 33) - 1));
  EXPECT_EQ(Bytes(a.begin() + 14, a.end()), payload);

  // The options are reused, so the PTS stays set and the DTS brings the timestamp bytes to 10. The
  // leading nibbles become 3 for the PTS and 1 for the DTS, and an unbounded packet has length 0.
  o.streamId = 0xE0;
  o.dts = 1000;
  o.unbounded = true;
  const Bytes v = tsgen::BuildPes(o, payload);
  EXPECT_EQ(reader::U16(v, 4), 0);
  EXPECT_EQ(v[7], 0xC0);
  EXPECT_EQ(v[8], 10);
  EXPECT_EQ(v[9] >> 4, 0x3);
  EXPECT_EQ(v[14] >> 4, 0x1);
  EXPECT_EQ(tsgen::ReadTimestamp(&v[14]), 1000);

  tsgen::PesOptions none;
  const Bytes n = tsgen::BuildPes(none, {});
  EXPECT_EQ(n[7], 0x00);
  EXPECT_EQ(n[8], 0);
  EXPECT_EQ(reader::U16(n, 4), 3);
  // Too long for the 16-bit length: written unbounded.
  EXPECT_EQ(reader::U16(tsgen::BuildPes(none, Bytes(70000, 0)), 4), 0);
}

// Payload bytes of all packets of a PID, with the adaptation fields checked.
Bytes Payloads(const std::vector<Packet>& packets, size_t* stuffingInLast) {
  Bytes out;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    const size_t off = tsgen::PayloadOffset(p.data());
    EXPECT_EQ(tsgen::PacketUnitStart(p.data()), i == 0);
    if (tsgen::PacketAfc(p.data()) & 2) {
      const size_t len = p[4];
      EXPECT_LE(len, 183u);
      // Left unwritten when the last packet has no adaptation field, so callers give their
      // variable a value first.
      if (i + 1 == packets.size() && stuffingInLast != nullptr) *stuffingInLast = len;
    }
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(off), p.end());
  }
  return out;
}

TEST(TsgenPackets, PesSplitWithStuffingInTheLastPacket) {
  struct Case {
    size_t pesSize;
    size_t packets;
    size_t lastAdaptationLength;  // adaptation_field_length of the last packet, 0 if none...
    bool lastHasField;
  };
  // A packet has 184 bytes for payload, and an adaptation field of one length byte plus content
  // fills any shortfall. With 183 bytes only the length byte fits, so its value is 0. With 20
  // bytes 164 are free, so it is 163. With 185 bytes the second packet holds one byte, so it is
  // 182.
  const Case cases[] = {
      {184, 1, 0, false},  {183, 1, 0, true},  {182, 1, 1, true}, {20, 1, 163, true},
      {185, 2, 182, true}, {368, 2, 0, false}, {367, 2, 0, true},
  };
  for (const auto& c : cases) {
    const Bytes pes = Filled(c.pesSize, 9);
    tsgen::ContinuityCounters cc;
    const auto packets = tsgen::PacketizePes(0x101, pes, cc);
    ASSERT_EQ(packets.size(), c.packets) << c.pesSize;
    size_t last = 0;
    EXPECT_EQ(Payloads(packets, &last), pes) << c.pesSize;
    const Packet& p = packets.back();
    EXPECT_EQ((tsgen::PacketAfc(p.data()) & 2) != 0, c.lastHasField) << c.pesSize;
    if (c.lastHasField) {
      EXPECT_EQ(p[4], c.lastAdaptationLength) << c.pesSize;
      // Byte 5 holds the flags, so stuffing runs from 6 to 4 + p[4]. For lengths 0 and 1 the loop
      // doesn't run.
      for (size_t k = 6; k < 5 + size_t{p[4]}; ++k) {
        EXPECT_EQ(p[k], 0xFF) << c.pesSize;
      }
      if (p[4] > 0) {
        EXPECT_EQ(p[5], 0x00) << "no flags in a stuffing-only field";
      }
    }
  }
}

TEST(TsgenPackets, PcrAndRandomAccessInTheFirstPacket) {
  const int64_t pcr = (int64_t{0x1FFFFFFFF} * 300) + 299;  // largest value: base 2^33 − 1, extension 299
  tsgen::PesPacketOptions o;
  o.pcr = pcr;
  o.randomAccess = true;
  tsgen::ContinuityCounters cc;
  const Bytes pes = Filled(300, 1);
  const auto packets = tsgen::PacketizePes(0x1FF, pes, cc, o);
  ASSERT_EQ(packets.size(), 2u);
  const Packet& p = packets[0];
  EXPECT_EQ(tsgen::PacketAfc(p.data()), 3);
  EXPECT_EQ(p[4], 7);
  EXPECT_EQ(p[5], 0x50);  // random_access_indicator, PCR_flag
  // The 33-bit base fills four bytes and the top bit of p[10]. Six reserved bits follow, then the
  // 9-bit extension: 299 is 0x12B, so its high bit sits in p[10] and 0x2B in p[11].
  const uint64_t base =
      (uint64_t{p[6]} << 25) | (uint64_t{p[7]} << 17) | (uint64_t{p[8]} << 9) | (uint64_t{p[9]} << 1) | (p[10] >> 7);
  const uint64_t ext = ((p[10] & 1u) << 8) | p[11];
  EXPECT_EQ((p[10] >> 1) & 0x3F, 0x3F);
  EXPECT_EQ(base, 0x1FFFFFFFFu);
  EXPECT_EQ(ext, 299u);
  size_t last = 0;
  EXPECT_EQ(Payloads(packets, &last), pes);

  // The adaptation field takes up the whole packet, 4 + 1 + 183 = 188 bytes, which leaves no
  // payload.
  const Packet only = tsgen::PcrPacket(0x1FF, 27000000, 9);
  EXPECT_EQ(tsgen::PacketAfc(only.data()), 2);
  EXPECT_EQ(only[4], 183);
  EXPECT_EQ(only[5], 0x10);
  EXPECT_EQ(tsgen::PacketCc(only.data()), 9);
  EXPECT_EQ(tsgen::PayloadOffset(only.data()), 188u);
}

TEST(TsgenPackets, ContinuityBreaks) {
  std::vector<Packet> packets;
  tsgen::ContinuityCounters cc;
  for (int i = 0; i < 6; ++i) {
    for (const uint16_t pid : {0x100, 0x200}) {
      tsgen::PacketHeader h;
      h.pid = pid;
      h.continuityCounter = cc.Next(pid);
      // The marker numbers the packets apart from the counter, so a repeated packet can be told
      // from a changed counter.
      const uint8_t marker = static_cast<uint8_t>(i);
      packets.push_back(tsgen::MakePacket(h, nullptr, &marker, 1, tsgen::Fill::Payload));
    }
  }
  tsgen::InjectContinuityBreaks(
      packets, {{0x100, 2, tsgen::ContinuityFault::Skip, 3}, {0x200, 4, tsgen::ContinuityFault::Duplicate, 1}});
  std::map<uint16_t, std::vector<int>> counters, markers;
  for (const auto& p : packets) {
    counters[tsgen::PacketPid(p.data())].push_back(tsgen::PacketCc(p.data()));
    markers[tsgen::PacketPid(p.data())].push_back(p[4]);
  }
  // Skip at position 2 adds 3 to that counter and the later ones, so 2 to 5 become 5 to 8, with no
  // packet removed.
  EXPECT_EQ(counters[0x100], (std::vector<int>{0, 1, 5, 6, 7, 8}));
  EXPECT_EQ(counters[0x200], (std::vector<int>{0, 1, 2, 3, 4, 4, 5}));
  EXPECT_EQ(markers[0x200], (std::vector<int>{0, 1, 2, 3, 4, 4, 5}));
}

TEST(TsgenPackets, MakePacketHeaderBits) {
  tsgen::PacketHeader h;
  h.pid = 0x1ABC;
  h.payloadUnitStart = true;
  h.transportError = true;
  h.priority = true;
  h.scrambling = 2;
  h.continuityCounter = 0x1F;  // only 4 bits kept
  const Packet p = tsgen::MakePacket(h, nullptr, nullptr, 0, tsgen::Fill::Payload);
  EXPECT_EQ(p[0], 0x47);
  // 0x80, 0x40 and 0x20 are the flags and 0x1A the top five PID bits. p[3] joins 2 << 6, the
  // payload bit 0x10 and the counter cut to 0xF.
  EXPECT_EQ(p[1], 0xFA);
  EXPECT_EQ(p[2], 0xBC);
  EXPECT_EQ(p[3], 0x9F);
  const Packet n = tsgen::NullPacket();
  EXPECT_EQ(tsgen::PacketPid(n.data()), 0x1FFF);
}

}  // namespace
