#include "filter/reframer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "queues/packet_queue_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A transport packet whose bytes tell its index apart from every other one.
Bytes Packet(int index, int size = 188) {
  Bytes p(static_cast<size_t>(size));
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(0x01);
  p[2] = static_cast<uint8_t>(index);
  p[3] = static_cast<uint8_t>(0x10 | (index & 0x0F));
  for (int i = 4; i < size; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(index * 7 + i);
  return p;
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

PacketLayout Layout(int32_t layout, int32_t size, int32_t startOffset = 0) {
  PacketLayout l;
  l.layout = layout;
  l.packetSize = size;
  l.startOffset = startOffset;
  return l;
}

struct Batches {
  std::vector<int32_t> sizes;
  std::vector<Bytes> packets;
};

Batches Drain(PacketQueue& queue, int32_t packetSize) {
  Batches out;
  PacketQueueReader reader(queue);
  while (BufferRecord* batch = reader.Next()) {
    out.sizes.push_back(batch->end);
    for (int32_t at = 0; at + packetSize <= batch->end; at += packetSize) {
      out.packets.emplace_back(batch->data + at, batch->data + at + packetSize);
    }
  }
  return out;
}

class ReframerTest : public ::testing::Test {
 protected:
  PacketQueue queue{true};
  Reframer reframer{queue};
};

TEST_F(ReframerTest, FastPathCutsDatagramBuffersIntoBatchesOf42) {
  reframer.SetLayout(Layout(LayoutPlain, 188));
  Bytes buffer;
  for (int i = 0; i < 38 * 7; ++i) Append(buffer, Packet(i));  // 38 datagrams of 1316 bytes
  ASSERT_EQ(buffer.size(), 50008u);
  reframer.ReframeBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
  const Batches got = Drain(queue, 188);
  EXPECT_EQ(got.sizes, (std::vector<int32_t>{7896, 7896, 7896, 7896, 7896, 7896, 2632}));
  ASSERT_EQ(got.packets.size(), 266u);
  for (int i = 0; i < 266; ++i) EXPECT_EQ(got.packets[static_cast<size_t>(i)], Packet(i));
}

// File blocks of 192,512 bytes hold no whole number of 204-byte packets:
// every block ends inside a packet that the next one completes.
TEST_F(ReframerTest, BlocksThatAreNoWholeNumberOfPacketsLoseNothing) {
  reframer.SetLayout(Layout(LayoutPlain, 204));
  Bytes stream;
  for (int i = 0; i < 2000; ++i) Append(stream, Packet(i, 204));
  for (size_t at = 0; at < stream.size(); at += 192512) {
    const size_t n = std::min<size_t>(192512, stream.size() - at);
    reframer.ReframeBuffer(stream.data() + at, static_cast<int32_t>(n));
  }
  const Batches got = Drain(queue, 204);
  ASSERT_EQ(got.packets.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got.packets[static_cast<size_t>(i)], Packet(i, 204));
  EXPECT_EQ(reframer.GridLosses(), 0u);
}

// A stream whose first buffer begins inside a packet: the layout's start
// offset says where the first whole packet begins.
TEST_F(ReframerTest, FirstBufferBeginsAtTheStartOffset) {
  reframer.SetLayout(Layout(LayoutPlain, 188, 100));
  const Bytes cut = Packet(99);
  Bytes buffer(cut.begin() + 88, cut.end());
  for (int i = 0; i < 30; ++i) Append(buffer, Packet(i));
  reframer.ReframeBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
  const Batches got = Drain(queue, 188);
  ASSERT_EQ(got.packets.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got.packets[static_cast<size_t>(i)], Packet(i));
}

TEST_F(ReframerTest, PrefixedInputGivesBare188BytePackets) {
  reframer.SetLayout(Layout(LayoutPrefixed, 188));
  Bytes buffer;
  for (int i = 0; i < 50; ++i) {
    Append(buffer, Bytes{0x00, 0x01, 0x02, static_cast<uint8_t>(i)});
    Append(buffer, Packet(i));
  }
  reframer.ReframeBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
  const Batches got = Drain(queue, 188);
  EXPECT_EQ(got.sizes, (std::vector<int32_t>{42 * 188, 8 * 188}));
  ASSERT_EQ(got.packets.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got.packets[static_cast<size_t>(i)], Packet(i));
}

struct CutCase {
  const char* name;
  int32_t layout;
  int32_t packetSize;
  int32_t prefix;
};

// Builds the stream for a layout: plain or prefixed packets, or RTP
// datagrams of 7 packets behind a 12-byte header (the second datagram with
// one CSRC and an extension, 24 bytes).
Bytes Stream(const CutCase& c, int packets) {
  Bytes out;
  for (int i = 0; i < packets; ++i) {
    if (c.layout == LayoutRtp && i % 7 == 0) {
      if ((i / 7) % 2 == 1) {
        Append(out, Bytes{0x91, 33, 0, static_cast<uint8_t>(i), 0, 0, 0, 0, 1, 2, 3, 4,
                          9, 9, 9, 9, 0xBE, 0xDE, 0x00, 0x01, 5, 5, 5, 5});
      } else {
        Append(out, Bytes{0x80, 33, 0, static_cast<uint8_t>(i), 0, 0, 0, 0, 1, 2, 3, 4});
      }
    }
    if (c.prefix > 0) Append(out, Bytes{0x00, 0x00, 0x00, static_cast<uint8_t>(i)});
    Append(out, Packet(i, c.packetSize));
  }
  return out;
}

TEST_F(ReframerTest, PacketCutBetweenBuffersArrivesOnceWholeAheadOfTheNextOnes) {
  const CutCase cases[] = {
      {"plain 188", LayoutPlain, 188, 0},
      {"plain 204", LayoutPlain, 204, 0},
      {"prefixed 192", LayoutPrefixed, 188, 4},
      {"rtp", LayoutRtp, 188, 0},
  };
  for (const auto& c : cases) {
    const int packets = 21;
    const Bytes stream = Stream(c, packets);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      PacketQueue q(true);
      Reframer r(q);
      r.SetLayout(Layout(c.layout, c.packetSize));
      r.ReframeBuffer(stream.data(), static_cast<int32_t>(cut));
      r.ReframeBuffer(stream.data() + cut, static_cast<int32_t>(stream.size() - cut));
      const Batches got = Drain(q, c.packetSize);
      ASSERT_EQ(got.packets.size(), static_cast<size_t>(packets));
      for (int i = 0; i < packets; ++i) {
        ASSERT_EQ(got.packets[static_cast<size_t>(i)], Packet(i, c.packetSize)) << "packet " << i;
      }
    }
  }
}

TEST_F(ReframerTest, BuffersShorterThanAPacketAreJoined) {
  reframer.SetLayout(Layout(LayoutPrefixed, 188));
  Bytes stream;
  for (int i = 0; i < 4; ++i) {
    Append(stream, Bytes{0, 0, 0, 0});
    Append(stream, Packet(i));
  }
  for (size_t at = 0; at < stream.size(); at += 50) {
    const size_t n = std::min<size_t>(50, stream.size() - at);
    reframer.ReframeBuffer(stream.data() + at, static_cast<int32_t>(n));
  }
  const Batches got = Drain(queue, 188);
  ASSERT_EQ(got.packets.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.packets[static_cast<size_t>(i)], Packet(i));
}

TEST(RtpHeaderLength, CsrcsAndExtension) {
  const uint8_t plain[12] = {0x80, 33};
  EXPECT_EQ(RtpHeaderLength(plain, 12), 12);
  EXPECT_EQ(RtpHeaderLength(plain, 11), 0);
  const uint8_t withCsrc[16] = {0x81, 33};
  EXPECT_EQ(RtpHeaderLength(withCsrc, 16), 16);
  const uint8_t withExtension[20] = {0x90, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02};
  EXPECT_EQ(RtpHeaderLength(withExtension, 20), 24);
  EXPECT_EQ(RtpHeaderLength(withExtension, 15), 0);
}

}  // namespace

