// Video and audio media types from a stream record, and the ratio reduction
// used for picture aspects.
#include "ts/media_types.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "ts/ts_parser.h"

namespace {

// PMT stream types. 0x81 and 0x87 equal kDescriptorAc3 and kDescriptorEnhancedAc3, so a
// private-data stream retyped from its descriptor lands in the same cases.
constexpr uint16_t kStreamMpeg1Video = 0x01;
constexpr uint16_t kStreamMpeg2Video = 0x02;
constexpr uint16_t kStreamMpeg1Audio = 0x03;
constexpr uint16_t kStreamMpeg2Audio = 0x04;
constexpr uint16_t kStreamLatm = 0x11;
constexpr uint16_t kStreamH264 = 0x1B;
constexpr uint16_t kStreamHevc = 0x24;
constexpr uint16_t kStreamAc3 = 0x81;
constexpr uint16_t kStreamAdts = 0x0F;
constexpr uint16_t kStreamEac3 = 0x87;

constexpr ULONG kWaveFormatBlockSize = 58;

// Frees the format block and zeroes every member.
void ClearMediaType(CMediaType& type) {
  // Freeing must come first: the assignment overwrites the pointer to the format block, which
  // would then leak.
  FreeMediaType(type);
  static_cast<AM_MEDIA_TYPE&>(type) = AM_MEDIA_TYPE{};
}

// The record holds a field period, so a frame is twice that. Doubling before the division keeps
// precision: 10000000/60 gives 333333, where doubling the truncated quotient would give 333332. A
// zero denominator yields 0 instead of a division fault.
REFERENCE_TIME AverageFrameTime(const StreamRecord& stream) {
  if (stream.frameTimeDen == 0) return 0;
  return 2 * stream.frameTimeNum / stream.frameTimeDen;
}

// DirectShow's MPEG-2 profiles and levels.
constexpr DWORD kProfileMain = 2;
constexpr DWORD kProfileHigh = 5;
// These rise with the level, while the codes in the stream fall (High is 4, Low is 10), so
// Mpeg2Level has to map them one by one.
constexpr DWORD kLevelLow = 1;
constexpr DWORD kLevelMain = 2;
constexpr DWORD kLevelHigh1440 = 3;
constexpr DWORD kLevelHigh = 4;

// profile_and_level_indication with its escape bit set carries profile bits
// 000 and a combined code in the level bits: 4:2:2 at High (2) and Main (5)
// level, multi-view at High (10), High 1440 (11), Main (13) and Low (14).
bool IsEscapedProfile(const StreamRecord& stream) {
  // Profile 0 alone is not an escape: a record without profile and level has 0 in both and falls
  // through to false.
  if (stream.profile != 0) return false;
  switch (stream.level) {
    case 2: case 5: case 10: case 11: case 13: case 14: return true;
    default: return false;
  }
}

// 4:2:2 takes the DirectShow profile that allows 4:2:2 sampling (High);
// multi-view builds on Main. Without an escape, 6 - profile (MPEG-1, with no
// profile, stays at 6).
DWORD Mpeg2Profile(const StreamRecord& stream) {
  // The stream counts profiles downwards and DirectShow upwards: Main is coded 4 and gives 2, High
  // is coded 1 and gives 5.
  if (!IsEscapedProfile(stream)) return static_cast<DWORD>(6 - stream.profile);
  return stream.level == 2 || stream.level == 5 ? kProfileHigh : kProfileMain;
}

// Codes 2 and 10 depend on the profile: 10 is Low in an ordinary stream but High in a multi-view
// one. Code 5, 4:2:2 at Main level, takes the default, as does a record without a level.
DWORD Mpeg2Level(const StreamRecord& stream) {
  switch (stream.level) {
    case 2: return IsEscapedProfile(stream) ? kLevelHigh : kLevelMain;
    case 4: return kLevelHigh;
    case 6: return kLevelHigh1440;
    case 8: return kLevelMain;
    case 10: return stream.profile == 0 ? kLevelHigh : kLevelLow;
    case 11: return kLevelHigh1440;
    case 13: return kLevelMain;
    case 14: return kLevelLow;
    default: return kLevelMain;
  }
}

// Sets only these four fields; the callers pass a header inside a zeroed structure, so the rest
// stays zero.
void FillBitmapHeader(const StreamRecord& stream, DWORD compression, BITMAPINFOHEADER& bmi) {
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = stream.width;
  bmi.biHeight = stream.height;
  bmi.biCompression = compression;
}

// The structure is filled in a zeroed local and copied whole, so unset fields reach the block as
// zero. If the allocation fails, the type keeps its subtype and format type but has no block.
bool BuildMpeg2VideoType(const StreamRecord& stream, CMediaType& type) {
  type.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  type.formattype = FORMAT_MPEG2Video;
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = FALSE;
  BYTE* block = type.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO));
  if (block == nullptr) return false;
  MPEG2VIDEOINFO info{};
  info.hdr.AvgTimePerFrame = AverageFrameTime(stream);
  info.hdr.dwInterlaceFlags = InterlaceFlagsFor(stream.fieldMode);
  // For MPEG video the record already holds the picture aspect, so no conversion by picture size
  // is needed.
  info.hdr.dwPictAspectRatioX = static_cast<DWORD>(stream.aspectX);
  info.hdr.dwPictAspectRatioY = static_cast<DWORD>(stream.aspectY);
  FillBitmapHeader(stream, MAKEFOURCC('M', 'P', 'G', '2'), info.hdr.bmiHeader);
  info.dwProfile = Mpeg2Profile(stream);
  info.dwLevel = Mpeg2Level(stream);
  std::memcpy(block, &info, sizeof info);
  return true;
}

