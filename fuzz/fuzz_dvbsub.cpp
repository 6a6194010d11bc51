// DvbSubtitleDecoder::ProcessSegments over a sequence of PES data fields,
// with the canvas size, centring, output layout and page ids chosen by the
// input's first bytes. Each data field is preceded by a two-byte length;
// between fields the canvas size and layout may change.
#include <vector>

#include "dvbsub/dvb_subtitle_decoder.h"
#include "fuzz/block_cache.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const int32_t width = in.Word() % 1921;
  const int32_t height = in.Word() % 1081;
  const uint16_t compositionPage = in.Word();
  const uint16_t ancillaryPage = in.Word();

  DvbSubtitleDecoder decoder;
  decoder.SetOutputFormat((options & 1) ? kDvbOutputAyuv : kDvbOutputArgb);
  if (options & 2) decoder.SetCanvasSize(width, height, (options & 4) != 0);
  while (in.Left() > 0) {
    const uint8_t* here = in.Here();
    const size_t n = in.Take(in.Word());
    const std::vector<uint8_t> field(here, here + n);
    uint32_t* canvas = nullptr;
    uint8_t timeOut = 0;
    decoder.ProcessSegments(field.empty() ? nullptr : field.data(),
                            static_cast<int32_t>(field.size()), compositionPage, ancillaryPage,
                            &canvas, &timeOut);
    if (canvas != nullptr && decoder.CanvasPixels() > 0) {
      // Touch the corners of what was handed out.
      volatile uint32_t sink = canvas[0] ^ canvas[decoder.CanvasPixels() - 1];
      (void)sink;
    }
    if (options & 8) decoder.ClearDrawn();
    // The subtitle pin changes size and layout between display sets when a
    // new type is agreed.
    if ((options & 0x10) && (n & 1)) {
      decoder.SetCanvasSize(width / 2 + static_cast<int32_t>(n % 1024), height / 2, (n & 2) != 0);
    }
    if ((options & 0x20) && (n & 4)) {
      decoder.SetOutputFormat(decoder.outputFormat == kDvbOutputArgb ? kDvbOutputAyuv : kDvbOutputArgb);
    }
  }
  return 0;
}