namespace {

// --- Damage: the packet grid is lost at the damaged unit and found again ---

struct GridCase {
  const char* name;
  int32_t layout;
  int32_t packetSize;
  int32_t prefix;
};

constexpr int kNoneLost = 1000;

struct DamageCase {
  const char* name;
  // Changes the unit that starts at `at` in the stream, its sync byte at
  // `sync`.
  void (*apply)(Bytes& stream, size_t at, size_t sync);
  int lost;  // packet index (relative to the damaged one) that is not delivered
  uint32_t gridLosses;
};

void DeleteByte(Bytes& s, size_t at, size_t) { s.erase(s.begin() + static_cast<long>(at + 60)); }
void InsertByte(Bytes& s, size_t at, size_t) { s.insert(s.begin() + static_cast<long>(at + 60), 0x11); }
void NoSyncByte(Bytes& s, size_t, size_t sync) { s[sync] = 0x00; }
void GarbageBefore(Bytes& s, size_t at, size_t) {
  s.insert(s.begin() + static_cast<long>(at), 37, 0x5A);
}
void SyncBytesBefore(Bytes& s, size_t at, size_t) {
  s.insert(s.begin() + static_cast<long>(at), 37, 0x47);  // on no grid
}
void CutShort(Bytes& s, size_t at, size_t) {
  s.erase(s.begin() + static_cast<long>(at + 100), s.begin() + static_cast<long>(at + 188));
}

class GridDamage
    : public ::testing::TestWithParam<std::tuple<GridCase, DamageCase, int32_t>> {};

// Every packet but the damaged one arrives, whole and in order, whatever the
// buffers the stream comes in.
TEST_P(GridDamage, OnlyTheDamagedPacketIsLost) {
  const auto& [grid, damage, buffer] = GetParam();
  const int packets = 300;
  const int damaged = 150;
  const size_t unit = static_cast<size_t>(grid.packetSize + grid.prefix);
  Bytes stream;
  for (int i = 0; i < packets; ++i) {
    if (grid.prefix > 0) Append(stream, Bytes{0x00, 0x00, 0x00, static_cast<uint8_t>(i)});
    Append(stream, Packet(i, grid.packetSize));
  }
  const size_t at = static_cast<size_t>(damaged) * unit;
  damage.apply(stream, at, at + static_cast<size_t>(grid.prefix));

  PacketQueue queue(true);
  Reframer reframer(queue);
  reframer.SetLayout(Layout(grid.layout, grid.packetSize));
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(buffer)) {
    const size_t n = std::min(static_cast<size_t>(buffer), stream.size() - at);
    reframer.ReframeBuffer(stream.data() + at, static_cast<int32_t>(n));
  }
  const Batches got = Drain(queue, grid.packetSize);
  std::vector<Bytes> expected;
  for (int i = 0; i < packets; ++i) {
    if (i != damaged + damage.lost) expected.push_back(Packet(i, grid.packetSize));
  }
  ASSERT_EQ(got.packets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got.packets[i], expected[i]) << i;
  EXPECT_EQ(reframer.GridLosses(), damage.gridLosses);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GridDamage,
    ::testing::Combine(
        ::testing::Values(GridCase{"plain188", LayoutPlain, 188, 0},
                          GridCase{"plain204", LayoutPlain, 204, 0},
                          GridCase{"prefixed192", LayoutPrefixed, 188, 4}),
        ::testing::Values(DamageCase{"byteDeleted", DeleteByte, 0, 1},
                          DamageCase{"byteInserted", InsertByte, 0, 1},
                          // The grid goes on behind the damaged sync byte.
                          DamageCase{"noSyncByte", NoSyncByte, 0, 0},
                          // The packet before the garbage has no grid behind it.
                          DamageCase{"garbageBefore", GarbageBefore, -1, 1},
                          DamageCase{"syncBytesBefore", SyncBytesBefore, kNoneLost, 1},
                          DamageCase{"cutShort", CutShort, 0, 1}),
        ::testing::Values(1316, 4000, 50000, 1 << 20)),
    [](const auto& i) {
      return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name + "_" +
             std::to_string(std::get<2>(i.param));
    });

