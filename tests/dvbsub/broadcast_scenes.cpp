/*
 * Builds DVB subtitle streams in memory as named scenes, each a list of display sets plus a canvas
 * size and an offset on that canvas. Word draws fake text, Line puts words into a filled region,
 * and a Sets builder collects the display sets in order and numbers their pages. Each scene
 * function plays one situation, such as words arriving one at a time or an epoch change, and
 * BroadcastScenes gathers them all. A set's page list is given explicitly only where the regions
 * shown differ from the regions that set carries.
 */
#include "dvbsub/broadcast_scenes.h"

#include <random>

namespace scenes {
namespace {

// Text-like strokes of code 1 on the box colour 2, two rows of margin.
enc::Bitmap Word(int seed, int32_t width, int32_t height) {
  enc::Bitmap b{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 2)};
  // Seeding with the object id gives an object the same pixels each time it is built at the same
  // size, so a repeated word matches its first sending. The standard does not fix how the
  // distribution maps random numbers, so the strokes may differ between standard libraries.
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::uniform_int_distribution<int32_t> run(1, 6);
  for (int32_t y = 2; y < height - 2; ++y) {
    uint8_t code = 1;
    // The inner loop advances x, and a run is at least 1 long, so the row always ends. The last
    // run is cut at the two-column margin.
    for (int32_t x = 2; x < width - 2;) {
      for (int32_t n = run(rng); n > 0 && x < width - 2; --n, ++x) {
        b.codes[static_cast<size_t>(y) * width + x] = code;
      }
      code = code == 1 ? 2 : 1;
    }
  }
  return b;
}

// CLUT 1 (16 entries): 0 transparent, 1 text, 2 half-transparent box, 3 a
// highlight; each palette gives other colours to 1 and 2.
enc::Clut TextClut(uint8_t version, int palette) {
  // Both tables are indexed by palette without a check, so palette must be 0, 1 or 2.
  static const uint8_t kText[3][3] = {{235, 128, 128}, {210, 146, 16}, {81, 240, 90}};
  static const uint8_t kBox[3][4] = {{16, 128, 128, 96}, {41, 110, 240, 0}, {145, 54, 34, 40}};
  enc::Clut clut{1, version, {}};
  const uint8_t kinds = enc::kClut4Bit;
  clut.entries.push_back({0, 0, 128, 128, 0, true, kinds});
  clut.entries.push_back(
      {1, kText[palette][0], kText[palette][1], kText[palette][2], 0, true, kinds});
  clut.entries.push_back(
      {2, kBox[palette][0], kBox[palette][1], kBox[palette][2], kBox[palette][3], true, kinds});
  clut.entries.push_back({3, 170, 16, 166, 0, true, kinds});
  // Word draws only codes 1 and 2; the rest are set to one grey so that all sixteen 4-bit codes
  // have an entry.
  for (uint8_t e = 4; e < 16; ++e) clut.entries.push_back({e, 128, 128, 128, 0, true, kinds});
  return clut;
}

// CLUT 2 (4 entries) for a 2-bit region.
enc::Clut TwoBitClut() {
  const uint8_t kinds = enc::kClut2Bit;
  return enc::Clut{2,
                   0,
                   {{0, 0, 128, 128, 0, true, kinds},
                    {1, 200, 100, 160, 0, true, kinds},
                    {2, 60, 180, 70, 64, true, kinds},
                    {3, 128, 128, 128, 0, true, kinds}}};
}

// A line of text: a 4-bit region of CLUT 1, filled with the box colour when
// `fill` (the display set that introduces it), one word object per entry.
struct WordSpec {
  uint16_t objectId;
  uint16_t x;
  int32_t width;
  // True in the set that first sends the word or sends it afresh, false where the region merely
  // lists it again.
  bool carried;
};

enc::Region Line(uint8_t id, uint16_t pageX, uint16_t pageY, uint16_t width, uint16_t height,
                 bool fill, const std::vector<WordSpec>& words) {
  // The fill code equals the background code in Word, so the gaps between words blend with the box
  // around the strokes.
  enc::Region region{.id = id, .pageX = pageX, .pageY = pageY, .width = width, .height = height,
                     .levelOfCompatibility = 2, .depth = 2, .clutId = 1, .fill = fill,
                     .pixelCode4 = 2};
  for (const WordSpec& w : words) {
    // Two rows stay free above and below the bitmap: in a region 24 high it is 20 high and covers
    // rows 2 to 21. The height must exceed 8 for any strokes to appear.
    enc::Object object{.id = w.objectId, .x = w.x, .y = 2,
                       .bitmap = Word(w.objectId, w.width, height - 4)};
    object.carried = w.carried;
    region.objects.push_back(object);
  }
  return region;
}

// Display sets of one scene with rising page versions (a decoder may skip a
// page composition whose version it holds).
class Sets {
 public:
  // The returned reference points into the vector, so finish filling one set before calling Add
  // again; growth may move the sets.
  enc::DisplaySet& Add(uint8_t state) {
    enc::DisplaySet set;
    set.pageId = kPageId;
    // Versions wrap in four bits: 0 to 15, then 0 again for the seventeenth set.
    set.pageVersion = static_cast<uint8_t>(version_++ & 15);
    set.pageState = state;
    set.timeOut = 5;
    sets_.push_back(set);
    return sets_.back();
  }
  // Empties the builder by moving the sets out, so call it last.
  std::vector<enc::DisplaySet> Take() { return std::move(sets_); }

