// Multicast and unicast reception end to end, each test inside a private
// network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/receiver.h"
#include "input/socket_library.h"
#include "input/rtp_order.h"
#include "platform/win32/text.h"
#include "platform/win32/trace.h"
#include "support/netns.h"

namespace {

// An address from the administratively scoped multicast range. The tests pass it through
// inet_addr, which gives network order, as groupAddress expects.
constexpr const char* kGroup = "239.255.0.1";

// A sender bound to loopback, TTL 1: nothing leaves the namespace anyway.
class Sender {
 public:
  Sender() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr lo{};
    lo.s_addr = inet_addr("127.0.0.1");
    // Without this the kernel would pick the outgoing interface by its routes, and the datagrams
    // might not reach a receiver that joined on loopback.
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    const int ttl = 1;
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  }
  ~Sender() { close(fd_); }
  bool Send(const char* address, uint16_t port, const std::vector<uint8_t>& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr(address);
    // A datagram goes out whole or not at all, so any other return value counts as a failure.
    // Success says nothing about arrival: a receiver that has not joined yet, or whose buffer is
    // full, simply misses it.
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(datagram.size());
  }

 private:
  int fd_;
};

// Builds a datagram whose bytes depend on both sequence and position, so a lost, swapped or
// shifted one shows up in a comparison. Byte 1 is 7 for sequence 0 and 51 for sequence 100, as
// (13100 + 7) & 0xFF is 51. The multiplier is odd, so the pattern repeats only after 256 sequence
// numbers.
std::vector<uint8_t> Datagram(size_t size, uint32_t sequence, size_t header) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>((sequence * 131 + i * 7) & 0xFF);
  // Writes RTP version 2, payload type 33 (MPEG transport stream) and the low 16 bits of the
  // sequence, high byte first. Bytes 4 to 11, the timestamp and source, keep the pattern and so
  // differ from one datagram to the next.
  if (header == 12) {
    d[0] = 0x80;
    d[1] = 33;
    d[2] = static_cast<uint8_t>(sequence >> 8);
    d[3] = static_cast<uint8_t>(sequence);
  }
  // Puts a sync byte at the start of each whole 188-byte packet behind the header. 1316 is seven
  // packets, and 1328 is the same with 12 bytes of RTP header.
  for (size_t p = header; p + 188 <= size; p += 188) d[p] = 0x47;
  return d;
}

// Appends the payload of the receiver's oldest queued slot (and its end) and
// releases the slot.
void TakeHeadSlot(Receiver& r, std::vector<uint8_t>& bytes, std::vector<int32_t>* ends) {
  // The queue must not be empty, as head is used unchecked; the callers look at Count() first. The
  // bytes are copied before Pop, because a released slot may be filled again by the receiver.
  const BufferRecord* slot = r.inputQueue->head->record;
  bytes.insert(bytes.end(), slot->data + slot->start, slot->data + slot->end);
  if (ends != nullptr) ends->push_back(slot->end);
  r.inputQueue->Pop();
}

// Slots in arrival order until they hold at least `count` bytes (or 10 s
// have passed). A slot is handed on once full, or when no bytes have come
// for 100 ms, so a sender held up that long cuts one short: the bytes stay
// the same, the slot boundaries may not.
std::vector<uint8_t> TakeBytes(Receiver& r, size_t count, std::vector<int32_t>* ends) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<uint8_t> bytes;
  // Whole slots are taken, so the result can be longer than count, and after a timeout it is
  // shorter. Callers must therefore check the size before they compare.
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (r.inputQueue->Count() == 0) {
      WaitForSingleObject(r.inputQueue->itemAdded, 50);
      continue;
    }
    TakeHeadSlot(r, bytes, ends);
  }
  return bytes;
}

// Every slot holds whole datagrams, at most `most` of them.
void ExpectWholeDatagrams(const std::vector<int32_t>& ends, size_t datagram, size_t most) {
  // For 1316-byte datagrams a full slot ends at 38 * 1316 = 50008, for 1328-byte ones at 50464. A
  // slot cut short by a pause passes too, as long as it ends on a datagram boundary.
  for (const int32_t end : ends) {
    EXPECT_EQ(static_cast<size_t>(end) % datagram, 0u) << end;
    EXPECT_LE(static_cast<size_t>(end), most * datagram);
  }
}

