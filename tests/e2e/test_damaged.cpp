// Damaged variants of a stream ffmpeg writes, played and probed as a user
// would: a start mid-packet, garbage before the first packet, a slip (a byte
// lost or gained), 204-byte packets, a cut mid-packet, PES headers whose
// lengths mislead. The units the pins deliver are compared with the PES
// payloads of the undamaged stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVideoPid = 0x100;  // ffmpeg's first PIDs
constexpr uint16_t kAudioPid = 0x101;
constexpr size_t kPacket = 188;

Bytes Noise(size_t n) {
  Bytes b(n);
  uint32_t seed = 99;
  for (uint8_t& byte : b) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
    if (byte < 8) byte = 0x47;  // sync bytes that begin no grid
  }
  return b;
}

Bytes StartMidPacket(const Bytes& clean) { return Bytes(clean.begin() + 1000, clean.end()); }

Bytes GarbageBefore(const Bytes& clean) {
  const Bytes noise = Noise(5000);
  Bytes b(noise.size() + clean.size());
  std::copy(noise.begin(), noise.end(), b.begin());
  std::copy(clean.begin(), clean.end(), b.begin() + static_cast<long>(noise.size()));
  return b;
}

// 100 bytes into the first packet of pid at or after `from`.
size_t InsidePacketOf(const Bytes& clean, uint16_t pid, size_t from) {
  for (size_t at = from / kPacket * kPacket; at + kPacket <= clean.size(); at += kPacket) {
    if ((((clean[at + 1] & 0x1F) << 8) | clean[at + 2]) == pid) return at + 100;
  }
  return from;
}

Bytes ByteDeleted(const Bytes& clean) {
  Bytes b = clean;
  b.erase(b.begin() + static_cast<long>(InsidePacketOf(clean, kVideoPid, 500000)));
  return b;
}

Bytes ByteInserted(const Bytes& clean) {
  Bytes b = clean;
  b.insert(b.begin() + static_cast<long>(InsidePacketOf(clean, kAudioPid, 300000)), 0x5A);
  return b;
}

Bytes Packets204(const Bytes& clean) {
  Bytes b;
  for (size_t at = 0; at + kPacket <= clean.size(); at += kPacket) {
    b.insert(b.end(), clean.begin() + static_cast<long>(at),
             clean.begin() + static_cast<long>(at + kPacket));
    b.insert(b.end(), 16, 0x00);  // where the Reed-Solomon parity goes
  }
  return b;
}

Bytes CutMidPacket(const Bytes& clean) { return Bytes(clean.begin(), clean.end() - 1077); }

// The PES_packet_length of every video PES, as fn(bytes that follow the
// length field); unchanged where fn gives a negative value.
template <typename Fn>
Bytes WithVideoPesLengths(const Bytes& clean, Fn fn) {
  Bytes b = clean;
  size_t field = 0;  // offset of the open PES's length field
  size_t after = 0;  // bytes behind it so far
  auto close = [&] {
    const long length = field != 0 ? fn(static_cast<long>(after)) : -1;
    if (length < 0 || length > 0xFFFF) return;
    b[field] = static_cast<uint8_t>(length >> 8);
    b[field + 1] = static_cast<uint8_t>(length);
  };
  for (size_t at = 0; at + kPacket <= b.size(); at += kPacket) {
    const uint8_t* p = &b[at];
    if ((((p[1] & 0x1F) << 8) | p[2]) != kVideoPid || (p[3] & 0x10) == 0) continue;
    size_t offset = 4;
    if ((p[3] & 0x20) != 0) offset += 1u + p[4];
    if (offset >= kPacket) continue;
    if ((p[1] & 0x40) != 0) {
      close();
      field = at + offset + 4;
      after = kPacket - offset - 6;
    } else {
      after += kPacket - offset;
    }
  }
  close();
  return b;
}

// Bounded video PES that carry one byte more than they announce.
Bytes OneByteOverAnnounced(const Bytes& clean) {
  return WithVideoPesLengths(clean, [](long after) { return after - 1; });
}

// Lengths too small to hold the PES header: the PES are unbounded.
Bytes LengthBelowTheHeader(const Bytes& clean) {
  return WithVideoPesLengths(clean, [](long) { return 3L; });
}

struct Damage {
  const char* name;
  Bytes (*make)(const Bytes& clean);
  int sites;          // places where units may be corrupted or lost
  int startOffset;    // what probe reports; -1: not checked
  int packetSize;
  bool shortened;     // video units are the announced bytes: one less
};

// What a pin delivered against the PES of the undamaged stream.
struct Score {
  size_t total = 0;
  size_t exact = 0;       // PES delivered byte for byte
  size_t corrupted = 0;   // units that are no PES of the stream
  size_t gaps = 0;        // runs of PES missing between delivered ones
};

Score Compare(const std::vector<Bytes>& expected, const std::vector<Bytes>& delivered) {
  Score s;
  s.total = expected.size();
  std::vector<bool> matched(expected.size(), false);
  size_t next = 0;
  for (const Bytes& unit : delivered) {
    size_t k = next;
    while (k < expected.size() && expected[k] != unit) ++k;
    if (k == expected.size()) {
      ++s.corrupted;
      continue;
    }
    matched[k] = true;
    ++s.exact;
    next = k + 1;
  }
  size_t first = 0;
  while (first < matched.size() && !matched[first]) ++first;
  for (size_t i = first + 1; i < next; ++i) {
    if (!matched[i] && matched[i - 1]) ++s.gaps;
  }
  return s;
}

