// Canvas ownership and drawing: sizing, the place of the 720 x 576 plane or of
// a display definition's display on the canvas, the regions' pixels for the
// epoch, composing the page from them and clearing what was composed. Every
// write is clipped to the canvas or to the region's pixels.
#include <algorithm>

#include "dvbsub/dvb_subtitle_decoder.h"

DvbSubtitleDecoder::DvbSubtitleDecoder() {
  BuildDefaultCluts();
  AllocateCanvas();
}

void DvbSubtitleDecoder::AllocateCanvas() {
  // A new buffer, untouched until drawn on: transparent at no cost.
  canvas = DvbCanvas(static_cast<size_t>(CanvasPixels()));
  lineBuffer.assign(static_cast<size_t>(canvasWidth), 0u);
  cleared = true;  // nothing of the old canvas is left to clear
  ++canvasVersion;
}

void DvbSubtitleDecoder::SetCanvasSize(int32_t width, int32_t height, bool centre) {
  canvasFixed = true;
  if (width == canvasWidth && height == canvasHeight) return;
  canvasWidth = std::max(width, kDvbPlaneWidth);
  canvasHeight = std::max(height, kDvbPlaneHeight);
  if (centre) {
    centred = true;
    offsetX = width >= kDvbPlaneWidth ? (width - kDvbPlaneWidth) / 2 : 0;
    offsetY = height >= kDvbPlaneHeight ? (height - kDvbPlaneHeight) / 2 : 0;
  }
  AllocateCanvas();
  PlaceDisplay();
  if (acquired) ComposePage();
}

void DvbSubtitleDecoder::PlaceDisplay() {
  if (displayWidth <= 0 || displayHeight <= 0) return;  // the plane keeps its place
  // A display of the canvas's size is drawn as it is; a smaller one is
  // centred like the plane when the owner asked for centring.
  const auto start = [this](int32_t canvasSize, int32_t displaySize) {
    return centred && displaySize < canvasSize ? (canvasSize - displaySize) / 2 : 0;
  };
  int64_t x = start(canvasWidth, displayWidth);
  int64_t y = start(canvasHeight, displayHeight);
  if (displayWindow) {  // region positions count from the window's corner
    x += windowHMin - 1;
    y += windowVMin - 1;
  }
  if (x == offsetX && y == offsetY) return;
  ClearDrawn();  // at the old place
  offsetX = static_cast<int32_t>(x);
  offsetY = static_cast<int32_t>(y);
}

void DvbSubtitleDecoder::ClearDrawn() {
  if (cleared) return;
  // The dirty rectangle is in subtitle coordinates, like everything drawn.
  const int64_t top = std::max<int64_t>(int64_t{offsetY} + dirtyTop, 0);
  const int64_t bottom = std::min<int64_t>(int64_t{offsetY} + dirtyBottom, canvasHeight);
  const int64_t left = std::max<int64_t>(int64_t{offsetX} + dirtyLeft, 0);
  const int64_t right = std::min<int64_t>(int64_t{offsetX} + dirtyRight, canvasWidth);
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* pixel = canvas.data() + row * canvasWidth;
    for (int64_t col = left; col < right; ++col) pixel[col] &= 0x00FFFFFFu;
  }
  cleared = true;
  ++canvasVersion;
}

void DvbSubtitleDecoder::StartEpoch() {
  // Pixel buffers keep their memory for the regions of the new epoch.
  for (DvbRegion& region : regions) {
    region.used = false;
    region.objectCount = 0;
    region.pixelWidth = 0;
    region.pixelHeight = 0;
    region.drawn = false;
  }
  regionCursor = -1;
  for (DvbClut& clut : cluts) clut.used = false;
  lastDefinedClut = nullptr;
  clutCursor = -1;
  acquired = true;
}

void DvbSubtitleDecoder::AwaitAcquisitionPoint() {
  ClearDrawn();
  StartEpoch();
  acquired = false;
  page = DvbPage{};
  ++canvasVersion;
}

DvbRegion* DvbSubtitleDecoder::FindRegion(uint8_t id) {
  for (DvbRegion& region : regions) {
    if (region.used && region.id == id) return &region;
  }
  return nullptr;
}

void DvbSubtitleDecoder::SizePixels(DvbRegion& region) {
  // Pixels beyond the canvas can never be shown: positions are not negative.
  int32_t width = std::min<int32_t>(region.width, canvasWidth);
  int32_t height = std::min<int32_t>(region.height, canvasHeight);
  if (width == region.pixelWidth && height == region.pixelHeight) return;
  int64_t kept = 0;
  for (const DvbRegion& other : regions) {
    if (&other != &region && other.used) kept += int64_t{other.pixelWidth} * other.pixelHeight;
  }
  if (kept + int64_t{width} * height > kDvbRegionPixelBudget) width = height = 0;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (region.pixels.capacity() > 2 * count + 4096) std::vector<uint16_t>().swap(region.pixels);
  region.pixels.assign(count, kDvbNoColour);
  region.pixelWidth = width;
  region.pixelHeight = height;
  region.drawn = false;
}

