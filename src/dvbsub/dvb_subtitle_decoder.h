// DVB subtitle decoder (ETSI EN 300 743): parses the segments of each display
// set, keeps page, region and CLUT state between calls and renders the page
// into a 32-bit canvas in ARGB or AYUV layout.
//
// As the standard's decoder model has it, each region keeps its pixels (CLUT
// entry indices) for the whole epoch, from an acquisition point or a mode
// change to the next one: region fills and object data change them, and a
// display set that carries only what changed (a normal case) leaves the rest
// as it was. At the end of each call that changed the page, the canvas is
// composed from the regions the page lists, through their CLUTs as they are
// then. Nothing is shown before the first acquisition point or mode change.
//
// The decoder has no lock; its owner keeps it to one thread at a time.
#pragma once
#include <cstdint>
#include <vector>

#include "dvbsub/zeroed_allocator.h"

struct BitReader;

// AYUV entries keep V (Cr) in the low byte: in memory a pixel is V, U, Y, A,
// the byte order of the AYUV sample type the subtitle pin announces.
constexpr uint8_t kDvbOutputAyuv = 16;  // A << 24 | Y << 16 | Cb << 8 | Cr
constexpr uint8_t kDvbOutputArgb = 17;  // A << 24 | R << 16 | G << 8 | B

// ProcessSegments result bits.
constexpr uint8_t kDvbEndOfDisplaySet = 1;
constexpr uint8_t kDvbObjectData = 2;
constexpr uint8_t kDvbPageChanged = 8;
constexpr uint8_t kDvbNotSubtitleData = 16;

constexpr int kDvbMaxPageRegions = 16;
constexpr int kDvbMaxRegions = 16;
constexpr int kDvbMaxObjectRefs = 50;
constexpr int kDvbMaxCluts = 16;

// The subtitle plane that page and object positions refer to.
constexpr int32_t kDvbPlaneWidth = 720;
constexpr int32_t kDvbPlaneHeight = 576;
// A display definition never grows the canvas beyond this (8K UHD); larger
// claims are ignored rather than allocated.
constexpr int32_t kDvbMaxCanvasWidth = 7680;
constexpr int32_t kDvbMaxCanvasHeight = 4320;
// Region pixels kept at most, all regions together (four 1920 x 1080
// pictures): a region that would pass it keeps no pixels and shows nothing.
constexpr int64_t kDvbRegionPixelBudget = int64_t{4} * 1920 * 1080;
// A region pixel of colour 0 (never filled or drawn, or drawn through a CLUT
// whose entry count selects no entry); other values are CLUT entry indices.
constexpr uint16_t kDvbNoColour = 0x100;

// Page states of the page composition segment.
constexpr uint8_t kDvbNormalCase = 0;
constexpr uint8_t kDvbAcquisitionPoint = 1;
constexpr uint8_t kDvbModeChange = 2;

struct DvbPageRegion {
  uint8_t regionId = 0;
  uint8_t reserved = 0;
  uint16_t x = 0;
  uint16_t y = 0;
};

struct DvbPage {
  uint8_t version = 0;
  uint8_t state = 0;
  uint8_t timeOut = 0;  // seconds
  DvbPageRegion regions[kDvbMaxPageRegions] = {};
  uint8_t regionCount = 0;
};

struct DvbObjectRef {
  uint16_t objectId = 0;
  uint8_t type = 0;
  uint8_t provider = 0;
  uint16_t x = 0;  // 12 bits, within the region
  uint16_t y = 0;
};

struct DvbRegion {
  bool used = false;
  uint8_t id = 0;
  uint8_t version = 0;
  bool fillFlag = false;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t levelOfCompatibility = 0;
  uint8_t depth = 0;  // 1 = 2-bit, 2 = 4-bit, 3 = 8-bit
  uint8_t clutId = 0;
  uint8_t pixelCode8 = 0;
  uint8_t pixelCode4 = 0;
  uint8_t pixelCode2 = 0;
  DvbObjectRef objects[kDvbMaxObjectRefs] = {};
  uint8_t objectCount = 0;

  // The region's pixels for the epoch, row by row: pixelWidth x pixelHeight
  // entry indices or kDvbNoColour (the region's size, cut to the canvas).
  std::vector<uint16_t> pixels{};
  int32_t pixelWidth = 0;
  int32_t pixelHeight = 0;
  bool drawn = false;  // filled or drawn into since its pixels were made
};

struct DvbClut {
  bool used = false;
  uint8_t id = 0;
  uint8_t version = 0;
  uint16_t entryCount = 0;     // 4, 16, 256, or highest entry id + 1
  uint32_t entries[256] = {};  // in the layout in force when defined
};

// Pixel-code map tables of EN 300 743; an object's pixel data may replace them.
struct DvbMapTables {
  uint8_t map2to4[4];
  uint8_t map2to8[4];
  uint8_t map4to8[16];
  static DvbMapTables Defaults();
};

class DvbSubtitleDecoder {
 public:
  DvbSubtitleDecoder();
  // lastDefinedClut points into the object itself.
  DvbSubtitleDecoder(const DvbSubtitleDecoder&) = delete;
  DvbSubtitleDecoder& operator=(const DvbSubtitleDecoder&) = delete;

  // Parses one PES data field (data_identifier onwards). canvasOut, when not
  // null, receives the canvas; pageTimeOut is written only when a page
  // composition segment was handled. Returns kDvb* bits.
  uint8_t ProcessSegments(const uint8_t* data, int32_t length, uint16_t compositionPageId,
                          uint16_t ancillaryPageId, uint32_t** canvasOut,
                          uint8_t* pageTimeOut);