// Units in delivery order, cut from the pin's output by the sample sizes.
std::vector<Bytes> Units(const std::string& dir, const std::string& pin) {
  const std::string bytes = ReadFile(dir + "/" + pin);
  std::vector<Bytes> units;
  size_t at = 0;
  for (const std::string& line : ReadLines(dir + "/s.jsonl")) {
    const Json j = ParseJson(line).value_or(Json{});
    if (j["pin"].text != pin) continue;
    const auto size = static_cast<size_t>(j["size"].Int());
    if (at + size > bytes.size()) break;
    units.emplace_back(bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + size));
    at += size;
  }
  return units;
}

std::vector<Bytes> Payloads(const std::vector<Pes>& pes, bool shortened) {
  std::vector<Bytes> out;
  for (const Pes& p : pes) {
    out.push_back(p.payload);
    if (shortened && !out.back().empty()) out.back().pop_back();
  }
  return out;
}

class DamagedStreams : public ::testing::TestWithParam<Damage> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(MakeTempDir());
    const std::string path = *dir_ + "/clean.ts";
    // Ten seconds of H.264 with a key picture every 8 frames, and MPEG audio.
    if (HaveProgram("ffmpeg") &&
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                "sine=f=440:sample_rate=48000", "-t", "10", "-map", "0:v", "-map", "1:a",
                "-c:v", "libx264", "-bf", "0", "-g", "8", "-pix_fmt", "yuv420p", "-c:a", "mp2",
                path})) {
      clean_ = new std::string(path);
    }
  }
  static void TearDownTestSuite() {
    RemoveTree(*dir_);
    delete dir_;
    delete clean_;
    clean_ = nullptr;
  }
  void SetUp() override {
    if (clean_ == nullptr) GTEST_SKIP() << "ffmpeg could not write the test stream";
    out_ = MakeTempDir();
  }
  void TearDown() override { RemoveTree(out_); }

  static std::string* dir_;
  static std::string* clean_;
  std::string out_;
};
std::string* DamagedStreams::dir_ = nullptr;
std::string* DamagedStreams::clean_ = nullptr;

TEST_P(DamagedStreams, PinsDeliverWhatTheDamageLeft) {
  const Damage& d = GetParam();
  const std::string file = out_ + "/damaged.ts";
  const std::string clean = ReadFile(*clean_);
  const Bytes damaged = d.make(Bytes(clean.begin(), clean.end()));
  WriteFile(file, std::string(damaged.begin(), damaged.end()));

  int status = -1;
  const Json probe = ProbeJson(file, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(probe["layout"]["packetSize"].Int(), d.packetSize);
  if (d.startOffset >= 0) {
    EXPECT_EQ(probe["layout"]["startOffset"].Int(), d.startOffset);
  }
  EXPECT_EQ(probe["programs"][0]["streams"].Size(), 2u);

  const CommandResult r =
      RunPelloway({"play", file, "--quiet", "--idle-exit", "0.5", "--video-out", out_ + "/video",
                   "--audio-out", out_ + "/audio", "--samples", out_ + "/s.jsonl", "--events",
                   out_ + "/e.jsonl"},
                  60000);
  EXPECT_EQ(r.status, 0) << r.err;
  int losses = 0;
  for (const std::string& line : ReadLines(out_ + "/e.jsonl")) {
    const int64_t code = ParseJson(line).value_or(Json{})["code"].Int();
    losses += code == 800001 || code == 800006;
  }

  const Score video = Compare(Payloads(ReadPes(*clean_, kVideoPid), d.shortened),
                              Units(out_, "video"));
  const Score audio = Compare(Payloads(ReadPes(*clean_, kAudioPid), false), Units(out_, "audio"));
  std::printf("%s: video %zu/%zu exact, %zu corrupted; audio %zu/%zu exact, %zu corrupted; "
              "%zu gaps, %d loss events\n",
              d.name, video.exact, video.total, video.corrupted, audio.exact, audio.total,
              audio.corrupted, video.gaps + audio.gaps, losses);
  EXPECT_GE(video.exact * 100, video.total * 95);
  EXPECT_GE(audio.exact * 100, audio.total * 95);
  EXPECT_LE(video.corrupted, static_cast<size_t>(2 * d.sites));
  EXPECT_LE(audio.corrupted, static_cast<size_t>(2 * d.sites));
  EXPECT_LE(video.gaps + audio.gaps, static_cast<size_t>(losses)) << "a loss without an event";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedStreams,
    ::testing::Values(Damage{"startMidPacket", StartMidPacket, 0, 128, 188, false},
                      Damage{"garbageBeforeTheFirstPacket", GarbageBefore, 0, 5000, 188, false},
                      Damage{"byteDeleted", ByteDeleted, 1, -1, 188, false},
                      Damage{"byteInserted", ByteInserted, 1, -1, 188, false},
                      Damage{"packets204", Packets204, 0, 0, 204, false},
                      Damage{"cutMidPacket", CutMidPacket, 1, 0, 188, false},
                      Damage{"oneByteOverAnnounced", OneByteOverAnnounced, 0, 0, 188, true},
                      Damage{"lengthBelowTheHeader", LengthBelowTheHeader, 0, 0, 188, false}),
    [](const ::testing::TestParamInfo<Damage>& i) { return i.param.name; });

}  // namespace
}  // namespace e2e
