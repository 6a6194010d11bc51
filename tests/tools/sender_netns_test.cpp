// pelloway-sender against a plain receiving socket, inside a private
// network namespace made by the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "tsgen/description.h"
#include "tsgen/rtp.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Received {
  Bytes data;
  // The kernel's arrival time where the socket stamps its datagrams
  // (StampArrivals), else the moment recv returned it.
  std::chrono::nanoseconds at;
};

// Has the kernel stamp each datagram as it arrives, so that arrival gaps do
// not depend on when a slow (sanitised, loaded) receiver gets to read them.
bool StampArrivals(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

// Receives until `count` datagrams arrived or the socket's time-out passed.
std::vector<Received> Receive(int fd, size_t count) {
  std::vector<Received> out;
  // Larger than the biggest UDP datagram, whose length field ends at 65,535, so recvmsg cannot cut
  // one short.
  Bytes buffer(70000);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  while (out.size() < count) {
    iovec io{buffer.data(), buffer.size()};
    // Built anew for each datagram, because recvmsg overwrites msg_controllen with the length it
    // used; a reused header could leave no room for the next time stamp.
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, 0);
    // A time-out and a real error both end the loop, so callers learn of missing datagrams only
    // from the size of the result.
    if (n < 0) break;
    // Used when no stamp is attached. The kernel's stamp counts from another epoch than the steady
    // clock, so only times of the same kind may be subtracted.
    std::chrono::nanoseconds at = Clock::now().time_since_epoch();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp{};
        // Copied bytewise because CMSG_DATA does not promise an address aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        at = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
      }
    }
    out.push_back({Bytes(buffer.begin(), buffer.begin() + n), at});
  }
  return out;
}

// Puts the program and --quiet in front, so each test lists only the options it is about.
std::vector<std::string> Sender(std::vector<std::string> args) {
  args.insert(args.begin(), {SENDER_COMMAND, "--quiet"});
  return args;
}

// The process id in the name keeps test processes running side by side apart. The temporary stream
// closes at the end of its statement, so the file is complete on return; the caller removes it.
std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Reads the big-endian 64-bit number that follows the 4-byte header of one 188-byte packet. For
// packet 2 of a datagram that is bytes 380 to 387.
uint64_t PacketNumber(const Bytes& d, size_t packet) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[packet * 188 + 4 + static_cast<size_t>(i)];
  return v;
}

TEST(SenderNetns, MulticastDatagramsArriveWholeAndInOrder) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    // The receiver must be open before the sender starts, or the first datagrams are lost. Nothing
    // is read until the sender has ended, so the socket has to hold all 1,000 × 1,316 bytes, about
    // 1.3 MB.
    const int fd = support::OpenMulticastReceiver("239.255.0.1", 5004);
    ASSERT_GE(fd, 0);
    const size_t n = 1000;
    const auto start = Clock::now();
    ASSERT_EQ(support::RunProgram(Sender({"--pattern", "--count", std::to_string(n), "--rate", "100M"})), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto got = Receive(fd, n);
    close(fd);
    ASSERT_EQ(got.size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[i].data.size(), 1316u) << i;
      for (size_t k = 0; k < 7; ++k) {
        ASSERT_EQ(got[i].data[k * 188], 0x47);
        ASSERT_EQ(PacketNumber(got[i].data, k), i * 7 + k) << "datagram " << i;
        // The continuity counter has four bits and follows the packet number: packet 3 of datagram
        // 2 is number 17, so its counter is 1.
        ASSERT_EQ(got[i].data[k * 188 + 3] & 0x0F, (i * 7 + k) & 0x0F);
      }
    }
    // 1,000 × 1,316 bytes at 100 Mbit/s take 105 ms; pacing never goes faster.
    EXPECT_GE(seconds, 0.100);
  });
}

