// pellowaysrc in real GStreamer pipelines: what its pads give decodes to the
// same pictures and sound as tsdemux gives from the same file, seeks land on
// key frames, subtitles come out where the command puts them, multicast
// plays, bad locations are error messages, and NULL ends the filter.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Parameterised cases print as their names in test lists and failures.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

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

const std::vector<std::string> kHevcEac3 = {
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
    "sine=f=440:sample_rate=48000", "-t", "4", "-c:v", "libx265", "-x265-params",
    "keyint=25:min-keyint=25:log-level=error", "-pix_fmt", "yuv420p", "-c:a", "eac3", "-ac", "6"};
const std::vector<std::string> kH264Adts = {
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
    "sine=f=440:sample_rate=44100", "-t", "4", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-ac", "2"};

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Where the two runs of frames meet: the played frames may start earlier (a
// demultiplexer that waits for a key frame drops what comes before it) or
// later (the filter's audio starts with the video); from there on both must
// agree to the end. Indices into played and reference.
std::optional<std::pair<size_t, size_t>> Align(const std::vector<Frame>& played,
                                               const std::vector<Frame>& reference) {
  if (played.empty() || reference.empty()) return std::nullopt;
  for (size_t i = 0; i < played.size(); ++i) {
    if (played[i].checksum == reference[0].checksum) return std::make_pair(i, size_t{0});
  }
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i].checksum == played[0].checksum) return std::make_pair(size_t{0}, i);
  }
  return std::nullopt;
}

void ExpectSameFrames(const std::vector<Frame>& played, const std::vector<Frame>& reference,
                      const char* what, size_t mostLeftOut) {
  ASSERT_FALSE(reference.empty()) << "tsdemux gave no " << what;
  const auto start = Align(played, reference);
  ASSERT_TRUE(start.has_value()) << "no " << what << " frame of pellowaysrc is one of tsdemux's";
  const auto [p0, r0] = *start;
  EXPECT_LE(r0, mostLeftOut) << what << " frames of the stream's start left out";
  ASSERT_EQ(played.size() - p0, reference.size() - r0) << what << " frames after the alignment";
  const GstClockTimeDiff offset = static_cast<GstClockTimeDiff>(played[p0].pts) -
                                  static_cast<GstClockTimeDiff>(reference[r0].pts);
  for (size_t i = 0; p0 + i < played.size(); ++i) {
    const Frame& p = played[p0 + i];
    const Frame& r = reference[r0 + i];
    ASSERT_EQ(p.checksum, r.checksum) << what << " frame " << i;
    const GstClockTimeDiff drift =
        static_cast<GstClockTimeDiff>(p.pts) - offset - static_cast<GstClockTimeDiff>(r.pts);
    ASSERT_LE(std::llabs(drift), static_cast<long long>(GST_MSECOND))
        << what << " frame " << i << " is stamped " << drift << " ns off";
  }
}

// Decoded sound depends on the frames before it (filter banks, and AC-3's
// dither), and the filter's audio starts with its video, later than the
// file's: from the third frame the filter gives, each frame must sound as
// the file's frame at the same time (mapped by the video's offset) does,
// to the last.
void ExpectSameSound(const std::vector<Frame>& played, const std::vector<Frame>& reference,
                     GstClockTimeDiff offset) {
  ASSERT_GE(played.size(), 10u) << "too little audio";
  size_t r = 0;
  size_t compared = 0;
  for (size_t i = 2; i < played.size(); ++i) {
    const GstClockTimeDiff at = static_cast<GstClockTimeDiff>(played[i].pts) - offset;
    while (r < reference.size() && static_cast<GstClockTimeDiff>(reference[r].pts) < at - GST_MSECOND) ++r;
    ASSERT_LT(r, reference.size()) << "audio frame " << i << " at " << at << " ns is past the file's";
    ASSERT_LE(std::llabs(static_cast<long long>(reference[r].pts) - at),
              static_cast<long long>(GST_MSECOND))
        << "audio frame " << i << " has no frame of the file at its time";
    const auto& a = played[i].bytes;
    const auto& b = reference[r].bytes;
    ASSERT_EQ(a.size(), b.size()) << "audio frame " << i;
    float worst = 0;
    for (size_t k = 0; k + 4 <= a.size(); k += 4) {
      float x = 0;
      float y = 0;
      std::memcpy(&x, &a[k], 4);
      std::memcpy(&y, &b[k], 4);
      worst = std::max(worst, std::fabs(x - y));
    }
    ASSERT_LT(worst, 1e-3f) << "audio frame " << i;
    ++compared;
  }
  EXPECT_EQ(r + 1, reference.size()) << "the filter's audio ends before the file's";
  EXPECT_GE(compared, played.size() - 2);
}

