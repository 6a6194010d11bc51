// Display-set sequences as services broadcast them: an acquisition point and
// normal-case updates that add a word at a time to one region and a line in
// a second, a region dropped from the page and brought back, a CLUT changed
// within the epoch, a mode change that starts a new epoch, updates before the
// first acquisition point, and HD services with a 1920 x 1080 display
// definition (with and without a display window).
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dvbsub_encoder/dvbsub_encoder.h"

namespace scenes {

namespace enc = pelloway::dvbsub_encoder;

constexpr uint16_t kPageId = 1;

struct Scene {
  std::string name;
  // The canvas a subtitle output of this kind has: 720 x 576, or 1920 x 1080
  // for HD video (the SD plane then centred on it).
  int32_t width = 720;
  int32_t height = 576;
  // Where subtitle coordinates start on that canvas.
  int32_t originX = 0;
  int32_t originY = 0;
  std::vector<enc::DisplaySet> sets;
  bool hd() const { return width == 1920; }
};

std::vector<Scene> BroadcastScenes();

// Test reports name the scene.
inline void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

}  // namespace scenes
