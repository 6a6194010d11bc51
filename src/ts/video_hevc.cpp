// HEVC headers: the video and sequence parameter sets fill a stream's format
// during the analysis and the parameter sets are kept for the format block;
// at delivery time the NAL units of each PES payload give its access units,
// key pictures (IRAP), fields, size and sample aspect.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "bits/bit_reader.h"
#include "ts/nal_units.h"
#include "ts/ts_parser.h"
#include "ts/video_tables.h"

namespace {

constexpr int32_t kNalFirstIrap = 16;
constexpr int32_t kNalLastIrap = 23;
constexpr int32_t kNalLastVcl = 31;
constexpr int32_t kNalVps = 32;
constexpr int32_t kNalSps = 33;
constexpr int32_t kNalPps = 34;
constexpr int32_t kNalAccessUnitDelimiter = 35;
constexpr int32_t kNalPrefixSei = 39;
constexpr int32_t kSeiPictureTiming = 1;
constexpr int32_t kPacketPayloadSize = 184;
constexpr size_t kMaxParameterSetBytes = 2048;
// Enough of an SEI NAL unit for the message header and pic_struct.
constexpr int32_t kSeiHeadBytes = 16;
constexpr int64_t kUnitsPerSecond = 10'000'000;  // 100-ns units

// Limits of the standard that bound the loops below.
constexpr uint32_t kMaxSubLayers = 7;
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxDeltaPocs = 32;
constexpr uint32_t kMaxLongTermRefPics = 32;

int32_t NalType(const uint8_t* unit) { return (unit[0] >> 1) & 0x3F; }

struct HevcSps {
  int32_t profile = 0;
  int32_t tier = 0;
  int32_t level = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t sarX = 1;
  int32_t sarY = 1;
  uint32_t unitsInTick = 0;  // 0: no timing in the VUI
  uint32_t timeScale = 0;
  HevcSpsFlags flags;
};

// profile_tier_level(1, maxSubLayersMinus1): the general profile, tier and
// level; the sub-layer entries are stepped over.
void ReadProfileTierLevel(BitReader& r, uint32_t maxSubLayersMinus1, HevcSps& sps) {
  r.SkipBits(2);  // general_profile_space
  sps.tier = r.ReadBit();
  sps.profile = r.ReadBits(5);
  r.SkipBits(32 + 4 + 43 + 1);  // compatibility flags, source and constraint flags
  sps.level = r.ReadBits(8);
  bool profilePresent[kMaxSubLayers] = {};
  bool levelPresent[kMaxSubLayers] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.ReadBit() != 0;
    levelPresent[i] = r.ReadBit() != 0;
  }
  if (maxSubLayersMinus1 > 0) r.SkipBits(2 * static_cast<int32_t>(8 - maxSubLayersMinus1));
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) r.SkipBits(88);
    if (levelPresent[i]) r.SkipBits(8);
  }
}

void SkipSubLayerOrdering(BitReader& r, uint32_t maxSubLayersMinus1) {
  const bool allPresent = r.ReadBit() != 0;
  for (uint32_t i = allPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    r.ReadUe();
    r.ReadUe();
    r.ReadUe();
  }
}

