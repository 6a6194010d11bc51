// pelloway play on streams with DVB subtitle services as they are broadcast:
// the pictures it writes against the standard's decoder model, display set
// by display set, and, for a file played as fast as it can, against what the
// same file gives on the wall clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "dvbsub/broadcast_scenes.h"
#include "dvbsub_encoder/page_model.h"
#include "e2e/e2e_support.h"
#include "e2e/generated_stream.h"

namespace e2e {
namespace {

namespace enc = pelloway::dvbsub_encoder;

// The pictures play wrote, in order, with their stream times.
struct Written {
  std::vector<int64_t> times;
  std::vector<Picture> pictures;
};

Written ReadWritten(const std::string& dir) {
  Written w;
  for (const std::string& line : ReadLines(dir + "/index.jsonl")) {
    const Json entry = ParseJson(line).value_or(Json{});
    w.times.push_back(entry["streamTime"].Int());
    w.pictures.push_back(ReadPng(dir + "/" + entry["file"].text));
  }
  return w;
}

// Writes the display sets as tsgen's list (4-byte length, then the bytes).
void WriteList(const std::string& path, const std::vector<enc::DisplaySet>& sets) {
  std::string list;
  for (const enc::DisplaySet& set : sets) {
    const enc::Bytes pes = enc::EncodeDisplaySet(set);
    const uint32_t n = static_cast<uint32_t>(pes.size());
    for (int shift = 24; shift >= 0; shift -= 8) list.push_back(static_cast<char>(n >> shift));
    list.append(pes.begin(), pes.end());
  }
  WriteFile(path, list);
}

// A stream of the video and one subtitle service, a display set every
// `period` ticks from `start` (both whole frames of the video's rate, so
// that subtitles fall on the frame instants of a 25 Hz mixer).
bool MakeStream(const std::string& path, const std::string& video, double fps,
                const std::string& list, int64_t period, int64_t start, double seconds) {
  std::ostringstream text;
  text << "out " << path << "\nduration " << seconds << "\nprogram 1 pmt=0x100 pcr=0x101\n"
       << "stream 0x101 format=h264 file=" << video << " fps=" << fps << "\n"
       << "stream 0x102 format=list file=" << list << " period=" << period << " start=" << start
       << " subtitling=eng/16/1/1\n";
  std::istringstream in(text.str());
  tsgen::Description d;
  if (tsgen::ParseDescription(d, in)) return false;
  return !WriteGenerated(d, path).has_value();
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// The model's AYUV pixel as RGBA (BT.601, limited range).
void ToRgba(uint32_t ayuv, uint8_t* rgba) {
  const double y = 1.164 * (static_cast<int>((ayuv >> 16) & 0xFF) - 16);
  const double cb = static_cast<int>((ayuv >> 8) & 0xFF) - 128;
  const double cr = static_cast<int>(ayuv & 0xFF) - 128;
  rgba[0] = Clamp(y + 1.596 * cr);
  rgba[1] = Clamp(y - 0.813 * cr - 0.391 * cb);
  rgba[2] = Clamp(y + 2.018 * cb);
  rgba[3] = static_cast<uint8_t>(ayuv >> 24);
}

// Pixels where the picture and the model differ: shown by one only, or in
// colours further apart than rounding.
int64_t Differences(const Picture& p, const std::vector<uint32_t>& model) {
  if (p.rgba.size() != model.size() * 4) return static_cast<int64_t>(model.size());
  int64_t wrong = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    uint8_t want[4];
    ToRgba(model[i], want);
    const uint8_t* got = p.rgba.data() + i * 4;
    if ((want[3] != 0) != (got[3] != 0)) {
      ++wrong;
      continue;
    }
    if (want[3] == 0) continue;
    for (int c = 0; c < 4; ++c) wrong += std::abs(int{want[c]} - int{got[c]}) > 2 ? 1 : 0;
  }
  return wrong;
}

bool Blank(const std::vector<uint32_t>& picture) {
  return std::all_of(picture.begin(), picture.end(), [](uint32_t px) { return (px >> 24) == 0; });
}

bool SameShown(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const bool shown = (a[i] >> 24) != 0;
    if (shown != ((b[i] >> 24) != 0) || (shown && a[i] != b[i])) return false;
  }
  return true;
}

class SubtitlePlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(MakeTempDir());
    if (!HaveProgram("ffmpeg")) return;
    // H.264 without B-frames, so that the video's time base is its first PTS.
    const auto video = [](const std::string& size, int fps, const char* rate,
                          const std::string& out) {
      return Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(fps),
                     "-vf", "noise=alls=16:allf=t", "-t", "8", "-c:v", "libx264", "-preset",
                     "ultrafast", "-bf", "0", "-g", std::to_string(fps), "-b:v", rate, "-f", "h264",
                     out});
    };
    ready_ = video("720x576", 25, "2M", *dir_ + "/sd.h264") &&
             video("1920x1080", 25, "4M", *dir_ + "/hd.h264") &&
             video("720x576", 50, "15M", *dir_ + "/fast.h264");
  }
  static void TearDownTestSuite() {
    RemoveTree(*dir_);
    delete dir_;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "ffmpeg with libx264 is needed";
  }

  static std::string* dir_;
  static bool ready_;
};

