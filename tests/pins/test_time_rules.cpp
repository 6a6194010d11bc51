// The stream-time rules of the video and audio pins, driven unit by unit on
// the test thread: which steps are jumps, how both pins continue together
// after a jump, wraps under a new base, the rate, the field period of field
// counting, units dropped for their size, and the video's stop times.
#include <algorithm>
#include <map>
#include <ostream>
#include <string>

#include "pins_fixture.h"

namespace pins_test {
namespace {

using pintime::kEventTimestampJump;
using pintime::kWrapPeriod;

constexpr REFERENCE_TIME kTogether = 400'000;  // 40 ms

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Both pins of one filter; the audio follows the video unless told not to.
struct PairRig {
  explicit PairRig(bool follow = true) : f(new TestFilter()), videoBox(4096), audioBox(4096) {
    f->audio->SetEnabled(true);
    f->audio->SetFollowVideo(follow);
  }
  FilledSample Video(int64_t pts, bool keyFrame = false, int32_t fields = 2) {
    UnitSpec wanted;
    wanted.pts = pts;
    wanted.keyFrame = keyFrame;
    wanted.fieldCount = fields;
    f->videoQueue.Push(MakeUnit(wanted));
    return videoBox.Fill(f->video);
  }
  FilledSample Audio(int64_t pts) {
    f->audioQueue.Push(UnitAt(pts));
    return audioBox.Fill(f->audio);
  }
  int Jumps(intptr_t tag) {
    int n = 0;
    for (const RaisedEvent& e : f->Events(kEventTimestampJump)) n += e.param1 == tag;
    return n;
  }
  Held<TestFilter> f;
  SampleBox videoBox;
  SampleBox audioBox;
};

// --- Which steps are jumps: the same rule on both pins ---------------------

struct StepCase {
  const char* name;
  int64_t step;  // ticks from one unit to the next
  bool jump;
};
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class JumpRule : public ::testing::TestWithParam<StepCase> {};

TEST_P(JumpRule, IsTheSameOnBothPins) {
  const StepCase& c = GetParam();
  const int64_t first = 2'000'000;
  PairRig video;
  video.Video(first);
  const FilledSample v = video.Video(first + c.step);
  EXPECT_EQ(video.Jumps(194), c.jump ? 1 : 0);
  EXPECT_EQ(v.discontinuity, c.jump);

  PairRig audio(false);
  audio.Audio(first);
  const FilledSample a = audio.Audio(first + c.step);
  EXPECT_EQ(audio.Jumps(195), c.jump ? 1 : 0);
  EXPECT_EQ(a.discontinuity, c.jump);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, JumpRule,
    ::testing::Values(StepCase{"ForwardTenSeconds", 900'000, false},
                      StepCase{"ForwardBeyondTenSeconds", 900'001, true},
                      StepCase{"OneTickBack", -1, false},
                      StepCase{"BackByTheReordering", -90'000, false},
                      StepCase{"BackBeyondTheReordering", -90'001, true},
                      StepCase{"BackByAnEightSecondLoop", -720'000, true}),
    CaseName<StepCase>);

// --- A clip looped three times: both pins continue together ----------------

struct LoopCase {
  const char* name;
  int64_t clipTicks;   // length of the clip's video
  int64_t audioTail;   // ticks the clip's audio runs on past its video
  int64_t audioLag;    // ticks the audio is delivered behind the video (< 0: ahead)
};
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

class LoopedClip : public ::testing::TestWithParam<LoopCase> {};

// Video every 40 ms, audio every 20 ms from the same first time stamp; each
// loop starts over at that time stamp. Units are delivered merged by their
// place in the file, the audio shifted by its lag.
TEST_P(LoopedClip, BothPinsContinueTogetherAndNeverStepBack) {
  const LoopCase& c = GetParam();
  constexpr int64_t kFirst = 126'000;
  constexpr int kLoops = 3;
  struct Unit {
    bool video;
    int loop;
    int64_t pts;
    int64_t order;
  };
  std::vector<Unit> units;
  for (int loop = 0; loop < kLoops; ++loop) {
    const int64_t at = loop * (c.clipTicks + 3'600);
    for (int64_t t = 0; t < c.clipTicks; t += 3'600) units.push_back({true, loop, kFirst + t, at + t});
    for (int64_t t = 0; t < c.clipTicks + c.audioTail; t += 1'800) {
      units.push_back({false, loop, kFirst + t, at + t + c.audioLag});
    }
  }
  std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    return a.order < b.order;
  });
  // The audio follows the video's base: the first video unit goes first.
  const auto firstVideo =
      std::find_if(units.begin(), units.end(), [](const Unit& u) { return u.video; });
  std::rotate(units.begin(), firstVideo, firstVideo + 1);

  PairRig r;
  r.f->video->SetStreamFormat(200'000, 1, 4, 3, 720, 576);
  std::map<std::pair<int, int64_t>, REFERENCE_TIME> videoAt;
  std::map<std::pair<int, int64_t>, REFERENCE_TIME> audioAt;
  REFERENCE_TIME lastVideo = -1;
  REFERENCE_TIME lastAudio = -1;
  for (const Unit& u : units) {
    const FilledSample s = u.video ? r.Video(u.pts) : r.Audio(u.pts);
    ASSERT_EQ(s.hr, S_OK);
    REFERENCE_TIME& last = u.video ? lastVideo : lastAudio;
    EXPECT_GT(s.start, last) << (u.video ? "video" : "audio") << " steps back at loop " << u.loop
                             << " pts " << u.pts;
    last = s.start;
    (u.video ? videoAt : audioAt)[{u.loop, u.pts}] = s.start;
  }
  EXPECT_EQ(r.Jumps(194), kLoops - 1);
  EXPECT_EQ(r.Jumps(195), kLoops - 1);
  int compared = 0;
  for (const auto& [key, audioStart] : audioAt) {
    const auto v = videoAt.find(key);
    if (v == videoAt.end()) continue;
    ++compared;
    EXPECT_LE(std::llabs(v->second - audioStart), kTogether)
        << "loop " << key.first << " pts " << key.second;
  }
  const int64_t common = c.clipTicks + std::min<int64_t>(c.audioTail, 0);
  EXPECT_GE(compared, static_cast<int>(kLoops * (common / 3'600) - 2));
  // Three loops end near three clip lengths, not earlier and not hours on.
  const REFERENCE_TIME expectedEnd = 1'000'000 + kLoops * c.clipTicks * 1000 / 9;
  EXPECT_NEAR(static_cast<double>(lastVideo), static_cast<double>(expectedEnd), 10'000'000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopedClip,
    ::testing::Values(LoopCase{"VideoMeetsTheSeamFirst", 720'000, 0, 27'000},
                      LoopCase{"AudioMeetsTheSeamFirst", 720'000, 0, -27'000},
                      // An audio frame more or less than the video, as encoders end.
                      LoopCase{"AudioRunsLongerVideoFirst", 720'000, 2'700, 27'000},
                      LoopCase{"AudioRunsLongerAudioFirst", 720'000, 2'700, -27'000},
                      LoopCase{"VideoRunsLongerVideoFirst", 720'000, -2'700, 27'000},
                      LoopCase{"VideoRunsLongerAudioFirst", 720'000, -2'700, -27'000},
                      LoopCase{"AudioStopsEarlyVideoFirst", 720'000, -90'000, 27'000},
                      LoopCase{"TwentySecondClip", 1'800'000, 1'800, 4'500},
                      LoopCase{"TwoSecondClipAudioALoopBehind", 180'000, 0, 200'000}),
    CaseName<LoopCase>);

// --- Where a pin continues after a jump ------------------------------------

TEST(JumpContinuation, LiveSourcesNotBeforeTheStreamTimeFilesRightAfterTheLastSample) {
  struct Case {
    const char* name;
    uint8_t sourceKind;
    REFERENCE_TIME streamTime;
    REFERENCE_TIME expected;
  } const cases[] = {
      {"LiveBehind", 1, 0, 2'200'000},           // the last sample ended at 2,200,000
      {"LiveAhead", 1, 50'000'000, 51'000'000},  // the stream time ran on: 100 ms after it
      {"FileAhead", 2, 50'000'000, 2'200'000},   // a file's stream time may follow the video
  };
  for (const Case& c : cases) {
    for (const bool video : {true, false}) {
      PairRig r(false);
      r.f->video->SetSourceKind(c.sourceKind);
      r.f->audio->SetSourceKind(c.sourceKind);
      r.f->video->SetStreamFormat(200'000, 1, 4, 3, 720, 576);
      const auto push = [&](int64_t pts) { return video ? r.Video(pts) : r.Audio(pts); };
      push(900'000);
      push(903'600);
      push(907'200);  // 1,800,000, lasting 400,000
      r.f->manualTime = c.streamTime;
      EXPECT_EQ(push(700'000).start, c.expected) << c.name << (video ? " video" : " audio");
    }
  }
}

// --- A new base after the 2^33 wrap ----------------------------------------

struct WrapCase {
  const char* name;
  // What happens after both pins have crossed the wrap: 0 stop and play,
  // 1 a rate change to 2.0, 2 nothing (the audio's base is taken across it).
  int after;
};
void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class NewBaseAfterTheWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(NewBaseAfterTheWrap, StartsAtTheFirstSampleTime) {
  const WrapCase& c = GetParam();
  PairRig r;
  const int64_t nearEnd = kWrapPeriod - 1'800;
  if (c.after == 2) {
    // The video's base lies before the wrap, the audio's first unit after it.
    EXPECT_EQ(r.Video(nearEnd).start, 1'000'000);
    const FilledSample a = r.Audio(1'800);
    EXPECT_EQ(a.start, 1'000'000 + 3'600 * 1000 / 9);
    EXPECT_EQ(r.Video(1'800).start, a.start);
    return;
  }
  r.Video(nearEnd);
  r.Audio(nearEnd);
  r.Video(1'800);
  r.Audio(1'800);
  ASSERT_EQ(r.f->video->wrapCount, 1);
  double rate = 1.0;
  if (c.after == 0) {
    r.f->video->OnThreadDestroy();
    r.f->audio->OnThreadStartPlay();
    r.f->video->OnThreadStartPlay();
  } else {
    rate = 2.0;
    r.f->video->ApplyRate(rate);
    r.f->audio->ApplyRate(rate);
    r.f->audio->OnThreadStartPlay();
    r.f->video->OnThreadStartPlay();
  }
  const auto at = [rate](REFERENCE_TIME raw) { return static_cast<REFERENCE_TIME>(raw / rate); };
  EXPECT_EQ(r.Video(90'000).start, at(1'000'000));
  EXPECT_EQ(r.Video(93'600).start, at(1'400'000));
  EXPECT_EQ(r.Audio(93'600).start, at(1'400'000));
}

INSTANTIATE_TEST_SUITE_P(Wraps, NewBaseAfterTheWrap,
                         ::testing::Values(WrapCase{"StopAndPlay", 0}, WrapCase{"RateChange", 1},
                                           WrapCase{"AudioBaseAcrossTheWrap", 2}),
                         CaseName<WrapCase>);

// --- A jump at a rate other than 1.0 continues where the samples were ------

struct RatedJumpCase {
  const char* name;
  bool video;
  int64_t jump;  // ticks
};
void PrintTo(const RatedJumpCase& c, std::ostream* out) { *out << c.name; }

class JumpAtRateTwo : public ::testing::TestWithParam<RatedJumpCase> {};

TEST_P(JumpAtRateTwo, ContinuesAfterTheLastSample) {
  const RatedJumpCase& c = GetParam();
  PairRig r(false);
  CPushPinUdpBase* pin = c.video ? static_cast<CPushPinUdpBase*>(r.f->video)
                                 : static_cast<CPushPinUdpBase*>(r.f->audio);
  pin->ApplyRate(2.0);
  if (c.video) r.f->video->SetStreamFormat(200'000, 1, 0, 0, 0, 0);
  const auto push = [&](int64_t pts) { return c.video ? r.Video(pts) : r.Audio(pts); };
  push(0);
  FilledSample last;
  for (int64_t pts = 3'600; pts <= 900'000; pts += 3'600) last = push(pts);
  ASSERT_EQ(last.start, 50'500'000);
  const FilledSample jumped = push(900'000 + c.jump);
  EXPECT_TRUE(jumped.discontinuity);
  EXPECT_EQ(jumped.start, 50'500'000 + 200'000);  // one 40 ms frame later, at rate 2
  EXPECT_EQ(push(900'000 + c.jump + 3'600).start, 50'500'000 + 400'000);
}

INSTANTIATE_TEST_SUITE_P(Pins, JumpAtRateTwo,
                         ::testing::Values(RatedJumpCase{"VideoForward", true, 1'800'000},
                                           RatedJumpCase{"VideoBack", true, -1'800'000},
                                           RatedJumpCase{"AudioForward", false, 1'800'000},
                                           RatedJumpCase{"AudioBack", false, -1'800'000}),
                         CaseName<RatedJumpCase>);

// --- Field counting takes the field period the stream declares ------------

struct FieldPeriodCase {
  const char* name;
  int64_t num;
  int64_t den;
  REFERENCE_TIME unit300;
  uint16_t streamType = 2;  // H.264 units count access units, a frame each
  int32_t fieldCount = 2;
};
void PrintTo(const FieldPeriodCase& c, std::ostream* out) { *out << c.name; }

class FieldCounting : public ::testing::TestWithParam<FieldPeriodCase> {};

TEST_P(FieldCounting, FollowsTheDeclaredFrameRate) {
  const FieldPeriodCase& c = GetParam();
  PairRig r;
  r.f->timestampMode = 0;
  r.f->video->SetStreamFormat(c.num, c.den, 4, 3, 720, 576);
  // The time stamps are irregular; only the fields count.
  FilledSample s;
  for (int i = 0; i <= 300; ++i) {
    UnitSpec wanted;
    wanted.pts = 90'000 + i * 3'000 + (i % 3) * 500;
    wanted.streamType = c.streamType;
    wanted.fieldCount = c.fieldCount;
    r.f->videoQueue.Push(MakeUnit(wanted));
    s = r.videoBox.Fill(r.f->video);
  }
  EXPECT_EQ(s.start, c.unit300);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FieldCounting,
    ::testing::Values(FieldPeriodCase{"NtscFrames", 500'500, 3, 101'100'000},
                      FieldPeriodCase{"PalFrames", 200'000, 1, 121'000'000},
                      FieldPeriodCase{"FilmFrames", 625'625, 3, 126'125'000},
                      FieldPeriodCase{"H264Frames", 200'000, 1, 121'000'000, 27, 1}),
    CaseName<FieldPeriodCase>);

// --- A unit dropped for its size -------------------------------------------

struct DroppedCase {
  const char* name;
  bool keyFrame;
  int32_t mode;  // the filter's timestamp mode
  bool preroll;  // the pictures after it until the next key frame
  REFERENCE_TIME nextStart;
};
void PrintTo(const DroppedCase& c, std::ostream* out) { *out << c.name; }

class OversizeUnitDropped : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(OversizeUnitDropped, LeavesThePinWaitingForAKeyFrame) {
  const DroppedCase& c = GetParam();
  Held<TestFilter> f(new TestFilter());
  f->timestampMode = c.mode;
  SampleBox box(16);
  const auto unit = [](int64_t pts, bool key, size_t size) {
    UnitSpec wanted;
    wanted.pts = pts;
    wanted.keyFrame = key;
    wanted.bytes.assign(size, 0x11);
    return MakeUnit(wanted);
  };
  f->videoQueue.Push(unit(0, true, 8));
  box.Fill(f->video);
  f->videoQueue.Push(unit(3'600, c.keyFrame, 17));  // too large: dropped
  f->videoQueue.Push(unit(7'200, false, 8));
  const FilledSample next = box.Fill(f->video);
  EXPECT_EQ(f->video->oversizeDropped, 1);
  EXPECT_TRUE(next.discontinuity);
  EXPECT_EQ(next.preroll, c.preroll);
  EXPECT_EQ(next.start, c.nextStart);
  f->videoQueue.Push(unit(10'800, false, 8));
  EXPECT_EQ(box.Fill(f->video).preroll, c.preroll);
  f->videoQueue.Push(unit(14'400, true, 8));
  EXPECT_FALSE(box.Fill(f->video).preroll);
}

INSTANTIATE_TEST_SUITE_P(
    Units, OversizeUnitDropped,
    ::testing::Values(DroppedCase{"KeyFrame", true, 1, true, 1'800'000},
                      DroppedCase{"OtherPicture", false, 1, false, 1'800'000},
                      DroppedCase{"KeyFrameFieldCounting", true, 0, true, 1'800'000}),
    CaseName<DroppedCase>);

// --- The video's stop times --------------------------------------------------

struct StopCase {
  const char* name;
  uint16_t streamType;
  int64_t declaredNum;  // 0: the stream declares no field period
  int64_t declaredDen;
  int32_t fields;  // MPEG video: fields; H.264: access units
  double rate;
  REFERENCE_TIME duration;  // -1: no stop time
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class VideoStopTime : public ::testing::TestWithParam<StopCase> {};

TEST_P(VideoStopTime, IsTheStartPlusTheFrameDurationWhenKnown) {
  const StopCase& c = GetParam();
  PairRig r;
  if (c.declaredNum != 0) r.f->video->SetStreamFormat(c.declaredNum, c.declaredDen, 4, 3, 720, 576);
  if (c.rate != 1.0) r.f->video->ApplyRate(c.rate);
  UnitSpec wanted;
  wanted.streamType = c.streamType;
  wanted.fieldCount = c.fields;
  for (int64_t pts : {0, 3'600}) {
    wanted.pts = pts;
    r.f->videoQueue.Push(MakeUnit(wanted));
    const FilledSample s = r.videoBox.Fill(r.f->video);
    if (pts == 0 && c.streamType == 27) continue;  // the step rule needs two units
    EXPECT_EQ(s.hasStop, c.duration >= 0) << pts;
    if (c.duration >= 0) {
      EXPECT_EQ(s.stop - s.start, c.duration) << pts;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoStopTime,
    ::testing::Values(StopCase{"MpegDeclaredPeriod", 2, 500'500, 3, 3, 1.0, 500'500},
                      StopCase{"MpegAtRateTwo", 2, 200'000, 1, 2, 2.0, 200'000},
                      StopCase{"MpegWithoutPeriod", 2, 0, 0, 2, 1.0, -1},
                      StopCase{"H264StepRule", 27, 0, 0, 1, 1.0, 400'000}),
    CaseName<StopCase>);

// --- Offers between the pins -----------------------------------------------

TEST(TimeHandOver, OffersAreTakenOnceByTheSameJumpOnly) {
  struct Case {
    const char* name;
    int64_t offerPts;
    int64_t offerTime;
    int64_t pts;
    int64_t after;  // where the second pin's samples ended
    int64_t own;    // where it would go on its own
    int64_t expected;
    int64_t shiftOfFirst;
  } const cases[] = {
      {"TakesTheOffer", 126'000, 90'000'000, 127'800, 89'000'000, 89'000'000, 90'200'000, 0},
      {"TakesTheOfferThoughItsClockRanOn", 126'000, 90'000'000, 127'800, 89'000'000, 95'000'000,
       90'200'000, 0},
      {"LacksTimeAndMovesTheFirstOn", 126'000, 90'000'000, 126'000, 90'300'000, 90'300'000,
       90'300'000, 300'000},
      {"OfferAcrossTheWrap", kWrapPeriod - 900, 90'000'000, 900 + kWrapPeriod, 89'000'000,
       89'000'000, 90'200'000, 0},
      {"OtherTimeStamps", 126'000, 90'000'000, 126'000 + 900'001, 90'000'000, 90'000'000,
       90'000'000, 0},
      {"OtherStreamTime", 126'000, 90'000'000, 126'000, 190'000'001, 190'000'001, 190'000'001, 0},
  };
  for (const Case& c : cases) {
    TimeHandOver h;
    h.Link();
    EXPECT_EQ(h.Resolve(TimeHandOver::kVideo, c.offerPts, c.offerTime, c.offerTime), c.offerTime)
        << c.name;
    EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, c.pts, c.after, c.own), c.expected) << c.name;
    EXPECT_EQ(h.TakeShift(TimeHandOver::kVideo), c.shiftOfFirst) << c.name;
    EXPECT_EQ(h.TakeShift(TimeHandOver::kVideo), 0) << c.name;
    EXPECT_EQ(h.TakeShift(TimeHandOver::kAudio), 0) << c.name;
  }
}

TEST(TimeHandOver, TheNearestOfSeveralOffersIsTakenAndTheOlderSpent) {
  TimeHandOver h;
  h.Link();
  // The video met two loops of a 2 s clip before the audio met the first.
  h.Resolve(TimeHandOver::kVideo, 126'000, 21'000'000, 21'000'000);
  h.Resolve(TimeHandOver::kVideo, 126'000, 41'000'000, 41'000'000);
  EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, 126'000, 21'100'000, 21'100'000), 21'100'000);
  EXPECT_EQ(h.TakeShift(TimeHandOver::kVideo), 100'000);
  // The later offer moved on with the video.
  EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, 126'000, 41'000'000, 41'000'000), 41'100'000);
  // Nothing is left: the audio's next jump offers its own.
  EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, 126'000, 61'000'000, 61'000'000), 61'000'000);
}

TEST(TimeHandOver, UnlinkedPinsKeepTheirOwn) {
  TimeHandOver h;
  h.Resolve(TimeHandOver::kVideo, 126'000, 90'000'000, 90'000'000);
  EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, 126'000, 80'000'000, 80'000'000), 80'000'000);
  // An offer made before the audio took its base is taken after it.
  h.Link();
  EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, 126'000, 89'000'000, 89'000'000), 90'000'000);
  h.Resolve(TimeHandOver::kVideo, 126'000, 90'000'000, 90'000'000);
  h.Clear();
  h.Link();
  EXPECT_EQ(h.Resolve(TimeHandOver::kAudio, 126'000, 80'000'000, 80'000'000), 80'000'000);
}

}  // namespace
}  // namespace pins_test
