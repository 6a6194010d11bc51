// Pipeline lifecycle on a filter with stand-in pins and a real receiver
// listening on an ephemeral port: starts, graph states, flushes, scan mode
// and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "filter/event_codes.h"
#include "filter_fixture.h"
#include "input/receiver.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// The zero timeout samples the state without blocking. On an auto-reset event the same wait would
// also consume the signal, so use it only on manual-reset events.
bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Compares whole trace lines, trailing newline included, so a line that merely contains the text
// is not counted.
int CountLines(const TraceCapture& trace, const std::u16string& line) {
  const auto lines = trace.Lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class FilterLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    // The unique_ptr owns the object. This extra reference keeps a balanced AddRef and Release on
    // it from reaching zero and deleting it early.
    filter->NonDelegatingAddRef();
    // Unicast on an ephemeral port of the loopback: nothing arrives.
    filter->SetMulticastAddress(0);
    filter->SetPort(0);
  }
  // Declared before the filter and so destroyed after it: the capture is still there while the
  // filter ends its threads.
  TraceCapture trace;
  std::unique_ptr<RecordingFilter> filter;
};

TEST_F(FilterLifecycleTest, RunTwiceStartsTheReceiverOnce) {
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_NE(filter->parseThread, nullptr);
  ASSERT_NE(filter->demuxThread, nullptr);
  // The handles are saved before the stop. Finding the same ones after the second Run shows that
  // the threads were kept, not created again.
  const HANDLE parse = filter->parseThread;
  const HANDLE demux = filter->demuxThread;
  // Stop parks the demux thread by clearing its run event; it does not end the thread.
  filter->Stop();
  EXPECT_FALSE(IsSet(filter->demuxRunEvent));
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_TRUE(IsSet(filter->demuxRunEvent));
  EXPECT_EQ(filter->parseThread, parse);
  EXPECT_EQ(filter->demuxThread, demux);
  EXPECT_EQ(filter->EventCount(kEventReceiverStarted), 1);
  EXPECT_EQ(CountLines(trace, u"Receiver started...\n"), 1);
  EXPECT_EQ(CountLines(trace, u"Parsing thread started.\n"), 1);
  EXPECT_EQ(CountLines(trace, u"Demuxing thread thread started.\n"), 1);
  EXPECT_EQ(filter->receiverStarted, 1);
}

TEST_F(FilterLifecycleTest, FlushParksTheThreadsAndNoSecondStartFollows) {
  ASSERT_EQ(filter->Run(0), S_OK);
  filter->Pause();  // releases the demux thread's first wait
  // Repeats the handshake between the flush and the demux thread, since an ordering problem
  // between two threads may show only in some rounds.
  for (int round = 0; round < 50; ++round) {
    filter->FlushPipeline();
    // The demux thread confirmed and parked itself.
    EXPECT_FALSE(IsSet(filter->demuxRunEvent));
    // The confirmation event is clear again after the flush, so the next round cannot pass on a
    // stale signal.
    EXPECT_FALSE(IsSet(filter->restartDoneEvent));
    // A flush marks each of the three streams for a restart and returns firstVideoPts to its
    // initial -1.
    EXPECT_EQ(filter->videoRestart, 1);
    EXPECT_EQ(filter->audioRestart, 1);
    EXPECT_EQ(filter->subtitleRestart, 1);
    EXPECT_EQ(filter->firstVideoPts, -1);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_TRUE(IsSet(filter->demuxRunEvent));
  }
  EXPECT_EQ(filter->EventCount(kEventReceiverStarted), 1);
  EXPECT_EQ(CountLines(trace, u"Receiver started...\n"), 1);
}

TEST_F(FilterLifecycleTest, FlushBeforeTheFirstPauseIsConfirmed) {
  ASSERT_EQ(filter->Start(0), S_OK);  // the demux thread waits for its start
  // Neither flush may depend on the demux thread having passed its start wait. A flush that
  // blocked forever would hang the test here.
  filter->FlushPipeline();
  filter->FlushPipeline();
  EXPECT_EQ(filter->videoRestart, 1);
  ASSERT_EQ(filter->Pause(), S_OK);
  filter->FlushPipeline();
}