  // An acquisition point or a mode change starts a new epoch: regions and
  // CLUTs of the previous one are forgotten.
  uint8_t ParsePageComposition(const uint8_t* segment, int32_t length, uint8_t* pageTimeOut);
  uint8_t ParseRegionComposition(const uint8_t* segment, int32_t length);
  void ParseClutDefinition(const uint8_t* segment, int32_t length);
  bool ParseObjectData(const uint8_t* segment, int32_t length);
  void ParseDisplayDefinition(const uint8_t* segment, int32_t length);

  // Resizes the canvas to at least the 720 x 576 plane; with centre the plane
  // is placed in the middle. The new canvas is fully transparent. The size is
  // then the owner's: display definitions no longer grow the canvas (the
  // owner's frames have this size) but are placed on it.
  void SetCanvasSize(int32_t width, int32_t height, bool centre);
  // Sets the layout of new CLUT entries and of the default CLUTs.
  void SetOutputFormat(uint8_t format);
  // Makes the dirty rectangle transparent, once per drawing.
  void ClearDrawn();
  // Forgets the epoch (after a seek or a lost stretch of units): clears what
  // is shown, and shows nothing until the next acquisition point or mode
  // change.
  void AwaitAcquisitionPoint();
  // Draws the regions the page lists onto the canvas, in place of what the
  // last composition drew.
  void ComposePage();
  // Decodes one field of pixel data (firstLine 0 = top, 1 = bottom) into the
  // region's pixels at the object's position.
  void DrawField(const uint8_t* data, int32_t length, DvbRegion& region, const DvbClut& clut,
                 const DvbObjectRef& objectRef, int32_t firstLine);
  // CLUT entry a pixel code of the given string depth (2, 4 or 8 bits)
  // selects, or kDvbNoColour.
  uint16_t ClutIndex(const DvbClut& clut, int32_t depth, uint32_t code) const;
  // Colour of a pixel code of the given string depth.
  uint32_t ClutColour(const DvbClut& clut, int32_t depth, uint32_t code) const;
  // CLUT entry in the current layout from 8-bit Y, Cr, Cb and transparency T.
  uint32_t EntryColour(uint8_t y, uint8_t cr, uint8_t cb, uint8_t t) const;

  int64_t CanvasPixels() const { return int64_t{canvasWidth} * canvasHeight; }

  uint8_t outputFormat = kDvbOutputArgb;
  bool cleared = true;
  DvbPage page;
  DvbRegion regions[kDvbMaxRegions];
  int32_t regionCursor = -1;
  DvbClut cluts[kDvbMaxCluts];
  DvbClut* lastDefinedClut = nullptr;
  int32_t clutCursor = -1;
  DvbClut defaultClut8;
  DvbClut defaultClut4;
  DvbClut defaultClut2;
  DvbCanvas canvas;  // canvasWidth * canvasHeight pixels, row by row
  // Changes whenever the canvas's pixels or size may have changed (a
  // composition, a clearing, a new canvas, a new layout, a reset): the owner
  // can tell a picture it already holds from a new one without comparing.
  uint64_t canvasVersion = 0;
  int32_t canvasWidth = kDvbPlaneWidth;
  int32_t canvasHeight = kDvbPlaneHeight;
  int32_t dirtyTop = 0;
  int32_t dirtyBottom = 0;
  int32_t dirtyLeft = 0;
  int32_t dirtyRight = 0;
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
  int32_t windowHMin = 0;
  int32_t windowHMax = 0;
  int32_t windowVMin = 0;
  int32_t windowVMax = 0;
  bool displayWindow = false;  // the last display definition had a window
  // Where subtitle coordinates start on the canvas: the 720 x 576 plane's
  // place, or that of the display (and its window) a display definition
  // describes.
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  // The owner has sized the canvas (SetCanvasSize), and asked for centring.
  bool canvasFixed = false;
  bool centred = false;
  // An acquisition point or mode change has started the current epoch.
  bool acquired = false;

  // Map tables in force while an object is drawn. Map-table data in an
  // object's pixel data replaces them for the rest of that object (both
  // fields); every object starts from the defaults.
  DvbMapTables maps = DvbMapTables::Defaults();
  // Layout the default CLUTs are currently built in.
  uint8_t defaultClutFormat = kDvbOutputArgb;

 private:
  void AllocateCanvas();
  void BuildDefaultCluts();
  void StartEpoch();
  // Offsets for the display of the last display definition on this canvas.
  void PlaceDisplay();
  DvbRegion& RegionSlot(uint8_t id);
  DvbRegion* FindRegion(uint8_t id);
  DvbClut* FindClut(uint8_t id);
  // The CLUT an object of the region is drawn through; null for none.
  const DvbClut* DrawingClut(const DvbRegion& region);
  // Gives the region pixels of its size, transparent, when its size changed.
  void SizePixels(DvbRegion& region);
  void FillRegion(DvbRegion& region);
  void ComposeRegion(const DvbRegion& region, const DvbPageRegion& pageEntry);
  void ExtendDirty(const DvbRegion& region, const DvbPageRegion& pageEntry, bool first);
  // One code word of each string form; returns false at the end of the string.
  bool Decode2BitCode(BitReader& reader, const DvbClut& clut, uint16_t* line, int32_t& x);
  bool Decode4BitCode(BitReader& reader, const DvbClut& clut, uint16_t* line, int32_t& x);
  bool Decode8BitCode(BitReader& reader, const DvbClut& clut, uint16_t* line, int32_t& x);
  void PutPixels(uint16_t* line, int32_t& x, int32_t count, uint16_t index) const;
  void DrawLine(DvbRegion& region, const uint16_t* line, int32_t count, int32_t column,
                int32_t row);

  std::vector<uint16_t> lineBuffer;  // one canvas row of entry indices
};
