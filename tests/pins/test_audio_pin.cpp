// The audio pin's stamping, driven unit by unit on the test thread:
// standalone and video-following bases, wraps and jumps with the rebase
// rule, the resync offer, format changes and the file flow gate.
#include <algorithm>

#include "pins_fixture.h"

namespace pins_test {
namespace {

using pintime::kEventAudioFollowsVideo;
using pintime::kEventAudioTimeBase;
using pintime::kEventTimestampJump;
using pintime::kEventTimestampWrap;

struct AudioRig {
  AudioRig() : f(new TestFilter()), box(4096) { f->audio->SetEnabled(true); }
  FilledSample PushPts(int64_t pts) {
    f->audioQueue.Push(UnitAt(pts));
    return box.Fill(f->audio);
  }
  Held<TestFilter> f;
  SampleBox box;
};

TEST(AudioPin, DisabledPinEndsItsStream) {
  AudioRig r;
  r.f->audio->SetEnabled(false);
  r.f->audioQueue.Push(UnitAt(0));
  EXPECT_EQ(r.box.Fill(r.f->audio).hr, S_FALSE);
  EXPECT_EQ(r.f->audioQueue.Count(), 1);
}

TEST(AudioPin, StandaloneBaseAndStartEqualStop) {
  AudioRig r;
  FilledSample s = r.PushPts(500'000);
  EXPECT_EQ(s.start, 1'000'000);
  EXPECT_EQ(s.stop, 1'000'000);
  EXPECT_TRUE(s.discontinuity);
  EXPECT_FALSE(s.sync);
  s = r.PushPts(502'880);
  EXPECT_EQ(s.start, 1'320'000);
  EXPECT_EQ(s.stop, 1'320'000);
  EXPECT_FALSE(s.discontinuity);
  EXPECT_EQ(r.f->audio->lastSampleDuration, 320'000);
}

TEST(AudioPin, FollowingTheVideoDropsUnitsBeforeItsBase) {
  AudioRig r;
  r.f->audio->SetFollowVideo(true);
  r.f->audio->SetVideoBasePts(1'000'000);
  r.f->audioQueue.Push(UnitAt(990'000));
  r.f->audioQueue.Push(UnitAt(1'000'900));
  const FilledSample s = r.box.Fill(r.f->audio);
  EXPECT_EQ(s.start, 1'100'000);
  EXPECT_TRUE(s.discontinuity);
  EXPECT_TRUE(r.f->audio->syncedToVideo);
  EXPECT_EQ(r.f->audioQueue.Count(), 0);
  const auto base = r.f->Events(kEventAudioTimeBase);
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].param1, 1'100);
  ASSERT_EQ(r.f->events.size(), 2u);
  EXPECT_EQ(r.f->events[0].code, kEventAudioTimeBase);
  EXPECT_EQ(r.f->events[1].code, kEventAudioFollowsVideo);
  // Same time stamp, same stream time as the video.
  EXPECT_EQ(r.PushPts(1'090'000).start, 1'000'000 + 10'000'000);
}

TEST(AudioPin, BackwardStepIsAJump) {
  AudioRig r;
  r.PushPts(100'000);
  r.PushPts(102'880);
  // More than the reordering of pictures back.
  const FilledSample s = r.PushPts(102'880 - 90'001);
  EXPECT_TRUE(s.discontinuity);
  const auto jumps = r.f->Events(kEventTimestampJump);
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0].param1, 195);
  EXPECT_EQ(jumps[0].param2, 1'000);
  // No video base was ever handed over: the pin rebases where the last
  // sample ended.
  EXPECT_EQ(s.start, 1'320'000 + 320'000);
}

TEST(AudioPin, JumpRebasesUnlessTheElapsedTimeExplainsIt) {
  struct Case {
    int64_t jumpTicks;
    REFERENCE_TIME elapsed;  // stream time past the last sample's start
    bool rebased;
    uint8_t sourceKind;
  } const cases[] = {
      {2'700'000, 20'000'000, true, 1},    // 30 s jump, 2 s passed: e = 21,000,000
      {1'350'000, 120'000'000, false, 1},  // 15 s jump, 12 s passed
      {-1'350'000, 120'000'000, true, 1},  // a step back is never explained by time passing
      {1'350'000, 120'000'000, true, 2},   // nor are a file's jumps
  };
  for (const Case& c : cases) {
    AudioRig r;
    r.f->audio->SetSourceKind(c.sourceKind);
    r.f->audio->SetVideoBasePts(0);  // the video keeps its base
    r.PushPts(3'000'000);
    r.PushPts(3'002'880);  // 1,320,000
    r.f->manualTime = 1'320'000 + c.elapsed;
    const int64_t pts = 3'002'880 + c.jumpTicks;
    const FilledSample s = r.PushPts(pts);
    EXPECT_TRUE(s.discontinuity);
    const REFERENCE_TIME kept = 1'000'000 + (pts - 3'000'000) * 1000 / 9;
    // A new base continues after the last sample, on a live source not
    // before the stream time now reached plus 100 ms.
    const REFERENCE_TIME rebased =
        c.sourceKind == 2 ? 1'640'000
                          : std::max<REFERENCE_TIME>(1'640'000, r.f->manualTime + 1'000'000);
    EXPECT_EQ(s.start, c.rebased ? rebased : kept) << c.jumpTicks;
    EXPECT_GT(s.start, 1'320'000) << c.jumpTicks;
    const auto jumps = r.f->Events(kEventTimestampJump);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0].param2, std::llabs(c.jumpTicks / 90));
  }
}

TEST(AudioPin, VideoJumpMetFirstIsFollowed) {
  AudioRig r;
  r.f->audio->SetFollowVideo(true);
  SampleBox videoBox(4096);
  const auto video = [&](int64_t pts) {
    r.f->videoQueue.Push(UnitAt(pts));
    return videoBox.Fill(r.f->video);
  };
  video(3'000'000);
  r.PushPts(3'000'000);
  video(3'002'880);
  r.PushPts(3'002'880);  // 1,320,000
  r.f->manualTime = 1'320'000 + 120'000'000;
  // The video meets a 15 s jump first and continues at the stream time.
  const REFERENCE_TIME videoJumped = video(3'002'880 + 1'350'000).start;
  EXPECT_EQ(videoJumped, 122'320'000);
  // The 12 s passed would explain the jump, but the audio takes the
  // video's new mapping.
  EXPECT_EQ(r.PushPts(3'002'880 + 1'350'000).start, videoJumped);
}

TEST(AudioPin, ForwardWrapCountsAndStaysContinuous) {
  AudioRig r;
  r.PushPts(8'589'934'000);
  const FilledSample s = r.PushPts(100);
  EXPECT_FALSE(s.discontinuity);
  EXPECT_EQ(s.start, 1'000'000 + 692 * 1000 / 9);
  const auto wraps = r.f->Events(kEventTimestampWrap);
  ASSERT_EQ(wraps.size(), 1u);
  EXPECT_EQ(wraps[0].param1, 195);
  EXPECT_EQ(r.PushPts(8'589'934'000).start, 1'000'000);  // a late unit from before
  EXPECT_EQ(r.f->audio->wrapCount, 0);
}

TEST(AudioPin, FormatChangeCarriesTheTypeAndTheSyncPoint) {
  AudioRig r;
  UnitSpec wanted;
  wanted.pts = 0;
  wanted.formatChanged = true;
  r.f->audioQueue.Push(MakeUnit(wanted));
  FilledSample s = r.box.Fill(r.f->audio);
  EXPECT_TRUE(s.sync);
  ASSERT_TRUE(s.hasType);
  EXPECT_TRUE(s.type == r.f->audioType);
  s = r.PushPts(2'880);
  EXPECT_FALSE(s.sync);
  EXPECT_FALSE(s.hasType);
}

TEST(AudioPin, FlowGateHysteresisOfAFileSource) {
  AudioRig r;
  r.f->audio->SetSourceKind(2);
  for (int i = 0; i < 81; ++i) r.f->audioQueue.Push(UnitAt(2'880 * i));
  SetEvent(r.f->flowGate);
  r.box.Fill(r.f->audio);  // 81 queued
  EXPECT_NE(WaitForSingleObject(r.f->flowGate, 0), WAIT_OBJECT_0);
  for (int n = 80; n >= 5; --n) {
    r.box.Fill(r.f->audio);
    ASSERT_NE(WaitForSingleObject(r.f->flowGate, 0), WAIT_OBJECT_0) << n;
  }
  r.box.Fill(r.f->audio);  // 4 queued
  EXPECT_EQ(WaitForSingleObject(r.f->flowGate, 0), WAIT_OBJECT_0);
}

TEST(AudioPin, FollowingPinKeepsTheGateOpenWhileVideoRunsLow) {
  struct Case {
    int videoQueued;
    bool open;
  } const cases[] = {{3, true}, {4, false}};
  for (const Case& c : cases) {
    AudioRig r;
    r.f->audio->SetSourceKind(2);
    r.f->audio->SetFollowVideo(true);
    r.f->audio->SetVideoBasePts(0);
    for (int i = 0; i < 81; ++i) r.f->audioQueue.Push(UnitAt(2'880 * i));
    for (int i = 0; i < c.videoQueued; ++i) r.f->videoQueue.Push(UnitAt(0));
    ResetEvent(r.f->flowGate);
    if (!c.open) SetEvent(r.f->flowGate);
    r.box.Fill(r.f->audio);
    EXPECT_EQ(WaitForSingleObject(r.f->flowGate, 0) == WAIT_OBJECT_0, c.open);
  }
}

TEST(AudioPin, FrameLargerThanTheSampleIsDroppedWhole) {
  Held<TestFilter> f(new TestFilter());
  f->audio->SetEnabled(true);
  SampleBox box(8);
  UnitSpec big;
  big.bytes.assign(9, 1);
  f->audioQueue.Push(MakeUnit(big));
  UnitSpec fits;
  fits.bytes.assign(8, 2);
  f->audioQueue.Push(MakeUnit(fits));
  const FilledSample s = box.Fill(f->audio);
  EXPECT_EQ(s.data, std::vector<BYTE>(8, 2));
  EXPECT_EQ(f->audio->oversizeDropped, 1);
}

}  // namespace
}  // namespace pins_test