// Waits until the receiver has queued at least n slots and returns their
// payload in queue order, releasing them.
std::vector<uint8_t> TakeSlots(Receiver& r, int32_t n, std::vector<int32_t>* ends = nullptr) {
  // Unlike TakeBytes this counts slots, not bytes, and takes none until n are queued. When the
  // time runs out it returns what is there, perhaps nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (r.inputQueue->Count() < n && std::chrono::steady_clock::now() < deadline) {
    WaitForSingleObject(r.inputQueue->itemAdded, 50);
  }
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < n && r.inputQueue->Count() > 0; ++i) {
    TakeHeadSlot(r, bytes, ends);
  }
  return bytes;
}

struct Reception {
  const char* name;
  uint32_t group;          // network order
  // -1 names no interface by index, which leads to the path that selects by IPv4 address.
  int32_t interfaceIndex;  // -2: the loopback's index
  const char* sendTo;
  size_t datagram;
  size_t header;
};

TEST(Multicast, BytesQueuedAreTheBytesSentInOrderBackToBack) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    const Reception cases[] = {
        {"udp, joined by index", inet_addr(kGroup), -2, kGroup, 1316, 0},
        {"rtp, joined by index", inet_addr(kGroup), -2, kGroup, 1328, 12},
        {"udp, fallback", inet_addr(kGroup), -1, kGroup, 1316, 0},
        {"unicast, group 0", 0, -1, "127.0.0.1", 1316, 0},
    };
    uint16_t port = 5004;
    for (const Reception& c : cases) {
      SCOPED_TRACE(c.name);
      TraceCapture trace;
      auto r = std::make_unique<Receiver>();
      r->groupAddress = c.group;
      // Each case has its own port, 5005 to 5008, so datagrams left over from one case cannot
      // reach the next.
      r->port = htons(++port);
      r->interfaceIndex = c.interfaceIndex == -2 ? static_cast<int32_t>(if_nametoindex("lo"))
                                                 : c.interfaceIndex;
      // Init and Start have to succeed before the first datagram is sent, since nothing is kept
      // for a group that no socket has joined.
      ASSERT_EQ(r->Init(), S_OK);
      ASSERT_EQ(r->Start(), S_OK);
      Sender sender;
      std::vector<uint8_t> sent;
      // Three full slots are needed, 114 datagrams; the ten more make sure the third is filled and
      // followed by further data.
      const uint32_t count = 3 * 38 + 10;
      for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> d = Datagram(c.datagram, i, c.header);
        ASSERT_TRUE(sender.Send(c.sendTo, port, d));
        sent.insert(sent.end(), d.begin(), d.end());
        // A short pause after every 16 datagrams lets the receiver drain its socket buffer, as UDP
        // drops what does not fit.
        if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::vector<int32_t> ends;
      const std::vector<uint8_t> got = TakeBytes(*r, 3 * 38 * c.datagram, &ends);
      r->Stop();
      ASSERT_GE(got.size(), 3 * 38 * c.datagram);
      // got may run past the 114 datagrams if the last, partly filled slot was taken too, but it
      // cannot be longer than sent, so the comparison stays in range.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
      ExpectWholeDatagrams(ends, c.datagram, 38);
      EXPECT_TRUE(trace.Contains(u"Finished reading UDP.\n"));
      EXPECT_EQ(r->socket, Receiver::kInvalidSocket);
      // With the loopback's index (-2 here) the join by index is tried and works, so no fallback
      // is traced. With -1 it is not tried at all, and both the multicast and the unicast case go
      // through the fallback and its bind.
      const bool fallback = c.interfaceIndex != -2;
      const bool tried = c.interfaceIndex != -1 && c.group != 0;
      EXPECT_EQ(trace.Contains(u"Joining to multicast group.\n"), tried);
      EXPECT_EQ(trace.Contains(u"MCAST_JOIN_GROUP option failed. Selecting NIC by it's Ipv4 ip\n"),
                fallback);
      EXPECT_EQ(trace.Contains(u"Binding socket\n"), fallback);
      EXPECT_GT(r->receiveBufferGranted, 0);
    }
  });
}

