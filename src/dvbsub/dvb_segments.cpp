// Segment loop and the parsers of the page composition, region composition,
// CLUT definition, object data and display definition segments. Each parser
// reads only within its segment, and a segment only within the PES data.
#include <algorithm>

#include "dvbsub/dvb_subtitle_decoder.h"

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

constexpr int32_t kSegmentHeader = 6;
constexpr int32_t kPageEntrySize = 6;
constexpr int32_t kRegionHeader = 10;
constexpr int32_t kObjectRefSize = 6;
constexpr int32_t kObjectDataHeader = 7;

}  // namespace

uint8_t DvbSubtitleDecoder::ProcessSegments(const uint8_t* data, int32_t length,
                                            uint16_t compositionPageId,
                                            uint16_t ancillaryPageId, uint32_t** canvasOut,
                                            uint8_t* pageTimeOut) {
  if (canvasOut != nullptr) *canvasOut = canvas.data();
  if (data == nullptr || length < 2 || data[0] != 0x20 || data[1] != 0x00) {
    return kDvbNotSubtitleData;
  }
  uint8_t flags = 0;
  bool pageTouched = false;  // a segment that may change what the page shows
  int32_t pos = 2;
  while (pos < length && data[pos] == 0x0F) {
    if (length - pos < kSegmentHeader) break;  // truncated segment header
    const uint8_t type = data[pos + 1];
    const uint16_t pageId = Be16(data + pos + 2);
    const int32_t segmentLength = Be16(data + pos + 4);
    const uint8_t* segment = data + pos + kSegmentHeader;
    // A length that claims more than the data holds is cut to the data.
    const int32_t available = std::min(segmentLength, length - pos - kSegmentHeader);
    uint8_t contribution = 0;
    if (pageId == compositionPageId || pageId == ancillaryPageId) {
      pageTouched |= type >= 0x10 && type <= 0x14;
      switch (type) {
        case 0x10:
          contribution = ParsePageComposition(segment, available, pageTimeOut);
          break;
        case 0x11:
          contribution = ParseRegionComposition(segment, available);
          break;
        case 0x12:
          ParseClutDefinition(segment, available);
          break;
        case 0x13:
          contribution = ParseObjectData(segment, available) ? kDvbObjectData : 0;
          break;
        case 0x14:
          ParseDisplayDefinition(segment, available);
          break;
        case 0x80:
          contribution = kDvbEndOfDisplaySet;
          break;
        default:
          break;
      }
    }
    flags |= contribution;
    if (flags & kDvbEndOfDisplaySet) break;
    if (segmentLength > length - pos - kSegmentHeader) break;  // nothing can follow
    pos += kSegmentHeader + segmentLength;
  }
  if (acquired && pageTouched) ComposePage();
  // A display definition may have reallocated the canvas since step one.
  if (canvasOut != nullptr) *canvasOut = canvas.data();
  return flags;
}

uint8_t DvbSubtitleDecoder::ParsePageComposition(const uint8_t* segment, int32_t length,
                                                 uint8_t* pageTimeOut) {
  if (length < 2) return 0;
  if (pageTimeOut != nullptr) *pageTimeOut = segment[0];
  const uint8_t state = (segment[1] >> 2) & 3;
  if (state == kDvbAcquisitionPoint || state == kDvbModeChange) StartEpoch();
  page = DvbPage{};
  page.timeOut = segment[0];
  page.version = segment[1] >> 4;
  page.state = state;
  int32_t count = 0;
  // Only whole entries are taken.
  for (int32_t off = 2; count < kDvbMaxPageRegions && off + kPageEntrySize <= length;
       off += kPageEntrySize, ++count) {
    DvbPageRegion& entry = page.regions[count];
    entry.regionId = segment[off];
    entry.reserved = segment[off + 1];
    entry.x = Be16(segment + off + 2);
    entry.y = Be16(segment + off + 4);
  }
  page.regionCount = static_cast<uint8_t>(count);
  return kDvbPageChanged;
}

