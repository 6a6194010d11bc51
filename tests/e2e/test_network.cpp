// pelloway on multicast UDP and RTP sent by ffmpeg inside a private network
// namespace.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/e2e_support.h"
#include "e2e/stream_times.h"
#include "support/netns.h"

namespace e2e {
namespace {

class Multicast : public StreamSuite<Multicast> {
 protected:
  static void SetUpTestSuite() {
    WriteStream("av.ts",
                {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                "sine=f=440:sample_rate=48000", "-t", "5", "-c:v", "libx264", "-bf", "0", "-g", "25",
                "-pix_fmt", "yuv420p", "-c:a", "mp2"});
  }

  // ffmpeg sends the file at its own pace to `url` while the body runs.
  static void WhileSending(const std::string& format, const std::string& url,
                           const std::function<void()>& body) {
    const int sender = support::StartProgram({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i",
                                              *file_, "-map", "0", "-c", "copy", "-f", format, url});
    ASSERT_GT(sender, 0);
    body();
    kill(sender, SIGTERM);
    support::WaitProgram(sender);
  }
};

TEST_F(Multicast, PlaysUdpFromFfmpeg) {
  const std::string source = *file_;
  PELLOWAY_IN_PRIVATE_NETWORK([&source] {
    const std::string out = MakeTempDir();
    CommandResult r;
    WhileSending("mpegts", "udp://239.255.0.1:5004?pkt_size=1316&ttl=1", [&] {
      r = RunPelloway({"play", "udp://239.255.0.1:5004", "--duration", "3", "--quiet",
                       "--video-out", out + "/v", "--audio-out", out + "/a"});
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Joined mid-stream: a run of whole PES payloads of the sent stream.
    const auto video = FindRun(ReadPes(source, 0x100), FileBytes(out + "/v"));
    ASSERT_TRUE(video.has_value()) << "the video is no run of the sent PES payloads";
    EXPECT_GE(video->count, 25u);
    const auto audio = FindRun(ReadPes(source, 0x101), FileBytes(out + "/a"));
    ASSERT_TRUE(audio.has_value()) << "the audio is no run of the sent PES payloads";
    RemoveTree(out);
  });
}

TEST_F(Multicast, ProbesRtpFromFfmpeg) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    Json probe;
    int status = -1;
    WhileSending("rtp_mpegts", "rtp://239.255.0.1:5006?ttl=1",
                 [&] { probe = ProbeJson("rtp://239.255.0.1:5006", &status); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(probe["layout"]["layout"].Int(), 2);  // RTP
    EXPECT_EQ(probe["layout"]["packetSize"].Int(), 188);
    const Json& streams = probe["programs"][0]["streams"];
    ASSERT_EQ(streams.Size(), 2u);
    EXPECT_EQ(streams[0]["video"]["width"].Int(), 352);
    EXPECT_EQ(streams[1]["audio"]["sampleRate"].Int(), 48000);
  });
}

#ifdef PELLOWAY_SENDER
// The file as RTP datagrams of seven packets for the project's sender
// (each a 4-byte big-endian length, then the bytes), with `swaps` pairs of
// neighbours exchanged and the datagrams in `dropped` left out.
std::string RtpDatagrams(const std::string& ts, int swaps, const std::vector<size_t>& dropped) {
  std::vector<std::string> datagrams;
  for (size_t at = 0; at < ts.size(); at += 7 * 188) {
    const uint16_t sequence = static_cast<uint16_t>(datagrams.size() + 60000);  // wraps
    std::string d = {'\x80', '\x21', static_cast<char>(sequence >> 8), static_cast<char>(sequence),
                     0, 0, 0, 0, 'P', 'E', 'L', 'L'};
    d += ts.substr(at, 7 * 188);
    datagrams.push_back(d);
  }
  const size_t step = datagrams.size() / static_cast<size_t>(swaps + 1);
  for (int i = 1; i <= swaps; ++i) std::swap(datagrams[i * step], datagrams[i * step + 1]);
  std::string list;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
    const uint32_t n = static_cast<uint32_t>(datagrams[i].size());
    list += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
             static_cast<char>(n)};
    list += datagrams[i];
  }
  return list;
}

TEST_F(Multicast, RtpWithSwappedAndDroppedDatagrams) {
  const std::string source = *file_;
  PELLOWAY_IN_PRIVATE_NETWORK([&source] {
    const std::string ts = ReadFile(source);
    const std::string out = MakeTempDir();
    // The file's own rate, so that the live clock plays it as it comes.
    const std::string rate = std::to_string(ts.size() * 8 / 5);
    struct Case {
      const char* name;
      std::vector<size_t> dropped;
    };
    for (const Case& c : {Case{"swapped", {}}, Case{"swapped and dropped", {40, 41, 90, 150, 200, 260, 300}}}) {
      SCOPED_TRACE(c.name);
      WriteFile(out + "/list", RtpDatagrams(ts, 19, c.dropped));
      CommandResult r;
      std::thread player([&] {
        r = RunPelloway({"play", "rtp://239.255.0.1:5010", "--duration", "7", "--quiet", "--video-out",
                         out + "/v", "--events", out + "/e.jsonl"});
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      EXPECT_EQ(support::RunProgram({PELLOWAY_SENDER, "--datagrams", out + "/list", "--dest",
                                     "239.255.0.1:5010", "--rate", rate, "--quiet"}),
                0);
      player.join();
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string events = ReadFile(out + "/e.jsonl");
      const auto video = FindRun(ReadPes(source, 0x100), FileBytes(out + "/v"));
      if (c.dropped.empty()) {
        // Every unit after the start arrives whole, and no break is seen.
        ASSERT_TRUE(video.has_value()) << "the video is no run of the sent PES payloads";
        EXPECT_GE(video->count + video->first, ReadPes(source, 0x100).size() - 1);
        EXPECT_EQ(events.find("continuity-break"), std::string::npos) << events;
      } else {
        // The units the lost datagrams touched are announced.
        EXPECT_NE(events.find("continuity-break"), std::string::npos) << events;
      }
    }
    RemoveTree(out);
  });
}

// A 2 s clip the sender starts again at its end, at the clip's own rate:
// the time stamps step back every 2 s while the player follows on the wall
// clock. Video and audio stay together and go forward only.
TEST_F(Multicast, LoopedClipKeepsVideoAndAudioTogether) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    const std::string dir = MakeTempDir();
    const std::string clip = dir + "/clip.ts";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                        "anoisesrc=sample_rate=48000:seed=5", "-t", "2", "-c:v", "libx264", "-g",
                        "25", "-pix_fmt", "yuv420p", "-c:a", "mp2", clip}));
    const std::string ts = ReadFile(clip);
    const int sender = support::StartProgram({PELLOWAY_SENDER, "--file", clip, "--loop", "--rate",
                                              std::to_string(ts.size() * 8 / 2), "--dest",
                                              "239.255.0.1:5014", "--quiet"});
    ASSERT_GT(sender, 0);
    const CommandResult r =
        RunPelloway({"play", "udp://239.255.0.1:5014", "--duration", "8", "--quiet", "--video-out",
                     dir + "/v", "--audio-out", dir + "/a", "--samples", dir + "/s.jsonl"});
    kill(sender, SIGTERM);
    support::WaitProgram(sender);
    ASSERT_EQ(r.status, 0) << r.err;
    // The clip's PES over as many copies as can have been sent.
    const auto copies = [](const std::vector<Pes>& one) {
      std::vector<Pes> all;
      for (int i = 0; i < 8; ++i) all.insert(all.end(), one.begin(), one.end());
      return all;
    };
    const std::vector<Pes> video = ReadPes(clip, 0x100);
    const std::vector<Pes> audio = ReadPes(clip, 0x101);
    Delivery v = Match(copies(video), video.size(), dir + "/s.jsonl", "video", FileBytes(dir + "/v"));
    Delivery a = Match(copies(audio), audio.size(), dir + "/s.jsonl", "audio", FileBytes(dir + "/a"));
    EXPECT_EQ(v.unmatched, 0u);
    EXPECT_EQ(a.unmatched, 0u);
    ASSERT_GE(v.found.size(), 100u);
    ASSERT_GE(a.found.size(), 40u);
    EXPECT_EQ(MarkSegments(v.found), 1);
    EXPECT_EQ(MarkSegments(a.found), 1);
    EXPECT_GE(v.found.back().loop - v.found.front().loop, 2);
    ExpectForwardOnly(v.found, kReordering, "video");
    ExpectForwardOnly(a.found, 0, "audio");
    ExpectInRange(v.found, 10, "video");
    ExpectInRange(a.found, 10, "audio");
    EXPECT_GE(ExpectTogether(v.found, a.found), static_cast<int>(a.found.size() * 9 / 10));
    // At each seam the continuity counters break and the PES pending there
    // (the copy's last picture, whose end nothing marks) is dropped.
    EXPECT_LE(v.skipped.size(), static_cast<size_t>(v.found.back().loop - v.found.front().loop));
    EXPECT_TRUE(a.skipped.empty()) << a.skipped.size() << " audio PES lost";
    RemoveTree(dir);
  });
}