std::string Branches(const std::string& source, const DecodeCase& c) {
  return source + " ! queue ! " + c.videoDecode +
         " ! videoconvert ! video/x-raw,format=I420 ! appsink name=v sync=false " +
         "SRC_AUDIO ! queue ! " + c.audioDecode +
         " ! audioconvert dithering=none noise-shaping=none ! audio/x-raw,format=F32LE ! "
         "appsink name=a sync=false";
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
  ours.KeepBytes("a");
  reference.KeepBytes("a");
  const Outcome o = ours.Play(30000);
  ASSERT_TRUE(o.eos) << (o.timedOut ? "no end of stream" : o.error);
  const Outcome r = reference.Play(30000);
  ASSERT_TRUE(r.eos) << r.error;
  const auto video = ours.Frames("v");
  const auto videoReference = reference.Frames("v");
  ExpectSameFrames(video, videoReference, "video", 0);
  const auto aligned = Align(video, videoReference);
  ASSERT_TRUE(aligned.has_value());
  const GstClockTimeDiff offset =
      static_cast<GstClockTimeDiff>(video[aligned->first].pts) -
      static_cast<GstClockTimeDiff>(videoReference[aligned->second].pts);
  ExpectSameSound(ours.Frames("a"), reference.Frames("a"), offset);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Decoding,
    ::testing::Values(DecodeCase{"H264AndAc3", kH264Ac3, "h264parse ! avdec_h264", "ac3parse ! avdec_ac3"},
                      DecodeCase{"Mpeg2AndMp2", kMpeg2Mp2, "mpegvideoparse ! avdec_mpeg2video",
                                 "mpegaudioparse ! avdec_mp2float"},
                      DecodeCase{"HevcAndEac3", kHevcEac3, "h265parse ! avdec_h265", "ac3parse ! avdec_eac3"},
                      DecodeCase{"H264AndAdtsAac", kH264Adts, "h264parse ! avdec_h264", "aacparse ! avdec_aac"}),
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

void PrintTo(const BadLocation& c, std::ostream* out) { *out << c.name; }

class Refusal : public ::testing::TestWithParam<BadLocation> {};

TEST_P(Refusal, IsAnErrorMessageWithTheCommandsText) {
  const BadLocation& c = GetParam();
  std::string location = c.location;
  if (location == "TEXTFILE") {
    if (dir == nullptr) dir = new std::string(e2e::MakeTempDir());
    location = *dir + "/notes.ts";
    e2e::WriteFile(location, std::string(4000, 'x'));
  }
  if (location == "SAMPLE") location = e2e::SamplePath() + " audio-pid=0x1234";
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
                      BadLocation{"NotATransportStream", "TEXTFILE", "no transport stream found in"},
                      BadLocation{"HttpWithoutServer", "http://viewer:s3cret@127.0.0.1:1/x.ts",
                                  "connection refused"},
                      BadLocation{"AudioPidNotInTheStream", "SAMPLE", "was refused"}),
    [](const ::testing::TestParamInfo<BadLocation>& info) { return std::string(info.param.name); });