bool BuildH264VideoType(const StreamRecord& stream, CMediaType& type) {
  type.subtype = MEDIASUBTYPE_H264;
  type.formattype = FORMAT_VideoInfo2;
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = TRUE;
  BYTE* block = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
  if (block == nullptr) return false;
  VIDEOINFOHEADER2 info{};
  info.AvgTimePerFrame = AverageFrameTime(stream);
  info.dwInterlaceFlags = InterlaceFlagsFor(stream.fieldMode);
  uint32_t x = 0;
  uint32_t y = 0;
  // The record holds the sample aspect here, while the format block wants the picture's: 1440x1080
  // with 4:3 samples becomes 16:9.
  H264PictureAspect(stream, x, y);
  info.dwPictAspectRatioX = x;
  info.dwPictAspectRatioY = y;
  FillBitmapHeader(stream, MAKEFOURCC('h', '2', '6', '4'), info.bmiHeader);
  std::memcpy(block, &info, sizeof info);
  return true;
}

// MPEG2VIDEOINFO with the stream's VPS, SPS and PPS as its sequence header.
bool BuildHevcVideoType(const StreamRecord& stream, CMediaType& type) {
  type.subtype = MEDIASUBTYPE_HEVC;
  type.formattype = FORMAT_MPEG2Video;
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = TRUE;
  const size_t header = stream.parameterSets.size();
  const size_t headerOffset = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // The parameter sets start at dwSequenceHeader, the one-element array that ends the structure,
  // and may run past it. The maximum keeps the block at least as large as the structure when they
  // are short or absent: 80 bytes need 132 + 80 = 212, none still gives 136.
  const ULONG size = static_cast<ULONG>(std::max(headerOffset + header, sizeof(MPEG2VIDEOINFO)));
  BYTE* block = type.AllocFormatBuffer(size);
  if (block == nullptr) return false;
  MPEG2VIDEOINFO info{};
  info.hdr.AvgTimePerFrame = AverageFrameTime(stream);
  info.hdr.dwInterlaceFlags = InterlaceFlagsFor(stream.fieldMode);
  uint32_t x = 0;
  uint32_t y = 0;
  H264PictureAspect(stream, x, y);
  info.hdr.dwPictAspectRatioX = x;
  info.hdr.dwPictAspectRatioY = y;
  FillBitmapHeader(stream, MAKEFOURCC('H', 'E', 'V', 'C'), info.hdr.bmiHeader);
  // Counts the parameter set bytes alone, not the padding that a short header leaves in the block.
  info.cbSequenceHeader = static_cast<DWORD>(header);
  // Profile and level go through as coded; the MPEG-2 mappings do not apply to HEVC.
  info.dwProfile = static_cast<DWORD>(stream.profile);
  info.dwLevel = static_cast<DWORD>(stream.level);
  std::memset(block, 0, size);
  // Copying stops at dwSequenceHeader, where the parameter sets go next. The zeroing before it
  // covers whatever neither copy reaches.
  std::memcpy(block, &info, headerOffset);
  if (header > 0) std::memcpy(block + headerOffset, stream.parameterSets.data(), header);
  return true;
}

