// The canvas takes resident memory only where something is drawn: a decoder
// whose pin never decodes a subtitle costs no canvas pages, at any size.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"

namespace {

// Pages of [begin, begin + bytes) that are mapped in.
size_t ResidentPages(const void* begin, size_t bytes) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(begin) + bytes;
  std::vector<unsigned char> map((end - start + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), end - start, map.data()) != 0) return map.size();
  size_t resident = 0;
  for (const unsigned char m : map) resident += m & 1;
  return resident;
}

size_t CanvasPages(const DvbSubtitleDecoder& d) {
  return ResidentPages(d.canvas.data(), d.canvas.size() * sizeof(uint32_t));
}

TEST(CanvasMemory, AnUndrawnCanvasHoldsNoPagesAndIsTransparent) {
  auto d = std::make_unique<DvbSubtitleDecoder>();
  ASSERT_EQ(d->canvas.size(), size_t{720} * 576);
  // The allocator's own bookkeeping may share the first and last page.
  EXPECT_LE(CanvasPages(*d), 2u);
  d->SetCanvasSize(1920, 1080, true);
  ASSERT_EQ(d->canvas.size(), size_t{1920} * 1080);
  EXPECT_LE(CanvasPages(*d), 2u);
  for (const uint32_t px : d->canvas) ASSERT_EQ(px, 0u);
}

TEST(CanvasMemory, ACanvasMadeAgainIsTransparent) {
  auto d = std::make_unique<DvbSubtitleDecoder>();
  d->SetCanvasSize(1280, 720, false);
  d->canvas.front() = 0xFF00FF00u;
  d->canvas.back() = 0xFF00FF00u;
  d->SetCanvasSize(720, 576, false);
  d->SetCanvasSize(1280, 720, false);
  for (const uint32_t px : d->canvas) ASSERT_EQ(px, 0u);
}

}  // namespace