TEST(Element, PlaysOverHttpAndReportsTheServersStatus) {
  gsttest::InitGstreamer();
  const std::string file = MakeStream("H264AndAc3", kH264Ac3);
  ASSERT_FALSE(file.empty());
  e2e::Nginx server(file.substr(0, file.rfind('/')));
  if (!server.Ready()) GTEST_SKIP() << "nginx could not be started";
  Pipeline missing("pellowaysrc location=" + server.Url("none.ts") + " name=s s.video ! fakesink");
  const Outcome refused = missing.Play(20000);
  EXPECT_NE(refused.error.find("404"), std::string::npos) << refused.error;
  // The whole body is played and ends the stream, as a file does.
  Pipeline played("pellowaysrc location=" + server.Url("H264AndAc3.ts") +
                  " name=s s.video ! appsink name=v sync=false s.audio ! appsink name=a sync=false");
  const Outcome o = played.Play(30000);
  EXPECT_TRUE(o.eos) << o.error;
  EXPECT_EQ(played.Count("v"), 100u) << "4 s of video at 25 frames/s";
  EXPECT_GT(played.Count("a"), 0u);
}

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
  // Key frames every 25 frames (1 s): the filter lands on one near 2 s.
  EXPECT_GE(frames[0].pts, 1 * GST_SECOND);
  EXPECT_LE(frames[0].pts, 2 * GST_SECOND + 200 * GST_MSECOND);
  // From there to the end of the 4 s file.
  EXPECT_GE(frames.size(), 45u);
  EXPECT_LE(frames.size(), 76u);
}

