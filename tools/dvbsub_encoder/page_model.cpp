/*
 * Models what a subtitle decoder remembers between display sets and paints it as AYUV pixels.
 * Apply takes over the set's page list and updates the stored regions and CLUTs, which last until
 * an acquisition point or mode change clears them. Picture looks the stored pixel codes up in the
 * CLUTs when called, so a later CLUT change recolours regions already drawn. Until the first
 * acquisition point or mode change the picture stays fully transparent.
 */
#include "dvbsub_encoder/page_model.h"

namespace pelloway::dvbsub_encoder {

uint32_t AyuvOf(const ClutEntry& e) {
  // Y 0 means fully transparent whatever T says; otherwise T 0 gives alpha 255.
  const uint32_t alpha = e.y == 0 ? 0u : 255u - e.t;
  return alpha << 24 | uint32_t{e.y} << 16 | uint32_t{e.cb} << 8 | e.cr;
}

PageModel::PageModel(int32_t width, int32_t height, int32_t originX, int32_t originY)
    : width_(width), height_(height), originX_(originX), originY_(originY) {}

void PageModel::Apply(const DisplaySet& set) {
  if (set.pageState == kAcquisitionPoint || set.pageState == kModeChange) {
    regions_.clear();
    cluts_.clear();
    acquired_ = true;
  }
  // Replaces the whole list: a region left out disappears from the picture but keeps its pixels
  // for a later set.
  page_ = PageEntries(set);
  // Segments take effect in the order the display set carries them.
  if (set.clutsBeforeRegions) {
    ApplyCluts(set);
    ApplyRegions(set);
  } else {
    ApplyRegions(set);
    ApplyCluts(set);
  }
}

void PageModel::ApplyCluts(const DisplaySet& set) {
  for (const Clut& clut : set.cluts) {
    auto known = cluts_.find(clut.id);
    if (known != cluts_.end() && known->second.version == clut.version) continue;  // a repeat
    ClutState& state = cluts_[clut.id];
    state.version = clut.version;
    // A new version overwrites entries by id and keeps the others.
    for (const ClutEntry& entry : clut.entries) state.entries[entry.id] = entry;
  }
}

void PageModel::ApplyRegions(const DisplaySet& set) {
  for (const Region& region : set.regions) {
    RegionState& state = regions_[region.id];
    const size_t size = static_cast<size_t>(region.width) * region.height;
    // Width is compared too, because 10 x 4 and 20 x 2 have the same size but different rows. -1
    // marks a pixel not yet painted.
    if (state.codes.size() != size || state.region.width != region.width) {
      state.codes.assign(size, -1);
    }
    state.region = region;
    // The fill needs a CLUT that is already stored, so the segment order matters here. Without a
    // fill, earlier pixels remain.
    if (region.fill && cluts_.count(region.clutId) != 0) {
      const uint8_t code = region.depth == 3   ? region.pixelCode8
                           : region.depth == 2 ? region.pixelCode4
                                               : region.pixelCode2;
      state.codes.assign(size, code);
    }
    for (const Object& object : region.objects) {
      if (!object.carried) continue;
      for (int32_t y = 0; y < object.bitmap.height; ++y) {
        for (int32_t x = 0; x < object.bitmap.width; ++x) {
          const int32_t rx = object.x + x;
          const int32_t ry = object.y + y;
          if (rx >= region.width || ry >= region.height) continue;
          state.codes[static_cast<size_t>(ry) * region.width + rx] = object.bitmap.At(x, y);
        }
      }
    }
  }
}

std::vector<uint32_t> PageModel::Picture() const {
  std::vector<uint32_t> picture(static_cast<size_t>(width_) * height_, 0u);
  if (!acquired_) return picture;
  for (const PageEntry& entry : page_) {
    const auto state = regions_.find(entry.regionId);
    if (state == regions_.end()) continue;  // not defined in this epoch
    const Region& region = state->second.region;
    const auto clut = cluts_.find(region.clutId);
    for (int32_t y = 0; y < region.height; ++y) {
      for (int32_t x = 0; x < region.width; ++x) {
        const int16_t code = state->second.codes[static_cast<size_t>(y) * region.width + x];
        const int64_t col = int64_t{originX_} + entry.x + x;
        const int64_t row = int64_t{originY_} + entry.y + y;
        // Unpainted pixels leave what lies beneath, and anything outside the picture is clipped.
        if (code < 0 || col < 0 || row < 0 || col >= width_ || row >= height_) continue;
        // A missing CLUT or entry paints transparent, replacing what an earlier page entry drew
        // there.
        uint32_t colour = 0;
        if (clut != cluts_.end()) {
          const auto e = clut->second.entries.find(static_cast<uint8_t>(code));
          if (e != clut->second.entries.end()) colour = AyuvOf(e->second);
        }
        picture[static_cast<size_t>(row) * width_ + col] = colour;
      }
    }
  }
  return picture;
}

}  // namespace pelloway::dvbsub_encoder