TEST(Multicast, ABindThatCannotSucceedReturns2049AndStartsNothing) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    // Taken before the receiver exists, so that the comparison at the end shows that a failed Init
    // gives back its use of the socket library.
    const int users = SocketLibraryUsers();
    TraceCapture trace;
    auto r = std::make_unique<Receiver>();
    r->port = htons(5100);
    // No group is set, so this address goes to the bind itself. With a group set, as in the next
    // test, the same address fails at the join instead, with a different result.
    r->interfaceAddress = inet_addr("192.0.2.1");  // not an address of this namespace
    EXPECT_EQ(r->Init(), 2049);
    EXPECT_TRUE(trace.Contains(u"Binding failed\n"));
    EXPECT_EQ(r->socket, Receiver::kInvalidSocket);
    EXPECT_EQ(r->completionPort, nullptr);
    EXPECT_EQ(SocketLibraryUsers(), users);
  });
}

TEST(Multicast, AJoinThatFailsOnTheInterfaceNamedFailsTheStartWithTheReason) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    struct Case {
      const char* name;
      int32_t interfaceIndex;
      const char* interfaceAddress;
      HRESULT result;
      const char16_t* traced;
    };
    // No interface has index 9999, and 192.0.2.1 is no address of this
    // namespace: neither may end in a join on the default interface.
    const Case cases[] = {
        {"index", 9999, nullptr, HResultFromSocketError(ENODEV), u"MCAST_JOIN_GROUP error: 19\n"},
        {"address", -1, "192.0.2.1", HResultFromSocketError(ENODEV), u"IP_ADD_MEMBERSHIP error: 19\n"},
        {"index and address", 9999, "192.0.2.1", HResultFromSocketError(ENODEV),
         u"IP_ADD_MEMBERSHIP error: 19\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int users = SocketLibraryUsers();
      TraceCapture trace;
      auto r = std::make_unique<Receiver>();
      r->groupAddress = inet_addr(kGroup);
      r->port = htons(5300);
      r->interfaceIndex = c.interfaceIndex;
      // The address is set only where the case names one; otherwise the receiver's own default
      // stays in force.
      if (c.interfaceAddress != nullptr) r->interfaceAddress = inet_addr(c.interfaceAddress);
      EXPECT_EQ(r->Init(), c.result);
      EXPECT_TRUE(trace.Contains(c.traced));
      EXPECT_EQ(r->socket, Receiver::kInvalidSocket);
      EXPECT_EQ(r->completionPort, nullptr);
      EXPECT_EQ(SocketLibraryUsers(), users);
    }
  });
}

// Datagrams of RTP carrying seven 188-byte packets each, sent with some
// neighbours swapped and some left out.
TEST(Multicast, RtpDatagramsAreReorderedAndLostOnesCounted) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    TraceCapture trace;
    auto r = std::make_unique<Receiver>();
    r->groupAddress = inet_addr(kGroup);
    r->port = htons(5350);
    ASSERT_EQ(r->Init(), S_OK);
    ASSERT_EQ(r->Start(), S_OK);
    const uint32_t count = 3 * 38;
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < count; ++i) order.push_back(i);
    // Swaps 19 pairs: 3 and 4, 8 and 9, and so on up to 93 and 94. The first three datagrams stay
    // in order.
    for (uint32_t i = 3; i + 1 < count && i < 3 + 19 * 5; i += 5) std::swap(order[i], order[i + 1]);
    // None of these is in a swapped pair, so each loss is a clean gap and each swap is counted.
    // 112 and 113 still follow 111; a gap can only be noticed once a later number arrives.
    const std::vector<uint32_t> dropped = {10, 30, 31, 50, 70, 90, 111};
    Sender sender;
    std::vector<uint8_t> expected;
    // The expected bytes are in sequence order, not in the order of sending, with the dropped ones
    // simply absent: 107 datagrams, or 142,096 bytes.
    for (uint32_t i = 0; i < count; ++i) {
      if (std::find(dropped.begin(), dropped.end(), i) == dropped.end()) {
        const std::vector<uint8_t> d = Datagram(1328, i, 12);
        expected.insert(expected.end(), d.begin(), d.end());
      }
    }
    for (const uint32_t i : order) {
      if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
      ASSERT_TRUE(sender.Send(kGroup, 5350, Datagram(1328, i, 12)));
      if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The last slot goes on once nothing has come for a moment.
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // 107 datagrams are two slots of 38 and a rest of 31. That rest is handed on only by the idle
    // rule, so Stop has to wait until it has been taken.
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
      const std::vector<uint8_t> more = TakeSlots(*r, 1);
      got.insert(got.end(), more.begin(), more.end());
    }
    r->Stop();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // All seven gaps are counted, while late stays 0: no datagram came after the receiver had
    // given it up. Each of the 19 swaps must count at least once as reordered.
    EXPECT_EQ(r->rtpOrder.lost, dropped.size());
    EXPECT_EQ(r->rtpOrder.late, 0u);
    EXPECT_GE(r->rtpOrder.reordered, 19u);
    EXPECT_TRUE(trace.Contains(u"RTP: 2 datagrams lost\n"));  // 30 and 31
  });
}