void SkipScalingListData(BitReader& r) {
  for (int32_t sizeId = 0; sizeId < 4; ++sizeId) {
    for (int32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      if (!r.ReadBit()) {  // scaling_list_pred_mode_flag
        r.ReadUe();        // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int32_t coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
      if (sizeId > 1) r.ReadSe();  // scaling_list_dc_coef_minus8
      for (int32_t i = 0; i < coefficients; ++i) r.ReadSe();
    }
  }
}

// The delta POCs of one short-term reference picture set, as far as a later
// set predicted from it needs them.
struct RefPicSet {
  int32_t count = 0;
  int32_t deltaPoc[kMaxDeltaPocs + 1] = {};
};

// st_ref_pic_set(index) of an SPS; false on values outside the standard.
bool ReadShortTermRefPicSet(BitReader& r, uint32_t index, RefPicSet* sets) {
  RefPicSet& set = sets[index];
  set.count = 0;
  if (index != 0 && r.ReadBit()) {  // inter_ref_pic_set_prediction_flag
    const int32_t sign = r.ReadBit();
    const uint32_t absDelta = r.ReadUe() + 1;
    if (absDelta > (1u << 15)) return false;
    const int32_t deltaRps = (1 - 2 * sign) * static_cast<int32_t>(absDelta);
    const RefPicSet& ref = sets[index - 1];
    // One flag pair per picture of the reference set and one for the
    // reference picture itself (whose delta is deltaRps).
    for (int32_t j = 0; j <= ref.count; ++j) {
      const bool used = r.ReadBit() != 0;
      const bool useDelta = used || r.ReadBit() != 0;
      const int32_t delta = (j < ref.count ? ref.deltaPoc[j] : 0) + deltaRps;
      if (!useDelta || delta == 0) continue;
      if (set.count >= static_cast<int32_t>(kMaxDeltaPocs)) return false;
      set.deltaPoc[set.count++] = delta;
    }
    return true;
  }
  const uint32_t negative = r.ReadUe();
  const uint32_t positive = r.ReadUe();
  if (negative > kMaxDeltaPocs || positive > kMaxDeltaPocs - negative) return false;
  int32_t poc = 0;
  for (uint32_t i = 0; i < negative; ++i) {
    poc -= static_cast<int32_t>(std::min<uint32_t>(r.ReadUe(), 1u << 15) + 1);
    r.ReadBit();  // used_by_curr_pic_s0_flag
    set.deltaPoc[set.count++] = poc;
  }
  poc = 0;
  for (uint32_t i = 0; i < positive; ++i) {
    poc += static_cast<int32_t>(std::min<uint32_t>(r.ReadUe(), 1u << 15) + 1);
    r.ReadBit();  // used_by_curr_pic_s1_flag
    set.deltaPoc[set.count++] = poc;
  }
  return true;
}

// vui_parameters() up to the timing information; the HRD is of no use here.
void ReadVui(BitReader& r, HevcSps& sps) {
  ReadVuiHead(r, sps.sarX, sps.sarY);
  r.ReadBit();  // neutral_chroma_indication_flag
  sps.flags.fieldSeq = r.ReadBit() != 0;
  sps.flags.frameFieldInfo = r.ReadBit() != 0;
  if (r.ReadBit()) {  // default_display_window_flag
    for (int32_t i = 0; i < 4; ++i) r.ReadUe();
  }
  if (r.ReadBit()) {  // vui_timing_info_present_flag
    sps.unitsInTick = static_cast<uint32_t>(r.ReadBits(32));
    sps.timeScale = static_cast<uint32_t>(r.ReadBits(32));
  }
}

// seq_parameter_set_rbsp() (emulation prevention removed, NAL header first).
// False when the unit is cut short or holds values outside the standard.
bool ParseHevcSps(const uint8_t* nal, int32_t length, HevcSps& sps) {
  BitReader r(nal, static_cast<size_t>(std::max(length, 0)), 2);
  r.SkipBits(4);  // sps_video_parameter_set_id
  const uint32_t maxSubLayersMinus1 = static_cast<uint32_t>(r.ReadBits(3));
  if (maxSubLayersMinus1 >= kMaxSubLayers) return false;
  r.ReadBit();  // sps_temporal_id_nesting_flag
  ReadProfileTierLevel(r, maxSubLayersMinus1, sps);
  r.ReadUe();  // sps_seq_parameter_set_id
  const uint32_t chromaFormatIdc = r.ReadUe();
  if (chromaFormatIdc > 3) return false;
  bool separatePlanes = false;
  if (chromaFormatIdc == 3) separatePlanes = r.ReadBit() != 0;
  const int64_t codedWidth = r.ReadUe();
  const int64_t codedHeight = r.ReadUe();
  int64_t width = codedWidth;
  int64_t height = codedHeight;
  if (r.ReadBit()) {  // conformance_window_flag
    const int32_t chroma = separatePlanes ? 0 : static_cast<int32_t>(chromaFormatIdc);
    const int64_t left = r.ReadUe();
    const int64_t right = r.ReadUe();
    const int64_t top = r.ReadUe();
    const int64_t bottom = r.ReadUe();
    width -= (left + right) * kSubWidthC[chroma];
    height -= (top + bottom) * kSubHeightC[chroma];
  }
  if (r.overrun || width <= 0 || height <= 0 || codedWidth > INT32_MAX ||
      codedHeight > INT32_MAX) {
    return false;
  }
  sps.width = static_cast<int32_t>(width);
  sps.height = static_cast<int32_t>(height);

  r.ReadUe();  // bit_depth_luma_minus8
  r.ReadUe();  // bit_depth_chroma_minus8
  const uint32_t log2MaxPocLsb = r.ReadUe() + 4;
  if (log2MaxPocLsb > 16) return false;
  SkipSubLayerOrdering(r, maxSubLayersMinus1);
  for (int32_t i = 0; i < 6; ++i) r.ReadUe();  // block sizes and transform depths
  if (r.ReadBit() && r.ReadBit()) SkipScalingListData(r);
  r.SkipBits(2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (r.ReadBit()) {  // pcm_enabled_flag
    r.SkipBits(8);
    r.ReadUe();
    r.ReadUe();
    r.ReadBit();
  }
  const uint32_t sets = r.ReadUe();
  if (sets > kMaxShortTermRefPicSets) return false;
  RefPicSet refPicSets[kMaxShortTermRefPicSets];
  for (uint32_t i = 0; i < sets; ++i) {
    if (!ReadShortTermRefPicSet(r, i, refPicSets) || r.overrun) return false;
  }
  if (r.ReadBit()) {  // long_term_ref_pics_present_flag
    const uint32_t longTerm = r.ReadUe();
    if (longTerm > kMaxLongTermRefPics) return false;
    for (uint32_t i = 0; i < longTerm; ++i) r.SkipBits(static_cast<int32_t>(log2MaxPocLsb) + 1);
  }
  r.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  if (r.ReadBit()) ReadVui(r, sps);
  // Values read past the end of the unit are not taken.
  if (r.overrun) {
    sps.sarX = sps.sarY = 1;
    sps.unitsInTick = sps.timeScale = 0;
    sps.flags = HevcSpsFlags{};
  }
  return true;
}

// The field period in 100-ns units as a reduced fraction: one tick is one
// picture, a frame of two fields unless every picture is a field.
void FieldPeriod(const HevcSps& sps, int64_t& num, int64_t& den) {
  num = 0;
  den = 1;
  if (sps.unitsInTick == 0 || sps.timeScale == 0) return;
  num = int64_t{sps.unitsInTick} * kUnitsPerSecond;
  den = int64_t{sps.timeScale} * (sps.flags.fieldSeq ? 1 : 2);
  const int64_t divisor = std::gcd(num, den);
  num /= divisor;
  den /= divisor;
}

// pic_struct of a prefix SEI NAL unit whose first message is picture
// timing, or -1.
int32_t PictureStructure(const uint8_t* data, int32_t pos, int32_t length) {
  uint8_t head[kSeiHeadBytes];
  const int32_t n = UnescapeNal(data, pos, std::min(length, kSeiHeadBytes), head, kSeiHeadBytes);
  int32_t i = 2;
  int32_t type = 0;
  while (i < n && head[i] == 0xFF) type += 255, ++i;
  if (i >= n) return -1;
  type += head[i++];
  while (i < n && head[i] == 0xFF) ++i;
  ++i;  // the last payload size byte
  if (type != kSeiPictureTiming || i >= n) return -1;
  return head[i] >> 4;
}

// Fields a picture covers by its pic_struct (-1 when not signalled).
int32_t FieldsOf(int32_t picStruct, const HevcSpsFlags& flags) {
  switch (picStruct) {
    case 1: case 2: case 9: case 10: case 11: case 12: return 1;
    case 3: case 4: return 2;
    case 5: case 6: return 3;
    case 7: return 4;   // frame doubling
    case 8: return 6;   // frame tripling
    default: return flags.fieldSeq ? 1 : 2;
  }
}

bool IsBottomFieldFirst(int32_t picStruct) {
  return picStruct == 2 || picStruct == 10 || picStruct == 12 || picStruct == 4 ||
         picStruct == 6;
}

// Appends a parameter set NAL unit as carried (escaped) behind a start code.
void StoreParameterSet(const uint8_t* data, int32_t pos, int32_t length, bool& stored,
                       StreamRecord& stream) {
  if (stored) return;
  std::vector<uint8_t>& sets = stream.parameterSets;
  if (length <= 0 || sets.size() + 4 + static_cast<size_t>(length) > kMaxParameterSetBytes) return;
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  sets.insert(sets.end(), kStartCode, kStartCode + 4);
  sets.insert(sets.end(), data + pos, data + pos + length);
  stored = true;
}

void ApplySps(const HevcSps& sps, StreamRecord& stream, VideoStreamState& state) {
  state.hevcSpsDone = true;
  state.hevcFlags = sps.flags;
  stream.headerFound = true;
  stream.width = sps.width;
  stream.height = sps.height;
  stream.profile = sps.profile;
  stream.level = sps.level;
  stream.tier = static_cast<uint8_t>(sps.tier);
  stream.aspectX = sps.sarX;
  stream.aspectY = sps.sarY;
  FieldPeriod(sps, stream.frameTimeNum, stream.frameTimeDen);
  stream.fieldMode = sps.flags.fieldSeq ? 2 : 1;
  stream.videoBitRate = 0;
}

}  // namespace

HRESULT TsParser::ParseHevc(const uint8_t* data, int32_t start, int32_t programIndex,
                            int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || data == nullptr || stream->formatFound) return E_FAIL;
  VideoStreamState scratch;
  VideoStreamState* state = VideoStateFor(programIndex, streamIndex);
  if (state == nullptr) state = &scratch;
  uint8_t* work = parameterSetArea.get();
  const bool wholePayload = end - start > kPacketPayloadSize;

  NalStart unit = FindNalStart(data, start, end);
  while (unit.pos >= 0) {
    const NalStart next = FindNalStart(data, unit.pos, end);
    // A last unit with no start code after it may be cut at the packet end.
    if (next.pos < 0 && !wholePayload) break;
    const int32_t unitEnd = next.pos >= 0 ? next.pos - next.length : end;
    const int32_t length = unitEnd - unit.pos;
    const int32_t type = length >= 2 ? NalType(data + unit.pos) : -1;
    if (type == kNalVps) {
      StoreParameterSet(data, unit.pos, length, state->hevcVpsStored, *stream);
    } else if (type == kNalSps && !state->hevcSpsDone) {
      HevcSps sps;
      const int32_t n = UnescapeNal(data, unit.pos, length, work, kParameterSetAreaSize);
      if (ParseHevcSps(work, n, sps)) {
        ApplySps(sps, *stream, *state);
        StoreParameterSet(data, unit.pos, length, state->hevcSpsStored, *stream);
      }
    } else if (type == kNalPps && state->hevcSpsDone) {
      StoreParameterSet(data, unit.pos, length, state->hevcPpsStored, *stream);
    } else if (type == kNalPrefixSei && state->hevcSpsDone && state->hevcFlags.frameFieldInfo &&
               state->hevcFlags.fieldSeq) {
      // The first picture's field tells the field order.
      const int32_t picStruct = PictureStructure(data, unit.pos, length);
      if (picStruct >= 0) stream->fieldMode = IsBottomFieldFirst(picStruct) ? 3 : 2;
    } else if (type >= 0 && type <= kNalLastVcl && state->hevcSpsDone) {
      break;  // the parameter sets come before the first slice
    }
    if (next.pos < 0 || next.pos + 2 >= end) break;
    unit = next;
  }
  if (!state->hevcSpsDone) return E_FAIL;
  if (!state->hevcPpsStored && !wholePayload) return E_FAIL;
  stream->formatFound = true;
  return S_OK;
}