TEST_F(FilterLifecycleTest, StopThenPauseResumesWithoutANewStart) {
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_FALSE(IsSet(filter->demuxRunEvent));
  EXPECT_TRUE(IsSet(filter->Pin(0)->stopEvent));
  EXPECT_TRUE(IsSet(filter->Pin(1)->stopEvent));
  // Stop signals the stop events of the video and audio pins only; the subtitle pin's event stays
  // clear.
  EXPECT_FALSE(IsSet(filter->Pin(2)->stopEvent));
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_TRUE(IsSet(filter->demuxRunEvent));
  EXPECT_TRUE(IsSet(filter->demuxStartEvent));
  EXPECT_FALSE(IsSet(filter->Pin(0)->stopEvent));
  EXPECT_FALSE(IsSet(filter->Pin(1)->stopEvent));
  EXPECT_EQ(filter->paused, 1);
  EXPECT_EQ(filter->EventCount(kEventReceiverStarted), 1);
  EXPECT_EQ(CountLines(trace, u"Receiver started...\n"), 1);
}

TEST_F(FilterLifecycleTest, ScanModeMakesNoDemuxThread) {
  // The call still answers S_OK for a value it ignores, so the mode has to be read back.
  ASSERT_EQ(filter->SetOperatingMode(1), S_OK);  // ignored
  EXPECT_EQ(filter->operatingMode, kModePlayback);
  ASSERT_EQ(filter->SetOperatingMode(2), S_OK);
  ASSERT_EQ(filter->Start(0), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_NE(filter->parseThread, nullptr);
  EXPECT_EQ(filter->demuxThread, nullptr);
  // The scan loop announces itself at once, data or not.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (filter->EventCount(kEventDataReceived) == 0 && Clock::now() < deadline) {
    SleepEx(1, FALSE);
  }
  // Exactly one: zero means the deadline passed, and two would mean a repeated announcement.
  EXPECT_EQ(filter->EventCount(kEventDataReceived), 1);
}

TEST(FilterDestruction, EndsWithinTheBoundsAndJoinsEveryThread) {
  for (const uint8_t mode : {kModePlayback, kModeScan}) {
    SCOPED_TRACE(static_cast<int>(mode));
    HRESULT hr = E_FAIL;
    auto* filter = new RecordingFilter(&hr);
    ASSERT_EQ(hr, S_OK);
    filter->SetMulticastAddress(0);
    filter->SetPort(0);
    filter->SetOperatingMode(mode);
    ASSERT_EQ(filter->Run(0), S_OK);
    if (mode == kModePlayback) filter->Pause();
    const auto begin = Clock::now();
    // Deleting through the base pointer relies on a virtual destructor; RecordingFilter's part
    // then goes first and waits for the threads.
    CPushSourceUdp* base = filter;
    // The stand-in's destructor waits for the threads too; the bounds hold
    // for the whole destruction.
    delete base;
    const auto elapsed = Clock::now() - begin;
    EXPECT_LT(elapsed, std::chrono::milliseconds(mode == kModeScan ? 11000 : 10000));
    // Stricter than the limit above for either mode, so a thread that ends only after a long timed
    // wait fails here first.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000)) << "no thread should need the bounds";
  }
}

TEST(FilterDestruction, StoppingBeforeTheThreadsRanStillEndsThem) {
  for (int i = 0; i < 20; ++i) {
    HRESULT hr = E_FAIL;
    auto filter = std::make_unique<RecordingFilter>(&hr);
    filter->SetMulticastAddress(0);
    filter->SetPort(0);
    // The filter is destroyed at the end of each pass, right after Run, when its threads may not
    // have reached their first wait. There is nothing to compare afterwards: the test passes if
    // every destructor returns.
    ASSERT_EQ(filter->Run(0), S_OK);
  }
}

}  // namespace