std::string* SubtitlePlay::dir_ = nullptr;
bool SubtitlePlay::ready_ = false;

class SubtitleScenes : public SubtitlePlay, public ::testing::WithParamInterface<scenes::Scene> {};

// A display set every half second; each picture play writes is the model's
// picture after a display set, in order, and none is missing.
TEST_P(SubtitleScenes, PicturesAreTheDecoderModels) {
  const scenes::Scene& scene = GetParam();
  const std::string base = *dir_ + "/" + scene.name;
  WriteList(base + ".list", scene.sets);
  const double seconds = 0.4 + 0.5 * static_cast<double>(scene.sets.size()) + 0.6;
  ASSERT_TRUE(MakeStream(base + ".ts", *dir_ + (scene.hd() ? "/hd.h264" : "/sd.h264"), 25,
                         base + ".list", 45000, 36000, seconds));
  const CommandResult r = RunPelloway(
      {"play", base + ".ts", "--quiet", "--subtitles-out", base}, 60000);
  ASSERT_EQ(r.status, 0) << r.err;

  enc::PageModel model(scene.width, scene.height, scene.originX, scene.originY);
  std::vector<std::vector<uint32_t>> expected;
  std::vector<uint32_t> last = model.Picture();
  for (const enc::DisplaySet& set : scene.sets) {
    model.Apply(set);
    std::vector<uint32_t> picture = model.Picture();
    if (SameShown(picture, last)) continue;
    last = picture;
    expected.push_back(std::move(picture));
  }
  const Written written = ReadWritten(base);
  ASSERT_EQ(written.pictures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written.pictures[i].width, static_cast<uint32_t>(scene.width));
    EXPECT_EQ(written.pictures[i].height, static_cast<uint32_t>(scene.height));
    EXPECT_EQ(Differences(written.pictures[i], expected[i]), 0) << "picture " << i;
    if (i > 0) {
      EXPECT_GT(written.times[i], written.times[i - 1]);
    }
  }
  EXPECT_FALSE(Blank(expected.front()));
}

INSTANTIATE_TEST_SUITE_P(Scenes, SubtitleScenes, ::testing::ValuesIn(scenes::BroadcastScenes()),
                         [](const auto& info) { return info.param.name; });

// A service that adds a word every 200 ms (a new line, and a new epoch, each
// second), with high-rate video.
std::vector<enc::DisplaySet> WordEvery200ms(int count) {
  std::vector<enc::DisplaySet> sets;
  const std::vector<scenes::Scene> all = scenes::BroadcastScenes();
  const std::vector<enc::DisplaySet>& words = all.front().sets;  // word_by_word: 6 sets
  for (int i = 0; i < count; ++i) {
    enc::DisplaySet set = words[static_cast<size_t>(i % 5)];
    set.pageVersion = static_cast<uint8_t>(i & 15);
    // Each second starts an epoch of its own.
    if (i % 5 == 0) set.pageState = enc::kModeChange;
    sets.push_back(set);
  }
  return sets;
}

// Busy threads on every core while they live.
class Load {
 public:
  Load() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST_F(SubtitlePlay, FileClockWritesThePicturesOfTheWallClock) {
  const std::string base = *dir_ + "/words";
  const int count = 30;
  WriteList(base + ".list", WordEvery200ms(count));
  ASSERT_TRUE(MakeStream(base + ".ts", *dir_ + "/fast.h264", 50, base + ".list", 18000, 36000,
                         0.4 + 0.2 * count + 0.8));
  const auto play = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args{"play", base + ".ts", "--quiet", "--subtitles-out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const CommandResult r = RunPelloway(args, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadWritten(out);
  };
  std::vector<Written> files;
  for (int run = 0; run < 4; ++run) {
    Load load;
    files.push_back(play(base + "-file" + std::to_string(run), {}));
  }
  // The wall clock is the reference, but a real clock that falls behind on a
  // busy machine skips a frame instant and shows a picture 40 ms later; such
  // a run is taken again, up to three times.
  Written wall;
  for (int attempt = 0; attempt < 3; ++attempt) {
    wall = play(base + "-wall" + std::to_string(attempt), {"--clock", "realtime"});
    if (wall.times == files[0].times) break;
  }
  // Each display set changes the picture.
  ASSERT_EQ(wall.pictures.size(), static_cast<size_t>(count));
  for (size_t run = 0; run < files.size(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Written& file = files[run];
    ASSERT_EQ(file.pictures.size(), wall.pictures.size());
    EXPECT_EQ(file.times, wall.times);
    for (size_t i = 0; i < wall.pictures.size(); ++i) {
      EXPECT_TRUE(file.pictures[i].rgba == wall.pictures[i].rgba) << "picture " << i;
    }
  }
}

}  // namespace
}  // namespace e2e
