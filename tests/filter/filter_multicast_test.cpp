// End to end in a private network namespace: ffmpeg sends a transport
// stream to a multicast group, the filter loads "udp://@group:port", runs
// the analysis on what arrives and demultiplexes it into its queues.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "filter/event_codes.h"
#include "filter_fixture.h"
#include "platform/win32/time.h"
#include "support/netns.h"

namespace {

TEST(FilterMulticast, LoadedGroupIsAnalysedAndDemultiplexed) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  // The process id keeps test processes running at the same time from writing the same file.
  const std::string file =
      ::testing::TempDir() + "pelloway_filter_multicast_" + std::to_string(getpid()) + ".ts";
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 4 -c:v mpeg2video -g 12 -c:a mp2 -f mpegts " +
      file;
  ASSERT_EQ(std::system(make.c_str()), 0);
  PELLOWAY_IN_PRIVATE_NETWORK([&] {
    // The -re option paces the file at its own speed, so its four seconds are not sent in one
    // burst. A datagram of 1316 bytes holds 7 whole packets of 188.
    const int sender = support::StartProgram(
        {"/usr/bin/ffmpeg", "-loglevel", "error", "-re", "-i", file, "-map", "0", "-c", "copy",
         "-f", "mpegts", "udp://239.255.7.1:5004?pkt_size=1316&ttl=1&localaddr=127.0.0.1"});
    ASSERT_GT(sender, 0);
    HRESULT hr = E_FAIL;
    auto filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    filter->NonDelegatingAddRef();
    // Load stores the location and also starts the receiver, so no Run call is needed before the
    // event is counted.
    ASSERT_EQ(filter->Load(u"udp://@239.255.7.1:5004", nullptr), S_OK);
    EXPECT_EQ(filter->EventCount(kEventReceiverStarted), 1);
    ASSERT_TRUE(WaitFor([&] { return filter->EventCount(kEventAnalysisDone) == 1; }, 20000));
    EXPECT_EQ(filter->EventCount(kEventDataReceived), 1);
    {
      // The filter's own threads work with these settings too, so they are read under the lock.
      CAutoLock settings(&filter->settingsLock);
      EXPECT_EQ(filter->videoPid, 0x100);
      EXPECT_EQ(filter->audioPid, 0x101);
    }
    ASSERT_EQ(filter->EnableOutputs(2), S_OK);
    // Ten units are 0.4 s of video at 25 frames per second, out of about 100 frames sent.
    ASSERT_TRUE(WaitFor([&] { return filter->videoQueue->Count() >= 10; }, 20000));
    EXPECT_GT(filter->audioQueue->Count(), 0);
    // Head leaves the unit in the queue, so it is not freed here.
    const AccessUnit* first = filter->videoQueue->Head();
    EXPECT_EQ(first->width, 320u);
    EXPECT_TRUE(first->ptsPresent);
    kill(sender, SIGTERM);
    support::WaitProgram(sender);
  });
  std::remove(file.c_str());
}

}  // namespace
