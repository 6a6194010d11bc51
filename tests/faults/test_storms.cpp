// Storms of state changes on a playing file: start/stop cycles, seeks,
// flushes while the analysis runs, pins disconnected and connected again,
// and the filter destroyed while every thread is busy. Each runs under a
// watchdog and must leave a pipeline that still delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "faults/rig.h"
#include "filter/event_codes.h"
#include "platform/win32/trace.h"

namespace {

using faults::Rig;

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Loads the file and connects the sinks; false (with a failure) otherwise.
bool Prepare(Rig& rig, const std::string& file) {
  EXPECT_EQ(rig.Load(file), S_OK);
  EXPECT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 15000));
  EXPECT_EQ(rig.ConnectSinks(), 2);
  return !::testing::Test::HasFailure();
}

// After a storm: from the start of the file, samples flow again.
void ExpectDeliversAfterwards(Rig& rig) {
  rig.Stop();
  const size_t before = rig.SampleCount(faults::kVideo);
  EXPECT_EQ(rig.Seek(0), S_OK);
  ASSERT_EQ(rig.Play(), S_OK);
  EXPECT_TRUE(rig.WaitForSamples(faults::kVideo, before + 10, 10000))
      << "no samples after the storm";
}

class Storms : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = faults::StreamFile(8);
    if (file_.empty()) GTEST_SKIP() << "ffmpeg missing";
  }
  std::string file_;
};

TEST_F(Storms, StartStopCycles) {
  const int cycles = faults::Cycles(200);
  faults::Watchdog watchdog(90, "the start/stop storm");
  Rig rig;
  rig.SetKeepPayloads(false);
  ASSERT_TRUE(Prepare(rig, file_));
  std::mt19937 random(12);
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(rig.Play(), S_OK) << "cycle " << i;
    Sleep(static_cast<int>(random() % 4));
    ASSERT_EQ(rig.Stop(), S_OK) << "cycle " << i;
    if (i % 3 == 0) {
      ASSERT_EQ(rig.graph->Pause(), S_OK);
      ASSERT_EQ(rig.Stop(), S_OK);
    }
  }
  EXPECT_EQ(rig.EventCount(kEventReceiverStarted), 1);
  ExpectDeliversAfterwards(rig);
}

TEST_F(Storms, SeeksWhilePlaying) {
  const int seeks = faults::Cycles(200);
  faults::Watchdog watchdog(90, "the seek storm");
  Rig rig;
  rig.SetKeepPayloads(false);
  ASSERT_TRUE(Prepare(rig, file_));
  ASSERT_EQ(rig.Play(), S_OK);
  std::mt19937 random(7);
  for (int i = 0; i < seeks; ++i) {
    ASSERT_EQ(rig.Seek(static_cast<double>(random() % 7000) / 1000), S_OK) << "seek " << i;
    // Every tenth seek is followed by a stop and a new run, as hosts do.
    if (i % 10 == 0) {
      ASSERT_EQ(rig.Stop(), S_OK);
      ASSERT_EQ(rig.Play(), S_OK);
    }
    Sleep(static_cast<int>(random() % 3));
  }
  ExpectDeliversAfterwards(rig);
  // A seek near the end delivers only the end of the file.
  rig.Stop();
  const size_t before = rig.SampleCount(faults::kVideo);
  ASSERT_EQ(rig.Seek(6.0), S_OK);
  ASSERT_EQ(rig.Play(), S_OK);
  ASSERT_TRUE(rig.WaitForSamples(faults::kVideo, before + 5, 10000));
  Sleep(1500);
  const size_t after = rig.SampleCount(faults::kVideo) - before;
  EXPECT_LT(after, 25u * 3) << "more than the last seconds were delivered";
}

TEST_F(Storms, FlushesDuringTheAnalysis) {
  const int flushes = faults::Cycles(100);
  faults::Watchdog watchdog(90, "the flushes during the analysis");
  TraceCapture trace;
  Rig rig;
  rig.SetKeepPayloads(false);
  // The reader waits at the closed pacing gate until the first flush opens
  // it, so the analysis cannot end before the storm begins.
  ResetEvent(rig.filter->FlowGateEvent());
  std::thread loader([&] {
    EXPECT_EQ(rig.Load(file_), S_OK);
  });
  // The seek master's reposition, as the pins do it: flush, then restart
  // the reader, while the parse-and-push thread is still analysing.
  // A host flushes through a pin once the pipeline threads exist.
  for (int waited = 0; !trace.Contains(u"Demuxing thread thread started.\n") && waited < 100000;
       ++waited) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  int during = 0;
  for (int i = 0; i < flushes; ++i) {
    during += rig.EventCount(kEventAnalysisDone) == 0 ? 1 : 0;
    rig.filter->FlushPipeline();
    rig.filter->SeekToTime(0);
    rig.filter->StartPipeline();
  }
  loader.join();
  EXPECT_GT(during, 0) << "no flush fell into the analysis";
  ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 15000));
  ASSERT_EQ(rig.ConnectSinks(), 2);
  ExpectDeliversAfterwards(rig);
}

