// H.264 headers: the sequence parameter set and picture timing SEI fill a
// stream's format during the analysis; at delivery time the NAL units of each
// PES payload give its access units, key picture, size and active format.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "bits/bit_reader.h"
#include "ts/nal_units.h"
#include "ts/ts_parser.h"
#include "ts/video_tables.h"

namespace {

constexpr int32_t kNalSlice = 1;
constexpr int32_t kNalSlicePartitionA = 2;
constexpr int32_t kNalIdrSlice = 5;
constexpr int32_t kNalSei = 6;
constexpr int32_t kNalSps = 7;
constexpr int32_t kNalAccessUnitDelimiter = 9;
constexpr int32_t kSeiPictureTiming = 1;
constexpr int32_t kSeiRegisteredUserData = 4;
// A NAL unit with no start code after it may be cut at the packet end unless
// the range is a whole collected PES payload.
constexpr int32_t kPacketPayloadSize = 184;
// Enough of a slice for the fields up to frame_num.
constexpr int32_t kSliceHeaderBytes = 64;
// Enough of an SEI unit for the header of its first message and the AFD of
// registered user data, which reads the first 10 payload bytes at most and
// compares the payload size with nothing larger.
constexpr int32_t kSeiHeadBytes = 64;
constexpr int32_t kAfdMessageBytes = 10;

struct SpsData {
  int32_t profile = 0;
  int32_t level = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t sarX = 1;
  int32_t sarY = 1;
  // Field period in 100-ns units: one clock tick of the VUI timing; 0/1
  // without timing information.
  int64_t frameTimeNum = 0;
  int64_t frameTimeDen = 1;
  SpsFlags flags;
};

// A frame lasts two ticks (a field pair), a field one: the tick of
// num_units_in_tick / time_scale seconds is the field period.
void ReadTimingInfo(BitReader& reader, SpsData& sps) {
  const uint32_t unitsInTick = static_cast<uint32_t>(reader.ReadBits(32));
  const uint32_t timeScale = static_cast<uint32_t>(reader.ReadBits(32));
  reader.ReadBit();  // fixed_frame_rate_flag
  if (unitsInTick == 0 || timeScale == 0) return;
  int64_t num = int64_t{unitsInTick} * 10000000;
  int64_t den = timeScale;
  const int64_t divisor = std::gcd(num, den);
  sps.frameTimeNum = num / divisor;
  sps.frameTimeDen = den / divisor;
}

bool IsHighProfile(int32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(BitReader& reader, int32_t size) {
  int32_t lastScale = 8;
  int32_t nextScale = 8;
  for (int32_t j = 0; j < size && nextScale != 0; ++j) {
    // A delta near the 32-bit limits must not overflow the sum.
    nextScale = static_cast<int32_t>((int64_t{lastScale} + reader.ReadSe() + 256) % 256);
    if (nextScale != 0) lastScale = nextScale;
  }
}

// False for a CPB count beyond the standard's 32.
bool SkipHrdParameters(BitReader& reader, SpsFlags& flags) {
  const uint32_t cpbCount = reader.ReadUe() + 1;
  if (cpbCount > 32) return false;
  reader.SkipBits(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbCount; ++i) {
    reader.ReadUe();
    reader.ReadUe();
    reader.ReadBit();
  }
  reader.SkipBits(5);  // initial_cpb_removal_delay_length_minus1
  flags.cpbRemovalDelayLength = reader.ReadBits(5) + 1;
  flags.dpbOutputDelayLength = reader.ReadBits(5) + 1;
  reader.SkipBits(5);  // time_offset_length
  return true;
}

void ParseVui(BitReader& reader, SpsData& sps) {
  ReadVuiHead(reader, sps.sarX, sps.sarY);
  if (reader.ReadBit()) ReadTimingInfo(reader, sps);
  sps.flags.nalHrdPresent = reader.ReadBit() != 0;
  if (sps.flags.nalHrdPresent && !SkipHrdParameters(reader, sps.flags)) return;
  sps.flags.vclHrdPresent = reader.ReadBit() != 0;
  if (sps.flags.vclHrdPresent && !SkipHrdParameters(reader, sps.flags)) return;
  if (sps.flags.nalHrdPresent || sps.flags.vclHrdPresent) reader.ReadBit();  // low_delay_hrd_flag
  sps.flags.picStructPresent = reader.ReadBit() != 0;
  // bitstream_restriction_flag and what follows it are of no use here.
}

// Parses an SPS NAL unit (emulation prevention removed, header byte first).
// False when the unit is too short or its values lie outside the standard's
// ranges.
bool ParseSps(const uint8_t* nal, int32_t length, SpsData& sps) {
  if (length < 4) return false;
  sps.profile = nal[1];
  sps.level = nal[3];
  BitReader reader(nal, static_cast<size_t>(length), 4);
  reader.ReadUe();  // seq_parameter_set_id

  uint32_t chromaFormatIdc = 1;
  int32_t chromaArrayType = 1;
  if (IsHighProfile(sps.profile)) {
    chromaFormatIdc = reader.ReadUe();
    if (chromaFormatIdc > 3) return false;
    if (chromaFormatIdc == 3) sps.flags.separateColourPlane = reader.ReadBit() != 0;
    chromaArrayType = sps.flags.separateColourPlane ? 0 : static_cast<int32_t>(chromaFormatIdc);
    reader.ReadUe();   // bit_depth_luma_minus8
    reader.ReadUe();   // bit_depth_chroma_minus8
    reader.ReadBit();  // qpprime_y_zero_transform_bypass_flag
    if (reader.ReadBit()) {
      const int32_t lists = chromaFormatIdc != 3 ? 8 : 12;
      for (int32_t i = 0; i < lists; ++i) {
        if (reader.ReadBit()) SkipScalingList(reader, i < 6 ? 16 : 64);
      }
    }
  }

  const uint32_t log2MaxFrameNumMinus4 = reader.ReadUe();
  if (log2MaxFrameNumMinus4 > 12) return false;
  sps.flags.log2MaxFrameNum = static_cast<int32_t>(log2MaxFrameNumMinus4) + 4;
  const uint32_t picOrderCntType = reader.ReadUe();
  if (picOrderCntType == 0) {
    reader.ReadUe();
  } else if (picOrderCntType == 1) {
    reader.ReadBit();
    reader.ReadSe();
    reader.ReadSe();
    const uint32_t cycle = reader.ReadUe();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) reader.ReadSe();
  }
  reader.ReadUe();   // max_num_ref_frames
  reader.ReadBit();  // gaps_in_frame_num_value_allowed_flag

  const int64_t widthInMbs = static_cast<int64_t>(reader.ReadUe()) + 1;
  const int64_t heightInMapUnits = static_cast<int64_t>(reader.ReadUe()) + 1;
  const int32_t frameMbsOnly = reader.ReadBit();
  if (!frameMbsOnly) reader.ReadBit();  // mb_adaptive_frame_field_flag
  reader.ReadBit();                     // direct_8x8_inference_flag
  int64_t width = widthInMbs * 16;
  int64_t height = heightInMapUnits * (2 - frameMbsOnly) * 16;
  if (reader.ReadBit()) {  // frame_cropping_flag
    const int64_t cropUnitX = kSubWidthC[chromaArrayType];
    const int64_t cropUnitY = kSubHeightC[chromaArrayType] * (2 - frameMbsOnly);
    const int64_t left = reader.ReadUe();
    const int64_t right = reader.ReadUe();
    const int64_t top = reader.ReadUe();
    const int64_t bottom = reader.ReadUe();
    width -= (left + right) * cropUnitX;
    height -= (top + bottom) * cropUnitY;
  }
  if (reader.overrun || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
    return false;
  }
  sps.width = static_cast<int32_t>(width);
  sps.height = static_cast<int32_t>(height);
  if (reader.ReadBit()) ParseVui(reader, sps);
  return true;
}

struct SeiMessage {
  int32_t payloadType = -1;
  const uint8_t* payload = nullptr;
  int32_t size = 0;  // bytes of the payload inside the unit
};

// The SEI message that begins at byte i of the unit (1 for the first);
// payloadType -1 when none is left.
SeiMessage SeiMessageAt(const uint8_t* nal, int32_t length, int32_t i) {
  SeiMessage message;
  // rbsp_trailing_bits: the stop bit alone ends the messages.
  if (i >= length || (nal[i] == 0x80 && i + 1 == length)) return message;
  int32_t type = 0;
  while (i < length && nal[i] == 0xFF) type += 255, ++i;
  if (i >= length) return message;
  type += nal[i++];
  int32_t size = 0;
  while (i < length && nal[i] == 0xFF) size += 255, ++i;
  if (i >= length) return message;
  size += nal[i++];
  message.payloadType = type;
  message.payload = nal + i;
  message.size = std::min(size, length - i);
  return message;
}

// The message after `message` in the same unit.
SeiMessage NextSeiMessage(const uint8_t* nal, int32_t length, const SeiMessage& message) {
  const auto next = static_cast<int32_t>(message.payload - nal) + message.size;
  return SeiMessageAt(nal, length, next);
}

SeiMessage FirstSeiMessage(const uint8_t* nal, int32_t length) {
  return SeiMessageAt(nal, length, 1);
}

// The AFD of registered user data "DTG1"; false when the message carries none.
bool RegisteredUserDataAfd(const SeiMessage& message, uint8_t& afd) {
  const uint8_t* p = message.payload;
  int32_t i = (message.size > 0 && p[0] == 0xFF) ? 2 : 1;  // itu_t_t35_country_code
  i += 2;                                                  // provider code
  if (i + 4 > message.size || std::memcmp(p + i, "DTG1", 4) != 0) return false;
  const int32_t q = i + 4;
  if (q >= message.size) return false;
  if ((p[q] & 0x40) == 0) {
    afd = 0;
    return true;
  }
  if (q + 1 >= message.size) return false;
  afd = p[q + 1] & 0x0F;
  return true;
}

void ParsePicTiming(const uint8_t* payload, int32_t size, StreamRecord& stream,
                    VideoStreamState& state) {
  const SpsFlags& flags = state.spsFlags;
  BitReader reader(payload, static_cast<size_t>(std::max(size, 0)));
  if (flags.nalHrdPresent || flags.vclHrdPresent) {
    reader.SkipBits(flags.cpbRemovalDelayLength);
    reader.SkipBits(flags.dpbOutputDelayLength);
  }
  if (!flags.picStructPresent) return;
  const int32_t picStruct = reader.ReadBits(4);
  if (reader.overrun || state.picTimingDone) return;
  state.picTimingDone = true;
  stream.fieldMode = static_cast<uint16_t>(picStruct + 1);
  stream.formatFound = true;
}

// Analysis mode: the SPS fills the stream's format once.
void ApplySps(const SpsData& sps, StreamRecord& stream, VideoStreamState& state) {
  if (!state.spsDone) {
    state.spsFlags = sps.flags;
    state.spsDone = true;
  }
  if (stream.formatFound) return;
  stream.headerFound = true;
  stream.width = sps.width;
  stream.height = sps.height;
  stream.profile = sps.profile;
  stream.level = sps.level;
  stream.aspectX = sps.sarX;
  stream.aspectY = sps.sarY;
  stream.frameTimeNum = sps.frameTimeNum;
  stream.frameTimeDen = sps.frameTimeDen;
  stream.fieldMode = 0;
  stream.videoBitRate = 0;
  if (state.seiStashed) ParsePicTiming(state.seiStash, state.seiStashLength, stream, state);
  // With picture structures announced, the field order comes with the first
  // picture timing message, which may follow further on in the payload.
  if (!sps.flags.picStructPresent) stream.formatFound = true;
}

// Analysis mode: picture timing before the SPS waits in the stash.
void ParseSeiMessage(const SeiMessage& message, StreamRecord& stream, VideoStreamState& state) {
  if (message.payloadType == kSeiPictureTiming) {
    if (state.spsDone) {
      ParsePicTiming(message.payload, message.size, stream, state);
    } else if (!state.seiStashed) {
      const int32_t kept = std::min(message.size, VideoStreamState::kSeiStashSize);
      std::memcpy(state.seiStash, message.payload, static_cast<size_t>(kept));
      state.seiStashLength = kept;
      state.seiStashed = true;
    }
  } else if (message.payloadType == kSeiRegisteredUserData) {
    RegisteredUserDataAfd(message, stream.afd);
  }
}

// Every message of the unit: encoders put buffering period and picture
// timing into one SEI unit.
void ParseSei(const uint8_t* nal, int32_t length, StreamRecord& stream, VideoStreamState& state) {
  for (SeiMessage m = FirstSeiMessage(nal, length); m.payloadType >= 0;
       m = NextSeiMessage(nal, length, m)) {
    ParseSeiMessage(m, stream, state);
  }
}

// The AFD of a unit's first SEI message at delivery time. Only the head of
// the unit is unescaped when the message's header and the AFD bytes lie in
// it; an unescaped head is the start of the unescaped unit.
void ScanSeiAfd(const uint8_t* data, int32_t pos, int32_t length, uint8_t* work,
                int32_t capacity, uint8_t& afd) {
  uint8_t head[kSeiHeadBytes];
  const int32_t n = UnescapeNal(data, pos, std::min(length, kSeiHeadBytes), head, kSeiHeadBytes);
  SeiMessage message = FirstSeiMessage(head, n);
  const bool headHolds = length <= kSeiHeadBytes ||
                         (message.payloadType >= 0 &&
                          message.payload - head + kAfdMessageBytes <= n);
  if (!headHolds) message = FirstSeiMessage(work, UnescapeNal(data, pos, length, work, capacity));
  if (message.payloadType == kSeiRegisteredUserData) RegisteredUserDataAfd(message, afd);
}

bool IsIntraSliceType(uint32_t sliceType) {
  return sliceType == 2 || sliceType == 4 || sliceType == 7 || sliceType == 9;
}

void AppendAccessUnit(H264FrameInfo& info, int32_t pos) {
  if (info.auCount >= H264FrameInfo::kMaxAccessUnits) return;
  info.auPositions[info.auCount++] = pos;
}

// Reads a slice header up to frame_num; true when the slice begins a new
// picture (another PPS or frame_num than the slice before).
bool ParseSliceStart(TsParser& parser, const uint8_t* data, int32_t pos, int32_t length,
                     bool& intra) {
  if (!parser.spsKnown) {
    const VideoStreamState* selected =
        parser.FindVideoState(parser.selectedVideo.program, parser.selectedVideo.stream);
    if (selected != nullptr && selected->spsDone) {
      parser.currentSpsFlags = selected->spsFlags;
      parser.spsKnown = true;
    }
  }
  uint8_t header[kSliceHeaderBytes];
  const int32_t size = UnescapeNal(data, pos, std::min(length, kSliceHeaderBytes), header,
                                   kSliceHeaderBytes);
  BitReader reader(header, static_cast<size_t>(size), 1);
  const uint32_t firstMb = reader.ReadUe();
  const uint32_t sliceType = reader.ReadUe();
  const int32_t ppsId = static_cast<int32_t>(reader.ReadUe());
  const int32_t colourPlane = parser.currentSpsFlags.separateColourPlane ? reader.ReadBits(2) : 0;
  const int32_t frameNum = reader.ReadBits(parser.currentSpsFlags.log2MaxFrameNum);
  intra = IsIntraSliceType(sliceType);
  // Non-reference pictures in a row share frame_num: the first slice of a
  // picture (macroblock 0 of its first colour plane) starts one as well.
  const bool sameAsBefore = ppsId == parser.lastPpsId && frameNum == parser.lastFrameNum;
  parser.lastPpsId = ppsId;
  parser.lastFrameNum = frameNum;
  return (firstMb == 0 && colourPlane == 0) || !sameAsBefore;
}

}  // namespace

