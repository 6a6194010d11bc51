// The subtitle pictures play counts among the frames of the subtitle pin: a
// frame that differs from the previous one is a new picture, and a frame
// with the previous frame's picture number (its media time) is the same one.
#include <gtest/gtest.h>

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

}  // namespace