DvbRegion& DvbSubtitleDecoder::RegionSlot(uint8_t id) {
  if (DvbRegion* known = FindRegion(id)) return *known;
  regionCursor = (regionCursor + 1) % kDvbMaxRegions;
  DvbRegion& slot = regions[regionCursor];
  // The pixels of the id that held the slot are not the new region's.
  slot.pixelWidth = 0;
  slot.pixelHeight = 0;
  slot.drawn = false;
  return slot;
}

DvbClut* DvbSubtitleDecoder::FindClut(uint8_t id) {
  for (DvbClut& clut : cluts) {
    if (clut.used && clut.id == id) return &clut;
  }
  return nullptr;
}

uint8_t DvbSubtitleDecoder::ParseRegionComposition(const uint8_t* segment, int32_t length) {
  if (length < kRegionHeader) return 0;
  DvbRegion& region = RegionSlot(segment[0]);
  region.used = true;
  region.id = segment[0];
  region.version = segment[1] >> 4;
  region.fillFlag = (segment[1] >> 3) & 1;
  region.width = Be16(segment + 2);
  region.height = Be16(segment + 4);
  region.levelOfCompatibility = segment[6] >> 5;
  region.depth = (segment[6] >> 2) & 7;
  region.clutId = segment[7];
  region.pixelCode8 = segment[8];
  region.pixelCode4 = segment[9] >> 4;
  region.pixelCode2 = (segment[9] >> 2) & 3;
  region.objectCount = 0;
  int32_t off = kRegionHeader;
  while (region.objectCount < kDvbMaxObjectRefs && off + kObjectRefSize <= length) {
    const uint8_t* p = segment + off;
    DvbObjectRef& ref = region.objects[region.objectCount++];
    ref.objectId = Be16(p);
    ref.type = p[2] >> 6;
    ref.provider = (p[2] >> 4) & 3;
    ref.x = static_cast<uint16_t>((p[2] & 0x0F) << 8 | p[3]);
    ref.y = static_cast<uint16_t>((p[4] & 0x0F) << 8 | p[5]);
    // Character objects carry foreground and background codes, unused here.
    off += (ref.type == 1 || ref.type == 2) ? 8 : kObjectRefSize;
  }

  SizePixels(region);
  if (region.fillFlag) FillRegion(region);
  // A region of the page without objects is reported as a change of the page.
  uint8_t result = 0;
  for (int32_t j = 0; j < page.regionCount; ++j) {
    if (page.regions[j].regionId == region.id && region.objectCount == 0) {
      result = kDvbPageChanged;
    }
  }
  return result;
}

void DvbSubtitleDecoder::ParseClutDefinition(const uint8_t* segment, int32_t length) {
  if (length < 2) return;
  const uint8_t id = segment[0];
  const uint8_t version = segment[1] >> 4;
  DvbClut* clut = FindClut(id);
  if (clut != nullptr && clut->version == version) return;
  if (clut == nullptr) {
    // A new id takes the next slot even when its previous holder had the
    // same version number: only a repeat of the same CLUT is ignored.
    clutCursor = (clutCursor + 1) % kDvbMaxCluts;
    clut = &cluts[clutCursor];
  }
  clut->used = true;
  clut->id = id;
  clut->version = version;
  clut->entryCount = 0;
  lastDefinedClut = clut;

  uint8_t lastFlags = 0;
  bool anyEntry = false;
  int32_t off = 2;
  while (off + 2 <= length) {
    const uint8_t* p = segment + off;
    const uint8_t entryId = p[0];
    const uint8_t entryFlags = p[1];
    const bool fullRange = entryFlags & 1;
    const int32_t entryLength = fullRange ? 6 : 4;
    if (off + entryLength > length) break;  // truncated entry
    uint32_t y, cr, cb, t;
    if (fullRange) {
      y = p[2];
      cr = p[3];
      cb = p[4];
      t = p[5];
    } else {
      // Reduced range values are the top bits of 8-bit values.
      y = (p[2] >> 2) << 2;
      cr = ((p[2] & 3) << 2 | p[3] >> 6) << 4;
      cb = ((p[3] >> 2) & 0x0F) << 4;
      t = (p[3] & 3) << 6;
    }
    if (y == 0) {
      t = 255;
    } else if (t == y + 1) {
      t = 0;
    }
    clut->entries[entryId] = EntryColour(static_cast<uint8_t>(y), static_cast<uint8_t>(cr),
                                         static_cast<uint8_t>(cb), static_cast<uint8_t>(t));
    clut->entryCount = std::max<uint16_t>(clut->entryCount, entryId + 1);
    lastFlags = entryFlags;
    anyEntry = true;
    off += entryLength;
  }
  const uint16_t n = clut->entryCount;
  if (anyEntry && n != 4 && n != 16 && n != 256) {
    if (lastFlags & 0x20) {
      clut->entryCount = 256;
    } else if (lastFlags & 0x40) {
      clut->entryCount = 16;
    } else if (lastFlags & 0x80) {
      clut->entryCount = 4;
    }
  }
}