// 96 kbit/s: one 1,316-byte datagram every 110 ms. A slot holds 38 of them,
// four seconds' worth; the stream must not wait for it.
TEST(Multicast, ALowRateStreamIsHandedOnSoonAndNothingStaysBehind) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    auto r = std::make_unique<Receiver>();
    r->groupAddress = inet_addr(kGroup);
    r->port = htons(5400);
    ASSERT_EQ(r->Init(), S_OK);
    ASSERT_EQ(r->Start(), S_OK);
    Sender sender;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> got;
    const auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration firstSlot{};
    for (uint32_t i = 0; i < 12; ++i) {
      const std::vector<uint8_t> d = Datagram(1316, i, 0);
      ASSERT_TRUE(sender.Send(kGroup, 5400, d));
      sent.insert(sent.end(), d.begin(), d.end());
      // The pause is longer than the 100 ms after which an unfilled slot is handed on, so the
      // receiver sees the stream as idle between datagrams.
      std::this_thread::sleep_for(std::chrono::milliseconds(110));
      while (r->inputQueue->Count() > 0) {
        // Noted only for the first slot. The queue is looked at once per 110 ms round, so the time
        // measured is coarse: a slot ready at 210 ms is seen at about 220.
        if (got.empty()) firstSlot = std::chrono::steady_clock::now() - begin;
        const std::vector<uint8_t> more = TakeSlots(*r, 1);
        got.insert(got.end(), more.begin(), more.end());
      }
    }
    // The first slot waits for enough packets for the layout detection (two
    // datagrams), then each goes on 100 ms after it came.
    EXPECT_LT(firstSlot, std::chrono::milliseconds(500));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The last datagram may still be inside its 100 ms wait when the loop above ends, so it gets a
    // little more time before Stop.
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
      const std::vector<uint8_t> more = TakeSlots(*r, 1);
      got.insert(got.end(), more.begin(), more.end());
    }
    r->Stop();
    EXPECT_TRUE(got == sent);
  });
}

TEST(Multicast, TraceOfAJoinedReceptionInOrder) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    // The capture must start before the receiver is created, because the constructor already
    // writes the first expected line.
    TraceCapture trace;
    auto r = std::make_unique<Receiver>();
    r->groupAddress = inet_addr(kGroup);
    r->port = htons(5150);
    r->interfaceIndex = static_cast<int32_t>(if_nametoindex("lo"));
    ASSERT_EQ(r->Init(), S_OK);
    ASSERT_EQ(r->Start(), S_OK);
    r->Stop();
    std::vector<std::u16string> expected = {
        u"Receiver constructor called.\n", u"Socket Init called\n", u"WsaStartup initialized.\n",
        u"Create Socket called.\n", u"Creating completion port.\n", u"Setting socket options...\n",
        u"Joining to multicast group.\n", u"Receiving..", u"Thread started.\n",
        u"Finished reading UDP.\n"};
    // The kernel caps the 10,001,600 bytes asked at net.core.rmem_max and
    // reports twice what it grants: a smaller buffer is traced once.
    int rmemMax = 0;
    std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fscanf(f, "%d", &rmemMax), 1);
    std::fclose(f);
    const int granted = std::min(rmemMax, 10001600);
    // The field holds the doubled figure and the trace the real one. With rmem_max at 212992, the
    // field is 425984 and the line says 212992 bytes granted.
    EXPECT_EQ(r->receiveBufferGranted, 2 * granted);
    if (granted < 10001600) {
      // Position 6 puts the line between "Setting socket options..." and "Joining to multicast
      // group.", as the buffer size is set before the join.
      expected.insert(expected.begin() + 6, u"Socket receive buffer: " + Utf8ToUtf16(std::to_string(granted)) +
                                                u" bytes granted of 10001600 asked\n");
    }
    // The whole list is compared, so a new, missing or moved trace line in the receiver fails
    // here.
    EXPECT_EQ(trace.Lines(), expected);
  });
}

