// Stream times of pelloway play on ffmpeg streams whose time stamps step
// back (a clip looped three times), cross the 2^33 wrap, change rate or are
// stamped by counting fields: video and audio together, forward only, in
// range (e2e/stream_times.h), and no frame lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>

#include "e2e/e2e_support.h"
#include "e2e/stream_times.h"

namespace e2e {
namespace {

constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

struct Clip {
  std::string path;
  size_t videoPerLoop = 0;
  size_t audioPerLoop = 0;
};

class StreamTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    dir_ = MakeTempDir();
  }
  void TearDown() override { RemoveTree(dir_); }

  // H.264 with x264's B-pictures and MPEG audio of noise (no two frames
  // alike), the whole file `loops` times over.
  Clip MakeClip(double seconds, int loops, std::vector<std::string> extra = {}) {
    const std::string one = dir_ + "/clip.ts";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                                     "lavfi", "-i", "anoisesrc=sample_rate=48000:seed=7", "-t",
                                     std::to_string(seconds), "-c:v", "libx264", "-g", "25",
                                     "-pix_fmt", "yuv420p", "-c:a", "mp2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(one);
    Clip clip;
    if (!Ffmpeg(args)) return clip;
    clip.videoPerLoop = ReadPes(one, kVideoPid).size();
    clip.audioPerLoop = ReadPes(one, kAudioPid).size();
    const std::string bytes = ReadFile(one);
    std::string all;
    for (int i = 0; i < loops; ++i) all += bytes;
    clip.path = dir_ + "/looped.ts";
    WriteFile(clip.path, all);
    return clip;
  }

