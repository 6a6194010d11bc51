// Stream formats as pelloway reports them (probe --json) against ffprobe on
// transport streams written by ffmpeg, a radio service played on its own,
// and sample times counted by fields where key pictures and pictures are
// found by the delivery scans.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/generated_stream.h"

namespace e2e {
namespace {

// A test source of the given size and rate, and the codec arguments.
struct Encoded {
  const char* name;
  std::vector<std::string> args;
};

std::vector<std::string> Video(const char* size, const char* rate,
                               std::vector<std::string> codec) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   std::string("testsrc=size=") + size + ":rate=" + rate,
                                   "-t", "0.5"};
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

std::vector<std::string> Audio(const char* rate, std::vector<std::string> codec) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   std::string("sine=f=440:sample_rate=") + rate, "-t", "0.5"};
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                        "yuv420p"};

std::vector<std::string> X264(std::vector<std::string> more) {
  std::vector<std::string> args = kX264;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const Encoded kStreams[] = {
    {"X264InterlacedTff", Video("1920x1080", "25", X264({"-x264opts", "interlaced=1:tff=1"}))},
    {"X264InterlacedBff", Video("1920x1080", "25", X264({"-x264opts", "interlaced=1:bff=1"}))},
    {"X264At25", Video("1280x720", "25", kX264)},
    {"X264At2997", Video("1280x720", "30000/1001", kX264)},
    {"X264Sar16To11", Video("720x576", "25", X264({"-vf", "setsar=16/11"}))},
    {"Mpeg2Aspect16To9Interlaced",
     Video("720x576", "25",
           {"-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-aspect", "16:9"})},
    {"Mpeg2SquareSamples", Video("720x576", "25", {"-c:v", "mpeg2video"})},
    {"Mpeg2Profile422",
     Video("720x576", "25", {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-aspect", "4:3"})},
    {"Mpeg2HighLevel", Video("1920x1080", "30000/1001", {"-c:v", "mpeg2video", "-aspect", "16:9"})},
    {"Mpeg1Cif", Video("352x288", "25", {"-c:v", "mpeg1video"})},
    {"Ac3FivePointOne",
     Audio("48000", {"-af", "aformat=channel_layouts=5.1", "-c:a", "ac3", "-b:a", "384k"})},
    {"Ac3TwoPointOne",
     Audio("48000", {"-af", "aformat=channel_layouts=2.1", "-c:a", "ac3", "-b:a", "192k"})},
    {"Mp2At32kRadio", Audio("32000", {"-c:a", "mp2", "-b:a", "128k", "-ac", "2"})},
};

std::pair<int64_t, int64_t> Fraction(const std::string& text) {
  const size_t colon = text.find_first_of(":/");
  if (colon == std::string::npos) return {0, 0};
  return {std::stoll(text.substr(0, colon)), std::stoll(text.substr(colon + 1))};
}

int ProfileIdc(const std::string& name) {
  if (name == "Constrained Baseline" || name == "Baseline") return 66;
  if (name == "Main") return 77;
  if (name == "High") return 100;
  return -1;
}

// profile bits of the MPEG-2 sequence extension by ffprobe's name (4:2:2
// is an escaped profile with bits 000).
int Mpeg2ProfileBits(const std::string& name) {
  if (name == "Simple") return 5;
  if (name == "Main") return 4;
  if (name == "High") return 1;
  if (name == "4:2:2") return 0;
  return -1;
}

class Formats : public ::testing::TestWithParam<Encoded> {
 protected:
  static void SetUpTestSuite() { dir_ = new std::string(MakeTempDir()); }
  static void TearDownTestSuite() {
    RemoveTree(*dir_);
    delete dir_;
  }
  static std::string* dir_;
};
std::string* Formats::dir_ = nullptr;

void ExpectVideoAgrees(const Json& ref, const Json& v) {
  const std::string codec = ref["codec_name"].text;
  EXPECT_EQ(v["width"].Int(), ref["width"].Int());
  EXPECT_EQ(v["height"].Int(), ref["height"].Int());
  const auto [rateNum, rateDen] = Fraction(ref["r_frame_rate"].text);
  // The catalogue holds the field period: two make a frame.
  EXPECT_EQ(2 * v["frameTimeNum"].Int() * rateNum, 10000000 * v["frameTimeDen"].Int() * rateDen)
      << v["frameTimeNum"].Int() << "/" << v["frameTimeDen"].Int() << " at "
      << ref["r_frame_rate"].text;
  const std::string order = ref.Has("field_order") ? ref["field_order"].text : "";
  const int64_t mode = v["fieldMode"].Int();
  const auto aspect = std::make_pair(v["aspectX"].Int(), v["aspectY"].Int());
  if (codec == "h264") {
    // A sample aspect; pic_struct + 1 for the field order.
    EXPECT_EQ(aspect, Fraction(ref["sample_aspect_ratio"].text));
    EXPECT_EQ(mode == 4, order == "tt") << mode << " " << order;
    EXPECT_EQ(mode == 5, order == "bb") << mode << " " << order;
    EXPECT_EQ(v["profile"].Int(), ProfileIdc(ref["profile"].text));
    EXPECT_EQ(v["level"].Int(), ref["level"].Int());
    return;
  }
  // MPEG video: a display aspect.
  EXPECT_EQ(aspect, Fraction(ref["display_aspect_ratio"].text));
  if (codec == "mpeg1video") {
    EXPECT_EQ(mode, 0);  // no picture coding extension
    EXPECT_EQ(v["profile"].Int(), 0);
    return;
  }
  EXPECT_EQ(mode, order == "tt" ? 2 : order == "bb" ? 3 : 1) << order;
  EXPECT_EQ(v["profile"].Int(), Mpeg2ProfileBits(ref["profile"].text)) << ref["profile"].text;
  EXPECT_EQ(v["level"].Int(), ref["level"].Int());
}

void ExpectAudioAgrees(const Json& ref, const Json& a) {
  EXPECT_EQ(a["channels"].Int(), ref["channels"].Int()) << ref["channel_layout"].text;
  EXPECT_EQ(a["sampleRate"].Int(), std::stoll(ref["sample_rate"].text));
  EXPECT_EQ(a["bitRate"].Int() * 1000, std::stoll(ref["bit_rate"].text));
}

TEST_P(Formats, ProbeAgreesWithFfprobe) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "no ffmpeg/ffprobe";
  std::string name = GetParam().name;
  const std::string path = *dir_ + "/" + name + ".ts";
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"-f", "mpegts", path});
  ASSERT_TRUE(Ffmpeg(args));
  const CommandResult ff =
      RunCapture({"ffprobe", "-v", "error", "-show_streams", "-of", "json", path});
  const auto reference = ParseJson(ff.out);
  ASSERT_TRUE(reference.has_value()) << ff.err;
  ASSERT_EQ((*reference)["streams"].Size(), 1u);
  const Json& ref = (*reference)["streams"][0];
  int status = -1;
  const Json probe = ProbeJson(path, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(probe["programs"].Size(), 1u);
  ASSERT_EQ(probe["programs"][0]["streams"].Size(), 1u);
  const Json& s = probe["programs"][0]["streams"][0];
  EXPECT_EQ(s["pid"].Int(), std::stoll(ref["id"].text, nullptr, 16));
  if (ref["codec_type"].text == "video") {
    ASSERT_TRUE(s.Has("video")) << name;
    ExpectVideoAgrees(ref, s["video"]);
  } else {
    ASSERT_TRUE(s.Has("audio")) << name;
    ExpectAudioAgrees(ref, s["audio"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Formats, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples lines of one pin.
std::vector<Json> SamplesOf(const std::string& file, const std::string& pin) {
  std::vector<Json> out;
  for (const std::string& line : ReadLines(file)) {
    auto json = ParseJson(line);
    if (json && (*json)["pin"].text == pin) out.push_back(*json);
  }
  return out;
}

class Played : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    dir_ = MakeTempDir();
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }
  std::string dir_;
};

// A DVB radio service: MP2 at 32 kHz and nothing else. The audio plays on its
// own time base, every PES payload in order.
TEST_F(Played, RadioServicePlaysItsAudio) {
  const std::string path = dir_ + "/radio.ts";
  std::vector<std::string> args = Audio("32000", {"-t", "3", "-c:a", "mp2", "-b:a", "128k"});
  args.insert(args.end(), {"-mpegts_service_type", "digital_radio", "-f", "mpegts", path});
  ASSERT_TRUE(Ffmpeg(args));
  const CommandResult r = RunPelloway({"play", path, "--quiet", "--audio-out", dir_ + "/a.mp2",
                                       "--samples", dir_ + "/s.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> audio = SamplesOf(dir_ + "/s.jsonl", "audio");
  ASSERT_GT(audio.size(), 10u);
  EXPECT_TRUE(SamplesOf(dir_ + "/s.jsonl", "video").empty());
  EXPECT_EQ(audio[0]["type"]["sampleRate"].Int(), 32000);
  for (size_t i = 1; i < audio.size(); ++i) {
    EXPECT_GT(audio[i]["start"].Int(), audio[i - 1]["start"].Int()) << "sample " << i;
  }
  const Json probe = ProbeJson(path);
  const int64_t pid = probe["programs"][0]["streams"][0]["pid"].Int();
  ExpectWholeStream(ReadPes(path, static_cast<uint16_t>(pid)), FileBytes(dir_ + "/a.mp2"), 0);

  // The audio PID taken for video, or a PID of no stream, is refused.
  const std::vector<std::string> refusals = {std::to_string(pid) + "," + std::to_string(pid), "0,0x777"};
  for (const std::string& select : refusals) {
    const CommandResult refused = RunPelloway({"play", path, "--quiet", "--null", "--select", select});
    EXPECT_EQ(refused.status, 1) << select;
    EXPECT_NE(refused.err.find("--select"), std::string::npos) << refused.err;
  }
}

// Times counted by fields, one picture per sample: every sample the same
// step further on (a picture not counted repeats a time).
void ExpectEvenSteps(const std::vector<Json>& video) {
  ASSERT_GT(video.size(), 10u);
  const int64_t step = video[1]["start"].Int() - video[0]["start"].Int();
  EXPECT_GT(step, 0);
  for (size_t i = 1; i < video.size(); ++i) {
    EXPECT_EQ(video[i]["start"].Int() - video[i - 1]["start"].Int(), step) << "sample " << i;
  }
}

// MPEG-1: each group of pictures opens with a key picture, which is a sync
// point; no picture is skipped in the field count.
TEST_F(Played, Mpeg1KeyPicturesAndFieldCountedTimes) {
  const std::string path = dir_ + "/mpeg1.ts";
  std::vector<std::string> args = Video("352x288", "25", {"-c:v", "mpeg1video", "-g", "4"});
  args.insert(args.end(), {"-f", "mpegts", path});
  ASSERT_TRUE(Ffmpeg(args));
  const CommandResult r = RunPelloway(
      {"play", path, "--quiet", "--timestamp-mode", "0", "--samples", dir_ + "/s.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> video = SamplesOf(dir_ + "/s.jsonl", "video");
  size_t sync = 0;
  for (const Json& v : video) sync += v["sync"].boolean ? 1 : 0;
  EXPECT_EQ(sync, (video.size() + 3) / 4);  // one sample per picture, in groups of 4
  ExpectEvenSteps(video);
}

// H.264 without access unit delimiters, with runs of non-reference B
// pictures (which share a frame_num), one picture per PES.
TEST_F(Played, H264WithoutDelimitersCountsEveryPicture) {
  const std::string es = dir_ + "/v.h264";
  std::vector<std::string> args = Video(
      "320x240", "25", X264({"-bf", "3", "-x264opts", "b-pyramid=none:aud=0", "-f", "h264"}));
  args.push_back(es);
  ASSERT_TRUE(Ffmpeg(args));
  tsgen::Description d;
  d.duration = 1;
  tsgen::ProgramSpec program;
  tsgen::StreamSpec stream;
  stream.pid = 0x100;
  stream.format = "h264";
  stream.file = es;
  program.streams.push_back(stream);
  d.programs.push_back(program);
  const std::string path = dir_ + "/noaud.ts";
  ASSERT_FALSE(WriteGenerated(d, path).has_value());
  const CommandResult r = RunPelloway(
      {"play", path, "--quiet", "--timestamp-mode", "0", "--samples", dir_ + "/s.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> video = SamplesOf(dir_ + "/s.jsonl", "video");
  ExpectEvenSteps(video);
  std::set<int64_t> times;
  for (const Json& v : video) times.insert(v["start"].Int());
  EXPECT_EQ(times.size(), video.size());
}

}  // namespace
}  // namespace e2e
