// The video pin's stamping and marking, driven unit by unit on the test
// thread: time base, missing time stamps, the two stamping modes, rate,
// wraps and jumps, the H.264 field period, preroll, formats and the gate.
#include "pins_fixture.h"

namespace pins_test {
namespace {

using pintime::kEventActiveFormatChanged;
using pintime::kEventAspectChanged;
using pintime::kEventPictureSizeChanged;
using pintime::kEventTimestampJump;
using pintime::kEventTimestampWrap;
using pintime::kEventVideoTimeBase;

// Runs the pin on the test thread: Push queues a single unit and then fills one sample, so the
// sample returned belongs to the unit just queued. The filter and its queues live as long as the
// rig, so the time base, wraps and preroll state carry over from push to push.
struct VideoRig {
  VideoRig() : f(new TestFilter()), box(4096) {}
  FilledSample Push(const UnitSpec& wanted) {
    f->videoQueue.Push(MakeUnit(wanted));
    return box.Fill(f->video);
  }
  FilledSample PushPts(int64_t pts, uint16_t streamType = 2) {
    UnitSpec wanted;
    wanted.pts = pts;
    wanted.streamType = streamType;
    return Push(wanted);
  }
  Held<TestFilter> f;
  SampleBox box;
};

TEST(VideoPin, FirstUnitTakesTheBaseAndIsASyncPointWhenKey) {
  VideoRig r;
  UnitSpec first;
  first.pts = 5'000'000'000;  // above 32 bits
  first.keyFrame = true;
  first.randomAccess = true;
  first.bytes = {9, 8, 7, 6};
  const FilledSample s = r.Push(first);
  ASSERT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.data, (std::vector<BYTE>{9, 8, 7, 6}));
  EXPECT_EQ(s.start, 1'000'000);
  EXPECT_FALSE(s.hasStop);  // the stream declared no field period
  EXPECT_TRUE(s.discontinuity);
  EXPECT_TRUE(s.sync);
  EXPECT_FALSE(s.preroll);
  const auto base = r.f->Events(kEventVideoTimeBase);
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].param1, 1);
  // The event carries the 33-bit time stamp in two halves: 5,000,000,000 is 1 * 2^32 +
  // 705,032,704, so the high part is 1 and the low part 705,032,704.
  EXPECT_EQ(base[0].param2, 5'000'000'000 - (int64_t{1} << 32));
  int64_t subsPts = 0;
  // Starts at -1 so that the expected 0 must have been written by the call. The first base is
  // handed over with time 0 although its sample starts at 1,000,000.
  int64_t subsTime = -1;
  r.f->subs->GetTimeBase(&subsPts, &subsTime);
  EXPECT_EQ(subsPts, 5'000'000'000);
  EXPECT_EQ(subsTime, 0);
  EXPECT_EQ(r.f->audio->videoBasePts, 5'000'000'000);

  UnitSpec key;
  key.pts = 5'000'003'600;
  key.keyFrame = true;
  const FilledSample next = r.Push(key);
  EXPECT_EQ(next.start, 1'400'000);
  EXPECT_TRUE(next.sync);
  EXPECT_FALSE(next.discontinuity);
}

// The unit that takes the base is no sync point without a key picture, and
// after a flush the first key unit is one again.
TEST(VideoPin, FirstUnitAfterAFlushIsASyncPointOnlyWhenKey) {
  VideoRig r;
  UnitSpec plain;
  plain.pts = 900'000;
  const FilledSample first = r.Push(plain);
  EXPECT_TRUE(first.discontinuity);
  EXPECT_FALSE(first.sync);
  // The flush must drop the old base. The next unit lies 900,000 ticks on, which is not yet a
  // jump, so with the old base it would start at 101,000,000 instead of 1,000,000.
  r.f->video->ResetForFlush();
  UnitSpec key;
  key.pts = 1'800'000;
  key.keyFrame = true;
  key.randomAccess = true;
  const FilledSample after = r.Push(key);
  EXPECT_EQ(after.start, 1'000'000);
  EXPECT_TRUE(after.discontinuity);
  EXPECT_TRUE(after.sync);
}

// A unit without a time stamp is placed after the unit before it, by that earlier unit's field
// count and not its own. With 20 ms fields, 1,800 ticks each, the first unit's 2 fields give
// 903,600, and the 3 fields of the next give 909,000, which is 9,000 ticks after the base.
TEST(VideoPin, MissingTimeStampFollowsTheFieldPeriod) {
  VideoRig r;
  UnitSpec first;
  first.pts = 900'000;
  first.fieldCount = 2;
  r.Push(first);
  UnitSpec missing;
  missing.ptsPresent = false;
  missing.pts = 0;
  missing.fieldCount = 3;
  EXPECT_EQ(r.Push(missing).start, 1'000'000 + 3'600 * 1000 / 9);  // pts 903,600
  missing.fieldCount = 2;
  EXPECT_EQ(r.Push(missing).start, 1'000'000 + 9'000 * 1000 / 9);  // 3 fields later
}

// In mode 0 the time stamps are ignored: each unit starts 400,000 after the one before, two fields
// of the 200,000 used when the stream declares no period.
TEST(VideoPin, FieldCountingModeStampsFromFieldsNotTimeStamps) {
  VideoRig r;
  r.f->timestampMode = 0;
  const int64_t pts[] = {0, 5'000, 9'999, 20'000};
  const REFERENCE_TIME expected[] = {1'000'000, 1'400'000, 1'800'000, 2'200'000};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.PushPts(pts[i]).start, expected[i]) << i;

  // The base taken in mode 0 must still hold after the switch. From the time stamp the unit starts
  // at 4,000,000; counting on by fields would have given 2,600,000.
  r.f->timestampMode = 1;
  EXPECT_EQ(r.PushPts(27'000).start, 1'000'000 + 27'000 * 1000 / 9);
}

// The rate divides the whole raw time, the initial 1,000,000 included: the first unit starts at
// 500,000, and 90,000 ticks later the raw 11,000,000 becomes 5,500,000.
TEST(VideoPin, RateDividesTheRawTime) {
  VideoRig r;
  r.f->video->ApplyRate(2.0);
  EXPECT_EQ(r.PushPts(450'000).start, 500'000);
  EXPECT_EQ(r.PushPts(540'000).start, 5'500'000);
}

// The step between the first two units selects the field period, kept as a fraction so that thirds
// are not rounded. 3,003 ticks are 333,666.7 units of 100 ns, two fields of 500,500 / 3. 1,876 is
// about one field of 625,625 / 3, so a step may also span a single field. Steps of 1,000 and 0
// leave the period at 200,000.
TEST(VideoPin, H264StepRuleFixesTheFieldPeriodOnce) {
  struct Case {
    int64_t step;
    int64_t num;
    int64_t den;
  } const cases[] = {
      {3'003, 500'500, 3}, {3'600, 200'000, 1}, {3'750, 625'000, 3},
      {1'876, 625'625, 3}, {1'000, 200'000, 1}, {0, 200'000, 1},
  };
  for (const Case& c : cases) {
    // Each case needs a new rig, because the period stays as the first step fixed it.
    VideoRig r;
    r.PushPts(90'000, 27);
    r.PushPts(90'000 + c.step, 27);
    EXPECT_EQ(r.f->video->fieldDurationNum, c.num) << c.step;
    EXPECT_EQ(r.f->video->fieldDurationDen, c.den) << c.step;
    r.PushPts(90'000 + 2 * c.step + 1'800, 27);  // a later step changes nothing
    EXPECT_EQ(r.f->video->fieldDurationNum, c.num) << c.step;
  }
}

TEST(VideoPin, H264FieldPeriodFeedsFieldCounting) {
  VideoRig r;
  r.f->timestampMode = 0;
  UnitSpec wanted;
  wanted.streamType = 27;
  wanted.fieldCount = 1;
  wanted.pts = 0;
  r.Push(wanted);
  wanted.pts = 3'003;
  // The step rule fixes the period before this unit is stamped; each access
  // unit is a frame of two fields, as its time stamps say.
  EXPECT_EQ(r.Push(wanted).start, 1'000'000 + 2 * 500'500 / 3);
  wanted.pts = 6'006;
  // The time comes from the total of four fields: 2,002,000 / 3 is 667,333. Adding the rounded
  // 333,666 twice would give 667,332, so rounding must not build up from unit to unit.
  EXPECT_EQ(r.Push(wanted).start, 1'000'000 + 4 * 500'500 / 3);
}

TEST(VideoPin, WrapsAreCountedBothWays) {
  VideoRig r;
  r.PushPts(8'589'934'000);
  const FilledSample after = r.PushPts(100);
  EXPECT_EQ(r.f->video->wrapCount, 1);
  // The wrap is at 2^33 = 8,589,934,592, so the first unit lies 592 ticks before it and this one
  // 100 after: 692 ticks, or 76,888 in units of 100 ns.
  EXPECT_EQ(after.start, 1'000'000 + 692 * 1000 / 9);
  EXPECT_FALSE(after.discontinuity);
  const auto wraps = r.f->Events(kEventTimestampWrap);
  ASSERT_EQ(wraps.size(), 1u);
  EXPECT_EQ(wraps[0].param1, 194);
  EXPECT_EQ(r.f->subs->wrapCount, 1);
  // The expected wrap time equals the start of the last sample before the wrap, not the 1,076,888
  // of the sample after it.
  EXPECT_EQ(r.f->subs->wrapTime, 1'000'000);

  const FilledSample late = r.PushPts(8'589'934'000);  // from before the wrap
  // Going back over the wrap takes the count down again, so the unit gets its old time back. The
  // step is only 692 ticks back, within the reordering allowed, and so no jump.
  EXPECT_EQ(r.f->video->wrapCount, 0);
  EXPECT_EQ(late.start, 1'000'000);
  EXPECT_EQ(r.f->Events(kEventTimestampJump).size(), 0u);

  // Here the stream starts just after a wrap and an older unit follows. No wrap has been counted
  // yet, and the count must not fall below zero.
  VideoRig fresh;
  fresh.PushPts(100);
  fresh.PushPts(8'589'934'000);
  EXPECT_EQ(fresh.f->video->wrapCount, 0);
}

// After a jump the pin continues at the later of two times. With the stream time at 5,000,000 that
// is 6,000,000; with it at 0, 1,000,000 would step back, so the last sample's 2,000,000 wins. No
// field period is declared, so no duration is added to that last sample.
TEST(VideoPin, ForwardJumpRebasesOnTheStreamTime) {
  struct Case {
    REFERENCE_TIME streamTime;
    REFERENCE_TIME expected;  // max(last sample, stream time + 100 ms)
  } const cases[] = {{5'000'000, 6'000'000}, {0, 2'000'000}};
  for (const Case& c : cases) {
    VideoRig r;
    r.PushPts(0);
    r.PushPts(9'000);  // 2,000,000
    r.f->manualTime = c.streamTime;
    const FilledSample jumped = r.PushPts(9'000 + 1'800'000);
    EXPECT_TRUE(jumped.discontinuity);
    EXPECT_EQ(jumped.start, c.expected);
    const auto jumps = r.f->Events(kEventTimestampJump);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0].param1, 194);
    // The event reports the step in milliseconds: 1,800,000 ticks at 90 per millisecond.
    EXPECT_EQ(jumps[0].param2, 20'000);
    int64_t subsPts = 0;
    int64_t subsTime = 0;
    // The subtitles must move to the same new base, the jumped unit's own time stamp paired with
    // the start its sample got.
    r.f->subs->GetTimeBase(&subsPts, &subsTime);
    EXPECT_EQ(subsPts, 1'809'000);
    EXPECT_EQ(subsTime, c.expected);
    EXPECT_EQ(r.PushPts(1'809'000 + 3'600).start, c.expected + 400'000);
  }
}

TEST(VideoPin, JumpAdoptsTheAudiosResynchronisedBase) {
  VideoRig r;
  // The audio has to be enabled and following, and has to take its base from the video before the
  // jump; otherwise the two pins would not share the new mapping.
  r.f->audio->SetEnabled(true);
  r.f->audio->SetFollowVideo(true);
  r.PushPts(1'000'000);
  r.PushPts(1'003'600);
  r.f->audioQueue.Push(UnitAt(1'003'600));
  EXPECT_EQ(r.box.Fill(r.f->audio).start, 1'400'000);  // following the video
  // The audio meets a jump back first and continues after its last sample
  // (which had no duration to add).
  r.f->audioQueue.Push(UnitAt(500'000));
  EXPECT_EQ(r.box.Fill(r.f->audio).start, 1'400'000);
  // The video would continue at 1,400,000 too; its unit 1,800 ticks after
  // the audio's gets the audio's mapping.
  const FilledSample jumped = r.PushPts(501'800);
  EXPECT_TRUE(jumped.discontinuity);
  EXPECT_EQ(jumped.start, 1'400'000 + 1'800 * 1000 / 9);
  int64_t subsPts = 0;
  int64_t subsTime = 0;
  r.f->subs->GetTimeBase(&subsPts, &subsTime);
  // The base passed on is the video's own unit at the adopted time: 1,800 ticks are 200,000, so
  // 501,800 maps to 1,600,000.
  EXPECT_EQ(subsPts, 501'800);
  EXPECT_EQ(subsTime, 1'600'000);
}

TEST(VideoPin, DiscontinuityWithoutKeyFrameIsPrerollUntilTheNextKeyFrame) {
  VideoRig r;
  r.PushPts(0);
  UnitSpec wanted;
  wanted.pts = 3'600;
  wanted.discontinuity = true;
  FilledSample s = r.Push(wanted);
  EXPECT_TRUE(s.discontinuity);
  EXPECT_TRUE(s.preroll);
  // The fresh spec clears the discontinuity flag, so the preroll of the next sample can only come
  // from what the pin remembers.
  wanted = UnitSpec{};
  wanted.pts = 7'200;
  s = r.Push(wanted);
  EXPECT_TRUE(s.preroll);
  EXPECT_FALSE(s.discontinuity);
  wanted.pts = 10'800;
  wanted.keyFrame = true;
  s = r.Push(wanted);
  EXPECT_FALSE(s.preroll);
  EXPECT_TRUE(s.sync);
  wanted.keyFrame = false;
  wanted.pts = 14'400;
  EXPECT_FALSE(r.Push(wanted).preroll);
}

// For H.264 the unit's aspect is that of a pixel, so the picture aspect is derived from the size:
// 1920 by 1080 with square pixels reduces by 120 to 16:9, and 400 by 1200 to 1:3. A size beyond
// the limits must change nothing: no event, the old width in the media type and the old lastWidth.
TEST(VideoPin, FormatChangesWithinTheLimitsEditTheVideoType) {
  struct Case {
    uint32_t width;
    uint32_t height;
    bool accepted;
    uint32_t pictX;
    uint32_t pictY;
  } const cases[] = {
      {1920, 1080, true, 16, 9},
      {2401, 1080, false, 0, 0},
      {1920, 1201, false, 0, 0},
      {1920, 360, false, 0, 0},  // width / height = 5
      {400, 1200, true, 1, 3},   // height / width = 3 passes
  };
  for (const Case& c : cases) {
    VideoRig r;
    r.f->video->SetStreamFormat(0, 0, 1, 1, 720, 576);
    UnitSpec wanted;
    wanted.streamType = 27;
    wanted.width = c.width;
    wanted.height = c.height;
    wanted.aspectX = 1;
    wanted.aspectY = 1;
    r.Push(wanted);
    VIDEOINFOHEADER2 info;
    std::memcpy(&info, r.f->videoType.pbFormat, sizeof info);
    const auto sizes = r.f->Events(kEventPictureSizeChanged);
    EXPECT_EQ(r.f->Events(kEventAspectChanged).size(), 0u) << c.width;
    if (c.accepted) {
      ASSERT_EQ(sizes.size(), 1u);
      EXPECT_EQ(sizes[0].param1, static_cast<intptr_t>(c.width));
      EXPECT_EQ(sizes[0].param2, static_cast<intptr_t>(c.height));
      EXPECT_EQ(info.dwPictAspectRatioX, c.pictX);
      EXPECT_EQ(info.dwPictAspectRatioY, c.pictY);
      EXPECT_EQ(info.bmiHeader.biWidth, static_cast<LONG>(c.width));
      EXPECT_EQ(r.f->video->lastWidth, c.width);
    } else {
      EXPECT_EQ(sizes.size(), 0u) << c.width;
      EXPECT_EQ(info.bmiHeader.biWidth, 720);
      EXPECT_EQ(info.dwPictAspectRatioX, 4u);
      EXPECT_EQ(r.f->video->lastWidth, 720u);
    }
  }
}

// For MPEG video the unit's aspect is already that of the picture and goes into the media type as
// it stands, 16:9 in place of the declared 4:3.
TEST(VideoPin, MpegAspectAndActiveFormatRaiseTheirEvents) {
  VideoRig r;
  r.f->video->SetStreamFormat(0, 0, 4, 3, 720, 576);
  UnitSpec wanted;
  wanted.aspectX = 16;
  wanted.aspectY = 9;
  wanted.activeFormat = 10;
  r.Push(wanted);
  const auto aspect = r.f->Events(kEventAspectChanged);
  ASSERT_EQ(aspect.size(), 1u);
  EXPECT_EQ(aspect[0].param1, 16);
  EXPECT_EQ(aspect[0].param2, 9);
  EXPECT_EQ(r.f->Events(kEventPictureSizeChanged).size(), 0u);
  VIDEOINFOHEADER2 info;
  std::memcpy(&info, r.f->videoType.pbFormat, sizeof info);
  EXPECT_EQ(info.dwPictAspectRatioX, 16u);
  EXPECT_EQ(info.dwPictAspectRatioY, 9u);
  wanted.pts = 3'600;
  r.Push(wanted);  // same values: nothing new
  wanted.activeFormat = 1;
  r.Push(wanted);  // 1 is never reported
  wanted.activeFormat = 9;
  r.Push(wanted);
  // Four units leave two events: 10 when first seen and 9 at the end. The repeated 10 and the 1
  // raise none.
  const auto afd = r.f->Events(kEventActiveFormatChanged);
  ASSERT_EQ(afd.size(), 2u);
  EXPECT_EQ(afd[0].param1, 10);
  EXPECT_EQ(afd[1].param1, 9);
  EXPECT_EQ(r.f->Events(kEventAspectChanged).size(), 1u);
}

// A single Fill takes both units: the pin drops the first and goes on to the next, so both must be
// queued beforehand. 16 bytes in a 16-byte sample still fit. The dropped unit must not take the
// base, or the second would start at 1,400,000.
TEST(VideoPin, UnitLargerThanTheSampleIsDroppedWhole) {
  Held<TestFilter> f(new TestFilter());
  SampleBox box(16);
  UnitSpec big;
  big.bytes.assign(17, 0xAB);
  big.pts = 0;
  f->videoQueue.Push(MakeUnit(big));
  UnitSpec fits;
  fits.bytes.assign(16, 0x11);
  fits.pts = 3'600;
  f->videoQueue.Push(MakeUnit(fits));
  const FilledSample s = box.Fill(f->video);
  EXPECT_EQ(s.data, std::vector<BYTE>(16, 0x11));
  EXPECT_TRUE(s.discontinuity);
  EXPECT_EQ(s.start, 1'000'000);  // the fitting unit takes the base
  EXPECT_EQ(f->video->oversizeDropped, 1);
  EXPECT_EQ(f->videoQueue.Count(), 0);
}

// The gate opens with fewer than five video units queued, or with fewer than four audio units if
// the file has audio. The second condition keeps a file with little audio queued flowing although
// video has piled up. The video counts include the unit the sample is made from.
TEST(VideoPin, FlowGateFollowsTheQueuesOfAFileSource) {
  struct Case {
    int videoLeft;  // units queued while the sample is made
    int audioQueued;
    bool audioPresent;
    bool open;
  } const cases[] = {
      {4, 10, false, true}, {5, 10, false, false}, {5, 3, true, true}, {5, 4, true, false},
      {5, 3, false, false},
  };
  for (const Case& c : cases) {
    Held<TestFilter> f(new TestFilter());
    SampleBox box(4096);
    f->video->SetSourceKind(2);
    f->video->SetAudioHeaderFound(c.audioPresent);
    for (int i = 0; i < c.videoLeft; ++i) f->videoQueue.Push(UnitAt(3'600 * i));
    for (int i = 0; i < c.audioQueued; ++i) f->audioQueue.Push(UnitAt(0));
    // The gate starts in the opposite state to the expected one, so a pin that left it untouched
    // would fail every case.
    ResetEvent(f->flowGate);
    if (!c.open) SetEvent(f->flowGate);
    box.Fill(f->video);
    EXPECT_EQ(WaitForSingleObject(f->flowGate, 0) == WAIT_OBJECT_0, c.open) << c.videoLeft;
  }
  // A live source leaves the gate alone.
  Held<TestFilter> f(new TestFilter());
  SampleBox box(4096);
  // Eight video units and no audio would close the gate for a file source, so a gate still open
  // shows that the pin did not touch it.
  for (int i = 0; i < 8; ++i) f->videoQueue.Push(UnitAt(3'600 * i));
  SetEvent(f->flowGate);
  box.Fill(f->video);
  EXPECT_EQ(WaitForSingleObject(f->flowGate, 0), WAIT_OBJECT_0);
}

TEST(VideoPin, StartCorrectionMovesTheBaseToTheSmallestOf150) {
  VideoRig r;
  // The argument switches the correction off, so 0 turns it on.
  r.f->video->SetStartCorrectionOff(0);
  r.PushPts(90'000);
  r.PushPts(86'400);  // earlier than the base (reordered pictures)
  // Two units are already in, and these 147 make 149, one short of the number needed.
  for (int i = 2; i < 149; ++i) r.PushPts(90'000 + 3'600 * i);
  EXPECT_EQ(r.f->video->basePts, 90'000);  // corrected only once 150 are known
  const FilledSample s = r.PushPts(90'000 + 3'600 * 149);
  EXPECT_EQ(r.f->video->basePts, 86'400);
  EXPECT_TRUE(r.f->video->startCorrectionDone);
  // The correction comes before the 150th unit is stamped: 540,000 ticks from the new base give
  // 61,000,000, where the old base would give 60,600,000.
  EXPECT_EQ(s.start, 1'000'000 + (626'400 - 86'400) * 1000 / 9);
  int64_t subsPts = 0;
  r.f->subs->GetTimeBase(&subsPts, nullptr);
  EXPECT_EQ(subsPts, 86'400);
}

TEST(VideoPin, StartCorrectionIsOffByDefault) {
  VideoRig r;
  r.PushPts(90'000);
  r.PushPts(86'400);
  // Runs to 151 units, one past the count at which the correction would act if it were on.
  for (int i = 2; i < 151; ++i) r.PushPts(90'000 + 3'600 * i);
  EXPECT_EQ(r.f->video->basePts, 90'000);
  EXPECT_FALSE(r.f->video->startCorrectionDone);
}

// The estimate may replace the period that the step rule chose: the shortest spacing of 900 ticks
// becomes a field period of 100,000. The one step back, 1,800 - 5,000 = -3,200 ticks, must not
// count as a spacing, or it would be the shortest; it is also too small to be a jump.
TEST(VideoPin, SpacingEstimateTakesOnlyShorterForwardSpacings) {
  VideoRig r;
  // Arrival order with a step back; the shortest forward spacing is 900
  // ticks (10 ms), below the 20 ms field period.
  int64_t pts = 0;
  for (int i = 0; i < 150; ++i) {
    r.PushPts(pts, 27);
    pts += (i % 2 == 0) ? 1'800 : 900;
    if (i == 70) pts -= 5'000;
  }
  r.PushPts(pts, 27);
  EXPECT_TRUE(r.f->video->spacingEstimated);
  EXPECT_EQ(r.f->video->fieldDurationNum, 100'000);
  EXPECT_EQ(r.f->video->fieldDurationDen, 1);
}

TEST(VideoPin, StopEventEndsTheWaitForData) {
  Held<TestFilter> f(new TestFilter());
  SampleBox box(64);
  // The queue is empty, so without the event set beforehand Fill would wait on the test thread for
  // a unit that never comes.
  SetEvent(f->video->stopEvent);
  EXPECT_EQ(box.Fill(f->video).hr, S_FALSE);
  EXPECT_EQ(f->video->FillBuffer(nullptr), E_POINTER);
}

}  // namespace
}  // namespace pins_test
