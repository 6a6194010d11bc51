// MPEG-1/2 video headers: the sequence header and its extensions fill a
// stream's format during the analysis; at delivery time the same headers give
// the picture count, key picture and size of each PES payload.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "ts/start_codes.h"
#include "ts/ts_parser.h"

namespace {

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kUserDataStartCode = 0xB2;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kGroupStartCode = 0xB8;
constexpr int32_t kSequenceExtensionId = 1;
constexpr int32_t kPictureCodingExtensionId = 8;
constexpr int32_t kIntraPicture = 1;

struct Ratio {
  int32_t x;
  int32_t y;
};
// MPEG-2 display aspect ratios by aspect_ratio_information 2..4; 1 means
// square samples.
constexpr Ratio kAspectRatios[5] = {{1, 1}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
// MPEG-1 pel aspect ratios (sample height / width) by code 1..14, times 10000.
constexpr int32_t kPelAspects[15] = {0,     10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                     9157,  9815,  10255, 10695, 10950, 11575, 12015};

Ratio Reduced(int64_t x, int64_t y) {
  const int64_t divisor = std::gcd(x, y);
  return {static_cast<int32_t>(x / divisor), static_cast<int32_t>(y / divisor)};
}

// Display aspect of a width x height picture: MPEG-2 codes it directly (or
// as square samples), MPEG-1 by the shape of its samples. Forbidden and
// reserved codes count as square samples.
Ratio DisplayAspect(int32_t code, bool mpeg2, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return {1, 1};
  if (mpeg2) return code >= 2 && code <= 4 ? kAspectRatios[code] : Reduced(width, height);
  if (code < 1 || code > 14) return Reduced(width, height);
  return Reduced(int64_t{width} * 10000, int64_t{height} * kPelAspects[code]);
}

struct FieldPeriod {
  int64_t num;
  int64_t den;
};
// Field period in 100-ns units by frame_rate_code.
constexpr FieldPeriod kFieldPeriods[9] = {
    {200000, 1}, {625625, 3}, {625000, 3}, {200000, 1}, {500500, 3},
    {500000, 3}, {100000, 1}, {250250, 3}, {250000, 3},
};

bool PrefixAt(const uint8_t* data, int32_t p) {
  return data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1;
}

// The first start code prefix at or after p whose code byte lies before end,
// or -1.
int32_t NextPrefix(const uint8_t* data, int32_t p, int32_t end) {
  return FindStartCodePrefix(data, p, end - 3);
}

bool StartCodeAt(const uint8_t* data, int32_t p, int32_t end, uint8_t code) {
  return p >= 0 && p + 4 <= end && PrefixAt(data, p) && data[p + 3] == code;
}

// First start code `code` beginning in [from, last] and lying wholly before end.
int32_t FindStartCode(const uint8_t* data, int32_t from, int32_t last, int32_t end, uint8_t code) {
  for (int32_t x = from; x <= last && x + 4 <= end; ++x) {
    if (StartCodeAt(data, x, end, code)) return x;
  }
  return -1;
}

bool UserDataAfdAt(const uint8_t* data, int32_t p, int32_t end) {
  return StartCodeAt(data, p, end, kUserDataStartCode) && p + 8 <= end &&
         std::memcmp(data + p + 4, "DTG1", 4) == 0;
}

// The delivery-time caller works on the selected stream; the analysis caller
// on the stream it was given.
struct MpegTarget {
  StreamRecord* stream = nullptr;  // analysis mode
  VideoStreamState* state = nullptr;
  VideoFrameInfo* info = nullptr;  // info mode
};

// active_format of the AFD data after "DTG1"; the caller steps over 10 bytes.
int32_t ParseAfd(const uint8_t* data, int32_t q, int32_t end, uint8_t& afd) {
  if (q >= end) return 10;
  if ((data[q] & 0x40) == 0) {
    afd = 0;
  } else if (q + 1 < end) {
    afd = data[q + 1] & 0x0F;
  }
  return 10;
}

// Fields displayed by the picture whose picture header starts at p. `consumed`
// is how far the caller may step.
HRESULT ParsePictureCodingExtension(TsParser& parser, const uint8_t* data, int32_t p, int32_t end,
                                    const MpegTarget& target, int32_t& consumed) {
  consumed = 7;
  if (p + 6 > end) return E_FAIL;
  const int32_t pictureCodingType = (data[p + 5] >> 3) & 7;
  // MPEG-1 pictures have no coding extension, but are key pictures too.
  if (target.info != nullptr && pictureCodingType == kIntraPicture) target.info->keyframe = true;
  const int32_t window = std::min(end - (p + 7), 12);
  const int32_t e = FindStartCode(data, p + 7, p + 7 + window - 1, end, kExtensionStartCode);
  if (e < 0) return E_FAIL;
  consumed = e - p + 8;
  if (e + 9 > end) return E_FAIL;  // the extension is cut by the end of the data
  if ((data[e + 4] >> 4) != kPictureCodingExtensionId) return S_OK;

  const int32_t pictureStructure = data[e + 6] & 3;
  const bool topFieldFirst = (data[e + 7] & 0x80) != 0;
  const bool repeatFirstField = (data[e + 7] & 0x02) != 0;
  const bool progressiveFrame = (data[e + 8] & 0x80) != 0;

  int32_t progressiveSequence = 0;
  if (target.info != nullptr) {
    if (!parser.progressiveKnown) {
      const VideoStreamState* selected =
          parser.FindVideoState(parser.selectedVideo.program, parser.selectedVideo.stream);
      parser.currentProgressive = selected != nullptr ? selected->progressiveSequence : 0;
      parser.progressiveKnown = true;
    }
    progressiveSequence = parser.currentProgressive;
  } else {
    progressiveSequence = target.state->progressiveSequence;
  }

  int32_t fields = 2;
  if (pictureStructure != 3) {
    fields = 1;
  } else if (progressiveSequence != 0) {
    fields = !repeatFirstField ? 2 : topFieldFirst ? 6 : 4;
  } else if (progressiveFrame && repeatFirstField) {
    fields = 3;
  }

  if (target.info != nullptr) {
    parser.currentFieldsPerPicture = fields;
    parser.fieldsKnown = true;
    return S_OK;
  }
  if (!target.state->pictureExtDone) {
    target.state->pictureExtDone = true;
    target.state->fieldsPerPicture = fields;
    target.stream->fieldMode = progressiveFrame ? 1 : topFieldFirst ? 2 : 3;
  }
  return S_OK;
}

// Reads the sequence header at h and returns where the caller's scan resumes.
int32_t ParseSequenceHeader(TsParser& parser, const uint8_t* data, int32_t h, int32_t end,
                            const MpegTarget& target) {
  if (h + 12 > end) return end;
  int32_t width = (data[h + 4] << 4) | (data[h + 5] >> 4);
  int32_t height = ((data[h + 5] & 0x0F) << 8) | data[h + 6];
  const int32_t aspectCode = data[h + 7] >> 4;
  const int32_t frameRateCode = data[h + 7] & 0x0F;
  const int32_t bitRateValue = (data[h + 8] << 10) | (data[h + 9] << 2) | (data[h + 10] >> 6);
  FieldPeriod period = frameRateCode < 9 ? kFieldPeriods[frameRateCode] : FieldPeriod{0, 1};

  int32_t q = h + 11;
  if (data[q] & 0x02) q += 1;
  if (q < end && (data[q] & 0x01)) q += 1;
  q += 1;

  int32_t profile = 0;
  int32_t level = 0;
  int32_t progressiveSequence = 0;
  bool mpeg2 = false;
  int32_t bitRate = bitRateValue;
  int32_t stop = q;
  while (stop <= h + 140 && stop + 4 <= end && !StartCodeAt(data, stop, end, kExtensionStartCode)) {
    ++stop;
  }
  const bool extensionFound = StartCodeAt(data, stop, end, kExtensionStartCode) && stop <= h + 140;
  // The data ended before the search window did, or inside the extension: the
  // extension may lie beyond it (quantiser matrices fill up to 128 bytes).
  const bool cut = extensionFound ? stop + 10 > end : stop <= h + 140;
  const int32_t e = stop;
  if (cut) {
    // During the analysis the whole PES payload comes later from the collector.
    if (target.info == nullptr) return end;
  } else if (extensionFound && (data[e + 4] >> 4) == kSequenceExtensionId) {
    mpeg2 = true;
    profile = data[e + 4] & 7;
    level = data[e + 5] >> 4;
    progressiveSequence = (data[e + 5] >> 3) & 1;
    const int32_t rateN = (data[e + 9] >> 5) & 3;
    const int32_t rateD = data[e + 9] & 0x1F;
    if (rateN != 0) {
      period.num *= rateD + 1;
      period.den *= rateN + 1;
    }
    if (data[e + 7] & 0x01) {
      const int32_t horizontalExt = ((data[e + 5] & 1) << 1) | (data[e + 6] >> 7);
      const int32_t verticalExt = (data[e + 6] >> 5) & 3;
      width += horizontalExt * 4096;
      height += verticalExt * 4096;
      const int64_t bitRateExt = ((data[e + 6] & 0x1F) << 7) | (data[e + 7] >> 1);
      bitRate = static_cast<int32_t>(((bitRateExt << 18) + bitRateValue) * 4 / 10);
    }
  }

  const Ratio aspect = DisplayAspect(aspectCode, mpeg2, width, height);
  if (target.info != nullptr) {
    target.info->aspectX = aspect.x;
    target.info->aspectY = aspect.y;
    target.info->width = width;
    target.info->height = height;
    parser.currentProgressive = progressiveSequence;
    parser.progressiveKnown = true;
    // A group start before the first picture marks the next picture as a key
    // picture. The search starts right after the header (the extensions come
    // before the group), and the scan resumes after the group or at the
    // first picture, which is never stepped over.
    for (int32_t g = NextPrefix(data, q, end); g >= 0; g = NextPrefix(data, g + 1, end)) {
      if (data[g + 3] == kGroupStartCode) {
        target.info->keyframe = true;
        return g + 4;
      }
      if (data[g + 3] == kPictureStartCode) return g;
    }
    return stop;
  }

  StreamRecord& stream = *target.stream;
  if (!stream.formatFound) {
    stream.headerFound = true;
    stream.width = width;
    stream.height = height;
    stream.aspectX = aspect.x;
    stream.aspectY = aspect.y;
    stream.frameTimeNum = period.num;
    stream.frameTimeDen = period.den;
    stream.videoBitRate = bitRate;
    stream.profile = profile;
    stream.level = level;
    stream.fieldMode = 0;
    target.state->progressiveSequence = progressiveSequence;
    if (target.state->pictureStashed) {
      int32_t consumed = 0;
      ParsePictureCodingExtension(parser, target.state->pictureStash, 0,
                                  target.state->pictureStashLength, target, consumed);
    }
    stream.formatFound = true;
  }
  return std::min(stop + 14, end);
}

}  // namespace

HRESULT TsParser::ParseMpegVideo(const uint8_t* data, int32_t start, int32_t programIndex,
                                 int32_t streamIndex, int32_t end) {
  StreamRecord* stream = StreamAt(programIndex, streamIndex);
  if (stream == nullptr || data == nullptr) return E_FAIL;
  // Streams beyond the state table still get their format, without a stash.
  VideoStreamState scratch;
  VideoStreamState* state = VideoStateFor(programIndex, streamIndex);
  if (state == nullptr) state = &scratch;
  const MpegTarget target{stream, state, nullptr};

  HRESULT result = E_FAIL;
  for (int32_t p = NextPrefix(data, start, end); p >= 0; p = NextPrefix(data, p, end)) {
    const uint8_t code = data[p + 3];
    if (code == kSequenceHeaderCode) {
      p = std::max(ParseSequenceHeader(*this, data, p, end, target), p + 1);
      continue;
    }
    if (code == kPictureStartCode) {
      if (stream->formatFound) {
        int32_t consumed = 0;
        if (ParsePictureCodingExtension(*this, data, p, end, target, consumed) == S_OK) {
          result = S_OK;
        }
        p += consumed;
        continue;
      }
      const int32_t window = std::min(end - p, 20);
      if (!state->pictureStashed &&
          FindStartCode(data, p, p + window - 1, end, kExtensionStartCode) >= 0) {
        const int32_t length = std::min(end - p, VideoStreamState::kPictureStashSize);
        std::memcpy(state->pictureStash, data + p, static_cast<size_t>(length));
        state->pictureStashLength = length;
        state->pictureStashed = true;
        p += length;
        continue;
      }
    } else if (UserDataAfdAt(data, p, end)) {
      p += ParseAfd(data, p + 8, end, stream->afd);
      continue;
    }
    ++p;
  }
  return result;
}

void TsParser::ScanMpegVideo(const uint8_t* data, int32_t len, VideoFrameInfo& info) {
  if (!fieldsKnown && selectedVideo.program >= 0) {
    const VideoStreamState* selected = FindVideoState(selectedVideo.program, selectedVideo.stream);
    currentFieldsPerPicture = selected != nullptr ? selected->fieldsPerPicture : 0;
    fieldsKnown = true;
  }
  if (currentFieldsPerPicture == 0) currentFieldsPerPicture = 2;

  // A sequence header cut short leaves the size and aspect as they were.
  VideoFrameInfo local;
  local.aspectX = info.aspectX;
  local.aspectY = info.aspectY;
  local.width = info.width;
  local.height = info.height;
  const MpegTarget target{nullptr, nullptr, &local};
  info.fieldCount = 0;
  if (data == nullptr) return;
  for (int32_t p = NextPrefix(data, 0, len); p >= 0; p = NextPrefix(data, p, len)) {
    const uint8_t code = data[p + 3];
    if (code == kSequenceHeaderCode) {
      const int32_t resume = ParseSequenceHeader(*this, data, p, len, target);
      info.aspectX = local.aspectX;
      info.aspectY = local.aspectY;
      info.width = local.width;
      info.height = local.height;
      p = std::max(resume, p + 1);
      continue;
    }
    if (code == kPictureStartCode) {
      int32_t consumed = 0;
      ParsePictureCodingExtension(*this, data, p, len, target, consumed);
      info.fieldCount += currentFieldsPerPicture;
      if (local.keyframe && !info.keyframe) {
        info.keyframe = true;
        info.keyFieldOffset = std::max(info.fieldCount - currentFieldsPerPicture, 0);
      }
      p += consumed;
      continue;
    }
    if (UserDataAfdAt(data, p, len)) {
      p += ParseAfd(data, p + 8, len, info.afd);
      continue;
    }
    ++p;
  }
}