HRESULT TsParser::ParseH264(const uint8_t* data, int32_t start, int32_t programIndex,
                            int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || data == nullptr) return E_FAIL;
  // Streams beyond the state table still get their format, without a stash.
  VideoStreamState scratch;
  VideoStreamState* state = VideoStateFor(programIndex, streamIndex);
  if (state == nullptr) state = &scratch;
  uint8_t* work = parameterSetArea.get();

  NalStart unit = FindNalStart(data, start, end);
  if (unit.pos < 0) return E_FAIL;
  for (;;) {
    const NalStart next = FindNalStart(data, unit.pos, end);
    int32_t unitEnd = end;
    if (next.pos >= 0) {
      unitEnd = next.pos - next.length;
    } else if (end - start <= kPacketPayloadSize) {
      break;
    }
    // The header byte is never part of an escape: only the units read are
    // unescaped.
    const int32_t unitLength = unitEnd - unit.pos;
    const int32_t type = unitLength > 0 ? (data[unit.pos] & 0x1F) : -1;
    if (type == kNalSps && !state->spsDone) {
      SpsData sps;
      const int32_t length = UnescapeNal(data, unit.pos, unitLength, work, kParameterSetAreaSize);
      if (ParseSps(work, length, sps)) ApplySps(sps, *stream, *state);
    } else if (type == kNalSei) {
      const int32_t length = UnescapeNal(data, unit.pos, unitLength, work, kParameterSetAreaSize);
      ParseSei(work, length, *stream, *state);
    }
    if (next.pos < 0) break;
    unit = next;
    if (unit.pos + 3 >= end) break;
  }
  // A whole PES payload after the SPS without a picture timing message
  // leaves the field order unknown rather than the analysis waiting for it.
  if (state->spsDone && !stream->formatFound && end - start > kPacketPayloadSize) {
    stream->formatFound = true;
  }
  return stream->formatFound ? S_OK : E_FAIL;
}

