/*
 * Translates DirectShow media types into GStreamer caps. CapsFromMediaType splits by major type:
 * video is first tried as a raw subtitle canvas, then as a compressed format, and audio goes
 * straight to the compressed formats. The subtype alone settles the basic caps; the format block
 * then adds the details it holds, so a missing or short block gives sparser caps, not none. The
 * caller owns the caps returned, and a null result means the type has no counterpart here.
 */
#include "gst/media_caps.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

bool WaveFormat(const AM_MEDIA_TYPE& type, WAVEFORMATEX& wave) {
  // The length is checked before the copy so that a truncated block is not read past its end.
  // Copying also avoids relying on the alignment of the byte pointer.
  if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(WAVEFORMATEX)) {
    return false;
  }
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  return true;
}

// Picture size, pixel aspect (from the picture aspect and the size) and
// frame rate (from the average frame time) where the block holds them.
void AddVideoFields(GstCaps* caps, const AM_MEDIA_TYPE& type) {
  const VIDEOINFOHEADER2* info = VideoInfo2Of(type);
  if (info == nullptr) return;
  const int width = info->bmiHeader.biWidth;
  // A negative biHeight marks a top-down picture, so the size is its absolute value.
  const int height = std::abs(info->bmiHeader.biHeight);
  if (width <= 0 || height <= 0) return;
  gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
  const uint64_t ax = info->dwPictAspectRatioX;
  const uint64_t ay = info->dwPictAspectRatioY;
  if (ax > 0 && ay > 0) {
    // Pixel aspect = picture aspect / (width / height).
    uint64_t n = ax * static_cast<uint64_t>(height);
    // For a 720x576 picture shown at 16:9, n is 16 * 576 = 9216 and d is 9 * 720 = 6480. Their
    // divisor 144 leaves a pixel aspect of 64/45. The products are 64 bits wide because they can
    // exceed 32.
    uint64_t d = ay * static_cast<uint64_t>(width);
    const uint64_t g = std::gcd(n, d);
    n /= g;
    d /= g;
    // GStreamer fractions hold ints, so a ratio that does not fit even when reduced is left out.
    if (n <= G_MAXINT && d <= G_MAXINT) {
      gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION, static_cast<int>(n),
                          static_cast<int>(d), nullptr);
    }
  }
  if (info->AvgTimePerFrame > 0) {
    int n = 0;
    int d = 0;
    // AvgTimePerFrame counts 100 ns units: 400000 gives 1e7 / 400000 = 25, hence 25/1.
    gst_util_double_to_fraction(1e7 / static_cast<double>(info->AvgTimePerFrame), &n, &d);
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, n, d, nullptr);
  }
  if ((info->dwInterlaceFlags & AMINTERLACE_IsInterlaced) != 0) {
    gst_caps_set_simple(caps, "interlace-mode", G_TYPE_STRING, "interleaved", nullptr);
  }
}

void AddAudioFields(GstCaps* caps, const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX wave{};
  if (!WaveFormat(type, wave)) return;
  // A zero rate or channel count means the block does not say, so the field is omitted and left
  // for downstream to find out.
  if (wave.nSamplesPerSec > 0) {
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<int>(wave.nSamplesPerSec), nullptr);
  }
  if (wave.nChannels > 0) {
    gst_caps_set_simple(caps, "channels", G_TYPE_INT, static_cast<int>(wave.nChannels), nullptr);
  }
}

int MpegAudioLayer(const AM_MEDIA_TYPE& type) {
  // Layer 2 is the fallback when the block is too short to name a layer, as a plain WAVEFORMATEX
  // is, or names neither layer 1 nor layer 3.
  if (type.pbFormat == nullptr || type.cbFormat < sizeof(MPEG1WAVEFORMAT)) return 2;
  MPEG1WAVEFORMAT format;
  std::memcpy(&format, type.pbFormat, sizeof format);
  if (format.fwHeadLayer == ACM_MPEG_LAYER1) return 1;
  if (format.fwHeadLayer == ACM_MPEG_LAYER3) return 3;
  return 2;
}