TEST(SenderNetns, FileAsRtpWithSsrcSwitch) {
  tsgen::Description d;
  for (const char* line : {"duration 0.3", "program 1 pmt=0x100", "stream 0x101 format=silence", "out unused"}) {
    ASSERT_EQ(tsgen::ParseDescriptionLine(d, line), std::nullopt);
  }
  std::vector<tsgen::TimedPacket> packets;
  ASSERT_EQ(tsgen::Generate(d, packets), std::nullopt);
  const Bytes file = tsgen::Render(d, packets);
  const std::string path = WriteFile("sender_rtp.ts", file);
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    const int fd = support::OpenMulticastReceiver("239.255.0.7", 5006, 300);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(support::RunProgram(Sender({"--file", path, "--dest", "239.255.0.7:5006", "--rtp", "--ssrc", "0x11",
                                          "--seq", "65530", "--ssrc-switch", "5:0x22", "--rate", "20M"})),
              0);
    // Rounds up to whole datagrams of seven packets: a file of ten packets, 1,880 bytes, needs
    // two.
    const size_t expected = (file.size() + 1315) / 1316;
    // Asking for one more than expected makes the call wait for the socket's time-out, so a
    // surplus datagram shows up in the size check.
    const auto got = Receive(fd, expected + 1);
    close(fd);
    ASSERT_EQ(got.size(), expected);
    Bytes payload;
    for (size_t i = 0; i < got.size(); ++i) {
      const Bytes& g = got[i].data;
      ASSERT_GT(g.size(), 12u);
      // 0x80 is RTP version 2 without padding, extension or CSRCs, which is why the payload starts
      // at byte 12 below.
      EXPECT_EQ(g[0], 0x80);
      EXPECT_EQ(g[1], 33);
      // The sequence number has 16 bits, so it wraps within this run: datagram 5 carries 65535 and
      // datagram 6 carries 0.
      EXPECT_EQ((g[2] << 8) | g[3], static_cast<uint16_t>(65530 + i)) << i;
      const uint32_t ssrc = (uint32_t{g[8]} << 24) | (uint32_t{g[9]} << 16) | (uint32_t{g[10]} << 8) | g[11];
      EXPECT_EQ(ssrc, i < 5 ? 0x11u : 0x22u) << i;
      // Only the last datagram may be shorter than seven packets.
      if (i + 1 < got.size()) {
        EXPECT_EQ(g.size(), 12u + 1316u) << i;
      }
      payload.insert(payload.end(), g.begin() + 12, g.end());
    }
    EXPECT_EQ(payload, file) << "the payloads put together are the file";
  });
  std::filesystem::remove(path);
}

TEST(SenderNetns, UnicastDatagramListKeepsEachSize) {
  std::vector<Bytes> list;
  // The fill byte is the low byte of the size, 0x24 for 1,316 and 0x30 for 1,328, so entries that
  // were swapped would differ in content as well as in length.
  for (size_t size : {1316u, 1328u, 188u, 7u, 9000u, 1u}) list.push_back(Bytes(size, static_cast<uint8_t>(size)));
  const std::string path = WriteFile("sender_list.bin", tsgen::EncodeDatagramList(list));
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    const int fd = support::OpenMulticastReceiver("", 5008, 300);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(support::RunProgram(Sender({"--datagrams", path, "--dest", "127.0.0.1:5008", "--fast"})), 0);
    const auto got = Receive(fd, list.size() + 1);
    close(fd);
    ASSERT_EQ(got.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(got[i].data, list[i]) << i;
    }
  });
  std::filesystem::remove(path);
}

TEST(SenderNetns, PauseStopsAndResumes) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    const int fd = support::OpenMulticastReceiver("239.255.0.1", 5010);
    ASSERT_GE(fd, 0);
    // Must come before the sender starts, so that every arrival carries a kernel stamp and the
    // gaps come from one clock.
    ASSERT_TRUE(StampArrivals(fd));
    // Received while the sender runs; the kernel stamps the arrival times.
    const int pid = support::StartProgram(
        Sender({"--pattern", "--dest", "239.255.0.1:5010", "--count", "20", "--pause", "10:300", "--rate", "10M"}));
    const auto got = Receive(fd, 20);
    close(fd);
    EXPECT_EQ(support::WaitProgram(pid), 0);
    ASSERT_EQ(got.size(), 20u);
    // Time between datagram i - 1 and datagram i, so i must be at least 1. The pause after ten
    // datagrams is therefore gap(10).
    const auto gap = [&](size_t i) {
      return std::chrono::duration<double, std::milli>(got[i].at - got[i - 1].at).count();
    };
    // 20 ms of slack under the 300 ms pause. The other gaps should be near 1 ms at 10 Mbit/s, and
    // their 100 ms limit leaves room for a loaded machine.
    EXPECT_GE(gap(10), 280.0) << "the pause after 10 datagrams";
    for (size_t i = 1; i < 20; ++i)
      if (i != 10) {
        EXPECT_LT(gap(i), 100.0) << i;
      }
    // Ten datagrams of seven packets came before, numbered 0 to 69.
    EXPECT_EQ(PacketNumber(got[10].data, 0), 70u) << "nothing lost across the pause";
  });
}

TEST(SenderNetns, RefusesAnOutsideDestination) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    EXPECT_EQ(support::RunProgram(Sender({"--pattern", "--count", "1", "--dest", "10.0.0.1:5004"})), 2);
  });
}

}  // namespace
