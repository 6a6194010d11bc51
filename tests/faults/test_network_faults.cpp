// Multicast faults on real peers in a private network namespace: a sender
// that pauses, datagrams dropped by nftables, and RTP whose SSRC changes.
// The filter runs with sinks on its pins as a host would run it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "faults/rig.h"
#include "filter/event_codes.h"
#include "support/netns.h"

namespace {

using faults::Rig;
using faults::Sample;

const char* const kGroup = "239.255.41.1";

int StartSender(const std::string& file, const std::string& port, std::vector<std::string> extra) {
  std::vector<std::string> argv = {PELLOWAY_SENDER, "--file",  file, "--dest",
                                   std::string(kGroup) + ":" + port, "--quiet"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return support::StartProgram(argv);
}

// Sample payloads that are whole PES payloads of the sent file.
size_t WholeCount(const std::vector<Sample>& samples, const faults::PayloadSet& pes) {
  return static_cast<size_t>(std::count_if(samples.begin(), samples.end(),
                                           [&](const Sample& s) { return pes.count(s.data) > 0; }));
}

TEST(NetworkFaults, SenderThatPausesAndResumes) {
  const std::string file = faults::StreamFile(8);
  if (file.empty()) GTEST_SKIP() << "ffmpeg missing";
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    // About 2 s of stream, then 1.5 s of silence, then the rest.
    const int sender = StartSender(file, "5100", {"--rate", "1.2M", "--pause", "230:1500"});
    ASSERT_GT(sender, 0);
    Rig rig;
    faults::Watchdog watchdog(40, "the paused-sender case");
    ASSERT_EQ(rig.Load(std::string("udp://@") + kGroup + ":5100"), S_OK);
    ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 15000));
    ASSERT_GE(rig.ConnectSinks(), 1);
    ASSERT_EQ(rig.Play(), S_OK);
    ASSERT_EQ(support::WaitProgram(sender), 0);
    rig.Stop();
    const auto video = rig.Samples(faults::kVideo);
    ASSERT_GT(video.size(), 20u);
    // The largest gap between arrivals is the pause, and samples came after it.
    size_t gapAt = 0;
    int64_t gap = 0;
    for (size_t i = 1; i < video.size(); ++i) {
      if (video[i].arrivedMs - video[i - 1].arrivedMs > gap) {
        gap = video[i].arrivedMs - video[i - 1].arrivedMs;
        gapAt = i;
      }
    }
    EXPECT_GE(gap, 1000) << "no pause seen in the arrivals";
    EXPECT_GT(video.size() - gapAt, 25u) << "reception did not resume after the pause";
    // The stream was not broken, only late: times keep rising across the gap.
    EXPECT_GT(video[gapAt].start, video[gapAt - 1].start);
    EXPECT_EQ(rig.EventCount(kEventContinuityBreak), 0);
  });
}

TEST(NetworkFaults, DroppedDatagramsBreakOnePesAndRecoverAtTheNext) {
  const std::string file = faults::StreamFile(8);
  if (file.empty()) GTEST_SKIP() << "ffmpeg missing";
  if (std::system("nft --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "nft missing";
  const auto payloads = faults::PesPayloads(file, 0x100);
  const faults::PayloadSet pes(payloads.begin(), payloads.end());
  ASSERT_GT(pes.size(), 100u);
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    ASSERT_EQ(std::system("nft add table inet faults && nft add chain inet faults in "
                          "'{ type filter hook input priority 0; }' && nft add rule inet faults "
                          "in udp dport 5101 numgen random mod 40 == 0 drop"),
              0);
    const int sender = StartSender(file, "5101", {"--rate", "1.5M"});
    ASSERT_GT(sender, 0);
    Rig rig;
    faults::Watchdog watchdog(40, "the datagram-loss case");
    ASSERT_EQ(rig.Load(std::string("udp://@") + kGroup + ":5101"), S_OK);
    ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 15000));
    ASSERT_GE(rig.ConnectSinks(), 1);
    ASSERT_EQ(rig.Play(), S_OK);
    // The rule drops on reception: the sender itself sees no error.
    ASSERT_EQ(support::WaitProgram(sender), 0);
    rig.WaitForEvent(-1, 500);  // the last datagrams through the pipeline
    rig.Stop();
    const auto video = rig.Samples(faults::kVideo);
    ASSERT_GT(video.size(), 40u);
    const int breaks = rig.EventCount(kEventContinuityBreak);
    EXPECT_GT(breaks, 0);
    for (const GraphEvent& e : rig.Events()) {
      if (e.code != kEventContinuityBreak) continue;
      EXPECT_LT(e.param1, 16);
      EXPECT_LT(e.param2, 16);
      EXPECT_NE(e.param1, (e.param2 + 1) % 16) << "a break reported for consecutive counters";
    }
    // Every sample that follows a drop is flagged and is a whole PES payload.
    size_t flagged = 0;
    for (size_t i = 1; i < video.size(); ++i) {
      if (!video[i].discontinuity) continue;
      ++flagged;
      EXPECT_TRUE(pes.count(video[i].data) > 0) << "sample " << i << " after a drop is not whole";
    }
    EXPECT_GT(flagged, 0u) << breaks << " breaks, but no later sample carries the flag";
    // A broken PES is dropped, never delivered cut short. (A run of lost
    // packets whose count is a multiple of 16 cannot be seen; allow one.)
    const size_t whole = WholeCount(video, pes);
    EXPECT_GE(whole + 1, video.size());
    std::printf("%d breaks, %zu flagged samples, %zu of %zu video samples whole\n", breaks,
                flagged, whole, video.size());
  });
}

TEST(NetworkFaults, RtpStreamWhoseSsrcChanges) {
  const std::string file = faults::StreamFile(8);
  if (file.empty()) GTEST_SKIP() << "ffmpeg missing";
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    Rig rig;
    faults::Watchdog watchdog(40, "the SSRC-change case");
    // Sent once the group is joined (the receiver starts after the join),
    // so that a filter slow to start loses none of the beginning.
    std::thread loader(
        [&] { EXPECT_EQ(rig.Load(std::string("rtp://@") + kGroup + ":5102"), S_OK); });
    const bool joined = rig.WaitForEvent(kEventReceiverStarted, 15000);
    const int sender =
        joined ? StartSender(file, "5102",
                             {"--rate", "2.4M", "--rtp", "--ssrc", "0x11111111", "--ssrc-switch",
                              "300:0x22222222", "--ssrc-switch", "600:0x33333333"})
               : -1;
    loader.join();
    ASSERT_TRUE(joined) << "the receiver did not start";
    ASSERT_GT(sender, 0);
    ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 15000));
    int32_t layout = 0, packetSize = 0;
    rig.filter->GetPacketLayout(&layout, &packetSize);
    ASSERT_GE(rig.ConnectSinks(), 1);
    ASSERT_EQ(rig.Play(), S_OK);
    ASSERT_EQ(support::WaitProgram(sender), 0);
    rig.WaitForEvent(-1, 500);
    rig.Stop();
    const auto video = rig.Samples(faults::kVideo);
    // The transport stream inside runs on unbroken across the new sources.
    EXPECT_GE(video.size() + 10, faults::PesPayloads(file, 0x100).size());
    EXPECT_EQ(rig.EventCount(kEventContinuityBreak), 0);
    for (size_t i = 1; i < video.size(); ++i) EXPECT_FALSE(video[i].discontinuity) << i;
  });
}

}  // namespace
