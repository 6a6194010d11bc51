#include "filter/pes_assembly.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "filter/event_codes.h"

namespace {

constexpr int32_t kPayloadOffset = 4;  // no adaptation field
constexpr int32_t kStartOffset = 4 + 14;  // PES header with a PTS
constexpr int32_t kFirstPayload = 188 - kStartOffset;
constexpr int32_t kNextPayload = 188 - kPayloadOffset;

struct Recorder : PesAssemblyHost {
  std::vector<std::pair<int32_t, std::pair<int32_t, int32_t>>> events;
  std::vector<AccessUnit*> units;

  void RaiseEvent(int32_t code, int32_t p1, int32_t p2) override {
    events.push_back({code, {p1, p2}});
  }
  void EmitAccessUnit(PesAssembly& a, AccessUnitQueue& q) override {
    AccessUnit* unit = TakeUnitFromAssembly(a);
    units.push_back(unit);
    q.Push(unit);
    ResetAfterEmit(a);
  }
  int Count(int32_t code) const {
    int n = 0;
    for (const auto& e : events) n += e.first == code;
    return n;
  }
};

class PesAssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAssembly(assembly);
    assembly.streamType = 2;
  }
  void TearDown() override { ReleaseAssembly(assembly); }

  // One packet of the stream: a PES start with a PTS, or a continuation,
  // with the payload bytes numbered by the running byte count.
  void Feed(bool start, int counter, uint16_t esLength = 0, int64_t pts = 9000) {
    uint8_t packet[188] = {0x47, static_cast<uint8_t>(start ? 0x41 : 0x01), 0x00,
                           static_cast<uint8_t>(0x10 | (counter & 0x0F))};
    PesInfo info;
    info.pesStart = start;
    info.payloadOffset = start ? kStartOffset : kPayloadOffset;
    info.ptsPresent = start;
    info.pts = start ? pts : 0;
    info.esLength = esLength;
    for (int i = info.payloadOffset; i < 188; ++i) packet[i] = static_cast<uint8_t>(byte++);
    AssemblePes(packet, &info, assembly, queue, started, host);
  }

  // A PES of `packets` packets starting at counter `first`.
  void FeedPes(int packets, int first, uint16_t esLength = 0) {
    Feed(true, first, esLength);
    for (int i = 1; i < packets; ++i) Feed(false, first + i);
  }

  PesAssembly assembly;
  AccessUnitQueue queue;
  Recorder host;
  bool started = false;
  uint32_t byte = 0;
};

TEST_F(PesAssemblyTest, UnboundedPesIsEmittedAtTheNextStart) {
  FeedPes(3, 14);  // counters 14, 15, 0: 15 then 0 is consecutive
  EXPECT_TRUE(host.units.empty());
  Feed(true, 1, 0, 12600);
  ASSERT_EQ(host.units.size(), 1u);
  const AccessUnit* unit = host.units[0];
  EXPECT_EQ(unit->length, kFirstPayload + 2 * kNextPayload);
  EXPECT_EQ(unit->pts, 9000);
  EXPECT_TRUE(unit->ptsPresent);
  EXPECT_FALSE(unit->discontinuity);
  EXPECT_EQ(unit->streamType, 2);
  for (int32_t i = 0; i < unit->length; ++i) ASSERT_EQ(unit->data[i], static_cast<uint8_t>(i));
  EXPECT_TRUE(host.events.empty());
}

TEST_F(PesAssemblyTest, StreamWaitsForAStartWithAPts) {
  Feed(false, 3);
  uint8_t packet[188] = {0x47, 0x41, 0x00, 0x14};
  PesInfo noPts;
  noPts.pesStart = true;
  noPts.payloadOffset = 13;
  AssemblePes(packet, &noPts, assembly, queue, started, host);
  EXPECT_FALSE(started);
  EXPECT_EQ(assembly.length, 0);
  AssemblePes(packet, nullptr, assembly, queue, started, host);  // refused by the PES reader
  EXPECT_EQ(assembly.length, 0);
}

TEST_F(PesAssemblyTest, ContinuityBreakDropsThePesAndFlagsTheNextUnit) {
  Feed(true, 5);
  Feed(false, 6);
  Feed(false, 8);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, kEventContinuityBreak);
  EXPECT_EQ(host.events[0].second, std::make_pair(8, 6));
  EXPECT_EQ(assembly.length, 0);
  EXPECT_FALSE(started);

  Feed(false, 9);  // nothing is taken until the next start
  EXPECT_EQ(assembly.length, 0);
  FeedPes(2, 10);
  Feed(true, 12);
  ASSERT_EQ(host.units.size(), 1u);
  EXPECT_TRUE(host.units[0]->discontinuity);
  EXPECT_EQ(host.units[0]->length, kFirstPayload + kNextPayload);
  Feed(true, 13);
  ASSERT_EQ(host.units.size(), 2u);
  EXPECT_FALSE(host.units[1]->discontinuity);
}

TEST_F(PesAssemblyTest, PacketsLostBeforeAStartDropThePendingPes) {
  FeedPes(3, 2);        // counters 2, 3, 4; its end (5, 6) is lost
  Feed(true, 7, 0, 12600);
  EXPECT_TRUE(host.units.empty()) << "the cut PES was emitted";
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, kEventContinuityBreak);
  EXPECT_EQ(host.events[0].second, std::make_pair(7, 4));
  Feed(true, 8, 0, 16200);
  ASSERT_EQ(host.units.size(), 1u);
  EXPECT_EQ(host.units[0]->pts, 12600);
  EXPECT_TRUE(host.units[0]->discontinuity);
  EXPECT_EQ(host.units[0]->length, kFirstPayload);
}

