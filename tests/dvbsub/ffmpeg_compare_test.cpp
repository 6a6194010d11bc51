// Display sets from the encoder, muxed into a small transport stream and
// rendered by ffmpeg's DVB subtitle decoder, against this decoder's canvas:
// the same opaque pixels and the same colours within rounding; for one rich
// display set, and display set by display set for the broadcast scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dvbsub/broadcast_scenes.h"
#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/dvbsub_encoder.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kSubPid = 0x0101;
constexpr uint16_t kPageId = 1;

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t{p[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// Minimal transport stream: PAT, PMT with one DVB subtitle stream, PES packets.
class TsWriter {
 public:
  void Tables() {
    const Bytes pat = Section(0x00, 1, {0x00, 0x01, static_cast<uint8_t>(0xE0 | kPmtPid >> 8),
                                        static_cast<uint8_t>(kPmtPid)});
    const Bytes subtitling{0x59, 8, 'e', 'n', 'g', 0x10, 0, kPageId, 0, kPageId};
    Bytes pmt{static_cast<uint8_t>(0xE0 | kSubPid >> 8), static_cast<uint8_t>(kSubPid), 0xF0, 0,
              0x06, static_cast<uint8_t>(0xE0 | kSubPid >> 8), static_cast<uint8_t>(kSubPid),
              0xF0, static_cast<uint8_t>(subtitling.size())};
    pmt.insert(pmt.end(), subtitling.begin(), subtitling.end());
    Put(0, Psi(pat));
    Put(kPmtPid, Psi(Section(0x02, 1, pmt)));
  }

  void Pes(const Bytes& dataField, int64_t pts) {
    // private_stream_1, data_alignment_indicator, PTS only
    Bytes pes{0x00, 0x00, 0x01, 0xBD, 0, 0, 0x84, 0x80, 5,
              static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)), static_cast<uint8_t>(pts >> 22),
              static_cast<uint8_t>(pts >> 14 | 1), static_cast<uint8_t>(pts >> 7),
              static_cast<uint8_t>(pts << 1 | 1)};
    pes.insert(pes.end(), dataField.begin(), dataField.end());
    const size_t length = pes.size() - 6;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    Put(kSubPid, pes);
  }

  const Bytes& bytes() const { return out_; }

 private:
  static Bytes Section(uint8_t tableId, uint16_t idExt, const Bytes& body) {
    // The eight header bytes, then the body.
    Bytes s(8 + body.size());
    s[0] = tableId;
    s[3] = static_cast<uint8_t>(idExt >> 8);
    s[4] = static_cast<uint8_t>(idExt);
    s[5] = 0xC1;
    std::copy(body.begin(), body.end(), s.begin() + 8);
    const size_t sectionLength = s.size() - 3 + 4;
    s[1] = static_cast<uint8_t>(0xB0 | sectionLength >> 8);
    s[2] = static_cast<uint8_t>(sectionLength);
    const uint32_t crc = Crc32(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return s;
  }
  static Bytes Psi(const Bytes& section) {
    Bytes p{0x00};  // pointer_field
    p.insert(p.end(), section.begin(), section.end());
    return p;
  }
  // Cuts a payload unit into packets; the last one is padded by adaptation stuffing.
  void Put(uint16_t pid, const Bytes& unit) {
    size_t pos = 0;
    bool first = true;
    while (pos < unit.size()) {
      const size_t chunk = std::min<size_t>(184, unit.size() - pos);
      Bytes pkt{0x47, static_cast<uint8_t>((first ? 0x40 : 0) | pid >> 8),
                static_cast<uint8_t>(pid), 0};
      uint8_t& cc = counters_[pid];
      if (chunk == 184) {
        pkt[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
      } else {
        pkt[3] = static_cast<uint8_t>(0x30 | (cc & 0x0F));
        const size_t afLength = 183 - chunk;
        pkt.push_back(static_cast<uint8_t>(afLength));
        if (afLength > 0) {
          pkt.push_back(0x00);
          pkt.insert(pkt.end(), afLength - 1, 0xFF);
        }
      }
      ++cc;
      pkt.insert(pkt.end(), unit.begin() + pos, unit.begin() + pos + chunk);
      out_.insert(out_.end(), pkt.begin(), pkt.end());
      pos += chunk;
      first = false;
    }
  }

  Bytes out_;
  uint8_t counters_[0x2000] = {};
};

enc::DisplaySet Scene() {
  std::mt19937 rng(300743);
  enc::DisplaySet set;
  set.pageId = kPageId;
  set.timeOut = 10;
  // Entry 0 transparent; opaque and half-transparent colours otherwise.
  const uint8_t ycrcb[][4] = {{0, 128, 128, 0},      {235, 128, 128, 0}, {81, 240, 90, 0},
                              {145, 54, 34, 0},      {41, 110, 240, 0},  {128, 128, 128, 128},
                              {200, 100, 160, 40},   {60, 180, 70, 0}};
  const auto clut = [&](uint8_t id, uint8_t kinds, std::vector<uint8_t> ids) {
    enc::Clut c{id, 0, {}};
    for (const uint8_t e : ids) {
      const uint8_t* v = ycrcb[e % 8];
      c.entries.push_back({e, v[0], v[1], v[2], v[3], true, kinds});
    }
    return c;
  };
  set.cluts = {clut(1, enc::kClut2Bit, {0, 1, 2, 3}),
               clut(2, enc::kClut4Bit, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
               clut(3, enc::kClut8Bit, {0, 9, 0x22, 0x43, 0x7C, 0xFF})};
  const auto bitmap = [&](int32_t w, int32_t h, std::vector<uint8_t> codes, int32_t maxRun) {
    enc::Bitmap b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    std::uniform_int_distribution<int32_t> run(1, maxRun);
    std::uniform_int_distribution<size_t> pick(0, codes.size() - 1);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w;) {
        const uint8_t code = codes[pick(rng)];
        for (int32_t n = run(rng); n > 0 && x < w; --n, ++x) b.codes[y * w + x] = code;
      }
    }
    return b;
  };
  enc::Region a{.id = 1, .pageX = 40, .pageY = 60, .width = 320, .height = 24,
                .levelOfCompatibility = 1, .depth = 1, .clutId = 1};
  a.objects.push_back({.id = 1, .bitmap = bitmap(320, 24, {0, 1, 2, 3}, 60),
                       .depth = enc::PixelDepth::k2Bit});
  enc::Region b{.id = 2, .pageX = 100, .pageY = 400, .width = 400, .height = 64,
                .levelOfCompatibility = 2, .depth = 2, .clutId = 2};
  b.objects.push_back({.id = 2, .x = 0, .y = 0, .bitmap = bitmap(180, 64, {0, 1, 4, 5, 6, 9, 14}, 30),
                       .depth = enc::PixelDepth::k4Bit});
  b.objects.push_back({.id = 3, .x = 200, .y = 8, .bitmap = bitmap(200, 40, {0, 2, 3, 7}, 90),
                       .depth = enc::PixelDepth::k4Bit});
  // ffmpeg leaves the second end-of-string byte of an 8-bit line unread when
  // the line fills its region, so the 8-bit object is narrower than its region.
  enc::Region c{.id = 3, .pageX = 450, .pageY = 150, .width = 210, .height = 51,
                .levelOfCompatibility = 3, .depth = 3, .clutId = 3};
  c.objects.push_back({.id = 4, .bitmap = bitmap(200, 51, {0, 9, 0x22, 0x43, 0x7C, 0xFF}, 150),
                       .depth = enc::PixelDepth::k8Bit});
  set.regions = {a, b, c};
  return set;
}

std::filesystem::path TempDir() {
  char pattern[] = "/tmp/pelloway-dvbsub-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// The decoder's ARGB canvas (canvasWidth x canvasHeight) against ffmpeg's
// RGBA frame (frameWidth x frameHeight), whose pixel (x, y) lies at canvas
// pixel (x + shiftX, y + shiftY). Opaque pixels outside the frame, pixels
// opaque in one only and colours more than 2 apart are counted; the first
// five of each kind are reported.
struct CanvasDiff {
  int64_t opaque = 0, outside = 0, maskDiffers = 0, colourDiffers = 0;
};

CanvasDiff CompareWithFfmpeg(const DvbSubtitleDecoder& d, int32_t canvasWidth,
                             int32_t canvasHeight, int32_t shiftX, int32_t shiftY,
                             const uint8_t* rgba, int32_t frameWidth, int32_t frameHeight) {
  CanvasDiff diff;
  for (int32_t row = 0; row < canvasHeight; ++row) {
    for (int32_t col = 0; col < canvasWidth; ++col) {
      const uint32_t ours = d.canvas[static_cast<size_t>(row) * canvasWidth + col];
      const int a = static_cast<int>(ours >> 24);
      const int32_t x = col - shiftX, y = row - shiftY;
      if (x < 0 || y < 0 || x >= frameWidth || y >= frameHeight) {
        diff.outside += a != 0;
        continue;
      }
      const uint8_t* f = rgba + (static_cast<size_t>(y) * frameWidth + x) * 4;
      if ((a != 0) != (f[3] != 0)) {
        if (diff.maskDiffers++ < 5) {
          ADD_FAILURE() << "mask at " << x << "," << y << ": ours " << std::hex << ours
                        << " ffmpeg alpha " << int(f[3]);
        }
        continue;
      }
      if (a == 0) continue;
      ++diff.opaque;
      const int r = (ours >> 16) & 0xFF, g = (ours >> 8) & 0xFF, b = ours & 0xFF;
      const auto near = [](int u, int v) { return std::abs(u - v) <= 2; };
      if ((!near(a, f[3]) || !near(r, f[0]) || !near(g, f[1]) || !near(b, f[2])) &&
          diff.colourDiffers++ < 5) {
        ADD_FAILURE() << "colour at " << x << "," << y << ": ours " << std::hex << ours
                      << " ffmpeg RGBA " << int(f[0]) << " " << int(f[1]) << " " << int(f[2])
                      << " " << int(f[3]);
      }
    }
  }
  return diff;
}

TEST(DvbAgainstFfmpeg, SameOpaquePixelsAndColours) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const std::filesystem::path dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const enc::DisplaySet scene = Scene();
  TsWriter ts;
  ts.Tables();
  ts.Pes(enc::EncodeDisplaySet(scene), 90000);
  enc::DisplaySet clear;
  clear.pageId = kPageId;
  clear.pageVersion = 1;
  ts.Tables();
  ts.Pes(enc::EncodeDisplaySet(clear), 5 * 90000);
  {
    std::ofstream f(dir / "subs.ts", std::ios::binary);
    f.write(reinterpret_cast<const char*>(ts.bytes().data()),
            static_cast<std::streamsize>(ts.bytes().size()));
  }
  // The subtitle stream as a video of RGBA frames on a transparent canvas; the
  // first frame is the blank one before the subtitle starts.
  constexpr size_t kFrame = 720u * 576u * 4u;
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + (dir / "subs.ts").string() +
                          "' -filter_complex '[0:s:0]format=rgba[v]' -map '[v]' -frames:v 3 "
                          "-f rawvideo '" + (dir / "frames.rgba").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "frames.rgba", std::ios::binary);
  const Bytes frames{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(frames.size(), kFrame);
  size_t best = 0, bestCount = 0;
  for (size_t f = 0; (f + 1) * kFrame <= frames.size(); ++f) {
    size_t count = 0;
    for (size_t i = 3; i < kFrame; i += 4) count += frames[f * kFrame + i] != 0;
    if (count > bestCount) {
      best = f;
      bestCount = count;
    }
  }
  const uint8_t* rgba = frames.data() + best * kFrame;

  // Ours on the 720 x 576 plane and on a 1920 x 1080 canvas with the plane centred.
  struct Canvas {
    int32_t width, height, offX, offY;
  };
  for (const Canvas c : {Canvas{720, 576, 0, 0}, Canvas{1920, 1080, 600, 252}}) {
    SCOPED_TRACE(c.width);
    DvbSubtitleDecoder d;
    d.SetCanvasSize(c.width, c.height, true);
    const enc::Bytes pes = enc::EncodeDisplaySet(scene);
    ASSERT_EQ(d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), kPageId, kPageId,
                                nullptr, nullptr) & 3, 3);
    const CanvasDiff diff = CompareWithFfmpeg(d, c.width, c.height, c.offX, c.offY, rgba, 720, 576);
    EXPECT_GT(diff.opaque, 20000);
    EXPECT_EQ(diff.outside, 0);
    EXPECT_EQ(diff.maskDiffers, 0);
    EXPECT_EQ(diff.colourDiffers, 0);
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);  // kept for a look otherwise
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frames ffmpeg renders the subtitle stream into (one per subtitle it
// decodes), with their times in seconds, on a canvas of width x height.
struct FfmpegFrame {
  double time = 0;
  const uint8_t* rgba = nullptr;
};

class FfmpegRendering {
 public:
  bool Render(const std::filesystem::path& ts, int32_t width, int32_t height) {
    const std::filesystem::path dir = ts.parent_path();
    const std::string cmd = "ffmpeg -nostdin -loglevel info -y -copyts -canvas_size " +
                            std::to_string(width) + "x" + std::to_string(height) + " -i '" +
                            ts.string() + "' -filter_complex '[0:s:0]format=rgba,showinfo[v]' " +
                            "-map '[v]' -fps_mode passthrough -f rawvideo '" +
                            (dir / "frames.rgba").string() + "' 2>'" + (dir / "log.txt").string() +
                            "'";
    if (std::system(cmd.c_str()) != 0) return false;
    const std::string raw = ReadText(dir / "frames.rgba");
    bytes_.assign(raw.begin(), raw.end());
    const std::string log = ReadText(dir / "log.txt");
    const size_t frame = static_cast<size_t>(width) * height * 4;
    for (size_t at = log.find("pts_time:"); at != std::string::npos;
         at = log.find("pts_time:", at + 1)) {
      const size_t n = frames_.size();
      if ((n + 1) * frame > bytes_.size()) break;
      frames_.push_back({std::atof(log.c_str() + at + 9), bytes_.data() + n * frame});
    }
    return !frames_.empty();
  }
  // The last frame at or before the time.
  const uint8_t* At(double time) const {
    const uint8_t* found = nullptr;
    for (const FfmpegFrame& f : frames_) {
      if (f.time <= time + 1e-6) found = f.rgba;
    }
    return found;
  }

 private:
  Bytes bytes_;
  std::vector<FfmpegFrame> frames_;
};

class FfmpegDisplaySets : public ::testing::TestWithParam<scenes::Scene> {};

// ffmpeg draws display definitions as they are, and the 720 x 576 plane at
// the top left of its canvas: its frame is compared with the part of the
// canvas where the subtitle plane or display lies. ffmpeg shows display sets
// before the first acquisition point too; those are not compared.
TEST_P(FfmpegDisplaySets, SameOpaquePixelsAndColoursAfterEachSet) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const scenes::Scene& scene = GetParam();
  const bool display = scene.sets.front().displayDefinition.has_value();
  const int32_t width = display ? scene.width : 720;
  const int32_t height = display ? scene.height : 576;
  const int32_t shiftX = display ? 0 : scene.originX;
  const int32_t shiftY = display ? 0 : scene.originY;
  const std::filesystem::path dir = TempDir();
  ASSERT_FALSE(dir.empty());
  TsWriter ts;
  ts.Tables();
  for (size_t i = 0; i < scene.sets.size(); ++i) {
    ts.Pes(enc::EncodeDisplaySet(scene.sets[i]), static_cast<int64_t>(i + 1) * 90000);
  }
  {
    std::ofstream f(dir / "subs.ts", std::ios::binary);
    f.write(reinterpret_cast<const char*>(ts.bytes().data()),
            static_cast<std::streamsize>(ts.bytes().size()));
  }
  FfmpegRendering ffmpeg;
  ASSERT_TRUE(ffmpeg.Render(dir / "subs.ts", width, height)) << dir;

  DvbSubtitleDecoder d;
  d.SetCanvasSize(scene.width, scene.height, true);
  bool acquired = false;
  int64_t compared = 0;
  for (size_t i = 0; i < scene.sets.size(); ++i) {
    SCOPED_TRACE("display set " + std::to_string(i));
    const enc::Bytes pes = enc::EncodeDisplaySet(scene.sets[i]);
    d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), scenes::kPageId,
                      scenes::kPageId, nullptr, nullptr);
    acquired |= scene.sets[i].pageState != enc::kNormalCase;
    if (!acquired) continue;
    const uint8_t* rgba = ffmpeg.At(static_cast<double>(i + 1));
    ASSERT_NE(rgba, nullptr);
    const CanvasDiff diff =
        CompareWithFfmpeg(d, scene.width, scene.height, shiftX, shiftY, rgba, width, height);
    EXPECT_EQ(diff.outside, 0);
    EXPECT_EQ(diff.maskDiffers, 0);
    EXPECT_EQ(diff.colourDiffers, 0);
    compared += diff.opaque > 0;
  }
  EXPECT_GE(compared, 2);
  if (!HasFailure()) std::filesystem::remove_all(dir);  // kept for a look otherwise
}

INSTANTIATE_TEST_SUITE_P(Scenes, FfmpegDisplaySets, ::testing::ValuesIn(scenes::BroadcastScenes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
