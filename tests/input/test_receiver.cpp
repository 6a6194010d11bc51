#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "input/receiver.h"
#include "platform/win32/trace.h"

namespace {

// Writes one datagram of n bytes, all of value tag, where the next receive
// would land, and completes it.
HRESULT Deliver(Receiver& r, int32_t n, uint8_t tag) {
  std::memset(r.recvBuf.buf, tag, static_cast<size_t>(n));
  return r.OnDataReceived(n, 0);
}

std::vector<uint8_t> Payload(const BufferRecord& record) {
  return std::vector<uint8_t>(record.data + record.start, record.data + record.end);
}

TEST(Receiver, ConstructorTracesAndPointsAtSlotZero) {
  TraceCapture trace;
  auto r = std::make_unique<Receiver>();
  EXPECT_TRUE(trace.Contains(u"Receiver constructor called.\n"));
  EXPECT_EQ(r->recvBuf.buf, r->netBuffers[0]);
  EXPECT_EQ(r->recvBuf.len, 50008u);
  EXPECT_EQ(r->currentSlot, 0);
  EXPECT_EQ(r->inputQueue->capacity, 20);
}

TEST(Receiver, DatagramsAreStoredBackToBackAndHandedOnAtTheReceiveLength) {
  struct Case {
    int32_t datagram;
    int32_t count;
    int32_t end;
  };
  for (const Case c : {Case{1316, 38, 50008}, Case{1328, 38, 50464}}) {
    auto r = std::make_unique<Receiver>();
    for (int32_t i = 0; i < c.count - 1; ++i) ASSERT_EQ(Deliver(*r, c.datagram, uint8_t(i)), S_OK);
    EXPECT_EQ(r->inputQueue->Count(), 0) << c.datagram;
    ASSERT_EQ(Deliver(*r, c.datagram, uint8_t(c.count - 1)), S_OK);
    ASSERT_EQ(r->inputQueue->Count(), 1) << c.datagram;
    const BufferRecord* queued = r->inputQueue->head->record;
    EXPECT_EQ(queued, &r->slots[0]);
    EXPECT_EQ(queued->end, c.end);
    const std::vector<uint8_t> bytes = Payload(*queued);
    for (int32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(bytes[size_t(i * c.datagram)], uint8_t(i));
      EXPECT_EQ(bytes[size_t((i + 1) * c.datagram - 1)], uint8_t(i));
    }
    EXPECT_EQ(r->currentSlot, 1);
    EXPECT_EQ(r->fillOffset, 0);
    EXPECT_EQ(r->recvBuf.buf, r->netBuffers[1]);
  }
}

TEST(Receiver, FullPoolDropsDatagramsAndTheFirstAfterARelease) {
  auto r = std::make_unique<Receiver>();
  for (int32_t slot = 0; slot < 20; ++slot) {
    for (int32_t i = 0; i < 38; ++i) ASSERT_EQ(Deliver(*r, 1316, uint8_t(slot)), S_OK);
  }
  ASSERT_EQ(r->inputQueue->Count(), 20);
  EXPECT_EQ(r->currentSlot, -1);
  EXPECT_EQ(r->recvBuf.buf, r->discardBuffer);
  EXPECT_EQ(Deliver(*r, 1316, 0xEE), E_FAIL);
  EXPECT_EQ(Deliver(*r, 1316, 0xEE), E_FAIL);

  r->inputQueue->Pop();  // the consumer releases slot 0
  EXPECT_EQ(Deliver(*r, 1316, 0xDD), S_OK);  // still went to the discard buffer
  EXPECT_EQ(r->currentSlot, 0);
  EXPECT_EQ(r->recvBuf.buf, r->netBuffers[0]);
  EXPECT_EQ(Deliver(*r, 1316, 0x11), S_OK);
  EXPECT_EQ(r->fillOffset, 1316);
  EXPECT_EQ(r->netBuffers[0][0], 0x11);
  EXPECT_EQ(r->recvBuf.buf, r->netBuffers[0] + 1316);
}

TEST(Receiver, StopRewindsToSlotZeroAndNeverQueuesAPartialSlot) {
  auto r = std::make_unique<Receiver>();
  for (int32_t i = 0; i < 38 + 5; ++i) Deliver(*r, 1316, 1);
  ASSERT_EQ(r->currentSlot, 1);
  ASSERT_EQ(r->fillOffset, 5 * 1316);
  r->Stop();
  EXPECT_EQ(r->currentSlot, 0);
  EXPECT_EQ(r->fillOffset, 0);
  EXPECT_EQ(r->recvBuf.buf, r->netBuffers[0]);
  EXPECT_EQ(r->inputQueue->Count(), 1);
}

}  // namespace

