// Canvas ownership and drawing: sizing and centring of the 720 x 576 plane,
// rectangle fills, line copies and clearing of what was drawn. Every write is
// clipped to the canvas.
#include <algorithm>

#include "dvbsub/dvb_subtitle_decoder.h"

DvbSubtitleDecoder::DvbSubtitleDecoder() {
  BuildDefaultCluts();
  AllocateCanvas();
}

void DvbSubtitleDecoder::AllocateCanvas() {
  canvas.assign(static_cast<size_t>(CanvasPixels()), 0u);
  lineBuffer.assign(static_cast<size_t>(canvasWidth), 0u);
}

void DvbSubtitleDecoder::SetCanvasSize(int32_t width, int32_t height, bool centre) {
  if (width == canvasWidth && height == canvasHeight) return;
  canvasWidth = std::max(width, kDvbPlaneWidth);
  canvasHeight = std::max(height, kDvbPlaneHeight);
  if (centre) {
    offsetX = width >= kDvbPlaneWidth ? (width - kDvbPlaneWidth) / 2 : 0;
    offsetY = height >= kDvbPlaneHeight ? (height - kDvbPlaneHeight) / 2 : 0;
  }
  AllocateCanvas();
}

void DvbSubtitleDecoder::ClearDrawn() {
  if (cleared) return;
  // The dirty rectangle is in plane coordinates, like everything drawn.
  const int64_t top = std::max<int64_t>(int64_t{offsetY} + dirtyTop, 0);
  const int64_t bottom = std::min<int64_t>(int64_t{offsetY} + dirtyBottom, canvasHeight);
  const int64_t left = std::max<int64_t>(int64_t{offsetX} + dirtyLeft, 0);
  const int64_t right = std::min<int64_t>(int64_t{offsetX} + dirtyRight, canvasWidth);
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* pixel = canvas.data() + row * canvasWidth;
    for (int64_t col = left; col < right; ++col) pixel[col] &= 0x00FFFFFFu;
  }
  cleared = true;
}

void DvbSubtitleDecoder::FillRect(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int64_t top = std::max<int64_t>(int64_t{y} + offsetY, 0);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + offsetY + h, canvasHeight);
  const int64_t left = std::max<int64_t>(int64_t{x} + offsetX, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + offsetX + w, canvasWidth);
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* pixel = canvas.data() + row * canvasWidth;
    std::fill(pixel + left, pixel + std::max(left, right), colour);
  }
}

void DvbSubtitleDecoder::DrawLine(const uint32_t* line, int32_t count, int32_t column,
                                  int32_t row) {
  if (row < 0 || row >= canvasHeight || column < 0 || column >= canvasWidth) return;
  const int32_t visible = std::min(count, canvasWidth - column);
  std::copy(line, line + visible, canvas.data() + int64_t{row} * canvasWidth + column);
}

void DvbSubtitleDecoder::FillRegion(const DvbRegion& region, const DvbPageRegion& pageEntry) {
  const DvbClut* clut = FindClut(region.clutId);
  if (clut == nullptr) return;  // only received CLUTs fill a region
  uint32_t colour = 0;
  if (region.depth == 3) {
    colour = ClutColour(*clut, 8, region.pixelCode8);
  } else if (region.depth == 2) {
    if (region.levelOfCompatibility == 1 || region.levelOfCompatibility == 2) {
      colour = ClutColour(*clut, 4, region.pixelCode4);
    }
  } else if (region.levelOfCompatibility == 1) {
    colour = ClutColour(*clut, 2, region.pixelCode2);
  }
  FillRect(colour, pageEntry.x, pageEntry.y, region.width, region.height);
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
