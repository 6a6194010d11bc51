// DVB subtitle encoder (ETSI EN 300 743) for tests and sample streams: turns
// small bitmaps of pixel codes into the PES data field of a display set
// (data_identifier 0x20, subtitle_stream_id 0x00, segments, 0xFF).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelloway::dvbsub_encoder {

using Bytes = std::vector<uint8_t>;

// Pixel-code string used for an object's lines.
enum class PixelDepth : uint8_t { k2Bit = 2, k4Bit = 4, k8Bit = 8 };

// Segment types.
constexpr uint8_t kPageComposition = 0x10;
constexpr uint8_t kRegionComposition = 0x11;
constexpr uint8_t kClutDefinition = 0x12;
constexpr uint8_t kObjectData = 0x13;
constexpr uint8_t kDisplayDefinition = 0x14;
constexpr uint8_t kEndOfDisplaySet = 0x80;

// CLUT entry flags (which CLUT kinds the entry belongs to).
constexpr uint8_t kClut2Bit = 0x80;
constexpr uint8_t kClut4Bit = 0x40;
constexpr uint8_t kClut8Bit = 0x20;

struct ClutEntry {
  uint8_t id = 0;
  uint8_t y = 0;
  uint8_t cr = 128;
  uint8_t cb = 128;
  uint8_t t = 0;  // transparency, 0 = opaque
  // Reduced range keeps the top 6/4/4/2 bits of Y/Cr/Cb/T.
  bool fullRange = true;
  uint8_t kinds = kClut2Bit | kClut4Bit | kClut8Bit;
};

struct Clut {
  uint8_t id = 0;
  uint8_t version = 0;
  std::vector<ClutEntry> entries{};
};

// Row-major pixel codes.
struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> codes{};
  uint8_t At(int32_t x, int32_t y) const { return codes[static_cast<size_t>(y) * width + x]; }
};

struct Object {
  uint16_t id = 0;
  uint8_t version = 0;
  uint16_t x = 0;  // within the region, 12 bits
  uint16_t y = 0;
  Bitmap bitmap{};
  PixelDepth depth = PixelDepth::k4Bit;
  // Writes only the top field with a bottom length of 0 (the decoder then
  // draws the bottom lines from the top field's data).
  bool bottomFromTop = false;
  // Whether the display set carries the object's data; false for an object
  // the region still lists but whose data an earlier display set carried.
  bool carried = true;
};

struct Region {
  uint8_t id = 0;
  uint8_t version = 0;
  uint16_t pageX = 0;  // position on the 720 x 576 plane
  uint16_t pageY = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t levelOfCompatibility = 2;
  uint8_t depth = 2;  // 1 = 2-bit, 2 = 4-bit, 3 = 8-bit
  uint8_t clutId = 0;
  bool fill = false;
  uint8_t pixelCode8 = 0;
  uint8_t pixelCode4 = 0;
  uint8_t pixelCode2 = 0;
  std::vector<Object> objects{};
};

// Sizes are pixel counts; the segment carries them minus one.
struct DisplayDefinition {
  uint8_t version = 0;
  uint16_t width = 720;
  uint16_t height = 576;
  bool window = false;
  uint16_t hMin = 0;
  uint16_t hMax = 0;
  uint16_t vMin = 0;
  uint16_t vMax = 0;
};

// A region's place on the page.
struct PageEntry {
  uint8_t regionId = 0;
  uint16_t x = 0;
  uint16_t y = 0;
};

// Page states.
constexpr uint8_t kNormalCase = 0;
constexpr uint8_t kAcquisitionPoint = 1;
constexpr uint8_t kModeChange = 2;

struct DisplaySet {
  uint16_t pageId = 1;
  uint8_t pageVersion = 0;
  uint8_t pageState = kModeChange;
  uint8_t timeOut = 5;  // seconds
  std::optional<DisplayDefinition> displayDefinition{};
  std::vector<Clut> cluts{};
  // The region compositions the set carries, with their objects' data.
  std::vector<Region> regions{};
  // The page's region list; without it the page lists `regions` at their
  // page positions (a display set without regions then clears the page). A
  // normal case lists regions of earlier display sets of the epoch here.
  std::optional<std::vector<PageEntry>> page{};
  // CLUTs ahead of the region compositions, so that region fills find them.
  bool clutsBeforeRegions = true;
};

// One pixel-code string: data type byte, run-length code words, end-of-string
// code and padding to the byte boundary (no end-of-line byte).
Bytes EncodePixelString(const uint8_t* codes, int32_t count, PixelDepth depth);
// Lines firstLine, firstLine + 2, ... of the bitmap, each ended by 0xF0.
Bytes EncodeField(const Bitmap& bitmap, int32_t firstLine, PixelDepth depth);

// The page's region list of a display set.
std::vector<PageEntry> PageEntries(const DisplaySet& set);

Bytes Segment(uint8_t type, uint16_t pageId, const Bytes& body);
Bytes PageCompositionSegment(const DisplaySet& set);
Bytes RegionCompositionSegment(uint16_t pageId, const Region& region);
Bytes ClutDefinitionSegment(uint16_t pageId, const Clut& clut);
Bytes ObjectDataSegment(uint16_t pageId, const Object& object);
Bytes DisplayDefinitionSegment(uint16_t pageId, const DisplayDefinition& definition);
Bytes EndOfDisplaySetSegment(uint16_t pageId);

// The segments of a display set: display definition, page composition, CLUT
// definitions and region compositions (in the order the set asks for), object
// data, end of display set.
Bytes EncodeSegments(const DisplaySet& set);
// A whole PES data field: 0x20 0x00, the segments, 0xFF.
Bytes EncodeDisplaySet(const DisplaySet& set);
// Wraps segments into a PES data field.
Bytes PesDataField(const Bytes& segments);

// A caption for sample streams: the text (A-Z, 0-9 and . , : - ! ?; lower case
// is shown as upper case, anything else as a space) in a 5 x 7 block font
// magnified by scale, white on a half-transparent black box centred near the
// bottom of the 720 x 576 plane; text that would not fit is cut. Region 1,
// object 1 and CLUT 1 (4-bit, entries 0 transparent, 1 text, 2 box).
DisplaySet CaptionDisplaySet(const std::string& text, uint16_t pageId = 1,
                             uint8_t pageVersion = 0, uint8_t timeOut = 5, int32_t scale = 3);
// A display set without regions: removes whatever the page showed.
DisplaySet ClearingDisplaySet(uint16_t pageId, uint8_t pageVersion);

}  // namespace pelloway::dvbsub_encoder
