#include "filter/reframer.h"

#include <gtest/gtest.h>

#include <vector>

#include "filter/queues/packet_queue_reader.h"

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