TEST(Multicast, ARestartLeavesASlotTheConsumerStillHoldsAlone) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    auto r = std::make_unique<Receiver>();
    r->groupAddress = inet_addr(kGroup);
    r->port = htons(5250);
    Sender sender;
    // Both rounds use the same receiver, and nothing is popped between them, so the slot from
    // round 0 is still queued when the second Init and Start run. Init is needed again because
    // Stop closes the socket.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(r->Init(), S_OK);
      ASSERT_EQ(r->Start(), S_OK);
      for (uint32_t i = 0; i < 38; ++i) {
        // 38 datagrams fill exactly one slot. Round 1 numbers them from 100, so its bytes cannot
        // be mistaken for those of round 0.
        ASSERT_TRUE(sender.Send(kGroup, 5250, Datagram(1316, round * 100 + i, 0)));
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (r->inputQueue->Count() < round + 1 && std::chrono::steady_clock::now() < deadline) {
        WaitForSingleObject(r->inputQueue->itemAdded, 50);
      }
      r->Stop();
    }
    // Slot 0 was never released: the second run filled slot 1.
    ASSERT_EQ(r->inputQueue->Count(), 2);
    EXPECT_EQ(r->inputQueue->head->record, &r->slots[0]);
    EXPECT_EQ(r->inputQueue->head->next->record, &r->slots[1]);
    const std::vector<uint8_t> first = Datagram(1316, 0, 0);
    const std::vector<uint8_t> second = Datagram(1316, 100, 0);
    // Had the second run started again at slot 0, the data of the waiting slot would have been
    // overwritten and this comparison would fail.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), r->slots[0].data));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), r->slots[1].data));
  });
}

TEST(Multicast, StopEndsAnIdleWorkerAndAStartAfterItFillsFromSlotZero) {
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    auto r = std::make_unique<Receiver>();
    r->groupAddress = inet_addr(kGroup);
    r->port = htons(5200);
    ASSERT_EQ(r->Init(), S_OK);
    ASSERT_EQ(r->Start(), S_OK);
    // Gives the worker time to settle into its wait. No datagram is ever sent in this run, so Stop
    // has to end the thread without help from incoming data.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r->Stop();
    EXPECT_EQ(r->threadHandle, nullptr);
    EXPECT_EQ(r->socket, Receiver::kInvalidSocket);
    ASSERT_EQ(r->Init(), S_OK);
    ASSERT_EQ(r->Start(), S_OK);
    Sender sender;
    for (uint32_t i = 0; i < 38; ++i) ASSERT_TRUE(sender.Send(kGroup, 5200, Datagram(1316, i, 0)));
    const std::vector<uint8_t> got = TakeSlots(*r, 1);
    r->Stop();
    // One full slot: 38 datagrams of 1316 bytes.
    EXPECT_EQ(got.size(), 50008u);
    EXPECT_EQ(got[0], Datagram(1316, 0, 0)[0]);
  });
}