void TsParser::ScanH264(const uint8_t* data, int32_t len, H264FrameInfo& info) {
  if (data == nullptr) return;
  uint8_t* work = parameterSetArea.get();
  bool delimiters = false;
  NalStart unit = FindNalStart(data, 0, len);
  while (unit.pos >= 0) {
    const NalStart next = FindNalStart(data, unit.pos, len);
    const int32_t unitEnd = next.pos >= 0 ? next.pos - next.length : len;
    const int32_t pos = unit.pos;
    const int32_t type = data[pos] & 0x1F;
    const int32_t unitLength = unitEnd - pos;

    if (type == kNalAccessUnitDelimiter) {
      delimiters = true;
      AppendAccessUnit(info, pos);
    } else if (type == kNalSps) {
      SpsData sps;
      const int32_t length = UnescapeNal(data, pos, unitLength, work, kParameterSetAreaSize);
      if (ParseSps(work, length, sps)) {
        info.sarWidth = sps.sarX;
        info.sarHeight = sps.sarY;
        info.width = sps.width;
        info.height = sps.height;
        currentSpsFlags = sps.flags;
        spsKnown = true;
      }
    } else if (type == kNalSei) {
      ScanSeiAfd(data, pos, unitLength, work, kParameterSetAreaSize, info.afd);
    } else if (type == kNalSlice || type == kNalSlicePartitionA || type == kNalIdrSlice) {
      bool intra = false;
      const bool newPicture = ParseSliceStart(*this, data, pos, unitLength, intra);
      if (newPicture && !delimiters) AppendAccessUnit(info, pos);
      // An I or SI slice marks a key picture as an IDR slice does: keyIndex
      // counts the access units up to and including the one it belongs to.
      if ((type == kNalIdrSlice || intra) && !info.keyframe) {
        info.keyframe = true;
        info.keyIndex = info.auCount;
      }
    }

    if (next.pos < 0 || len - next.pos < 6) break;
    unit = next;
  }
}
