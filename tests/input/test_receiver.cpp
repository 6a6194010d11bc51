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
