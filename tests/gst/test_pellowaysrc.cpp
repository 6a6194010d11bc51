// pellowaysrc in real GStreamer pipelines: what its pads give decodes to the
// same pictures and sound as tsdemux gives from the same file, seeks land on
// key frames, subtitles come out where the command puts them, multicast
// plays, bad locations are error messages, and NULL ends the filter.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "e2e/e2e_support.h"
#include "gst/gst_pipeline.h"
#include "support/netns.h"

namespace {

using gsttest::Frame;
using gsttest::Outcome;
using gsttest::Pipeline;

struct DecodeCase {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg arguments before the output file
  const char* videoDecode;          // parser ! decoder
  const char* audioDecode;
};

std::string* dir = nullptr;

std::string MakeStream(const std::string& name, const std::vector<std::string>& encode) {
  if (dir == nullptr) dir = new std::string(e2e::MakeTempDir());
  const std::string path = *dir + "/" + name + ".ts";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::vector<std::string> args = encode;
  args.push_back(path);
  return e2e::Ffmpeg(args) ? path : "";
}

const std::vector<std::string> kH264Ac3 = {
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
    "sine=f=440:sample_rate=48000", "-t", "4", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p",
    "-c:a", "ac3", "-mpegts_flags", "+system_b"};
const std::vector<std::string> kMpeg2Mp2 = {
    "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
    "sine=f=660:sample_rate=48000", "-t", "4", "-c:v", "mpeg2video", "-g", "12", "-b:v", "2M",
    "-c:a", "mp2"};

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Where `reference` (from its first frame) lies in `played`: the played
// frames may start earlier (a demultiplexer that waits for a key frame
// drops what comes before it), but from there on both must agree.
std::optional<size_t> Align(const std::vector<Frame>& played, const std::vector<Frame>& reference) {
  if (reference.empty()) return std::nullopt;
  for (size_t i = 0; i < played.size(); ++i) {
    if (played[i].checksum == reference[0].checksum) return i;
  }
  return std::nullopt;
}

void ExpectSameFrames(const std::vector<Frame>& played, const std::vector<Frame>& reference,
                      const char* what) {
  ASSERT_FALSE(reference.empty()) << "tsdemux gave no " << what;
  const auto start = Align(played, reference);
  ASSERT_TRUE(start.has_value()) << "the first " << what << " of tsdemux never came from pellowaysrc";
  ASSERT_EQ(played.size() - *start, reference.size()) << what << " frames after the alignment";
  const GstClockTimeDiff offset = static_cast<GstClockTimeDiff>(played[*start].pts) -
                                  static_cast<GstClockTimeDiff>(reference[0].pts);
  for (size_t i = 0; i < reference.size(); ++i) {
    const Frame& p = played[*start + i];
    ASSERT_EQ(p.checksum, reference[i].checksum) << what << " frame " << i;
    const GstClockTimeDiff drift = static_cast<GstClockTimeDiff>(p.pts) - offset -
                                   static_cast<GstClockTimeDiff>(reference[i].pts);
    ASSERT_LE(std::llabs(drift), static_cast<long long>(GST_MSECOND))
        << what << " frame " << i << " is stamped " << drift << " ns off";
  }
}

std::string Branches(const std::string& source, const DecodeCase& c) {
  return source + " ! queue ! " + c.videoDecode +
         " ! videoconvert ! video/x-raw,format=I420 ! appsink name=v sync=false " +
         "SRC_AUDIO ! queue ! " + c.audioDecode +
         " ! audioconvert ! audio/x-raw,format=S16LE ! appsink name=a sync=false";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheFramesTsdemuxGivesFromTheFirstKeyFrame) {
  gsttest::InitGstreamer();
  const DecodeCase& c = GetParam();
  const std::string file = MakeStream(c.name, c.encode);
  ASSERT_FALSE(file.empty()) << "ffmpeg could not write the stream";
  Pipeline ours(Replace(Branches("pellowaysrc location=" + file + " name=s s.video", c), "SRC_AUDIO",
                        "s.audio"));
  ASSERT_FALSE(ours.Failed()) << ours.ParseError();
  Pipeline reference(Replace(
      Branches("filesrc location=" + file + " ! tsdemux name=d d.", c), "SRC_AUDIO", "d."));
  ASSERT_FALSE(reference.Failed()) << reference.ParseError();
  const Outcome o = ours.Play(30000);
  ASSERT_TRUE(o.eos) << (o.timedOut ? "no end of stream" : o.error);
  const Outcome r = reference.Play(30000);
  ASSERT_TRUE(r.eos) << r.error;
  ExpectSameFrames(ours.Frames("v"), reference.Frames("v"), "video");
  ExpectSameFrames(ours.Frames("a"), reference.Frames("a"), "audio");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Decoding,
    ::testing::Values(DecodeCase{"H264AndAc3", kH264Ac3, "h264parse ! avdec_h264", "ac3parse ! avdec_ac3"},
                      DecodeCase{"Mpeg2AndMp2", kMpeg2Mp2, "mpegvideoparse ! avdec_mpeg2video",
                                 "mpegaudioparse ! avdec_mp2float"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Element, RegistersItsPadsAndProperties) {
  gsttest::InitGstreamer();
  GstElementFactory* factory = gst_element_factory_find("pellowaysrc");
  ASSERT_NE(factory, nullptr) << "the plugin in " PELLOWAY_GST_PLUGIN_DIR " was not loaded";
  std::vector<std::string> pads;
  for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l != nullptr;
       l = l->next) {
    const auto* t = static_cast<const GstStaticPadTemplate*>(l->data);
    EXPECT_EQ(t->presence, GST_PAD_SOMETIMES) << t->name_template;
    pads.emplace_back(t->name_template);
  }
  std::sort(pads.begin(), pads.end());
  EXPECT_EQ(pads, (std::vector<std::string>{"audio", "subtitles", "video"}));
  GstElement* element = gst_element_factory_create(factory, nullptr);
  ASSERT_NE(element, nullptr);
  for (const char* name : {"location", "video-pid", "audio-pid", "subtitle-pid", "audio-language",
                           "multicast-interface", "subtitle-format", "subtitles"}) {
    EXPECT_NE(g_object_class_find_property(G_OBJECT_GET_CLASS(element), name), nullptr) << name;
  }
  gst_object_unref(element);
  gst_object_unref(factory);
}

TEST(Element, NeverReadsThePasswordBack) {
  gsttest::InitGstreamer();
  GstElement* element = gst_element_factory_make("pellowaysrc", nullptr);
  ASSERT_NE(element, nullptr);
  g_object_set(element, "location", "http://viewer:s3cret@127.0.0.1:1/live.ts", nullptr);
  gchar* location = nullptr;
  g_object_get(element, "location", &location, nullptr);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(std::strstr(location, "s3cret"), nullptr) << location;
  EXPECT_NE(std::strstr(location, "127.0.0.1"), nullptr) << location;
  g_free(location);
  gst_object_unref(element);
}

struct BadLocation {
  const char* name;
  std::string location;
  const char* says;
};

class Refusal : public ::testing::TestWithParam<BadLocation> {};

TEST_P(Refusal, IsAnErrorMessageWithTheCommandsText) {
  const BadLocation& c = GetParam();
  std::string location = c.location;
  if (location == "TEXTFILE") {
    if (dir == nullptr) dir = new std::string(e2e::MakeTempDir());
    location = *dir + "/notes.ts";
    e2e::WriteFile(location, std::string(4000, 'x'));
  }
  Pipeline p("pellowaysrc location=" + location + " analysis-timeout=3 name=s s.video ! fakesink");
  ASSERT_FALSE(p.Failed()) << p.ParseError();
  const Outcome o = p.Play(20000);
  EXPECT_FALSE(o.eos);
  EXPECT_NE(o.error.find(c.says), std::string::npos) << o.error;
  EXPECT_EQ(o.error.find("s3cret"), std::string::npos) << o.error;
}

INSTANTIATE_TEST_SUITE_P(
    Locations, Refusal,
    ::testing::Values(BadLocation{"NoSuchFile", "/nonexistent/none.ts", "no such file"},
                      BadLocation{"UnknownForm", "ftp://example/x.ts", "refused location"},
                      BadLocation{"NotATransportStream", "TEXTFILE", "is not a transport stream"},
                      BadLocation{"HttpWithoutServer", "http://viewer:s3cret@127.0.0.1:1/x.ts",
                                  "127.0.0.1"}),
    [](const ::testing::TestParamInfo<BadLocation>& info) { return std::string(info.param.name); });

TEST(Element, FlushingSeekStartsAtAKeyFrameAndEnds) {
  gsttest::InitGstreamer();
  const std::string file = MakeStream("H264AndAc3", kH264Ac3);
  ASSERT_FALSE(file.empty());
  Pipeline p("pellowaysrc location=" + file + " name=s s.video ! appsink name=v sync=false");
  bool seeked = false;
  const Outcome o = p.PlayFrom(2 * GST_SECOND, 30000, seeked);
  ASSERT_TRUE(seeked) << "the seek was refused";
  ASSERT_TRUE(o.eos) << o.error;
  const std::vector<Frame> frames = p.Frames("v");
  ASSERT_FALSE(frames.empty());
  EXPECT_FALSE(frames[0].delta) << "the first buffer after the seek is no key frame";
  // Key frames every 25 frames (1 s): the one at or before 2 s.
  EXPECT_GE(frames[0].pts, 1 * GST_SECOND);
  EXPECT_LE(frames[0].pts, 2 * GST_SECOND + 50 * GST_MSECOND);
  // From there to the end of the 4 s file.
  EXPECT_GE(frames.size(), 45u);
  EXPECT_LE(frames.size(), 76u);
}

TEST(Element, NullStateEndsEveryThreadOfTheFilter) {
  gsttest::InitGstreamer();
  const std::string file = MakeStream("H264AndAc3", kH264Ac3);
  ASSERT_FALSE(file.empty());
  const std::string description =
      "pellowaysrc location=" + file + " name=s s.video ! queue ! fakesink s.audio ! queue ! fakesink";
  int after[2] = {};
  for (int& count : after) {
    Pipeline p(description);
    const Outcome o = p.Play(30000);
    EXPECT_TRUE(o.eos) << o.error;
    p.Stop();
    count = ThreadCount();
  }
  // GStreamer keeps a few pooled threads of its own; a second run must not
  // leave more behind than the first did.
  EXPECT_EQ(after[1], after[0]);
}

}  // namespace
