// The video and audio header parsers called directly on one exact-size
// buffer (byte 0 picks the parser, byte 1 the start offset), then the
// delivery-time scans on the same bytes as a PES payload (HEVC's after the
// HEVC parser, H.264's or MPEG video's after the others).
#include <vector>

#include "fuzz/catalogue_fixture.h"
#include "fuzz/block_cache.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  const uint8_t offset = in.Byte();
  const uint8_t* here = in.Here();
  const std::vector<uint8_t> bytes(here, here + in.Left());
  const int32_t end = static_cast<int32_t>(bytes.size());
  const int32_t start = end > 0 ? offset % (end + 1) : 0;
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();

  TsParser parser;
  FillFuzzCatalogue(parser);
  switch (which & 7) {
    case 0: parser.ParseMpegVideo(p, start, 0, 1, end); break;
    case 1: parser.ParseH264(p, start, 0, 2, end); break;
    case 2: if (p) parser.ParseMpegAudio(p, start, end, 0, 3); break;
    case 3: if (p) parser.ParseAc3(p, start, 0, 6, end); break;
    case 4: if (p) parser.ParseLatm(p, start, 0, 5, end); break;
    case 5: parser.ParseHevc(p, start, 0, 10, end); break;
    case 6: if (p) parser.ParseEac3(p, start, 0, 11, end); break;
    case 7: if (p) parser.ParseAdts(p, start, 0, 12, end); break;
  }
  // The scans see what the analysis left in the parser, as they do after a
  // real analysis.
  if (which & 0x40) {
    parser.selectedVideo.program = 0;
    parser.selectedVideo.stream = (which & 7) == 5 ? 10 : (which & 0x80) ? 2 : 1;
  }
  if (p == nullptr) return 0;
  if ((which & 7) == 5) {
    HevcFrameInfo hevc;
    parser.ScanHevc(p, end, hevc);
    parser.ScanHevc(p, end, hevc);
  } else if (which & 0x08) {
    H264FrameInfo h264;
    parser.ScanH264(p, end, h264);
    parser.ScanH264(p, end, h264);
  } else {
    VideoFrameInfo mpeg;
    parser.ScanMpegVideo(p, end, mpeg);
    parser.ScanMpegVideo(p, end, mpeg);
  }
  return 0;
}