  CommandResult Play(const std::string& location, std::vector<std::string> extra) {
    std::vector<std::string> args = {"play", location, "--quiet", "--idle-exit", "1",
                                     "--video-out", dir_ + "/v", "--audio-out", dir_ + "/a",
                                     "--samples", dir_ + "/s.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPelloway(args, 120000);
  }

  struct Checked {
    Delivery video;
    Delivery audio;
  };
  // Every criterion on what the last Play delivered.
  Checked Check(const Clip& clip, double contentSeconds, int segments) {
    const std::vector<Pes> videoPes = ReadPes(clip.path, kVideoPid);
    const std::vector<Pes> audioPes = ReadPes(clip.path, kAudioPid);
    Checked c;
    c.video = Match(videoPes, clip.videoPerLoop, dir_ + "/s.jsonl", "video", FileBytes(dir_ + "/v"));
    c.audio = Match(audioPes, clip.audioPerLoop, dir_ + "/s.jsonl", "audio", FileBytes(dir_ + "/a"));
    EXPECT_EQ(c.video.unmatched, 0u) << "video samples that are no PES of the stream";
    EXPECT_EQ(c.audio.unmatched, 0u) << "audio samples that are no PES of the stream";
    if (c.video.found.empty() || c.audio.found.empty()) {
      ADD_FAILURE() << "nothing delivered";
      return c;
    }
    EXPECT_EQ(MarkSegments(c.video.found), segments);
    EXPECT_EQ(MarkSegments(c.audio.found), segments);
    ExpectForwardOnly(c.video.found, kReordering, "video");
    ExpectForwardOnly(c.audio.found, 0, "audio");
    ExpectInRange(c.video.found, contentSeconds, "video");
    ExpectInRange(c.audio.found, contentSeconds, "audio");
    const int compared = ExpectTogether(c.video.found, c.audio.found);
    EXPECT_GE(compared, static_cast<int>(c.audio.found.size() * 9 / 10));
    return c;
  }

  std::string dir_;
};

// Audio PES a new base leaves out after a stop or a rate change: those
// older than the video's first picture after it (the audio follows the
// video's base, and the audio queue may lie ahead of the video's).
size_t AudioBeforeTheVideosBase(const Delivery& video, const Delivery& audio,
                                const std::vector<Pes>& audioPes) {
  constexpr int64_t kPeriod = int64_t{1} << 33;
  size_t count = 0;
  for (const size_t k : audio.skipped) {
    const auto next = std::find_if(audio.found.begin(), audio.found.end(),
                                   [k](const Found& f) { return f.pes > k; });
    if (next == audio.found.end() || next->segment == 0) continue;
    const int segment = next->segment;
    const auto base = std::find_if(video.found.begin(), video.found.end(),
                                   [segment](const Found& f) { return f.segment == segment; });
    if (base == video.found.end()) continue;
    // Compared the short way round the 33-bit period.
    const int64_t d = ((audioPes[k].pts - base->pts) % kPeriod + kPeriod + kPeriod / 2) % kPeriod -
                      kPeriod / 2;
    count += d < 0;
  }
  return count;
}

// The file's last video PES is never completed (nothing follows it); the
// audio ahead of the first video picture is not delivered. A stop or a rate
// change flushes the renderers, which drop the sample each was holding until
// it was due.
void ExpectNothingLost(const Delivery& video, const Delivery& audio, size_t videoPes,
                       size_t allowedVideoGaps, size_t allowedAudioGaps = 0) {
  ASSERT_FALSE(video.found.empty());
  EXPECT_EQ(video.found.front().pes, 0u);
  EXPECT_GE(video.found.back().pes + 2, videoPes);
  const auto list = [](const std::vector<size_t>& lost) {
    std::ostringstream text;
    for (size_t i = 0; i < lost.size() && i < 12; ++i) text << " " << lost[i];
    return text.str();
  };
  EXPECT_LE(video.skipped.size(), allowedVideoGaps) << "video PES lost:" << list(video.skipped);
  EXPECT_LE(audio.skipped.size(), allowedAudioGaps) << "audio PES lost:" << list(audio.skipped);
}

struct LoopCase {
  const char* name;
  double seconds;
};
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

class LoopedFile : public StreamTimes, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopedFile, PlaysThreeTimesWithVideoAndAudioTogether) {
  const LoopCase& c = GetParam();
  const Clip clip = MakeClip(c.seconds, 3);
  ASSERT_FALSE(clip.path.empty()) << "ffmpeg could not write the clip";
  const CommandResult r = Play(clip.path, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const Checked checked = Check(clip, 3 * c.seconds, 1);
  // The stream jumps back twice; the first picture after each seam carries
  // the jump.
  int seams = 0;
  for (const Found& f : checked.video.found) seams += f.discontinuity && f.loop > 0;
  EXPECT_EQ(seams, 2);
  // Each seam breaks the continuity counters: the PES pending at the break
  // (the copy's last picture, whose end nothing marks) is dropped.
  ExpectNothingLost(checked.video, checked.audio, 3 * clip.videoPerLoop, 2);
  // The three copies end where three clip lengths end.
  EXPECT_NEAR(static_cast<double>(checked.video.found.back().start) / 1e7, 3 * c.seconds, 0.6);
}

INSTANTIATE_TEST_SUITE_P(Clips, LoopedFile,
                         ::testing::Values(LoopCase{"TwoSeconds", 2}, LoopCase{"EightSeconds", 8},
                                           LoopCase{"TwentySeconds", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// 2^33 ticks are 95,443.7 s: the stream wraps 3.7 s in. Played on the wall
// clock, stopped and played again past the wrap, then at rate 2.
TEST_F(StreamTimes, WrapThenStopAndPlayThenRateTwo) {
  const Clip clip = MakeClip(8, 1, {"-output_ts_offset", "95440"});
  ASSERT_FALSE(clip.path.empty()) << "ffmpeg could not write the clip";
  const CommandResult r = Play(clip.path, {"--clock", "realtime", "--changes", "5:stop,1:rate=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Checked checked = Check(clip, 8, 3);
  const size_t older = AudioBeforeTheVideosBase(checked.video, checked.audio,
                                                ReadPes(clip.path, kAudioPid));
  ExpectNothingLost(checked.video, checked.audio, clip.videoPerLoop, 2, 2 + older);
  // Each new base starts at 100 ms divided by the rate.
  std::vector<int64_t> bases;
  for (size_t i = 0; i < checked.video.found.size(); ++i) {
    if (i == 0 || checked.video.found[i].segment != checked.video.found[i - 1].segment) {
      bases.push_back(checked.video.found[i].start);
    }
  }
  EXPECT_EQ(bases, (std::vector<int64_t>{1'000'000, 1'000'000, 500'000}));
}

TEST_F(StreamTimes, RateTwoAndBackDuringPlay) {
  const Clip clip = MakeClip(8, 1);
  ASSERT_FALSE(clip.path.empty()) << "ffmpeg could not write the clip";
  const CommandResult r =
      Play(clip.path, {"--clock", "realtime", "--changes", "2:rate=2,1:rate=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Checked checked = Check(clip, 8, 3);
  const size_t older = AudioBeforeTheVideosBase(checked.video, checked.audio,
                                                ReadPes(clip.path, kAudioPid));
  ExpectNothingLost(checked.video, checked.audio, clip.videoPerLoop, 2, 2 + older);
}

// MPEG-2 video at 29.97 frames/s stamped by counting its fields, for a
// minute: the fields must count 1001/60000 s each, or the video drifts
// from the audio (20 % at the 25 frames/s field period).
TEST_F(StreamTimes, Mpeg2FieldCountingForAMinute) {
  const std::string path = dir_ + "/mpeg2.ts";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-f", "lavfi",
                      "-i", "anoisesrc=sample_rate=48000:seed=3", "-t", "60", "-c:v",
                      "mpeg2video", "-q:v", "8", "-c:a", "mp2", path}));
  Clip clip{path, ReadPes(path, kVideoPid).size(), ReadPes(path, kAudioPid).size()};
  const CommandResult r = Play(path, {"--timestamp-mode", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Checked checked = Check(clip, 60, 1);
  ExpectNothingLost(checked.video, checked.audio, clip.videoPerLoop, 0);
  EXPECT_NEAR(static_cast<double>(checked.video.found.back().start) / 1e7, 60, 0.5);
}

// H.264 counts access units, each a frame of two field periods. Without
// B-pictures the order of delivery is that of display, which field counting
// follows.
TEST_F(StreamTimes, H264FieldCounting) {
  const Clip clip = MakeClip(8, 1, {"-bf", "0"});
  ASSERT_FALSE(clip.path.empty()) << "ffmpeg could not write the clip";
  const CommandResult r = Play(clip.path, {"--timestamp-mode", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Checked checked = Check(clip, 8, 1);
  ExpectNothingLost(checked.video, checked.audio, clip.videoPerLoop, 0);
  EXPECT_NEAR(static_cast<double>(checked.video.found.back().start) / 1e7, 8, 0.5);
}

}  // namespace
}  // namespace e2e