// Random slips and damaged sync bytes in random buffers: what arrives are
// the stream's packets in order, with at most the unit cut by a slip among
// them, and each damage site costs only a few packets. (Damage that keeps every sync byte in place is no matter of the
// grid: the continuity counters show it.)
TEST(GridDamageRandom, DeliveredPacketsAreTheStreamsOwn) {
  uint32_t seed = 2024;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  auto noSync = [&next] { return static_cast<uint8_t>(0x48 + next(200)); };
  for (int round = 0; round < 60; ++round) {
    const int packets = 400;
    std::vector<Bytes> original;
    Bytes stream;
    for (int i = 0; i < packets; ++i) {
      Bytes p(188);
      p[0] = 0x47;
      for (size_t k = 1; k < p.size(); ++k) p[k] = noSync();
      original.push_back(p);
      Append(stream, p);
    }
    const int damagedSyncs = static_cast<int>(next(3));
    for (int k = 0; k < damagedSyncs; ++k) stream[(3 + next(packets - 6)) * 188] = 0x00;
    const int slips = 1 + static_cast<int>(next(3));
    for (int k = 0; k < slips; ++k) {
      const size_t at = next(static_cast<uint32_t>(stream.size() - 1000)) + 500;
      const size_t n = 1 + next(300);
      if (next(2) == 0) {
        stream.erase(stream.begin() + static_cast<long>(at),
                     stream.begin() + static_cast<long>(at + n));
        continue;
      }
      Bytes junk(n);
      for (uint8_t& b : junk) b = next(4) == 0 ? 0x47 : noSync();
      stream.insert(stream.begin() + static_cast<long>(at), junk.begin(), junk.end());
    }
    const int sites = damagedSyncs + slips;
    PacketQueue queue(true);
    Reframer reframer(queue);
    reframer.SetLayout(Layout(LayoutPlain, 188));
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(800 + next(60000), stream.size() - at);
      reframer.ReframeBuffer(stream.data() + at, static_cast<int32_t>(n));
      at += n;
    }
    const Batches got = Drain(queue, 188);
    size_t index = 0;
    int foreign = 0;
    int own = 0;
    for (const Bytes& p : got.packets) {
      size_t k = index;
      while (k < original.size() && p != original[k]) ++k;
      if (k == original.size()) {
        ++foreign;
        continue;
      }
      ++own;
      index = k + 1;
    }
    // Inserted junk with sync bytes in it can put one where the grid expects
    // the next packet, so the unit cut by the slip may pass: at most one per
    // site.
    EXPECT_LE(foreign, slips) << "round " << round;
    // A site of up to 300 bytes takes at most three packets; the search
    // after it may cost one more.
    EXPECT_GE(own, packets - 4 * sites) << "round " << round;
  }
}

