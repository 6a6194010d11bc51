// Display sets as services broadcast them (normal-case updates within an
// epoch, regions off the page and back, CLUT updates, mode changes, updates
// before the first acquisition point, HD display definitions): after every
// display set the canvas shows what the standard's decoder model shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dvbsub/broadcast_scenes.h"
#include "dvbsub/dvb_subtitle_decoder.h"
#include "dvbsub_encoder/page_model.h"

namespace {

namespace enc = pelloway::dvbsub_encoder;
using scenes::Scene;

// Differences between the canvas and the model's picture: a pixel shown by
// one and not the other, or shown in another colour (transparent pixels may
// keep any colour bytes).
int64_t Differences(const DvbCanvas& canvas, const std::vector<uint32_t>& model,
                    int32_t width, size_t set) {
  int64_t wrong = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    const bool shown = (canvas[i] >> 24) != 0;
    if (shown == ((model[i] >> 24) != 0) && (!shown || canvas[i] == model[i])) continue;
    if (wrong++ < 5) {
      ADD_FAILURE() << "display set " << set << ", pixel " << i % width << "," << i / width
                    << ": canvas " << std::hex << canvas[i] << " model " << model[i];
    }
  }
  return wrong;
}

class BroadcastDisplaySets : public ::testing::TestWithParam<Scene> {};

TEST_P(BroadcastDisplaySets, CanvasShowsWhatTheDecoderModelShows) {
  const Scene& scene = GetParam();
  DvbSubtitleDecoder d;
  d.SetOutputFormat(kDvbOutputAyuv);
  d.SetCanvasSize(scene.width, scene.height, true);  // as the subtitle pin sizes it
  enc::PageModel model(scene.width, scene.height, scene.originX, scene.originY);
  int64_t shownSets = 0;
  for (size_t i = 0; i < scene.sets.size(); ++i) {
    const enc::Bytes pes = enc::EncodeDisplaySet(scene.sets[i]);
    EXPECT_EQ(d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), scenes::kPageId,
                                scenes::kPageId, nullptr, nullptr) &
                  kDvbEndOfDisplaySet,
              kDvbEndOfDisplaySet);
    model.Apply(scene.sets[i]);
    ASSERT_EQ(d.canvasWidth, scene.width);
    ASSERT_EQ(d.canvasHeight, scene.height);
    const std::vector<uint32_t> picture = model.Picture();
    EXPECT_EQ(Differences(d.canvas, picture, scene.width, i), 0);
    for (const uint32_t px : picture) {
      if ((px >> 24) != 0) {
        ++shownSets;
        break;
      }
    }
  }
  EXPECT_GE(shownSets, 2);  // the scene shows something to compare
}

// The canvas's version tells its owner whether a picture it has sent is still
// the canvas: every change of the pixels or the size changes it.
TEST_P(BroadcastDisplaySets, EveryChangeOfTheCanvasChangesItsVersion) {
  const Scene& scene = GetParam();
  DvbSubtitleDecoder d;
  d.SetCanvasSize(scene.width, scene.height, true);
  DvbCanvas seen = d.canvas;
  uint64_t version = d.canvasVersion;
  int64_t changes = 0;
  const auto check = [&](const std::string& step) {
    if (d.canvas != seen) {
      ++changes;
      EXPECT_NE(d.canvasVersion, version) << step;
    }
    seen = d.canvas;
    version = d.canvasVersion;
  };
  for (size_t i = 0; i < scene.sets.size(); ++i) {
    const enc::Bytes pes = enc::EncodeDisplaySet(scene.sets[i]);
    d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), scenes::kPageId,
                      scenes::kPageId, nullptr, nullptr);
    check("display set " + std::to_string(i));
    if (i == scene.sets.size() / 2) {
      d.ClearDrawn();  // an expiry
      check("clearing after set " + std::to_string(i));
    }
  }
  d.AwaitAcquisitionPoint();  // a seek
  check("reset");
  d.SetCanvasSize(scene.width + 16, scene.height, true);
  check("new size");
  EXPECT_GE(changes, 3);
}

INSTANTIATE_TEST_SUITE_P(Scenes, BroadcastDisplaySets, ::testing::ValuesIn(scenes::BroadcastScenes()),
                         [](const auto& info) { return info.param.name; });

// What the model shows at points of the scenes where the old decoder went
// wrong, stated without the model: whole lines after word updates, nothing
// before the acquisition point.
TEST(BroadcastDisplaySets, WordUpdatesKeepTheLineAndNothingShowsBeforeAcquisition) {
  const auto opaqueIn = [](const DvbSubtitleDecoder& d, int32_t x, int32_t y, int32_t w,
                           int32_t h) {
    int64_t n = 0;
    for (int32_t row = y; row < y + h; ++row) {
      for (int32_t col = x; col < x + w; ++col) n += (d.canvas[row * d.canvasWidth + col] >> 24) != 0;
    }
    return n;
  };
  for (const Scene& scene : scenes::BroadcastScenes()) {
    if (scene.name != "word_by_word" && scene.name != "updates_before_the_first_acquisition_point") {
      continue;
    }
    DvbSubtitleDecoder d;
    std::vector<int64_t> firstWord;  // opaque pixels where the first word of line 1 is
    for (const enc::DisplaySet& set : scene.sets) {
      const enc::Bytes pes = enc::EncodeDisplaySet(set);
      d.ProcessSegments(pes.data(), static_cast<int32_t>(pes.size()), 1, 1, nullptr, nullptr);
      firstWord.push_back(opaqueIn(d, 64, 420, 90, 24));
    }
    if (scene.name == "word_by_word") {
      for (const int64_t n : firstWord) EXPECT_EQ(n, 90 * 24) << "the first word went";
    } else {
      EXPECT_EQ(firstWord[0], 0);
      EXPECT_EQ(firstWord[1], 0);
      EXPECT_EQ(firstWord[3], 0);  // region 1 of the updates is not of the new epoch
    }
  }
}

}  // namespace