TEST_F(Storms, PinsDisconnectedAndConnectedAgain) {
  const int cycles = faults::Cycles(60);
  faults::Watchdog watchdog(90, "the reconnection storm");
  Rig rig;
  rig.SetKeepPayloads(false);
  ASSERT_TRUE(Prepare(rig, file_));
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(rig.Play(), S_OK) << "cycle " << i;
    Sleep(i % 5);
    ASSERT_EQ(rig.Stop(), S_OK);
    rig.DisconnectSinks();
    ASSERT_EQ(rig.ConnectSinks(), 2) << "cycle " << i;
    if (i % 4 == 0) {
      ASSERT_EQ(rig.Seek(0), S_OK);
    }
  }
  ExpectDeliversAfterwards(rig);
}

// Breaks the connections of the video and audio pins at the pins, as the
// graph's Disconnect does but without the graph's lock.
void DisconnectAtThePins(Rig& rig) {
  for (const char16_t* name : {u"Video", u"Audio"}) {
    IPin* pin = nullptr;
    ASSERT_EQ(rig.filter->FindPin(name, &pin), S_OK);
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      peer->Release();
    }
    pin->Disconnect();
    pin->Release();
  }
}

// The reconnection storm's stall made certain: the demux thread, released by
// EnableOutputs, is kept from its connection check (it needs settingsLock,
// held here, as a thread the machine runs late would be kept) until the pins
// have been disconnected. The seek master is still the video pin chosen when
// the outputs were enabled, so a seek on the stopped graph moves the reader.
TEST_F(Storms, SeekMasterIsChosenWhenTheOutputsAreEnabled) {
  faults::Watchdog watchdog(60, "the late connection check");
  Rig rig;
  ASSERT_EQ(rig.Load(file_), S_OK);
  ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 15000));
  ASSERT_EQ(rig.ConnectSinks(false), 2);
  {
    // No graph call under the filter's lock: the graph's lock comes first.
    CAutoLock settings(&rig.filter->settingsLock);
    ASSERT_EQ(rig.filter->EnableOutputs(0x04 | 0x08), S_OK);
    DisconnectAtThePins(rig);
  }
  // Units in the queue: the demux thread is past its check and routing.
  for (int waited = 0; rig.filter->VideoQueue()->Count() == 0; waited += 5) {
    ASSERT_LT(waited, 10000) << "the demux thread never routed";
    Sleep(5);
  }
  ASSERT_EQ(rig.ConnectSinks(), 2);
  ASSERT_EQ(rig.Seek(6.0), S_OK);
  ASSERT_EQ(rig.Play(), S_OK);
  ASSERT_TRUE(rig.WaitForSamples(faults::kVideo, 1, 10000));
  const auto pes = faults::PesPayloads(file_, 0x100);
  const auto first = rig.Samples(faults::kVideo).front().data;
  const auto at = std::find(pes.begin(), pes.end(), first);
  ASSERT_NE(at, pes.end()) << "the first sample is no PES payload of the file";
  // 25 pictures a second: a picture past 4 s, not the start of the file.
  EXPECT_GE(at - pes.begin(), 100) << "the seek to 6 s was ignored";
}

TEST_F(Storms, DestroyedWhileEveryThreadIsBusy) {
  const int rounds = faults::Cycles(12);
  for (int i = 0; i < rounds; ++i) {
    faults::Watchdog watchdog(30, "destruction while busy, round " + std::to_string(i));
    auto rig = std::make_unique<Rig>();
    rig->SetKeepPayloads(false);
    // The sinks' callbacks sleep so the pins' threads are inside delivery.
    rig->SetDeliveryDelay(1 + i % 3);
    ASSERT_TRUE(Prepare(*rig, file_));
    ASSERT_EQ(rig->Play(), S_OK);
    ASSERT_TRUE(rig->WaitForSamples(faults::kVideo, 3, 10000));
    // A seek on another thread while the filter goes away.
    std::thread seeker([&] { rig->Seek(1.0); });
    Sleep(i % 4);
    seeker.join();
    const auto started = std::chrono::steady_clock::now();
    rig->Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

}  // namespace