void TsParser::ScanHevc(const uint8_t* data, int32_t len, HevcFrameInfo& info) {
  if (data == nullptr) return;
  if (!hevcFlagsKnown) {
    const VideoStreamState* selected = FindVideoState(selectedVideo.program, selectedVideo.stream);
    if (selected != nullptr && selected->hevcSpsDone) {
      currentHevcFlags = selected->hevcFlags;
      hevcFlagsKnown = true;
    }
  }
  uint8_t* work = parameterSetArea.get();
  bool delimited = false;  // an access unit delimiter opened the unit being read
  int32_t picStruct = -1;
  NalStart unit = FindNalStart(data, 0, len);
  while (unit.pos >= 0) {
    const NalStart next = FindNalStart(data, unit.pos, len);
    const int32_t unitEnd = next.pos >= 0 ? next.pos - next.length : len;
    const int32_t pos = unit.pos;
    const int32_t length = unitEnd - pos;
    const int32_t type = length >= 2 ? NalType(data + pos) : -1;

    if (type == kNalAccessUnitDelimiter) {
      ++info.auCount;
      delimited = true;
    } else if (type == kNalSps) {
      HevcSps sps;
      const int32_t n = UnescapeNal(data, pos, length, work, kParameterSetAreaSize);
      if (ParseHevcSps(work, n, sps)) {
        info.sarWidth = sps.sarX;
        info.sarHeight = sps.sarY;
        info.width = sps.width;
        info.height = sps.height;
        currentHevcFlags = sps.flags;
        hevcFlagsKnown = true;
      }
    } else if (type == kNalPrefixSei && currentHevcFlags.frameFieldInfo) {
      const int32_t found = PictureStructure(data, pos, length);
      if (found >= 0) picStruct = found;
    } else if (type >= 0 && type <= kNalLastVcl && length >= 3 && (data[pos + 2] & 0x80) != 0) {
      // first_slice_segment_in_pic_flag: a new picture begins.
      if (!delimited) ++info.auCount;
      delimited = false;
      info.fieldCount += FieldsOf(picStruct, currentHevcFlags);
      picStruct = -1;
      if (type >= kNalFirstIrap && type <= kNalLastIrap && !info.keyframe) {
        info.keyframe = true;
        info.keyIndex = info.auCount;
      }
    }
    if (next.pos < 0 || len - next.pos < 3) break;
    unit = next;
  }
}