// The pads play at the normal rate to the end of the file: a seek at any
// other rate or with a stop position is refused, not reported as done.
TEST(Element, RefusesSeeksAtAnotherRateOrWithAStop) {
  gsttest::InitGstreamer();
  const std::string file = MakeStream("H264AndAc3", kH264Ac3);
  ASSERT_FALSE(file.empty());
  Pipeline p("pellowaysrc location=" + file + " name=s s.video ! fakesink");
  ASSERT_TRUE(p.Preroll());
  GstElement* source = p.Element("s");
  ASSERT_NE(source, nullptr);
  struct SeekCase {
    const char* name;
    gdouble rate;
    GstSeekType stopType;
    gint64 stop;
    bool done;
  };
  const gint64 kStop = static_cast<gint64>(3 * GST_SECOND);
  for (const SeekCase& c : {SeekCase{"twice as fast", 2.0, GST_SEEK_TYPE_NONE, -1, false},
                            SeekCase{"half as fast", 0.5, GST_SEEK_TYPE_NONE, -1, false},
                            SeekCase{"backwards", -1.0, GST_SEEK_TYPE_NONE, -1, false},
                            SeekCase{"stop at 3 s", 1.0, GST_SEEK_TYPE_SET, kStop, false},
                            SeekCase{"stop 1 s before the end", 1.0, GST_SEEK_TYPE_END,
                                     -static_cast<gint64>(GST_SECOND), false},
                            SeekCase{"to the end", 1.0, GST_SEEK_TYPE_SET, -1, true},
                            SeekCase{"no stop given", 1.0, GST_SEEK_TYPE_NONE, -1, true}}) {
    const bool done = gst_element_send_event(
                          source, gst_event_new_seek(c.rate, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                                     GST_SEEK_TYPE_SET, static_cast<gint64>(GST_SECOND),
                                                     c.stopType, c.stop)) != FALSE;
    EXPECT_EQ(done, c.done) << c.name;
  }
  gst_object_unref(source);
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

// The subtitle pictures `pelloway play` writes for the sample, in order,
// as RGBA bytes.
std::vector<std::vector<uint8_t>> PlayedPictures(const std::string& out) {
  const e2e::CommandResult r = e2e::RunPelloway({"play", e2e::SamplePath(), "--out-dir", out, "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<uint8_t>> pictures;
  for (const std::string& line : e2e::ReadLines(out + "/subtitles/index.jsonl")) {
    const e2e::Json entry = e2e::ParseJson(line).value_or(e2e::Json{});
    if (entry["file"].text.empty()) continue;
    e2e::Picture picture = e2e::ReadPng(out + "/subtitles/" + entry["file"].text);
    if (!picture.rgba.empty()) pictures.push_back(std::move(picture.rgba));
  }
  return pictures;
}

// The time stamps (ns) of one stream's packets, as ffprobe reads them.
std::vector<GstClockTime> PacketTimes(const std::string& file, const std::string& stream) {
  const e2e::CommandResult r = e2e::RunCapture({"ffprobe", "-v", "error", "-select_streams", stream,
                                                "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                                                file});
  std::vector<GstClockTime> times;
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) times.push_back(static_cast<GstClockTime>(std::stod(line) * 1e9 + 0.5));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return times;
}

const Frame* FrameNear(const std::vector<Frame>& frames, GstClockTime at) {
  const Frame* best = nullptr;
  for (const Frame& f : frames) {
    if (f.bytes.empty() || !GST_CLOCK_TIME_IS_VALID(f.pts)) continue;
    const auto d = [at](const Frame* x) { return std::llabs(static_cast<long long>(x->pts - at)); };
    if (best == nullptr || d(&f) < d(best)) best = &f;
  }
  return best;
}

// Mean difference of the colour channels over the pixels where `mask` is
// opaque.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                      const std::vector<uint8_t>& mask) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i + 3 < mask.size() && i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    if (mask[i + 3] != 255) continue;
    for (int c = 0; c < 3; ++c) sum += std::abs(int{a[i + c]} - int{b[i + c]});
    n += 3;
  }
  return n == 0 ? 1e9 : sum / static_cast<double>(n);
}

// When the sample's subtitles change, in the pads' time (ns): the stream's
// subtitle time stamps from its first video time stamp on.
std::vector<GstClockTime> SubtitleChanges() {
  const auto video = PacketTimes(e2e::SamplePath(), "v:0");
  std::vector<GstClockTime> changes;
  if (video.empty()) return changes;
  const GstClockTime first = *std::min_element(video.begin(), video.end());
  for (GstClockTime t : PacketTimes(e2e::SamplePath(), "s:0")) changes.push_back(t - first);
  return changes;
}

TEST(Element, SubtitlePicturesAreTheCommandsAtTheStreamsTimes) {
  gsttest::InitGstreamer();
  const std::string out = e2e::MakeTempDir();
  const auto pictures = PlayedPictures(out);
  const auto changes = SubtitleChanges();
  ASSERT_GE(pictures.size(), 3u) << "the command wrote too few subtitle pictures";
  ASSERT_EQ(changes.size(), pictures.size());
  Pipeline p("pellowaysrc location=" + e2e::SamplePath() +
             " name=s s.subtitles ! queue ! videoconvert ! video/x-raw,format=RGBA ! "
             "appsink name=sub sync=false s.video ! queue ! fakesink");
  const Outcome o = p.Play(60000);
  ASSERT_TRUE(o.eos) << o.error;
  // The pictures in the order they come, each with the time it first came.
  std::vector<std::pair<std::string, GstClockTime>> shown;
  for (const Frame& f : p.Frames("sub")) {
    if (shown.empty() || shown.back().first != f.checksum) shown.emplace_back(f.checksum, f.pts);
  }
  ASSERT_EQ(shown.size(), pictures.size() + 1) << "a blank canvas, then each picture once";
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(shown[i + 1].first, gsttest::Checksum(pictures[i].data(), pictures[i].size())) << "picture " << i;
    // A picture is shown from 100 ms before its time stamp; the pad takes
    // a picture every 40 ms of the video's time, a few frames behind it.
    const auto at = static_cast<long long>(shown[i + 1].second);
    const auto due = static_cast<long long>(changes[i]) - 100'000'000;
    EXPECT_LE(std::llabs(at - due), 150'000'000) << "picture " << i << " at " << at << " ns";
  }
  e2e::RemoveTree(out);
}

TEST(Element, CompositorLaysTheSubtitlesOverTheVideo) {
  gsttest::InitGstreamer();
  const std::string out = e2e::MakeTempDir();
  const auto pictures = PlayedPictures(out);
  const auto changes = SubtitleChanges();
  ASSERT_GE(pictures.size(), 3u);
  ASSERT_EQ(changes.size(), pictures.size());
  // Before the first subtitle, and within the first and third pictures
  // (the second clears the first).
  const std::vector<GstClockTime> at = {changes[0] / 2, changes[0] + GST_SECOND,
                                        changes[2] + GST_SECOND};
  const auto keep = [at](GstClockTime t) {
    return std::any_of(at.begin(), at.end(), [t](GstClockTime w) {
      return t + 20 * GST_MSECOND >= w && t <= w + 20 * GST_MSECOND;
    });
  };
  const std::string video = " s.video ! queue ! h264parse ! avdec_h264 ! videoconvert ! ";
  Pipeline composed("pellowaysrc location=" + e2e::SamplePath() + " name=s compositor name=c " +
                    "sink_1::zorder=1 ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out "
                    "sync=false" + video + "c.sink_0 s.subtitles ! queue ! c.sink_1");
  Pipeline plain("pellowaysrc location=" + e2e::SamplePath() + " subtitles=false name=s" + video +
                 "video/x-raw,format=RGBA ! appsink name=out sync=false");
  composed.KeepBytes("out", keep);
  plain.KeepBytes("out", keep);
  ASSERT_TRUE(composed.Play(60000).eos);
  ASSERT_TRUE(plain.Play(60000).eos);
  const auto withSubtitles = composed.Frames("out");
  const auto without = plain.Frames("out");
  const std::vector<uint8_t>* mask[] = {&pictures[0], &pictures[0], &pictures[2]};
  for (size_t i = 0; i < at.size(); ++i) {
    const Frame* c = FrameNear(withSubtitles, at[i]);
    const Frame* v = FrameNear(without, at[i]);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(c->bytes.size(), v->bytes.size());
    ASSERT_EQ(c->bytes.size(), mask[i]->size());
    if (i == 0) {
      // No subtitle yet: where the first will be drawn the video shows.
      EXPECT_LT(MeanDifference(c->bytes, v->bytes, *mask[i]), 3.0);
      continue;
    }
    // The subtitle's own colours where it is opaque (a colour conversion
    // away), and not the video's.
    EXPECT_LT(MeanDifference(c->bytes, *mask[i], *mask[i]), 12.0) << "at " << at[i];
    EXPECT_GT(MeanDifference(c->bytes, v->bytes, *mask[i]), 20.0) << "at " << at[i];
  }
  e2e::RemoveTree(out);
}

TEST(ElementLive, MulticastDecodesToTheFramesOfTheFileSent) {
  // GStreamer's threads do not survive the fork into the namespace.
  if (gst_is_initialized()) GTEST_SKIP() << "needs a process of its own, as ctest runs it";
  const std::string file = MakeStream("H264AndAc3", kH264Ac3);
  ASSERT_FALSE(file.empty());
  PELLOWAY_IN_PRIVATE_NETWORK([&file] {
    gsttest::InitGstreamer();
    const std::string decode =
        " ! queue ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=I420 ! "
        "appsink name=v sync=false";
    Pipeline reference("filesrc location=" + file + " ! tsdemux" + decode);
    ASSERT_TRUE(reference.Play(30000).eos);
    Pipeline live("pellowaysrc location=udp://239.255.0.1:5004 name=s s.video" + decode);
    const int sender = support::StartProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", file, "-map", "0", "-c", "copy", "-f",
         "mpegts", "udp://239.255.0.1:5004?pkt_size=1316&ttl=1"});
    ASSERT_GT(sender, 0);
    // The 4 s file plays out; the live source then has nothing more.
    const Outcome o = live.Play(7000);
    kill(sender, SIGTERM);
    support::WaitProgram(sender);
    EXPECT_TRUE(o.error.empty()) << o.error;
    const auto played = live.Frames("v");
    const auto expected = reference.Frames("v");
    ASSERT_GE(played.size(), 25u) << "too few frames came over multicast";
    // Joined mid-stream: from the first key frame received, a run of the
    // file's frames.
    size_t start = expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].checksum == played[0].checksum) start = i;
    }
    ASSERT_LT(start, expected.size()) << "the first frame received is none of the file's";
    const size_t n = std::min(played.size(), expected.size() - start);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(played[i].checksum, expected[start + i].checksum) << i;
  });
}

}  // namespace
