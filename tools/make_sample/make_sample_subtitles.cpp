// Writes DVB subtitle display sets as a tsgen list file (each entry a 4-byte
// big-endian length and one PES data field): a caption for every text given,
// each followed by a set that clears the page.
//   make_sample_subtitles OUT PAGE_ID TEXT...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dvbsub_encoder/dvbsub_encoder.h"

namespace enc = pelloway::dvbsub_encoder;

namespace {

void PutEntry(std::ofstream& out, const enc::Bytes& data) {
  const auto n = static_cast<uint32_t>(data.size());
  const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
  out.write(length, 4);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_sample_subtitles OUT PAGE_ID TEXT...\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  const auto page = static_cast<uint16_t>(std::atoi(argv[2]));
  uint8_t version = 0;
  for (int i = 3; i < argc; ++i) {
    PutEntry(out, enc::EncodeDisplaySet(enc::CaptionDisplaySet(argv[i], page, version++ & 0x0F)));
    PutEntry(out, enc::EncodeDisplaySet(enc::ClearingDisplaySet(page, version++ & 0x0F)));
  }
  return out ? 0 : 1;
}