 private:
  int version_ = 0;
  std::vector<enc::DisplaySet> sets_;
};

constexpr uint16_t kLine1X = 60, kLine1Y = 420, kLine2X = 60, kLine2Y = 464;
constexpr uint16_t kLineWidth = 600, kLineHeight = 24;

enc::Region Line1(bool fill, std::vector<WordSpec> words) {
  return Line(1, kLine1X, kLine1Y, kLineWidth, kLineHeight, fill, words);
}
enc::Region Line2(bool fill, std::vector<WordSpec> words) {
  return Line(2, kLine2X, kLine2Y, kLineWidth, kLineHeight, fill, words);
}
// Must agree with the positions in Line1 and Line2. It is built during static initialisation, so
// no static initialiser in another source file should call BroadcastScenes.
const std::vector<enc::PageEntry> kBothLines = {{1, kLine1X, kLine1Y}, {2, kLine2X, kLine2Y}};

std::vector<enc::DisplaySet> WordByWord() {
  Sets s;
  enc::DisplaySet& start = s.Add(enc::kAcquisitionPoint);
  start.cluts = {TextClut(0, 0)};
  start.regions = {Line1(true, {{1, 4, 90, true}})};
  // The region lists all its words again, but only the new one is carried. fill is false because
  // clearing the region would wipe word 1, which is not resent.
  s.Add(enc::kNormalCase).regions = {Line1(false, {{1, 4, 90, false}, {2, 100, 120, true}})};
  s.Add(enc::kNormalCase).regions = {
      Line1(false, {{1, 4, 90, false}, {2, 100, 120, false}, {3, 226, 70, true}})};
  enc::DisplaySet& second = s.Add(enc::kNormalCase);
  // This set carries region 2 alone, so the page must name region 1 as well to keep the first line
  // on screen.
  second.page = kBothLines;
  second.regions = {Line2(true, {{4, 4, 150, true}})};
  enc::DisplaySet& more = s.Add(enc::kNormalCase);
  more.page = kBothLines;
  more.regions = {Line2(false, {{4, 4, 150, false}, {5, 160, 110, true}})};
  // A repeated acquisition point carries the whole page again.
  enc::DisplaySet& again = s.Add(enc::kAcquisitionPoint);
  again.cluts = {TextClut(0, 0)};
  again.regions = {Line1(true, {{1, 4, 90, true}, {2, 100, 120, true}, {3, 226, 70, true}}),
                   Line2(true, {{4, 4, 150, true}, {5, 160, 110, true}})};
  return s.Take();
}

std::vector<enc::DisplaySet> RegionDroppedAndBroughtBack() {
  Sets s;
  enc::DisplaySet& start = s.Add(enc::kAcquisitionPoint);
  start.cluts = {TextClut(0, 0)};
  start.regions = {Line1(true, {{1, 4, 90, true}}), Line2(true, {{4, 4, 150, true}})};
  // None of the three updates carries region data, so when region 2 returns it can only show what
  // the decoder kept from the first set.
  s.Add(enc::kNormalCase).page = std::vector<enc::PageEntry>{{1, kLine1X, kLine1Y}};
  s.Add(enc::kNormalCase).page = kBothLines;
  s.Add(enc::kNormalCase).page = std::vector<enc::PageEntry>{{2, 100, 300}};  // moved
  return s.Take();
}

std::vector<enc::DisplaySet> ClutChangedWithinTheEpoch() {
  Sets s;
  enc::DisplaySet& start = s.Add(enc::kAcquisitionPoint);
  start.cluts = {TextClut(0, 0)};
  start.regions = {Line1(true, {{1, 4, 90, true}, {2, 100, 120, true}})};
  enc::DisplaySet& recoloured = s.Add(enc::kNormalCase);
  recoloured.page = std::vector<enc::PageEntry>{{1, kLine1X, kLine1Y}};
  // Version and palette both change while no region is resent, so the new colours must reach
  // pixels already drawn.
  recoloured.cluts = {TextClut(1, 1)};
  // The same version again is the same CLUT: other colours in it are not taken.
  enc::DisplaySet& repeat = s.Add(enc::kNormalCase);
  repeat.page = std::vector<enc::PageEntry>{{1, kLine1X, kLine1Y}};
  repeat.cluts = {TextClut(1, 2)};
  return s.Take();
}

std::vector<enc::DisplaySet> ModeChangeStartsANewEpoch() {
  Sets s;
  enc::DisplaySet& start = s.Add(enc::kAcquisitionPoint);
  start.cluts = {TextClut(0, 0)};
  start.regions = {Line1(true, {{1, 4, 90, true}}), Line2(true, {{4, 4, 150, true}})};
  enc::DisplaySet& change = s.Add(enc::kModeChange);
  change.cluts = {TwoBitClut()};
  // Fill code 2 again matches the background in Word, whose codes 1 and 2 both fit in two bits.
  // The 24-row bitmap at y 3 leaves three free rows above and below.
  enc::Region twoBit{.id = 3, .pageX = 100, .pageY = 100, .width = 300, .height = 30,
                     .levelOfCompatibility = 1, .depth = 1, .clutId = 2, .fill = true,
                     .pixelCode2 = 2};
  twoBit.objects.push_back({.id = 7, .x = 10, .y = 3, .bitmap = Word(7, 200, 24),
                            .depth = enc::PixelDepth::k2Bit});
  change.regions = {twoBit};
  // Region 1 belonged to the old epoch: listing it shows nothing of it.
  s.Add(enc::kNormalCase).page =
      std::vector<enc::PageEntry>{{1, kLine1X, kLine1Y}, {3, 100, 100}};
  return s.Take();
}

std::vector<enc::DisplaySet> UpdatesBeforeTheFirstAcquisitionPoint() {
  Sets s;
  enc::DisplaySet& early = s.Add(enc::kNormalCase);
  early.cluts = {TextClut(0, 0)};
  early.regions = {Line1(true, {{1, 4, 90, true}})};
  s.Add(enc::kNormalCase).regions = {Line1(false, {{1, 4, 90, false}, {2, 100, 120, true}})};
  enc::DisplaySet& start = s.Add(enc::kAcquisitionPoint);
  start.cluts = {TextClut(0, 0)};
  start.regions = {Line2(true, {{4, 4, 150, true}})};
  // Region 1 was sent only before the acquisition point, which itself carries just region 2, yet
  // this page lists both.
  s.Add(enc::kNormalCase).page = kBothLines;
  return s.Take();
}

// An HD service: every display set starts with the display definition.
std::vector<enc::DisplaySet> HdService(const enc::DisplayDefinition& display, uint16_t x,
                                       uint16_t y, uint16_t width) {
  // Words end at column 1250 of the region, so width must be at least that; the callers pass 1600
  // and 1400.
  const auto line = [&](bool fill, std::vector<WordSpec> words) {
    return Line(1, x, y, width, 40, fill, words);
  };
  Sets s;
  enc::DisplaySet& start = s.Add(enc::kModeChange);
  start.cluts = {TextClut(0, 0)};
  start.regions = {line(true, {{1, 10, 300, true}})};
  s.Add(enc::kNormalCase).regions = {line(false, {{1, 10, 300, false}, {2, 500, 400, true}})};
  s.Add(enc::kNormalCase).regions = {
      line(false, {{1, 10, 300, false}, {2, 500, 400, false}, {3, 1000, 250, true}})};
  std::vector<enc::DisplaySet> sets = s.Take();
  // Stamped on after Take so that updates carry the same definition as the opening set.
  for (enc::DisplaySet& set : sets) set.displayDefinition = display;
  return sets;
}

}  // namespace