// Null marks a stream type without an audio subtype; BuildAudioMediaType then leaves only the
// major type set.
const GUID* AudioSubtype(uint16_t streamType) {
  switch (streamType) {
    case kStreamMpeg1Audio: return &MEDIASUBTYPE_MPEG1AudioPayload;
    case kStreamMpeg2Audio: return &MEDIASUBTYPE_MPEG2_AUDIO;
    case kStreamAc3: return &MEDIASUBTYPE_DOLBY_AC3;
    case kStreamLatm: return &MEDIASUBTYPE_LATM_AAC;
    case kStreamAdts: return &MEDIASUBTYPE_MPEG_ADTS_AAC;
    case kStreamEac3: return &MEDIASUBTYPE_DOLBY_DDPLUS;
    default: return nullptr;
  }
}

// The ACM constants are flags, not layer numbers, hence the mapping. A layer that is not 1 or 3,
// including an unset 0, counts as layer 2.
WORD HeadLayer(uint16_t layer) {
  if (layer == 1) return ACM_MPEG_LAYER1;
  if (layer == 3) return ACM_MPEG_LAYER3;
  return ACM_MPEG_LAYER2;
}

}  // namespace

// Tries each divisor once, from 50 down, changing both terms in place: 720:576 is divided by 48 to
// 15:12, then by 3 to 5:4. A common prime factor above 50 stays, so 53:53 is left as it is.
void TsParser::ReduceRatio(uint32_t& x, uint32_t& y) {
  for (uint32_t n = 50; n >= 2; --n) {
    if (x % n == 0 && y % n == 0) {
      x /= n;
      y /= n;
    }
  }
}

// The two interlaced values differ only in bit 0x04, which is set for the modes that start with
// the top field.
DWORD InterlaceFlagsFor(uint16_t fieldMode) {
  // MPEG video: 2 top field first, 3 bottom field first. H.264 (pic_struct
  // + 1): 2 and 3 single fields, 4 top-bottom, 5 bottom-top, 6 top-bottom-top,
  // 7 bottom-top-bottom; frame doubling and tripling are progressive.
  switch (fieldMode) {
    case 2: case 4: case 6: return 0xA5;
    case 3: case 5: case 7: return 0xA1;
    default: return 0;
  }
}

void PictureAspectOfSamples(uint32_t width, uint32_t height, uint32_t sarX, uint32_t sarY,
                            uint32_t& x, uint32_t& y) {
  // An unspecified sample aspect is taken as square, so the result is then the reduced width to
  // height.
  if (sarX == 0 || sarY == 0) sarX = sarY = 1;
  // 16-bit sample terms times 32-bit sizes fit in 64 bits.
  uint64_t wide = uint64_t{width} * sarX;
  uint64_t high = uint64_t{height} * sarY;
  // An unknown picture size gives 0:0; leaving here also avoids dividing by a zero divisor when
  // both products are zero.
  if (wide == 0 || high == 0) {
    x = y = 0;
    return;
  }
  // Full reduction in one step: 720x576 with 16:11 samples gives 11520:6336, the divisor 576 and
  // the result 20:11.
  const uint64_t divisor = std::gcd(wide, high);
  wide /= divisor;
  high /= divisor;
  // Terms beyond 32 bits (absurd sizes) are scaled down, keeping the ratio
  // close.
  while (wide > UINT32_MAX || high > UINT32_MAX) {
    wide >>= 1;
    high >>= 1;
  }
  // Halving can bring the smaller term down to 0, so each is held at 1 or more.
  x = static_cast<uint32_t>(std::max<uint64_t>(wide, 1));
  y = static_cast<uint32_t>(std::max<uint64_t>(high, 1));
}

