/*
 * Cuts raw elementary streams into access units and gives each a 90 kHz time counted from zero.
 * The two video splitters scan for start codes and record where units open alongside a parallel
 * list of per-unit facts, then CutAt copies the bytes; an index must mean the same unit in both
 * lists. The audio splitters walk from header to header by the frame length each one yields and
 * derive times from a running sample count. Fixed chunks and silent frames are timed by index
 * alone.
 */
#include "tsgen/elementary.h"

#include <cmath>

namespace tsgen {
namespace {

// Positions of 00 00 01 start code prefixes.
std::vector<size_t> StartCodes(const Bytes& es) {
  std::vector<size_t> out;
  // Adding to i instead of subtracting from size() keeps the unsigned arithmetic from wrapping
  // when the input is shorter than three bytes.
  for (size_t i = 0; i + 3 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      out.push_back(i);
      i += 2;
    }
  }
  return out;
}

int64_t Ticks(double index, double frameRate) {
  // Each time is computed from the index, not by adding a rounded period, so rounding errors do
  // not build up: at 24000/1001 fps index 1 is 3753.75, rounded to 3754, while index 4 is exactly
  // 15015.
  return static_cast<int64_t>(std::llround(index * 90000.0 / frameRate));
}

Bytes Slice(const Bytes& es, size_t from, size_t to) {
  return Bytes(es.begin() + static_cast<std::ptrdiff_t>(from), es.begin() + static_cast<std::ptrdiff_t>(to));
}

// Unit boundaries as start-code offsets; a unit runs to the next boundary.
// The zero byte of a 4-byte start code goes with the unit it opens.
std::vector<AccessUnit> CutAt(const Bytes& es, std::vector<size_t> starts) {
  // The distance test keeps a moved boundary out of the previous three-byte prefix. With prefixes
  // at 0 and 10 and a zero at 9, the second unit starts at 9.
  for (size_t i = 1; i < starts.size(); ++i)
    if (starts[i] > starts[i - 1] + 3 && es[starts[i] - 1] == 0) --starts[i];
  // Bytes before the first start code stay in the first unit. Boundaries move but are not added or
  // removed, so callers can index their own lists by unit.
  if (!starts.empty()) starts[0] = 0;
  std::vector<AccessUnit> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : es.size();
    AccessUnit u;
    u.data = Slice(es, starts[i], end);
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace

// Parameter sets, SEI and delimiters open a unit only once the current one holds a slice, so a run
// of SPS, PPS, SEI and IDR slice stays together. frameRate divides every time and must be
// positive.
std::vector<AccessUnit> SplitH264(const Bytes& es, double frameRate) {
  std::vector<size_t> starts;
  std::vector<bool> idr;
  bool haveSlice = false;
  for (const size_t sc : StartCodes(es)) {
    if (sc + 4 >= es.size()) break;
    const uint8_t type = es[sc + 3] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice is an Exp-Golomb code, and its value 0 is the single bit 1, so the top bit
    // after the NAL header marks the first slice of a picture.
    const bool firstMb = slice && (es[sc + 4] & 0x80) != 0;
    const bool opens = (type == 9 || type == 7 || type == 8 || type == 6) ? haveSlice : (slice && firstMb && haveSlice);
    if (starts.empty() || opens) {
      starts.push_back(sc);
      idr.push_back(false);
      haveSlice = false;
    }
    if (slice) haveSlice = true;
    // The first start code handled opens a unit whatever its type, so idr is not empty here.
    if (type == 5) idr.back() = true;
  }
  auto units = CutAt(es, starts);
  for (size_t i = 0; i < units.size(); ++i) {
    units[i].pts = Ticks(static_cast<double>(i), frameRate);
    units[i].randomAccess = idr[i];
  }
  return units;
}

std::vector<AccessUnit> SplitMpegVideo(const Bytes& es, double frameRate) {
  static const double kRates[16] = {
      0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60, 0, 0, 0, 0, 0, 0, 0};
  std::vector<size_t> starts;
  struct Picture {
    int temporalReference = 0;
    bool intra = false;
    bool gopHeader = false;
  };
  std::vector<Picture> pictures;
  bool havePicture = false;
  for (const size_t sc : StartCodes(es)) {
    if (sc + 3 >= es.size()) break;
    const uint8_t code = es[sc + 3];
    // The low four bits of this byte are the frame rate code. Once a rate is set, later sequence
    // headers are not consulted; a code that maps to 0 leaves the fallback of 25 below to apply.
    if (code == 0xB3 && frameRate == 0 && sc + 8 < es.size()) frameRate = kRates[es[sc + 7] & 0x0F];
    const bool header = code == 0xB3 || code == 0xB8;
    // A header after a picture opens the next unit and clears havePicture, so the picture behind
    // that header joins it instead of opening another.
    if (starts.empty() || (havePicture && (header || code == 0x00))) {
      starts.push_back(sc);
      pictures.emplace_back();
      havePicture = false;
    }
    if (header) pictures.back().gopHeader = true;
    if (code == 0x00 && sc + 5 < es.size()) {
      havePicture = true;
      pictures.back().temporalReference = (es[sc + 4] << 2) | (es[sc + 5] >> 6);
      pictures.back().intra = ((es[sc + 5] >> 3) & 7) == 1;
    }
  }
  if (frameRate <= 0) frameRate = 25;
  auto units = CutAt(es, starts);
  size_t gopStart = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (pictures[i].gopHeader) gopStart = i;
    const double display = static_cast<double>(gopStart + static_cast<size_t>(pictures[i].temporalReference) + 1);
    units[i].pts = Ticks(display, frameRate);
    const int64_t dts = Ticks(static_cast<double>(i), frameRate);
    if (dts != units[i].pts) units[i].dts = dts;
    units[i].randomAccess = pictures[i].intra;
  }
  return units;
}

std::optional<MpegAudioFrame> ReadMpegAudioHeader(const uint8_t* h, size_t available) {
  static const int kBitrates[2][3][16] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
                                           {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
                                           {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
                                          {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
                                           {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                           {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static const int kRates[3] = {44100, 48000, 32000};
  if (available < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: MPEG-2, 3: MPEG-1
  const int layerBits = (h[1] >> 1) & 3;
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  // Bitrate index 0 is free format, which gives no length to step by. This test also keeps the
  // layer and rate lookups below inside their tables.
  if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
  const int layer = 4 - layerBits;
  const bool mpeg1 = version == 3;
  const int bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
  // The table holds MPEG-1 rates, halved for MPEG-2 and quartered for 2.5: index 0 means 44100,
  // 22050 or 11025.
  const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  const int padding = (h[2] >> 1) & 1;
  MpegAudioFrame f;
  f.sampleRate = rate;
  if (layer == 1) {
    f.length = static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    f.samples = 384;
  } else if (layer == 2 || mpeg1) {
    // 144 is 1152 samples divided by 8 bits. At 128 kbit/s and 44100 Hz the division gives 417
    // bytes, or 418 with padding.
    f.length = static_cast<size_t>(144 * bitrate / rate + padding);
    f.samples = 1152;
  } else {
    f.length = static_cast<size_t>(72 * bitrate / rate + padding);
    f.samples = 576;
  }
  return f;
}

std::vector<AccessUnit> SplitMpegAudio(const Bytes& es) {
  std::vector<AccessUnit> out;
  int64_t samples = 0;
  size_t at = 0;
  while (at + 4 <= es.size()) {
    const auto f = ReadMpegAudioHeader(&es[at], es.size() - at);
    // Any failure moves on by one byte to search for the next header, so a final frame cut short
    // is left out.
    if (!f || f->length > es.size() - at || f->length < 4) {
      ++at;
      continue;
    }
    AccessUnit u;
    u.data = Slice(es, at, at + f->length);
    // Dividing the running total avoids drift: at 44100 Hz a frame lasts 2351.02 ticks, and after
    // 49 frames the time is 115200, not 49 × 2351 = 115199.
    u.pts = samples * 90000 / f->sampleRate;
    u.randomAccess = true;
    out.push_back(std::move(u));
    samples += f->samples;
    at += f->length;
  }
  return out;
}

std::vector<AccessUnit> SplitAc3(const Bytes& es) {
  static const int kBitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  static const int kRates[3] = {48000, 44100, 32000};
  std::vector<AccessUnit> out;
  int64_t samples = 0;
  size_t at = 0;
  while (at + 5 <= es.size()) {
    const int fscod = es[at + 4] >> 6;
    const int frmsizecod = es[at + 4] & 0x3F;
    // Two size codes share each of the 19 bitrates, so a code of 38 or more would index past the
    // table.
    if (es[at] != 0x0B || es[at + 1] != 0x77 || fscod == 3 || frmsizecod >= 38) {
      ++at;
      continue;
    }
    const int rate = kRates[fscod];
    const int64_t bits = int64_t{kBitrates[frmsizecod / 2]} * 1000 * 1536;
    size_t words = static_cast<size_t>(bits / (int64_t{rate} * 16));
    // Sizes are in 16-bit words. 448 kbit/s at 44.1 kHz is 975.2 words, so code 30 gives 975 and
    // code 31 gives 976; at 48 kHz both give 896.
    if (rate == 44100 && (frmsizecod & 1)) ++words;
    const size_t length = 2 * words;
    if (length > es.size() - at) break;
    AccessUnit u;
    u.data = Slice(es, at, at + length);
    u.pts = samples * 90000 / rate;
    u.randomAccess = true;
    out.push_back(std::move(u));
    samples += 1536;
    at += length;
  }
  return out;
}

std::vector<AccessUnit> SplitLatm(const Bytes& es, int sampleRate, int samplesPerFrame) {
  std::vector<AccessUnit> out;
  if (sampleRate <= 0) return out;
  int64_t samples = 0;
  size_t at = 0;
  while (at + 3 <= es.size()) {
    if (es[at] != 0x56 || (es[at + 1] & 0xE0) != 0xE0) {
      ++at;
      continue;
    }
    // The 13-bit length does not count the three header bytes. Bytes 0xE1 0x20 give 0x120 = 288,
    // so the unit is 291 bytes.
    const size_t length = 3 + ((size_t{es[at + 1]} & 0x1F) << 8 | es[at + 2]);
    if (length > es.size() - at) break;
    AccessUnit u;
    u.data = Slice(es, at, at + length);
    u.pts = samples * 90000 / sampleRate;
    u.randomAccess = true;
    out.push_back(std::move(u));
    samples += samplesPerFrame;
    at += length;
  }
  return out;
}

std::vector<AccessUnit> SplitFixed(const Bytes& data, size_t chunkSize, int64_t period) {
  std::vector<AccessUnit> out;
  // A zero step would keep the loop below from ever advancing.
  if (chunkSize == 0) return out;
  for (size_t at = 0, i = 0; at < data.size(); at += chunkSize, ++i) {
    AccessUnit u;
    // The last chunk may be shorter than chunkSize; it is not padded.
    u.data = Slice(data, at, std::min(data.size(), at + chunkSize));
    u.pts = static_cast<int64_t>(i) * period;
    u.randomAccess = true;
    out.push_back(std::move(u));
  }
  return out;
}

std::vector<AccessUnit> SilentMpegAudio(double seconds) {
  std::vector<AccessUnit> out;
  // Rounds up to cover the whole duration: one second needs 41.67 frames and gets 42.
  const auto frames = static_cast<size_t>(std::ceil(seconds * 48000.0 / 1152.0));
  for (size_t i = 0; i < frames; ++i) {
    AccessUnit u;
    u.data.assign(576, 0x00);
    u.data[0] = 0xFF;
    u.data[1] = 0xFD;
    // 0xA4 holds bitrate index 10 (192 kbit/s), rate index 1 (48 kHz) and no padding, which
    // ReadMpegAudioHeader turns into the 576 bytes assigned above.
    u.data[2] = 0xA4;
    u.pts = static_cast<int64_t>(i) * 2160;
    u.randomAccess = true;
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace tsgen