// A sender faster than the stream's clock (any sender on the group can be):
// what the player holds stays bounded, the units it drops are announced and
// the sample after them is marked. Sent at its own rate nothing is dropped.
struct SenderCase {
  const char* name;
  const char* rate;
  bool drops;
};

class FastSender : public StreamSuite<FastSender, ::testing::TestWithParam<SenderCase>> {
 protected:
  static void SetUpTestSuite() {
    // Four seconds of 20 Mbit/s MPEG-2 video and MPEG audio, muxed at 24 Mbit/s.
    WriteStream("24M.ts",
                {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "mpeg2video", "-b:v",
                "20M", "-minrate", "20M", "-maxrate", "20M", "-bufsize", "4M", "-g", "12", "-c:a",
                "mp2", "-b:a", "192k", "-muxrate", "24M", "-f", "mpegts"});
  }
};

TEST_P(FastSender, PlayerHoldsABoundedQueue) {
  const SenderCase c = GetParam();
  const std::string stream = *file_;
  PELLOWAY_IN_PRIVATE_NETWORK([&c, &stream] {
    const std::string out = MakeTempDir();
    const int sender = support::StartProgram({PELLOWAY_SENDER, "--file", stream, "--loop",
                                              "--rate", c.rate, "--duration", "12", "--quiet"});
    ASSERT_GT(sender, 0);
    const CommandResult r = RunPelloway(
        {"play", "udp://239.255.0.1:5004", "--duration", "8", "--quiet", "--video-out",
         "/dev/null", "--audio-out", "/dev/null", "--events", out + "/e.jsonl", "--samples",
         out + "/s.jsonl"});
    kill(sender, SIGTERM);
    support::WaitProgram(sender);
    EXPECT_EQ(r.status, 0) << r.err;
#if !defined(PELLOWAY_SANITIZED)  // the sanitizers' own memory would dwarf the bound
    EXPECT_LT(r.peakKb, 64 * 1024) << "peak resident memory in KB";
#endif
    int dropEvents = 0;
    int64_t droppedBytes = 0;
    for (const std::string& line : ReadLines(out + "/e.jsonl")) {
      const Json e = ParseJson(line).value_or(Json{});
      if (e["code"].Int() != 800007) continue;
      ++dropEvents;
      droppedBytes += e["p2"].Int();
    }
    int marked = 0;
    int samples = 0;
    for (const std::string& line : ReadLines(out + "/s.jsonl")) {
      const Json s = ParseJson(line).value_or(Json{});
      ++samples;
      marked += s["discontinuity"].boolean ? 1 : 0;
    }
    std::printf("%s: peak %ld KB, %d drop events, %lld bytes dropped, %d samples\n", c.name,
                r.peakKb, dropEvents, static_cast<long long>(droppedBytes), samples);
    EXPECT_GT(samples, 20);
    if (c.drops) {
      EXPECT_GE(dropEvents, 1);
      EXPECT_GT(droppedBytes, 1000000);
      EXPECT_GT(marked, 2) << "the samples after the drops carry no discontinuity";
    } else {
      EXPECT_EQ(dropEvents, 0);
    }
    RemoveTree(out);
  });
}
INSTANTIATE_TEST_SUITE_P(Rates, FastSender,
                         ::testing::Values(SenderCase{"ownRate", "24M", false},
                                           SenderCase{"eightTimesItsRate", "200M", true}),
                         [](const ::testing::TestParamInfo<SenderCase>& i) {
                           return std::string(i.param.name);
                         });
#endif

TEST_F(Multicast, AJoinOnABadInterfaceFailsAtOnceWithTheReason) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    for (const char* command : {"probe", "play"}) {
      for (const std::vector<std::string>& option :
           {std::vector<std::string>{"--interface-index", "9999"}, std::vector<std::string>{"--interface", "192.0.2.1"}}) {
        SCOPED_TRACE(std::string(command) + " " + option[0]);
        std::vector<std::string> args = {command, "udp://239.255.0.1:5012", "--timeout", "10"};
        args.insert(args.end(), option.begin(), option.end());
        const auto begin = std::chrono::steady_clock::now();
        const CommandResult r = RunPelloway(args);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot receive from udp://239.255.0.1:5012: no such network interface"),
                  std::string::npos)
            << r.err;
      }
    }
  });
}

TEST_F(Multicast, NothingSentIsNoTransportStream) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    const CommandResult r = RunPelloway({"probe", "udp://239.255.0.9:5008", "--timeout", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no transport stream received"), std::string::npos) << r.err;
  });
}

}  // namespace
}  // namespace e2e