// Serves HEVC as well as H.264, since both keep the sample aspect in aspectX and aspectY.
void H264PictureAspect(const StreamRecord& stream, uint32_t& x, uint32_t& y) {
  PictureAspectOfSamples(static_cast<uint32_t>(stream.width), static_cast<uint32_t>(stream.height),
                         static_cast<uint32_t>(stream.aspectX), static_cast<uint32_t>(stream.aspectY),
                         x, y);
}

// Gives 0:0 for a stream type that is not one of the four video types.
void VideoPictureAspect(const StreamRecord& stream, uint32_t& x, uint32_t& y) {
  x = 0;
  y = 0;
  if (stream.streamType == kStreamMpeg1Video || stream.streamType == kStreamMpeg2Video) {
    x = static_cast<uint32_t>(stream.aspectX);
    y = static_cast<uint32_t>(stream.aspectY);
  } else if (stream.streamType == kStreamH264 || stream.streamType == kStreamHevc) {
    H264PictureAspect(stream, x, y);
  }
}

// False means only that the format block could not be allocated. An unknown stream type returns
// true with just the major type set, and the old contents are gone in every case.
bool BuildVideoMediaType(const StreamRecord& stream, CMediaType& type) {
  ClearMediaType(type);
  type.majortype = MEDIATYPE_Video;
  switch (stream.streamType) {
    case kStreamMpeg1Video:
    case kStreamMpeg2Video:
      return BuildMpeg2VideoType(stream, type);
    case kStreamH264:
      return BuildH264VideoType(stream, type);
    case kStreamHevc:
      return BuildHevcVideoType(stream, type);
    default:
      return true;
  }
}

int32_t BuildAudioMediaType(const StreamRecord& stream, CMediaType& type) {
  GUID previousSubtype = GUID_NULL;
  WORD previousChannels = 0;
  DWORD previousRate = 0;
  // The old subtype, channels and rate must be read before ClearMediaType frees them. A type never
  // filled leaves the null values, so a first known stream reports a subtype change.
  if (type.majortype != GUID_NULL) {
    previousSubtype = type.subtype;
    if (type.pbFormat != nullptr && type.cbFormat >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX previous;
      std::memcpy(&previous, type.pbFormat, sizeof previous);
      previousChannels = previous.nChannels;
      previousRate = previous.nSamplesPerSec;
    }
  }
  ClearMediaType(type);
  type.majortype = MEDIATYPE_Audio;

  const GUID* subtype = AudioSubtype(stream.streamType);
  if (subtype == nullptr) return kAudioTypeUnchanged;
  type.subtype = *subtype;
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = 1;

  const bool mpeg = stream.streamType == kStreamMpeg1Audio || stream.streamType == kStreamMpeg2Audio;
  MPEG1WAVEFORMAT format{};
  // Only MPEG audio gets a format tag; the other formats are told apart by their subtype.
  format.wfx.wFormatTag = mpeg ? WAVE_FORMAT_MPEG : 0;
  format.wfx.nChannels = stream.channels;
  format.wfx.nSamplesPerSec = static_cast<DWORD>(stream.sampleRate);
  // 1 kbit/s is 125 bytes per second, so 192 kbit/s becomes 24000.
  format.wfx.nAvgBytesPerSec = static_cast<DWORD>(stream.audioBitRate) * 125;
  if (mpeg) format.fwHeadLayer = HeadLayer(stream.layer);
  BYTE* block = type.AllocFormatBuffer(kWaveFormatBlockSize);
  if (block != nullptr) {
    // Only the wave format and the layer field are set; the rest stays zero.
    std::memcpy(block, &format, sizeof format.wfx + sizeof format.fwHeadLayer);
  }

  // A subtype change outranks a format change. Bit rate and layer are not compared, so a change in
  // those alone reports the type as unchanged even though the block was rebuilt.
  if (*subtype != previousSubtype) return kAudioTypeSubtypeChanged;
  if (format.wfx.nChannels != previousChannels || format.wfx.nSamplesPerSec != previousRate) {
    return kAudioTypeFormatChanged;
  }
  return kAudioTypeUnchanged;
}