// ffmpeg as the sender: plain UDP datagrams of 7 packets and RTP framing.
TEST(Multicast, FfmpegSenderDatagramsLandWhole) {
  // Checked before the private network is set up, so a machine without ffmpeg skips the test.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char dir[] = "/tmp/pelloway-mcast-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/in.ts";
    const std::string make = "ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 "
                             "-c:v mpeg2video -b:v 2M -f mpegts -y " + file;
    ASSERT_EQ(std::system(make.c_str()), 0);
    struct Case {
      const char* format;
      const char* url;
      uint16_t port;
      size_t datagram;
      size_t header;
    };
    const Case cases[] = {
        {"mpegts", "udp://239.255.0.1:5300?pkt_size=1316&ttl=1", 5300, 1316, 0},
        {"rtp_mpegts", "rtp://239.255.0.1:5302?ttl=1", 5302, 1328, 12},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.format);
      auto r = std::make_unique<Receiver>();
      r->groupAddress = inet_addr(kGroup);
      r->port = htons(c.port);
      r->interfaceIndex = static_cast<int32_t>(if_nametoindex("lo"));
      ASSERT_EQ(r->Init(), S_OK);
      ASSERT_EQ(r->Start(), S_OK);
      // The address is quoted for the shell, which would otherwise take the & in it as the end of
      // a background command.
      const std::string send = "ffmpeg -loglevel error -i " + file + " -map 0 -c copy -f " +
                               c.format + " '" + c.url + "'";
      // ffmpeg has finished by the time this returns; the slots have been queued by the receiver's
      // thread meanwhile.
      ASSERT_EQ(std::system(send.c_str()), 0);
      std::vector<int32_t> ends;
      const std::vector<uint8_t> got = TakeSlots(*r, 2, &ends);
      r->Stop();
      ASSERT_EQ(ends.size(), 2u);
      for (int32_t end : ends) EXPECT_GE(end, 50008);
      // ffmpeg sends whole packets per datagram; stored back to back they keep
      // the datagram framing: 188-byte packets, behind a 12-byte RTP header.
      size_t d = 0;
      while (d + c.header + 188 <= got.size()) {
        if (c.header == 12) {
          ASSERT_EQ(got[d], 0x80) << d;
          // The mask removes the marker bit, which shares the byte with the payload type.
          ASSERT_EQ(got[d + 1] & 0x7F, 33) << d;
        }
        ASSERT_EQ(got[d + c.header], 0x47) << d;
        // Plain UDP is checked packet by packet. With RTP the step is the whole datagram, 1328
        // bytes, so only its header and first packet are checked.
        d += c.header == 12 ? c.datagram : 188;
      }
    }
    std::system((std::string("rm -rf ") + dir).c_str());
  });
}

#ifdef PELLOWAY_SENDER
// The project's sender cuts a file into payloads of exactly the given size,
// behind an RTP header or not: the queued bytes are the datagrams in order.
TEST(Multicast, ProjectSenderFileArrivesAsSent) {
  char dir[] = "/tmp/pelloway-sender-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/in.ts";
  // One pattern of 200 payloads, 263,200 bytes. The test reads 114 of them, so the file is long
  // enough for three full slots.
  std::vector<uint8_t> content = Datagram(1316 * 200, 7, 0);
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    for (const bool rtp : {false, true}) {
      SCOPED_TRACE(rtp ? "rtp" : "udp");
      const uint16_t port = rtp ? 5402 : 5400;
      auto r = std::make_unique<Receiver>();
      r->groupAddress = inet_addr(kGroup);
      r->port = htons(port);
      r->interfaceIndex = static_cast<int32_t>(if_nametoindex("lo"));
      ASSERT_EQ(r->Init(), S_OK);
      ASSERT_EQ(r->Start(), S_OK);
      std::vector<std::string> argv = {PELLOWAY_SENDER, "--file", file, "--dest",
                                       std::string(kGroup) + ":" + std::to_string(port),
                                       "--size", "1316", "--rate", "50M", "--quiet"};
      if (rtp) argv.push_back("--rtp");
      ASSERT_EQ(support::RunProgram(argv), 0);
      const size_t datagram = rtp ? 1328 : 1316;
      std::vector<int32_t> ends;
      const std::vector<uint8_t> got = TakeBytes(*r, 3 * 38 * datagram, &ends);
      r->Stop();
      ASSERT_GE(got.size(), 3 * 38 * datagram);
      ExpectWholeDatagrams(ends, datagram, 38);
      for (size_t d = 0; d < 3 * 38; ++d) {
        const size_t header = rtp ? 12 : 0;
        // Only payloads are compared with the file. Datagram d starts at d * 1328 in the RTP run,
        // but its payload comes from d * 1316 in the file, as the header is added by the sender.
        ASSERT_TRUE(std::equal(got.begin() + d * datagram + header, got.begin() + (d + 1) * datagram,
                               content.begin() + d * 1316))
            << "datagram " << d;
        if (rtp) {
          ASSERT_EQ(got[d * datagram], 0x80) << d;
        }
      }
    }
  });
  std::system((std::string("rm -rf ") + dir).c_str());
}
#endif

}  // namespace