void DvbSubtitleDecoder::FillRegion(DvbRegion& region) {
  const DvbClut* clut = FindClut(region.clutId);
  if (clut == nullptr) return;  // only received CLUTs fill a region
  uint16_t index = kDvbNoColour;
  if (region.depth == 3) {
    index = ClutIndex(*clut, 8, region.pixelCode8);
  } else if (region.depth == 2) {
    if (region.levelOfCompatibility == 1 || region.levelOfCompatibility == 2) {
      index = ClutIndex(*clut, 4, region.pixelCode4);
    }
  } else if (region.levelOfCompatibility == 1) {
    index = ClutIndex(*clut, 2, region.pixelCode2);
  }
  std::fill(region.pixels.begin(), region.pixels.end(), index);
  region.drawn = true;
}

void DvbSubtitleDecoder::DrawLine(DvbRegion& region, const uint16_t* line, int32_t count,
                                  int32_t column, int32_t row) {
  if (row < 0 || row >= region.pixelHeight || column < 0 || column >= region.pixelWidth) return;
  const int32_t visible = std::min(count, region.pixelWidth - column);
  std::copy(line, line + visible,
            region.pixels.data() + int64_t{row} * region.pixelWidth + column);
}

const DvbClut* DvbSubtitleDecoder::DrawingClut(const DvbRegion& region) {
  if (defaultClutFormat != outputFormat) BuildDefaultCluts();
  if (const DvbClut* clut = FindClut(region.clutId)) return clut;
  if (lastDefinedClut != nullptr) return &cluts[0];
  switch (region.depth) {
    case 1:
      return &defaultClut2;
    case 2:
      return &defaultClut4;
    case 3:
      return &defaultClut8;
    default:
      return nullptr;
  }
}

void DvbSubtitleDecoder::ComposePage() {
  ClearDrawn();
  bool composed = false;
  for (int32_t j = 0; j < page.regionCount; ++j) {
    const DvbPageRegion& entry = page.regions[j];
    const DvbRegion* region = FindRegion(entry.regionId);
    if (region == nullptr || !region->drawn) continue;
    ComposeRegion(*region, entry);
    ExtendDirty(*region, entry, !composed);
    composed = true;
  }
  cleared = !composed;
  ++canvasVersion;
}

void DvbSubtitleDecoder::ComposeRegion(const DvbRegion& region, const DvbPageRegion& entry) {
  // The region's CLUT as it is now: a CLUT update recolours what was drawn.
  const DvbClut* clut = DrawingClut(region);
  const uint16_t n = clut != nullptr ? clut->entryCount : 0;
  const bool selects = n == 4 || n == 16 || n == 256;
  uint32_t palette[kDvbNoColour + 1];
  for (uint16_t i = 0; i < kDvbNoColour; ++i) palette[i] = selects ? clut->entries[i] : 0u;
  palette[kDvbNoColour] = 0u;

  const int64_t top = int64_t{offsetY} + entry.y;
  const int64_t left = int64_t{offsetX} + entry.x;
  const int64_t firstRow = std::max<int64_t>(0, -top);
  const int64_t endRow = std::min<int64_t>(region.pixelHeight, canvasHeight - top);
  const int64_t firstCol = std::max<int64_t>(0, -left);
  const int64_t endCol = std::min<int64_t>(region.pixelWidth, canvasWidth - left);
  for (int64_t r = firstRow; r < endRow; ++r) {
    const uint16_t* source = region.pixels.data() + r * region.pixelWidth;
    uint32_t* target = canvas.data() + (top + r) * canvasWidth + left;
    for (int64_t c = firstCol; c < endCol; ++c) target[c] = palette[source[c]];
  }
}

void DvbSubtitleDecoder::ExtendDirty(const DvbRegion& region, const DvbPageRegion& pageEntry,
                                     bool first) {
  const int32_t top = pageEntry.y;
  const int32_t bottom = pageEntry.y + region.height;
  const int32_t left = pageEntry.x;
  const int32_t right = pageEntry.x + region.width;
  if (first) {
    dirtyTop = top;
    dirtyBottom = bottom;
    dirtyLeft = left;
    dirtyRight = right;
    return;
  }
  dirtyTop = std::min(dirtyTop, top);
  dirtyBottom = std::max(dirtyBottom, bottom);
  dirtyLeft = std::min(dirtyLeft, left);
  dirtyRight = std::max(dirtyRight, right);
}
