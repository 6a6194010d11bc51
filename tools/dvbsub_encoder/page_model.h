// What the decoder model of EN 300 743 shows for a sequence of display sets,
// worked out from their descriptions instead of their bytes: the reference
// that decoders are checked against in tests.
//
// Each region keeps its pixel codes for the epoch (from an acquisition point
// or a mode change to the next one); fills and object data change them; the
// page shows the regions it lists, coloured through their CLUTs as they are
// then. Nothing is shown before the first acquisition point or mode change.
// Bitmap codes are taken as CLUT entries directly (strings of the region's
// depth, CLUTs of that depth's size); CLUT entries are full range.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "dvbsub_encoder/dvbsub_encoder.h"

namespace pelloway::dvbsub_encoder {

// A CLUT entry in the AYUV layout (A << 24 | Y << 16 | Cb << 8 | Cr): Y 0 is
// fully transparent, otherwise A is 255 - T.
uint32_t AyuvOf(const ClutEntry& entry);

class PageModel {
 public:
  // A width x height picture whose subtitle coordinates start at (originX,
  // originY).
  PageModel(int32_t width, int32_t height, int32_t originX = 0, int32_t originY = 0);

  void Apply(const DisplaySet& set);
  // AYUV pixels, row by row; 0 where nothing is shown.
  std::vector<uint32_t> Picture() const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  struct RegionState {
    Region region;
    std::vector<int16_t> codes;  // -1: never filled or drawn
  };
  struct ClutState {
    uint8_t version = 0;
    std::map<uint8_t, ClutEntry> entries;
  };
  void ApplyCluts(const DisplaySet& set);
  void ApplyRegions(const DisplaySet& set);

  int32_t width_;
  int32_t height_;
  int32_t originX_;
  int32_t originY_;
  bool acquired_ = false;
  std::vector<PageEntry> page_;
  std::map<uint8_t, RegionState> regions_;
  std::map<uint8_t, ClutState> cluts_;
};

}  // namespace pelloway::dvbsub_encoder