TEST_F(PesAssemblyTest, RepeatedOrBackwardCountersAreBreaks) {
  for (const int second : {5, 4, 0}) {
    SCOPED_TRACE(second);
    host.events.clear();
    Feed(true, 5);
    Feed(false, second);
    ASSERT_EQ(host.Count(kEventContinuityBreak), 1);
  }
}

TEST_F(PesAssemblyTest, SixHundredThousandBytesGrowOnceAndArriveWhole) {
  const int packets = 1 + (600000 - kFirstPayload + kNextPayload - 1) / kNextPayload;
  FeedPes(packets, 0);
  Feed(true, packets);
  EXPECT_EQ(host.Count(kEventPesBufferGrown), 1);
  EXPECT_EQ(host.Count(kEventPesDropped), 0);
  ASSERT_EQ(host.units.size(), 1u);
  const AccessUnit* unit = host.units[0];
  ASSERT_EQ(unit->length, kFirstPayload + (packets - 1) * kNextPayload);
  EXPECT_GE(unit->length, 600000);
  for (int32_t i = 0; i < unit->length; ++i) ASSERT_EQ(unit->data[i], static_cast<uint8_t>(i));
}

TEST_F(PesAssemblyTest, PesReachingTheCeilingIsDropped) {
  const int packets = 1 + (kPesCeiling - kFirstPayload) / kNextPayload + 1;
  FeedPes(packets, 0);
  EXPECT_EQ(host.Count(kEventPesDropped), 1);
  EXPECT_EQ(host.Count(kEventPesBufferGrown), kPesCeiling / kAssemblyBlock - 1);
  EXPECT_EQ(assembly.length, 0);
  EXPECT_FALSE(started);
  Feed(true, packets);
  EXPECT_TRUE(host.units.empty());
  FeedPes(1, packets + 1);
  ASSERT_EQ(host.units.size(), 1u);
  EXPECT_TRUE(host.units[0]->discontinuity);
}

TEST_F(PesAssemblyTest, AnnouncedLengthEmitsAtOnce) {
  const uint16_t exact = kFirstPayload + 2 * kNextPayload;
  FeedPes(3, 0, exact);
  ASSERT_EQ(host.units.size(), 1u);
  EXPECT_EQ(host.units[0]->length, exact);
}

// Muxers that put more bytes into a bounded PES than they announce: the
// announced bytes are the unit, the rest of its packets is ignored.
TEST_F(PesAssemblyTest, PayloadPastTheAnnouncedLengthIsIgnored) {
  const uint16_t announced = kFirstPayload + kNextPayload + 1;
  FeedPes(4, 0, announced);
  FeedPes(2, 4);
  Feed(true, 6);
  ASSERT_EQ(host.units.size(), 2u);
  const AccessUnit& unit = *host.units[0];
  ASSERT_EQ(unit.length, announced);
  for (int32_t i = 0; i < unit.length; ++i) ASSERT_EQ(unit.data[i], static_cast<uint8_t>(i));
  EXPECT_EQ(host.units[1]->length, kFirstPayload + kNextPayload);
  EXPECT_FALSE(host.units[1]->discontinuity);
  EXPECT_TRUE(host.events.empty());
}

// A bounded PES is complete before the next start; when the packet with
// that start is lost, the stream's counter still shows the loss.
TEST_F(PesAssemblyTest, LostStartAfterACompleteBoundedPesIsAnnounced) {
  const uint16_t exact = kFirstPayload + kNextPayload;
  FeedPes(2, 0, exact);
  Feed(false, 3);  // the start with counter 2 is lost
  FeedPes(2, 4, exact);
  ASSERT_EQ(host.units.size(), 2u);
  EXPECT_FALSE(host.units[0]->discontinuity);
  EXPECT_TRUE(host.units[1]->discontinuity);
  ASSERT_EQ(host.Count(kEventContinuityBreak), 1);
  EXPECT_EQ(host.events[0].second, std::make_pair(3, 1));
}

// Emitting hands the assembled block over: the unit's payload is where the
// packets were written, and the assembly writes the next PES elsewhere while
// a consumer still holds the unit.
TEST_F(PesAssemblyTest, EmittedUnitsKeepTheirBlockWhileHeld) {
  FeedPes(3, 0);
  const uint8_t* const written = assembly.buffer;
  ASSERT_NE(written, nullptr);
  FeedPes(2, 3);  // its start emits the first PES
  ASSERT_EQ(host.units.size(), 1u);
  EXPECT_EQ(host.units[0]->data, written);
  EXPECT_NE(assembly.buffer, written);
  const uint16_t announced = kFirstPayload + kNextPayload + 7;
  FeedPes(3, 5, announced);  // emits the second, then itself once complete
  FeedPes(2, 8);
  Feed(true, 10);
  ASSERT_EQ(host.units.size(), 4u);
  const std::vector<int32_t> lengths = {kFirstPayload + 2 * kNextPayload,
                                        kFirstPayload + kNextPayload, announced,
                                        kFirstPayload + kNextPayload};
  uint32_t fed = 0;
  const std::vector<int32_t> packetsFed = {3, 2, 3, 2};
  for (size_t u = 0; u < host.units.size(); ++u) {
    SCOPED_TRACE(u);
    const AccessUnit& unit = *host.units[u];
    ASSERT_EQ(unit.length, lengths[u]);
    for (size_t v = 0; v < u; ++v) EXPECT_NE(unit.data, host.units[v]->data);
    for (int32_t i = 0; i < unit.length; ++i) ASSERT_EQ(unit.data[i], static_cast<uint8_t>(fed + i));
    fed += static_cast<uint32_t>(kFirstPayload + (packetsFed[u] - 1) * kNextPayload);
  }
}

}  // namespace
