// What H.264 and HEVC share: the sample aspect ratios of aspect_ratio_idc,
// the chroma subsampling units of the cropping window and the reading of the
// VUI fields both begin with.
#pragma once
#include <cstdint>

#include "bits/bit_reader.h"

struct Ratio {
  int32_t x;
  int32_t y;
};
// Sample aspect ratios by aspect_ratio_idc 0..16; 0 (unspecified) counts as square.
inline constexpr Ratio kSampleAspects[17] = {
    {1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};
inline constexpr int32_t kExtendedSar = 255;  // sar_width and sar_height follow
// Cropping units by chroma format (0 also for separately coded planes).
inline constexpr int32_t kSubWidthC[4] = {1, 2, 2, 1};
inline constexpr int32_t kSubHeightC[4] = {1, 2, 1, 1};

// aspect_ratio_idc and, for kExtendedSar, sar_width and sar_height of a VUI
// whose aspect_ratio_info_present_flag is set. Reserved indices 17..254 keep
// the aspect as it is; a zero term leaves it unspecified: square samples.
inline void ReadSampleAspect(BitReader& reader, int32_t& sarX, int32_t& sarY) {
  const int32_t idc = reader.ReadBits(8);
  if (idc == kExtendedSar) {
    sarX = reader.ReadBits(16);
    sarY = reader.ReadBits(16);
    if (sarX == 0 || sarY == 0) sarX = sarY = 1;
  } else if (idc <= 16) {
    sarX = kSampleAspects[idc].x;
    sarY = kSampleAspects[idc].y;
  }
}

// The VUI fields that H.264 and HEVC begin with alike: the sample aspect (when
// present), then the overscan, video signal type and chroma location fields,
// which are stepped over.
inline void ReadVuiHead(BitReader& reader, int32_t& sarX, int32_t& sarY) {
  if (reader.ReadBit()) ReadSampleAspect(reader, sarX, sarY);  // aspect_ratio_info_present_flag
  if (reader.ReadBit()) reader.ReadBit();  // overscan
  if (reader.ReadBit()) {                  // video_signal_type_present_flag
    reader.SkipBits(4);
    if (reader.ReadBit()) reader.SkipBits(24);
  }
  if (reader.ReadBit()) {  // chroma_loc_info_present_flag
    reader.ReadUe();
    reader.ReadUe();
  }
}
