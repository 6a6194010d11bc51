// pelloway play on files, HTTP (nginx, and Node's chunked coding) and bad
// input: the payload bytes it writes against the PES payloads read here,
// sample times against the PTS, subtitle pictures, seeking, exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "e2e/e2e_support.h"
#include "tsgen/descriptors.h"
#include "tsgen/elementary.h"
#include "tsgen/mux.h"
#include "tsgen/sections.h"

namespace e2e {
namespace {

constexpr uint16_t kVideoPid = 0x100;  // ffmpeg's first PIDs
constexpr uint16_t kAc3Pid = 0x101;
constexpr uint16_t kMp2Pid = 0x102;

std::vector<uint8_t> Bytes(const std::string& path) { return FileBytes(path); }

class Play : public OutputSuite<Play> {
 protected:
  static void SetUpTestSuite() {
    // Six seconds of H.264 (no B-frames, so PTS rise with delivery order),
    // AC-3 and MPEG audio.
    WriteStream("av.ts",
                {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                "sine=f=440:sample_rate=48000", "-t", "6", "-map", "0:v", "-map", "1:a", "-map", "1:a",
                "-c:v", "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-c:a:0", "ac3",
                "-c:a:1", "mp2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu",
                "-mpegts_flags", "+system_b"});
  }
  CommandResult PlayTo(const std::string& location, std::vector<std::string> extra) {
    std::vector<std::string> args = {"play", location, "--quiet", "--idle-exit", "0.5",
                                     "--video-out", out_ + "/v",
                                     "--audio-out", out_ + "/a", "--samples", out_ + "/s.jsonl",
                                     "--events", out_ + "/e.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPelloway(args, 60000);
  }
};

TEST_F(Play, VideoAndAudioBytesAreThePesPayloads) {
  const CommandResult r = PlayTo(*file_, {"--audio-lang", "deu"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0);
  // Audio ahead of the first video picture may be dropped.
  ExpectWholeStream(ReadPes(*file_, kMp2Pid), Bytes(out_ + "/a"), 3);
}

// The file's end ends the play: long before the idle time-out, with every
// PES, the last (unbounded) video PES included.
TEST_F(Play, EndOfFileEndsThePlayWithTheLastPes) {
  const auto started = std::chrono::steady_clock::now();
  const CommandResult r = PlayTo(*file_, {"--idle-exit", "20"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, std::chrono::seconds(10));
  ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0);
  ExpectWholeStream(ReadPes(*file_, kAc3Pid), Bytes(out_ + "/a"), 3);
}

// An output folder that cannot be made is named at once, before any input.
TEST_F(Play, UnwritableOutDirNamesTheFolder) {
  WriteFile(out_ + "/file", "x");
  const std::string folder = out_ + "/file/out";
  const CommandResult r = RunPelloway({"play", *file_, "--quiet", "--out-dir", folder});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("folder " + folder), std::string::npos) << r.err;
  const CommandResult v = RunPelloway({"play", *file_, "--quiet", "--video-out", folder + "/v"});
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("folder " + out_ + "/file"), std::string::npos) << v.err;
}

TEST_F(Play, SelectChoosesTheStreams) {
  const CommandResult r = PlayTo(*file_, {"--select", "256,0x101"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0);
  ExpectWholeStream(ReadPes(*file_, kAc3Pid), Bytes(out_ + "/a"), 3);
}

TEST_F(Play, SampleTimesFollowThePts) {
  const CommandResult r = PlayTo(*file_, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Pes> pes = ReadPes(*file_, kVideoPid);
  std::vector<int64_t> starts;
  for (const std::string& line : ReadLines(out_ + "/s.jsonl")) {
    const auto j = ParseJson(line);
    ASSERT_TRUE(j.has_value()) << line;
    if ((*j)["pin"].text != "video") continue;
    ASSERT_FALSE((*j)["start"].IsNull()) << line;
    starts.push_back((*j)["start"].Int());
    EXPECT_EQ((*j)["size"].Int(), static_cast<int64_t>(pes[starts.size() - 1].payload.size()));
  }
  ASSERT_GE(starts.size() + 1, pes.size());
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i] - starts[0], (pes[i].pts - pes[0].pts) * 1000 / 9) << "sample " << i;
  }
  bool analysisDone = false;
  for (const std::string& line : ReadLines(out_ + "/e.jsonl")) {
    analysisDone |= ParseJson(line).value_or(Json{})["code"].Int() == 800000;
  }
  EXPECT_TRUE(analysisDone);
}

TEST_F(Play, SeekStartsAtAKeyPictureNearThePosition) {
  const CommandResult r = PlayTo(*file_, {"--seek", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Pes> pes = ReadPes(*file_, kVideoPid);
  const std::vector<uint8_t> played = Bytes(out_ + "/v");
  ASSERT_FALSE(played.empty());
  const auto run = FindRun(pes, played);
  ASSERT_TRUE(run.has_value()) << "the delivered video is no run of whole PES payloads";
  EXPECT_GE(run->first + run->count + 1, pes.size());
  const size_t first = run->first;
  const double at = static_cast<double>(pes[first].pts - pes[0].pts) / 90000;
  // Key pictures come every second: the one at 3 s itself, not what stream's
  // PES happens to come first half a second before it.
  EXPECT_NEAR(at, 3.0, 0.001);
}

TEST_F(Play, SeekInAJoinedRecordingLandsInItsSecondPart) {
  // The stream twice, the second copy stamped from 1,000 s on: 12 s in all.
  const std::string second = out_ + "/second.ts";
  ASSERT_TRUE(Ffmpeg({"-i", *file_, "-map", "0", "-c", "copy", "-output_ts_offset", "1000", second}));
  const std::string joined = out_ + "/joined.ts";
  WriteFile(joined, ReadFile(*file_) + ReadFile(second));
  const CommandResult r = PlayTo(joined, {"--seek", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two copies carry the same payloads: look for the run in the second.
  std::vector<Pes> pes = ReadPes(joined, kVideoPid);
  size_t secondStart = 0;
  while (secondStart < pes.size() && pes[secondStart].pts < 900 * 90000) ++secondStart;
  ASSERT_LT(secondStart, pes.size());
  pes.erase(pes.begin(), pes.begin() + static_cast<std::ptrdiff_t>(secondStart));
  const auto run = FindRun(pes, Bytes(out_ + "/v"));
  ASSERT_TRUE(run.has_value()) << "the delivered video is no run of the second copy's PES payloads";
  EXPECT_GE(run->first + run->count + 1, pes.size());
  // 8 s is 2 s into the second copy, where it has a key picture.
  const double at = static_cast<double>(pes[run->first].pts - pes[0].pts) / 90000;
  EXPECT_NEAR(at, 2.0, 0.001);
}

TEST_F(Play, OutDirWritesEveryOutputOfTheSample) {
  const CommandResult r = RunPelloway({"play", SamplePath(), "--out-dir", out_ + "/o"}, 60000);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("video.h264"), std::string::npos) << r.out;
  const std::string o = out_ + "/o";
  EXPECT_FALSE(ReadFile(o + "/video.h264").empty());
  EXPECT_FALSE(ReadFile(o + "/audio.ac3").empty());
  EXPECT_FALSE(ReadLines(o + "/samples.jsonl").empty());
  EXPECT_FALSE(ReadLines(o + "/events.jsonl").empty());
  const auto catalogue = ParseJson(ReadFile(o + "/catalogue.json"));
  ASSERT_TRUE(catalogue.has_value());
  EXPECT_EQ((*catalogue)["services"][0]["name"].text, "Pelloway Demo");
  EXPECT_EQ((*catalogue)["network"]["name"].text, "Pelloway Network");
  EXPECT_FALSE((*catalogue)["network"]["terrestrial"].IsNull());
  EXPECT_EQ((*catalogue)["ca"][0]["systemId"].Int(), 0x0B00);

  // Subtitle pictures: PNG, 8-bit RGBA, the plane's size, some opaque pixels.
  const std::vector<std::string> index = ReadLines(o + "/subtitles/index.jsonl");
  ASSERT_GE(index.size(), 3u);
  int64_t lastTime = -1;
  for (const std::string& line : index) {
    const auto entry = ParseJson(line);
    ASSERT_TRUE(entry.has_value()) << line;
    EXPECT_GT((*entry)["streamTime"].Int(), lastTime);
    lastTime = (*entry)["streamTime"].Int();
    const std::string png = ReadFile(o + "/subtitles/" + (*entry)["file"].text);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const auto* h = reinterpret_cast<const uint8_t*>(png.data()) + 16;
    EXPECT_EQ(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3], 720);
    EXPECT_EQ(h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7], 576);
    EXPECT_EQ(h[8], 8);  // bit depth
    EXPECT_EQ(h[9], 6);  // RGBA
    // Compressed: a mostly transparent picture takes a few tens of kB, not
    // the 1.66 MB of its pixels.
    EXPECT_LT(png.size(), 100'000u);
  }
  // ffmpeg reads the pictures back, when it is there.
  if (HaveProgram("ffmpeg")) {
    const auto first = ParseJson(index[0]).value_or(Json{});
    EXPECT_TRUE(Ffmpeg({"-i", o + "/subtitles/" + first["file"].text, "-f", "null", "-"}));
  }
}

Picture FirstSubtitle(const std::string& dir) {
  const std::vector<std::string> index = ReadLines(dir + "/index.jsonl");
  if (index.empty()) return {};
  return ReadPng(dir + "/" + ParseJson(index[0]).value_or(Json{})["file"].text);
}

TEST_F(Play, AyuvPicturesMatchArgbAndTheCanvasIsHonoured) {
  for (const char* format : {"argb", "ayuv"}) {
    const CommandResult r = RunPelloway({"play", SamplePath(), "--quiet", "--idle-exit", "0.5", "--subtitle-format", format,
                                         "--subtitles-out", out_ + "/" + format});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const Picture argb = FirstSubtitle(out_ + "/argb");
  const Picture ayuv = FirstSubtitle(out_ + "/ayuv");
  ASSERT_EQ(argb.width, 720u);
  ASSERT_EQ(argb.height, 576u);
  ASSERT_EQ(argb.rgba.size(), 720u * 576 * 4);
  ASSERT_EQ(ayuv.rgba.size(), argb.rgba.size());
  size_t opaque = 0;
  for (size_t i = 0; i < argb.rgba.size(); i += 4) {
    ASSERT_EQ(ayuv.rgba[i + 3], argb.rgba[i + 3]) << "alpha at pixel " << i / 4;
    if (argb.rgba[i + 3] == 0) continue;
    ++opaque;
    for (size_t c = 0; c < 3; ++c) {
      ASSERT_LE(std::abs(int{ayuv.rgba[i + c]} - int{argb.rgba[i + c]}), 6) << "pixel " << i / 4;
    }
  }
  EXPECT_GT(opaque, 1000u);

  const CommandResult r = RunPelloway({"play", SamplePath(), "--quiet", "--idle-exit", "0.5", "--canvas", "1920x1080",
                                       "--subtitles-out", out_ + "/hd"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture hd = FirstSubtitle(out_ + "/hd");
  EXPECT_EQ(hd.width, 1920u);
  EXPECT_EQ(hd.height, 1080u);
  EXPECT_EQ(hd.rgba.size(), 1920u * 1080 * 4);
}

TEST_F(Play, SelectPicksTheSubtitleService) {
  for (const char* service : {"0x105", "0x106"}) {
    const CommandResult r =
        RunPelloway({"play", SamplePath(), "--quiet", "--idle-exit", "0.5", "--select",
                     std::string("0x101,0x102,") + service, "--subtitles-out", out_ + "/" + service});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const Picture english = FirstSubtitle(out_ + "/0x105");
  const Picture german = FirstSubtitle(out_ + "/0x106");
  ASSERT_FALSE(english.rgba.empty());
  ASSERT_EQ(german.rgba.size(), english.rgba.size());
  EXPECT_NE(german.rgba, english.rgba) << "both services gave the same caption";
}

struct BadInput {
  const char* name;
  const char* command;
  int status;
  const char* message;
};

class PlayBadInput : public Play, public ::testing::WithParamInterface<BadInput> {};

TEST_P(PlayBadInput, ExitsWithTheStatusAndAOneLineMessage) {
  const BadInput& c = GetParam();
  const std::string random = out_ + "/random.ts";
  std::string noise(400000, '\0');
  srand(7);
  for (char& b : noise) b = static_cast<char>(rand());
  WriteFile(random, noise);
  const std::string empty = out_ + "/empty.ts";
  WriteFile(empty, "");
  // Ten null packets: a transport stream without a program.
  std::string nulls;
  for (int i = 0; i < 10; ++i) nulls += std::string("\x47\x1F\xFF\x10", 4) + std::string(184, '\xFF');
  const std::string ten = out_ + "/ten.ts";
  WriteFile(ten, nulls);
  const std::string name = c.name;
  const std::string location = name == "random"    ? random
                               : name == "refused" ? "ftp://127.0.0.1/a.ts"
                               : name == "empty"   ? empty
                               : name == "ten"     ? ten
                                                   : out_ + "/missing.ts";
  const std::string played = out_ + "/played";
  std::vector<std::string> args = {c.command, location};
  if (std::string(c.command) == "play") {
    args.insert(args.end(), {"--quiet", "--out-dir", played});
  }
  const auto started = std::chrono::steady_clock::now();
  const CommandResult r = RunPelloway(args, 30000);
  // A file's answer does not wait for a time-out.
  if (name != "refused") {
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Nothing was delivered: nothing is left behind.
  EXPECT_FALSE(std::filesystem::exists(played)) << "play left " << played;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayBadInput,
    ::testing::Values(BadInput{"random", "probe", 2, "no transport stream found"},
                      BadInput{"random", "play", 2, "no transport stream found"},
                      BadInput{"empty", "probe", 2, "no transport stream found"},
                      BadInput{"empty", "play", 2, "no transport stream found"},
                      BadInput{"ten", "play", 1, "no video, audio or subtitle stream"},
                      BadInput{"refused", "probe", 1, "refused location"},
                      BadInput{"refused", "play", 1, "refused location"},
                      BadInput{"missing", "probe", 1, "cannot open"},
                      BadInput{"missing", "play", 1, "cannot open"}),
    [](const auto& info) { return std::string(info.param.name) + "_" + info.param.command; });

TEST_F(Play, TruncatedFilePlaysWhatItHas) {
  const std::string data = ReadFile(*file_);
  const std::string cut = out_ + "/cut.ts";
  WriteFile(cut, data.substr(0, data.size() / 2 + 77));  // ends inside a packet
  const CommandResult r = PlayTo(cut, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> whole = Concatenate(ReadPes(*file_, kVideoPid));
  const std::vector<uint8_t> played = Bytes(out_ + "/v");
  const auto run = FindRun(ReadPes(*file_, kVideoPid), played);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->first, 0u);
  EXPECT_GT(played.size(), whole.size() / 3);
  EXPECT_LT(played.size(), whole.size() * 2 / 3);
}

TEST_F(Play, HttpFromNginxAndA404) {
  Nginx nginx(*dir_);
  if (!nginx.Ready()) GTEST_SKIP() << "nginx could not be started";
  const CommandResult r = PlayTo(nginx.Url("av.ts"), {"--clock", "media", "--duration", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0, 50008);
  for (const char* command : {"probe", "play"}) {
    const CommandResult missing = RunPelloway({command, nginx.Url("missing.ts"), "--timeout", "1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("answered 404 Not Found"), std::string::npos) << missing.err;
  }
}

// A misbehaving HTTP server serving the test stream at every path it knows.
class MisbehavingServer {
 public:
  explicit MisbehavingServer(const std::string& file)
      : port_(FreePort()),
        server_({"python3", std::string(PELLOWAY_SOURCE_DIR) + "/tests/input/misbehaving_http.py",
                 std::to_string(port_), file},
                port_) {}
  bool Ready() const { return server_.Ready(); }
  std::string Url(const std::string& userInfo, const std::string& path) const {
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  uint16_t port_;
  ServerProcess server_;
};

TEST_F(Play, HttpFailuresAreReportedAtOnceWithoutTheCredentials) {
  MisbehavingServer server(*file_);
  if (!server.Ready()) GTEST_SKIP() << "python3 could not start the test server";
  struct Case {
    std::string location;
    const char* message;
  };
  const Case cases[] = {
      {"http://u%40x:pa%40ss@127.0.0.1:1/x.ts", "connection refused"},
      {"http://u:pa@ss@nosuchhost.invalid/x.ts", "host not found"},
      {server.Url("u:pa@ss@", "/missing.ts"), "the HTTP server answered 404 Not Found"},
      {server.Url("", "/private.ts"), "the HTTP server answered 401 Unauthorized"},
      {server.Url("", "/hop/6/x.ts"), "redirected more than 5 times"},
      {server.Url("", "/header/70000.ts"), "longer than 64 KB"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"probe", "play"}) {
      SCOPED_TRACE(std::string(command) + " " + c.location);
      const auto begin = std::chrono::steady_clock::now();
      std::vector<std::string> args = {command, c.location, "--timeout", "10"};
      if (std::string(command) == "play") args.insert(args.end(), {"--out-dir", out_ + "/o"});
      const CommandResult r = RunPelloway(args);
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("pa"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Play, HttpCredentialsWithEscapesAndAtSignsAndRedirects) {
  MisbehavingServer server(*file_);
  if (!server.Ready()) GTEST_SKIP() << "python3 could not start the test server";
  // The server wants "u@x:pa@ss"; either spelling of it reaches it, also
  // through a redirect on the same server.
  for (const std::string& location :
       {server.Url("u%40x:pa%40ss@", "/private.ts"), server.Url("u@x:pa@ss@", "/to-private.ts")}) {
    SCOPED_TRACE(location);
    const CommandResult probe = RunPelloway({"probe", location, "--timeout", "5"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("H.264 video"), std::string::npos) << probe.out;
  }
  const CommandResult r = PlayTo(server.Url("", "/ok-lower.ts"), {"--clock", "media", "--duration", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0, 50008);
}

TEST_F(Play, TheEndOfAnHttpBodyEndsThePlayWithEveryUnit) {
  MisbehavingServer server(*file_);
  if (!server.Ready()) GTEST_SKIP() << "python3 could not start the test server";
  // A length, the last chunk, and a length on a connection kept open.
  for (const char* path : {"/plain.ts", "/chunked.ts", "/keepalive.ts"}) {
    SCOPED_TRACE(path);
    const auto begin = std::chrono::steady_clock::now();
    const CommandResult r = PlayTo(server.Url("", path), {"--clock", "media", "--duration", "30"});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0, 0);
    // Audio before the first video picture is not played, as for a file.
    ExpectWholeStream(ReadPes(*file_, kAc3Pid), Bytes(out_ + "/a"), 3, 0);
  }
}

TEST_F(Play, ChunkedHttpFromNode) {
  if (!HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  const uint16_t port = FreePort();
  ServerProcess node({"node", std::string(PELLOWAY_SOURCE_DIR) + "/tests/input/http_server.js",
                      std::to_string(port), *file_, "chunked"},
                     port);
  if (!node.Ready()) GTEST_SKIP() << "the Node server could not be started";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/av.ts";
  const CommandResult r = PlayTo(url, {"--clock", "media", "--duration", "3", "--http-version", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWholeStream(ReadPes(*file_, kVideoPid), Bytes(out_ + "/v"), 0, 50008);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The progress line is for people at a terminal: shown there, never in
// redirected output, and not with --quiet.
// A PMT update replaces both audio streams by new PIDs, one per language;
// the player follows it (option bit 0x10) with the preferred language, and
// the new stream's samples carry its own format.
class PlayPmtUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    dir_ = MakeTempDir();
    const auto tone = [&](const char* name, const char* frequency, const char* rate, const char* channels) {
      const std::string path = dir_ + "/" + name;
      return Ffmpeg({"-f", "lavfi", "-i", std::string("sine=f=") + frequency + ":sample_rate=" + rate, "-t",
                     "3", "-ac", channels, "-c:a", "mp2", "-f", "mp2", path})
                 ? FileBytes(path)
                 : std::vector<uint8_t>{};
    };
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "3", "-c:v", "mpeg2video",
                        "-bf", "0", "-g", "12", "-f", "mpeg2video", dir_ + "/v.m2v"}));
    english_ = tone("eng.mp2", "440", "48000", "2");
    germanBefore_ = tone("deu48.mp2", "660", "48000", "2");
    germanAfter_ = tone("deu32.mp2", "880", "32000", "1");
    ASSERT_FALSE(english_.empty() || germanBefore_.empty() || germanAfter_.empty());
    video_ = FileBytes(dir_ + "/v.m2v");
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // The units of an audio stream before (or from) the moment of the update.
  static std::vector<tsgen::AccessUnit> Part(const std::vector<uint8_t>& es, bool before) {
    std::vector<tsgen::AccessUnit> units;
    for (tsgen::AccessUnit& u : tsgen::SplitMpegAudio(es)) {
      if ((u.pts < kUpdateTicks) == before) units.push_back(std::move(u));
    }
    return units;
  }

  std::string Write() {
    const auto pmt = [](uint8_t version, uint16_t english, uint16_t german) {
      tsgen::Pmt p;
      p.pcrPid = 0x100;
      p.header.version = version;
      p.streams = {{0x02, 0x100, {}},
                   {0x03, english, {tsgen::Iso639LanguageDescriptor("eng")}},
                   {0x03, german, {tsgen::Iso639LanguageDescriptor("deu")}}};
      return tsgen::BuildPmt(p);
    };
    tsgen::Muxer mux;
    tsgen::Pat pat;
    pat.programs = {{1, 0x1000}};
    mux.AddTable({0x0000, {{0, {tsgen::BuildPat(pat)}}}});
    mux.AddTable({0x1000, {{0, {pmt(0, 0x101, 0x102)}}, {kUpdateTicks * 300, {pmt(1, 0x111, 0x112)}}}});
    mux.AddStream({0x100, 0xE0, tsgen::SplitMpegVideo(video_), true});
    mux.AddStream({0x101, 0xC0, Part(english_, true)});
    mux.AddStream({0x102, 0xC1, Part(germanBefore_, true)});
    mux.AddStream({0x111, 0xC0, Part(english_, false)});
    mux.AddStream({0x112, 0xC1, Part(germanAfter_, false)});
    tsgen::MuxOptions options;
    options.duration = 3 * tsgen::kSystemClock;
    options.pcrPid = 0x100;
    std::string bytes;
    for (const tsgen::TimedPacket& p : mux.Run(options)) bytes.append(p.bytes.begin(), p.bytes.end());
    const std::string path = dir_ + "/update.ts";
    WriteFile(path, bytes);
    return path;
  }

  static constexpr int64_t kUpdateTicks = 135000;  // 1.5 s
  std::string dir_;
  std::vector<uint8_t> video_, english_, germanBefore_, germanAfter_;
};

TEST_F(PlayPmtUpdate, AudioFollowsTheUpdateInThePreferredLanguage) {
  const std::string path = Write();
  const std::string out = dir_ + "/out";
  const CommandResult r = RunPelloway({"play", path, "--quiet", "--idle-exit", "0.5", "--audio-lang", "deu",
                                       "--options", "0x10", "--out-dir", out},
                                      60000);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> played = FileBytes(out + "/audio.mp2");
  const std::vector<Pes> before = ReadPes(path, 0x102);
  const std::vector<Pes> after = ReadPes(path, 0x112);
  ASSERT_FALSE(before.empty() || after.empty());
  // The old stream's PES up to the update, then the new stream's to its end.
  size_t cut = 0;
  std::optional<PesRun> second;
  for (size_t i = 0; i < before.size() && !second; ++i) {
    cut += before[i].payload.size();
    if (cut > played.size()) break;
    const std::vector<uint8_t> rest(played.begin() + static_cast<std::ptrdiff_t>(cut), played.end());
    const std::vector<uint8_t> head(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(cut));
    if (FindRun(before, head) && !rest.empty()) second = FindRun(after, rest);
  }
  ASSERT_TRUE(second.has_value()) << "the audio is no run of 0x102 PES followed by a run of 0x112 PES";
  EXPECT_LE(second->first, 1u);
  EXPECT_GE(second->first + second->count + 1, after.size());

  // The connection's type is the old stream's; the new stream's first sample
  // brings 32 kHz mono, as its header says.
  std::vector<std::pair<int64_t, int64_t>> formats;
  for (const std::string& line : ReadLines(out + "/samples.jsonl")) {
    const auto j = ParseJson(line);
    if (!j || (*j)["pin"].text != "audio" || (*j)["type"].IsNull()) continue;
    formats.push_back({(*j)["type"]["channels"].Int(), (*j)["type"]["sampleRate"].Int()});
  }
  const std::vector<std::pair<int64_t, int64_t>> expected = {{1, 32000}};
  EXPECT_EQ(formats, expected);
}

TEST(PlayProgress, OnATerminalOnly) {
  if (!HaveProgram("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  const std::string play = std::string(PELLOWAY_BINARY) + " play " + SamplePath() + " --null --idle-exit 0.3";
  const CommandResult tty = RunCapture({"script", "-qec", play, "/dev/null"}, 60000);
  ASSERT_EQ(tty.status, 0) << tty.out;
  EXPECT_NE(tty.out.find("\r00:"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" / 00:10.0  video "), std::string::npos) << tty.out;
  const CommandResult quiet = RunCapture({"script", "-qec", play + " --quiet", "/dev/null"}, 60000);
  EXPECT_EQ(quiet.out.find('\r'), std::string::npos) << quiet.out;
  const CommandResult piped = RunPelloway({"play", SamplePath(), "--null", "--idle-exit", "0.3"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_NE(piped.out.find("subtitle pictures (discarded)"), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace e2e