// After a flush the stream continues elsewhere: the unit begun before it is
// not completed from the bytes after it.
TEST(ReframerFlush, DropsTheCarriedUnit) {
  for (const GridCase& grid : {GridCase{"plain188", LayoutPlain, 188, 0},
                               GridCase{"prefixed192", LayoutPrefixed, 188, 4},
                               GridCase{"rtp", LayoutRtp, 188, 0}}) {
    SCOPED_TRACE(grid.name);
    PacketQueue queue(true);
    Reframer reframer(queue);
    reframer.SetLayout(Layout(grid.layout, 188));
    // Packets first..last, behind one RTP header or each behind its prefix.
    auto units = [&grid](int first, int last) {
      Bytes b;
      if (grid.layout == LayoutRtp) {
        Append(b, Bytes{0x80, 33, 0, static_cast<uint8_t>(first), 0, 0, 0, 0, 1, 2, 3, 4});
      }
      for (int i = first; i <= last; ++i) {
        if (grid.prefix > 0) Append(b, Bytes{0, 0, 0, 0});
        Append(b, Packet(i));
      }
      return b;
    };
    Bytes before = units(0, 2);
    before.resize(before.size() - 100);  // packet 2 is cut
    reframer.ReframeBuffer(before.data(), static_cast<int32_t>(before.size()));
    reframer.Flush();
    const Bytes after = units(10, 13);
    reframer.ReframeBuffer(after.data(), static_cast<int32_t>(after.size()));
    const Batches got = Drain(queue, 188);
    ASSERT_EQ(got.packets.size(), 6u);
    EXPECT_EQ(got.packets[0], Packet(0));
    EXPECT_EQ(got.packets[1], Packet(1));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.packets[static_cast<size_t>(2 + i)], Packet(10 + i));
  }
}

}  // namespace