namespace {

// An RTP datagram of one 188-byte packet whose bytes carry its sequence
// number, as the UDP worker would have received it at recvBuf.
void DeliverRtp(Receiver& r, uint16_t sequence) {
  uint8_t* d = r.recvBuf.buf;
  std::memset(d, 0, 200);
  d[0] = 0x80;
  d[1] = 33;
  d[2] = static_cast<uint8_t>(sequence >> 8);
  d[3] = static_cast<uint8_t>(sequence);
  d[12] = 0x47;
  d[13] = static_cast<uint8_t>(sequence >> 8);
  d[14] = static_cast<uint8_t>(sequence);
  r.OnDatagram(200);
}

// The sequence numbers of the datagrams stored in slot 0 so far, in order.
std::vector<uint16_t> Stored(const Receiver& r) {
  std::vector<uint16_t> out;
  for (int32_t at = 0; at + 200 <= r.fillOffset; at += 200) {
    out.push_back(static_cast<uint16_t>(r.netBuffers[0][at + 13] << 8 | r.netBuffers[0][at + 14]));
  }
  return out;
}

std::vector<uint16_t> Run(uint16_t from, uint16_t to) {
  std::vector<uint16_t> out;
  for (uint16_t s = from; s != static_cast<uint16_t>(to + 1); ++s) out.push_back(s);
  return out;
}

std::vector<uint16_t> Join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct OrderCase {
  const char* name;
  std::vector<uint16_t> arrival;
  std::vector<uint16_t> stored;
  uint64_t lost;
  uint64_t late;
};

class RtpOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RtpOrder, DatagramsAreStoredInSequenceOrder) {
  const OrderCase& c = GetParam();
  auto r = std::make_unique<Receiver>();
  for (const uint16_t s : c.arrival) DeliverRtp(*r, s);
  EXPECT_EQ(Stored(*r), c.stored);
  EXPECT_EQ(r->rtpOrder.lost, c.lost);
  EXPECT_EQ(r->rtpOrder.late, c.late);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, RtpOrder,
    ::testing::Values(
        OrderCase{"in_order", Run(0, 9), Run(0, 9), 0, 0},
        OrderCase{"swapped_pairs", {0, 2, 1, 3, 5, 4, 6, 8, 7}, Run(0, 8), 0, 0},
        OrderCase{"three_late", {0, 4, 5, 1, 2, 3, 6}, Run(0, 6), 0, 0},
        // 2 never comes: once 11 cannot be held in the window, the gap is
        // given up and the held ones go on.
        OrderCase{"one_dropped", Join({0, 1}, Run(3, 12)), Join({0, 1}, Run(3, 12)), 1, 0},
        // ...and when it comes after all, it is too late to be placed.
        OrderCase{"dropped_then_late", Join(Join({0, 1}, Run(3, 12)), {2, 13}),
                  Join({0, 1}, Run(3, 13)), 1, 1},
        // 10 lies beyond the window: only the gap before the held ones is
        // given up, and 9, which comes next, still finds its place.
        OrderCase{"swapped_beyond_the_window", Join(Join({0}, Run(2, 8)), {10, 9, 11}),
                  Join({0}, Run(2, 11)), 1, 0},
        OrderCase{"duplicate", {0, 1, 1, 2, 4, 4, 3}, Run(0, 4), 0, 2},
        OrderCase{"across_the_wrap", {65534, 0, 65535, 1, 2}, {65534, 65535, 0, 1, 2}, 0, 0},
        OrderCase{"gap_larger_than_the_window", {0, 1, 20, 21}, {0, 1, 20, 21}, 18, 0},
        OrderCase{"restarted_sender", {7000, 7001, 3, 4}, {7000, 7001, 3, 4}, 0, 0}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(Receiver, PlainDatagramsBypassTheReorderWindow) {
  auto r = std::make_unique<Receiver>();
  // A plain datagram starts with the sync byte: RTP version 1, no header.
  for (int i = 0; i < 3; ++i) {
    std::memset(r->recvBuf.buf, 0x47, 1316);
    r->OnDatagram(1316);
  }
  EXPECT_EQ(r->fillOffset, 3 * 1316);
  EXPECT_FALSE(r->rtpOrder.Holding());
}

}  // namespace
