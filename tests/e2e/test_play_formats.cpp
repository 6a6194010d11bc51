// pelloway play on an ffmpeg-written stream of HEVC with MPEG audio, E-AC-3
// and AAC in ADTS: the payload bytes against the PES payloads read here,
// sample times against the PTS, sync points against the key pictures found
// in the PES, the audio choice by type, and the files --out-dir names.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {

constexpr uint16_t kVideoPid = 0x100;  // ffmpeg's PIDs in map order
constexpr uint16_t kMp2Pid = 0x101;
constexpr uint16_t kEac3Pid = 0x102;
constexpr uint16_t kAdtsPid = 0x103;

// True when the payload holds a NAL unit of an IRAP picture (types 16-23).
bool HoldsIrapPicture(const std::vector<uint8_t>& payload) {
  for (size_t i = 0; i + 3 < payload.size(); ++i) {
    if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1) continue;
    const int type = (payload[i + 3] >> 1) & 0x3F;
    if (type >= 16 && type <= 23) return true;
  }
  return false;
}

class PlayFormats : public OutputSuite<PlayFormats> {
 protected:
  static void SetUpTestSuite() {
    // Three seconds of HEVC in 25-frame GOPs, and three audio tracks.
    WriteStream("hevc.ts",
                {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                "sine=f=440:sample_rate=48000", "-f", "lavfi", "-i", "sine=f=330:sample_rate=44100",
                "-t", "3", "-map", "0:v", "-map", "1:a", "-map", "1:a", "-map", "2:a", "-c:v",
                "libx265", "-x265-params", "keyint=25:min-keyint=25:scenecut=0:log-level=error",
                "-pix_fmt", "yuv420p", "-c:a:0", "mp2", "-c:a:1", "eac3", "-ac:a:1", "6",
                "-c:a:2", "aac", "-ac:a:2", "2"});
  }
  CommandResult PlayTo(std::vector<std::string> extra) {
    std::vector<std::string> args = {"play", *file_, "--quiet", "--idle-exit", "0.5",
                                     "--video-out", out_ + "/v", "--audio-out", out_ + "/a",
                                     "--samples", out_ + "/s.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPelloway(args, 60000);
  }
};

TEST_F(PlayFormats, HevcPesDeliveredWholeWithPtsTimesAndKeyPicturesAsSyncPoints) {
  const CommandResult r = PlayTo({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Pes> pes = ReadPes(*file_, kVideoPid);
  ExpectWholeStream(pes, FileBytes(out_ + "/v"), 0);

  std::vector<Json> video;
  for (const std::string& line : ReadLines(out_ + "/s.jsonl")) {
    const auto j = ParseJson(line);
    ASSERT_TRUE(j.has_value()) << line;
    if ((*j)["pin"].text == "video") video.push_back(*j);
  }
  ASSERT_GE(video.size() + 1, pes.size());
  int keys = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(video[i]["size"].Int(), static_cast<int64_t>(pes[i].payload.size()));
    // Pictures leave in decoding order; each keeps its own PTS.
    EXPECT_EQ(video[i]["start"].Int() - video[0]["start"].Int(),
              (pes[i].pts - pes[0].pts) * 1000 / 9);
    const bool key = HoldsIrapPicture(pes[i].payload);
    keys += key ? 1 : 0;
    // The first sample opens the time base; from there on the sync points
    // are the key pictures.
    if (i > 0) {
      EXPECT_EQ(video[i]["sync"].boolean, key);
    }
  }
  EXPECT_EQ(keys, 3);
}

TEST_F(PlayFormats, AudioTypePreferenceTakesTheFamily) {
  struct Case {
    const char* audioType;
    uint16_t pid;
  };
  for (const Case& c : {Case{"0", kMp2Pid}, Case{"0x81", kEac3Pid}, Case{"0x87", kEac3Pid},
                        Case{"0x11", kAdtsPid}, Case{"0x0F", kAdtsPid}}) {
    SCOPED_TRACE(std::string("--audio-type ") + c.audioType);
    const CommandResult r = PlayTo({"--audio-type", c.audioType});
    ASSERT_EQ(r.status, 0) << r.err;
    // Audio ahead of the first video picture may be dropped.
    ExpectWholeStream(ReadPes(*file_, c.pid), FileBytes(out_ + "/a"), 3);
  }
}

TEST_F(PlayFormats, SelectAndOutDirNameTheFormats) {
  struct Case {
    uint16_t pid;
    const char* file;
  };
  for (const Case& c : {Case{kEac3Pid, "audio.eac3"}, Case{kAdtsPid, "audio.aac"}}) {
    SCOPED_TRACE(c.file);
    const std::string dir = out_ + "/o" + std::to_string(c.pid);
    const CommandResult r = RunPelloway(
        {"play", *file_, "--quiet", "--idle-exit", "0.5", "--select",
         "0x100," + std::to_string(c.pid), "--out-dir", dir},
        60000);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWholeStream(ReadPes(*file_, kVideoPid), FileBytes(dir + "/video.hevc"), 0);
    ExpectWholeStream(ReadPes(*file_, c.pid), FileBytes(dir + "/" + c.file), 3);
  }
}

TEST(PlayLatm, PesDeliveredWholeAndCataloguedAtTheConfiguredRate) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/latm.ts";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                      "sine=f=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-bf", "0",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-mpegts_flags", "latm",
                      path}));
  const CommandResult r = RunPelloway({"play", path, "--quiet", "--idle-exit", "0.5", "--out-dir",
                                       dir + "/o"},
                                      60000);
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWholeStream(ReadPes(path, 0x101), FileBytes(dir + "/o/audio.latm"), 3);
  const auto catalogue = ParseJson(ReadFile(dir + "/o/catalogue.json"));
  ASSERT_TRUE(catalogue.has_value());
  EXPECT_EQ((*catalogue)["programs"][0]["streams"][1]["audio"]["sampleRate"].Int(), 48000);
  RemoveTree(dir);
}

}  // namespace
}  // namespace e2e