namespace {

// --- Batches that refer to the received buffer instead of copying it ---

struct LoanCase {
  const char* name;
  GridCase grid;
  int32_t buffer;  // bytes per received buffer
  void (*damage)(Bytes& stream, size_t at, size_t sync);  // at packet 150, or none
  bool lends;  // plain packets are lent; prefixed ones are copied without their prefix
};

// What the reframer made of a stream, buffer by buffer, each buffer in a
// slot of its own of a fixed-slot input queue, as the parse-and-push thread
// hands them on (popped once cut).
struct LentRun {
  Batches batches;
  int32_t lentBatches = 0;
  bool lentInsideTheirSlot = true;
  int32_t slotsLentWhileQueued = 0;
  int32_t slotsLentAfterwards = 0;
  int32_t firstFreeAfterwards = -1;
};

LentRun CutWithLoans(const Bytes& stream, const LoanCase& c, int32_t budget) {
  const int32_t unit = c.grid.packetSize;
  std::vector<BufferRecord> slots(PacketQueue::kSlotCount);
  PacketQueue input(false);
  PacketQueue queue(true);
  Reframer reframer(queue);
  reframer.SetLayout(Layout(c.grid.layout, unit));
  reframer.SetLoanBudget(budget);
  int32_t slot = 0;
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(c.buffer), ++slot) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.buffer), stream.size() - at));
    BufferRecord& record = slots[static_cast<size_t>(slot)];
    record.data = const_cast<uint8_t*>(stream.data() + at);
    record.end = n;
    record.slot = slot;
    input.Push(&record);
    reframer.ReframeBuffer(record.data, n, &input, slot);
    input.Pop();
  }
  LentRun run;
  run.slotsLentWhileQueued = input.LentSlots();
  {
    PacketQueueReader reader(queue);
    while (BufferRecord* batch = reader.Next()) {
      run.batches.sizes.push_back(batch->end);
      for (int32_t at = 0; at + unit <= batch->end; at += unit) {
        run.batches.packets.emplace_back(batch->data + at, batch->data + at + unit);
      }
      if (batch->lender == nullptr) continue;
      ++run.lentBatches;
      const BufferRecord& from = slots[static_cast<size_t>(batch->slot)];
      run.lentInsideTheirSlot = run.lentInsideTheirSlot && batch->lender == &input &&
                                batch->data >= from.data &&
                                batch->data + batch->end <= from.data + from.end;
    }
  }
  run.slotsLentAfterwards = input.LentSlots();
  run.firstFreeAfterwards = input.FirstFreeSlot();
  return run;
}

class ReframerLoans : public ::testing::TestWithParam<LoanCase> {};