std::vector<Scene> BroadcastScenes() {
  std::vector<Scene> all;
  all.push_back({"word_by_word", 720, 576, 0, 0, WordByWord()});
  all.push_back({"region_dropped_and_brought_back", 720, 576, 0, 0, RegionDroppedAndBroughtBack()});
  all.push_back({"clut_changed_within_the_epoch", 720, 576, 0, 0, ClutChangedWithinTheEpoch()});
  all.push_back({"mode_change_starts_a_new_epoch", 720, 576, 0, 0, ModeChangeStartsANewEpoch()});
  all.push_back({"updates_before_the_first_acquisition_point", 720, 576, 0, 0,
                 UpdatesBeforeTheFirstAcquisitionPoint()});
  // SD subtitles with HD video: the 720 x 576 plane centred on the HD canvas.
  all.push_back({"word_by_word_on_an_hd_canvas", 1920, 1080, 600, 252, WordByWord()});
  all.push_back({"hd_display_definition", 1920, 1080, 0, 0,
                 HdService(enc::DisplayDefinition{0, 1920, 1080}, 160, 960, 1600)});
  // Region positions count from the window's corner.
  all.push_back({"hd_display_window", 1920, 1080, 240, 100,
                 HdService(enc::DisplayDefinition{0, 1920, 1080, true, 240, 1679, 100, 979}, 40,
                           820, 1400)});
  return all;
}

}  // namespace scenes
