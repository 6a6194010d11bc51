// The subtitle pictures play counts among the frames of the subtitle pin: a
// frame that differs from the previous one is a new picture, and a frame
// with the previous frame's picture number (its media time) is the same one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/play_outputs.h"

namespace {

constexpr size_t kFrame = 720 * 576 * 4;

SinkEvent Frame(const std::vector<BYTE>& pixels, LONGLONG number) {
  SinkEvent event;
  event.length = pixels.size();
  event.bytes = pixels.data();
  event.hasMediaTime = number >= 0;
  event.mediaStart = number >= 0 ? number : 0;
  event.mediaStop = number >= 0 ? number + 1 : 0;
  return event;
}

TEST(PlayOutputs, SubtitlePicturesAreCountedByNumberThenByBytes) {
  const std::vector<BYTE> blank(kFrame, 0);
  const std::vector<BYTE> a(kFrame, 0x11);
  const std::vector<BYTE> b(kFrame, 0x22);
  constexpr LONGLONG kNone = -1;
  struct Step {
    const std::vector<BYTE>* frame;
    LONGLONG number;
    uint64_t pictures;  // counted after the frame
    const char* what;
  } const steps[] = {
      {&blank, 0, 0, "the page starts empty"},
      {&a, 1, 1, "a new number and new bytes"},
      {&a, 1, 1, "a repeat"},
      // The number is taken at its word: the frame is not compared (its
      // bytes differ here only to show it).
      {&b, 1, 1, "the previous number"},
      {&b, 2, 2, "a new number, bytes unlike the last compared"},
      {&b, 3, 2, "a new number, bytes like the last"},
      {&a, kNone, 3, "no number: compared"},
      {&a, kNone, 3, "no number, the same bytes"},
      {&a, 3, 3, "a number again after none: compared"},
  };
  PlayOutputs outputs;
  std::string error;
  ASSERT_TRUE(outputs.Open(OutputPaths{}, true, error)) << error;
  for (const Step& step : steps) {
    outputs.OnSample(PinKind::Subtitles, Frame(*step.frame, step.number), 0);
    EXPECT_EQ(outputs.Pictures(), step.pictures) << step.what;
  }
}

// The sink does not copy subtitle frames: the picture is written from the
// sample's own bytes while the callback holds it.
TEST(PlayOutputs, SubtitlePictureIsWrittenFromTheSamplesOwnBytes) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("play-outputs-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  PlayOutputs outputs;
  OutputPaths paths;
  paths.subtitlesDir = dir.string();
  std::string error;
  ASSERT_TRUE(outputs.Open(paths, false, error)) << error;
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_ARGB32);
  type.SetFormatType(&FORMAT_VideoInfo2);
  VIDEOINFOHEADER2 info{};
  info.bmiHeader.biWidth = 720;
  info.bmiHeader.biHeight = 576;
  std::memcpy(type.AllocFormatBuffer(sizeof info), &info, sizeof info);
  outputs.SetConnectionType(PinKind::Subtitles, type);
  const std::vector<BYTE> caption(kFrame, 0xFF);
  outputs.OnSample(PinKind::Subtitles, Frame(caption, 4), 4'400'000);
  outputs.Close();
  EXPECT_EQ(outputs.Pictures(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "000000.png"));
  std::ifstream index(dir / "index.jsonl");
  std::string line;
  std::getline(index, line);
  EXPECT_EQ(line, R"({"file":"000000.png","n":0,"streamTime":4400000})");
  std::filesystem::remove_all(dir);
}

}  // namespace