GstCaps* CompressedVideoCaps(const AM_MEDIA_TYPE& type) {
  // These fields must stay within the element's video pad template, which lists the same stream
  // format and alignment. Byte-stream with au alignment promises start codes and one whole access
  // unit per buffer.
  if (type.subtype == MEDIASUBTYPE_H264) {
    return gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                               "alignment", G_TYPE_STRING, "au", nullptr);
  }
  if (type.subtype == MEDIASUBTYPE_HEVC) {
    return gst_caps_new_simple("video/x-h265", "stream-format", G_TYPE_STRING, "byte-stream",
                               "alignment", G_TYPE_STRING, "au", nullptr);
  }
  if (type.subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
    return gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 2, "systemstream",
                               G_TYPE_BOOLEAN, FALSE, nullptr);
  }
  return nullptr;
}

GstCaps* CompressedAudioCaps(const AM_MEDIA_TYPE& type) {
  if (type.subtype == MEDIASUBTYPE_MPEG1AudioPayload || type.subtype == MEDIASUBTYPE_MPEG2_AUDIO) {
    // parsed=false tells downstream that a buffer need not be exactly one frame, so a parser is
    // required before most decoders.
    return gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT,
                               MpegAudioLayer(type), "parsed", G_TYPE_BOOLEAN, FALSE, nullptr);
  }
  if (type.subtype == MEDIASUBTYPE_DOLBY_AC3) return gst_caps_new_empty_simple("audio/x-ac3");
  if (type.subtype == MEDIASUBTYPE_DOLBY_DDPLUS) return gst_caps_new_empty_simple("audio/x-eac3");
  if (type.subtype == MEDIASUBTYPE_MPEG_ADTS_AAC) {
    return gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                               G_TYPE_STRING, "adts", nullptr);
  }
  if (type.subtype == MEDIASUBTYPE_LATM_AAC) {
    return gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                               G_TYPE_STRING, "loas", nullptr);
  }
  return nullptr;
}

}  // namespace

bool CanvasFromMediaType(const AM_MEDIA_TYPE& type, CanvasFormat& canvas) {
  if (type.subtype != MEDIASUBTYPE_ARGB32 && type.subtype != MEDIASUBTYPE_AYUV) return false;
  const BITMAPINFOHEADER* bmi = nullptr;
  // The bitmap header sits at different offsets in the two video format blocks, so the block's
  // type decides where it is read. Any other block leaves bmi null and the type is refused.
  if (const VIDEOINFOHEADER2* info = VideoInfo2Of(type)) {
    bmi = &info->bmiHeader;
  } else if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
             type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  }
  if (bmi == nullptr || bmi->biWidth <= 0 || bmi->biHeight == 0) return false;
  // canvas is written after all checks have passed, so on a false return it keeps its earlier
  // values.
  canvas.width = bmi->biWidth;
  canvas.height = std::abs(bmi->biHeight);
  canvas.ayuv = type.subtype == MEDIASUBTYPE_AYUV;
  return true;
}

GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& type) {
  if (type.majortype == MEDIATYPE_Video) {
    CanvasFormat canvas;
    if (CanvasFromMediaType(type, canvas)) {
      // ARGB32 is a little-endian 32-bit word, so its bytes lie in memory as B, G, R, A, which
      // GStreamer calls BGRA. A frame rate of 0/1 means variable: pictures come when the subtitles
      // change, not at a steady pace.
      return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                 canvas.ayuv ? "AYUV" : "BGRA", "width", G_TYPE_INT, canvas.width,
                                 "height", G_TYPE_INT, canvas.height, "framerate",
                                 GST_TYPE_FRACTION, 0, 1, nullptr);
    }
    GstCaps* caps = CompressedVideoCaps(type);
    if (caps != nullptr) AddVideoFields(caps, type);
    return caps;
  }
  if (type.majortype == MEDIATYPE_Audio) {
    GstCaps* caps = CompressedAudioCaps(type);
    if (caps != nullptr) AddAudioFields(caps, type);
    return caps;
  }
  return nullptr;
}
