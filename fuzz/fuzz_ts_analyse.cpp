// TsParser::AnalyseBuffer over arbitrary buffers. Byte 0 chooses the source
// kind, the limits and the byte budget; byte 1 how the rest is cut into
// buffers (whole, fixed piece sizes, or lengths read from the input).
#include <cstring>
#include <vector>

#include "fuzz/block_cache.h"
#include "fuzz/fuzz_input.h"
#include "ts/ts_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const uint8_t cut = in.Byte();

  TsParser parser;
  parser.sourceKind = (options & 1) ? 2 : 1;
  parser.limitEnabled = (options & 2) != 0;
  parser.byteLimit = static_cast<int64_t>(options >> 2) * 188 * 64;

  static const int32_t kPieces[] = {0, 1316, 1328, 188 * 7, 192 * 5, 204 * 5, 50008, 333};
  const int32_t fixed = kPieces[cut & 7];
  const bool lengthsInInput = (cut & 8) != 0;
  while (in.Left() > 0) {
    size_t n = in.Left();
    if (lengthsInInput) {
      n = in.Word();
    } else if (fixed > 0) {
      n = static_cast<size_t>(fixed);
    }
    const uint8_t* here = in.Here();
    n = in.Take(n);
    // An exact-size copy, so that a read past the buffer's end is caught.
    std::vector<uint8_t> buffer(here, here + n);
    if (!parser.AnalyseBuffer(buffer.empty() ? nullptr : buffer.data(),
                              static_cast<int32_t>(buffer.size()))) {
      break;
    }
  }
  return 0;
}
