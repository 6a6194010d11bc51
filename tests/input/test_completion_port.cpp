// The completion port's receives on a loopback UDP socket: a receive the
// socket serves at once, the stop message behind a socket that never runs
// dry, and the nap that the socket's overflows shorten.
#include "input/completion_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// A UDP socket bound to a free loopback port, and a sender to it.
class LoopbackPair {
 public:
  explicit LoopbackPair(int receiveBuffer = 0) {
    receiver_ = socket(AF_INET, SOCK_DGRAM, 0);
    sender_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (receiveBuffer > 0) {
      setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(receiver_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    getsockname(receiver_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~LoopbackPair() {
    close(receiver_);
    close(sender_);
  }
  int Receiver() const { return receiver_; }
  void Send(int n, size_t size = 1316) {
    std::vector<uint8_t> datagram(size);
    for (int i = 0; i < n; ++i) {
      datagram[0] = static_cast<uint8_t>(i);
      sendto(sender_, datagram.data(), datagram.size(), 0,
             reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }
  }

 private:
  int receiver_ = -1;
  int sender_ = -1;
  sockaddr_in address_{};
};

TEST(CompletionPort, AStopIsSeenWhileTheSocketNeverRunsDry) {
  LoopbackPair pair(1 << 20);
  std::unique_ptr<CompletionPort> port(CompletionPort::Create());
  ASSERT_NE(port, nullptr);
  port->Associate(pair.Receiver(), 7);
  pair.Send(300);
  ASSERT_TRUE(port->PostStop());
  uint8_t buffer[1500];
  int received = 0;
  bool stopped = false;
  while (!stopped && received < 300) {
    port->PostReceive(buffer, sizeof buffer);
    const CompletionPort::Completion c = port->Wait(1000);
    ASSERT_TRUE(c.ok);
    ASSERT_FALSE(c.timedOut);
    if (c.key == 0) {
      stopped = true;
    } else {
      EXPECT_EQ(c.bytes, 1316u);
      EXPECT_EQ(buffer[0], static_cast<uint8_t>(received));
      ++received;
    }
  }
  EXPECT_TRUE(stopped);
  EXPECT_LE(received, 64);
}

// A socket buffer that cannot hold what comes during a nap drops datagrams;
// the socket tells the count with the datagrams queued after the drops, and
// the nap is halved at each overflow seen.
TEST(CompletionPort, OverflowsOfTheSocketHalveTheNap) {
  LoopbackPair pair(4096);
  std::unique_ptr<CompletionPort> port(CompletionPort::Create());
  ASSERT_NE(port, nullptr);
  port->Associate(pair.Receiver(), 7);
  port->SetReceiveNap(200);
  ASSERT_EQ(port->ReceiveNapMicros(), 200);
  uint8_t buffer[1500];
  auto receiveOneAfterDraining = [&] {
    while (true) {
      port->PostReceive(buffer, sizeof buffer);
      if (port->Wait(20).timedOut) break;
    }
    pair.Send(1);
    port->PostReceive(buffer, sizeof buffer);
    return port->Wait(1000).bytes;
  };
  EXPECT_EQ(receiveOneAfterDraining(), 1316u);
  EXPECT_EQ(port->ReceiveNapMicros(), 200);
  pair.Send(200);  // far more than 4 KiB holds
  EXPECT_EQ(receiveOneAfterDraining(), 1316u);
  EXPECT_EQ(port->ReceiveNapMicros(), 100);
  // No drops since: the nap stays.
  EXPECT_EQ(receiveOneAfterDraining(), 1316u);
  EXPECT_EQ(port->ReceiveNapMicros(), 100);
}

}  // namespace