bool DvbSubtitleDecoder::ParseObjectData(const uint8_t* segment, int32_t length) {
  if (length < 3) return false;
  const uint16_t objectId = Be16(segment);
  if (((segment[2] >> 2) & 3) != 0) return true;  // character coding: nothing drawn
  if (length < kObjectDataHeader) return false;
  // Field lengths are cut to what the segment holds.
  const int32_t room = length - kObjectDataHeader;
  const int32_t topLength = std::min<int32_t>(Be16(segment + 3), room);
  const int32_t bottomLength = std::min<int32_t>(Be16(segment + 5), room - topLength);
  const uint8_t* top = segment + kObjectDataHeader;
  const uint8_t* bottom = top + topLength;

  DvbRegion* region = nullptr;
  for (int32_t slot = kDvbMaxRegions - 1; slot >= 0 && region == nullptr; --slot) {
    DvbRegion& candidate = regions[slot];
    if (!candidate.used) continue;
    for (int32_t i = 0; i < candidate.objectCount; ++i) {
      if (candidate.objects[i].objectId == objectId) {
        region = &candidate;
        break;
      }
    }
  }
  if (region == nullptr) return false;
  const DvbClut* clut = DrawingClut(*region);
  if (clut == nullptr) return false;

  // The region keeps the object while it is off the page too; the object
  // counts as page data only when its region is on the page.
  maps = DvbMapTables::Defaults();
  for (int32_t i = 0; i < region->objectCount; ++i) {
    const DvbObjectRef& ref = region->objects[i];
    if (ref.objectId != objectId) continue;
    DrawField(top, topLength, *region, *clut, ref, 0);
    if (bottomLength > 0) {
      DrawField(bottom, bottomLength, *region, *clut, ref, 1);
    } else {
      DrawField(top, topLength, *region, *clut, ref, 1);
    }
    region->drawn = true;
  }
  maps = DvbMapTables::Defaults();
  for (int32_t j = 0; j < page.regionCount; ++j) {
    if (page.regions[j].regionId == region->id) return true;
  }
  return false;
}

void DvbSubtitleDecoder::ParseDisplayDefinition(const uint8_t* segment, int32_t length) {
  if (length < 5) return;
  const bool window = (segment[0] >> 3) & 1;
  if (window && length < 13) return;
  const int32_t width = Be16(segment + 1) + 1;
  const int32_t height = Be16(segment + 3) + 1;
  if (width > kDvbMaxCanvasWidth || height > kDvbMaxCanvasHeight) return;
  displayWidth = width;
  displayHeight = height;
  displayWindow = window;
  if (window) {
    windowHMin = Be16(segment + 5) + 1;
    windowHMax = Be16(segment + 7) + 1;
    windowVMin = Be16(segment + 9) + 1;
    windowVMax = Be16(segment + 11) + 1;
  }
  // A canvas the owner has not sized grows to hold the display; one it has
  // sized keeps the size of the owner's frames.
  if (!canvasFixed && (width > canvasWidth || height > canvasHeight)) {
    canvasWidth = std::max(canvasWidth, width);
    canvasHeight = std::max(canvasHeight, height);
    AllocateCanvas();
  }
  PlaceDisplay();
}