// Lending changes how bytes reach the demux thread, nothing else: the same
// batches with the same packets as copies, whole packets that lie back to
// back referred to in place, and every slot free again once its batches are
// released.
TEST_P(ReframerLoans, BatchesAreThoseOfCopiesAndGiveEverySlotBack) {
  const LoanCase& c = GetParam();
  const int packets = 300;
  Bytes stream;
  for (int i = 0; i < packets; ++i) {
    if (c.grid.prefix > 0) Append(stream, Bytes{0x00, 0x00, 0x00, static_cast<uint8_t>(i)});
    Append(stream, Packet(i, c.grid.packetSize));
  }
  if (c.damage != nullptr) {
    const size_t at = 150 * static_cast<size_t>(c.grid.packetSize + c.grid.prefix);
    c.damage(stream, at, at + static_cast<size_t>(c.grid.prefix));
  }
  ASSERT_LE(stream.size(), static_cast<size_t>(c.buffer) * PacketQueue::kSlotCount);

  PacketQueue copies(true);
  Reframer copier(copies);
  copier.SetLayout(Layout(c.grid.layout, c.grid.packetSize));
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(c.buffer)) {
    const size_t n = std::min(static_cast<size_t>(c.buffer), stream.size() - at);
    copier.ReframeBuffer(stream.data() + at, static_cast<int32_t>(n));
  }
  const Batches expected = Drain(copies, c.grid.packetSize);

  const LentRun run = CutWithLoans(stream, c, PacketQueue::kSlotCount);
  EXPECT_EQ(run.batches.sizes, expected.sizes);
  ASSERT_EQ(run.batches.packets.size(), expected.packets.size());
  for (size_t i = 0; i < expected.packets.size(); ++i) {
    ASSERT_EQ(run.batches.packets[i], expected.packets[i]) << i;
  }
  if (c.lends) {
    EXPECT_GT(run.lentBatches, 0);
    EXPECT_GT(run.slotsLentWhileQueued, 0);
  } else {
    EXPECT_EQ(run.lentBatches, 0);
  }
  EXPECT_TRUE(run.lentInsideTheirSlot);
  EXPECT_EQ(run.slotsLentAfterwards, 0);
  EXPECT_EQ(run.firstFreeAfterwards, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReframerLoans,
    ::testing::Values(
        LoanCase{"plain188WholeBuffers", {"", LayoutPlain, 188, 0}, 50008, nullptr, true},
        LoanCase{"plain188CutPackets", {"", LayoutPlain, 188, 0}, 4000, nullptr, true},
        LoanCase{"plain204CutPackets", {"", LayoutPlain, 204, 0}, 4000, nullptr, true},
        LoanCase{"plain188ByteDeleted", {"", LayoutPlain, 188, 0}, 7896, DeleteByte, true},
        LoanCase{"plain188NoSyncByte", {"", LayoutPlain, 188, 0}, 7896, NoSyncByte, true},
        LoanCase{"plain188GarbageBefore", {"", LayoutPlain, 188, 0}, 50008, GarbageBefore, true},
        LoanCase{"prefixed192", {"", LayoutPrefixed, 188, 4}, 4000, nullptr, false}),
    [](const auto& i) { return std::string(i.param.name); });

// A source that drops what finds no free slot keeps some for it: once the
// budget's slots are lent, the batches of further buffers are copies.
TEST(ReframerLoanBudget, BuffersBeyondTheBudgetAreCopied) {
  const LoanCase c{"plain188", {"", LayoutPlain, 188, 0}, 42 * 188, nullptr, true};
  Bytes stream;
  for (int i = 0; i < 42 * 5; ++i) Append(stream, Packet(i));
  for (const int32_t budget : {0, 1, 3}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const LentRun run = CutWithLoans(stream, c, budget);
    EXPECT_EQ(run.lentBatches, budget);
    EXPECT_EQ(run.slotsLentWhileQueued, budget);
    ASSERT_EQ(run.batches.packets.size(), 42u * 5u);
    for (int i = 0; i < 42 * 5; ++i) EXPECT_EQ(run.batches.packets[static_cast<size_t>(i)], Packet(i));
    EXPECT_EQ(run.slotsLentAfterwards, 0);
  }
}

}  // namespace
