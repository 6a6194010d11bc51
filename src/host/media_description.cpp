/*
 * Translates a media type into names and numbers for the command's output. DescribeMediaType reads
 * the type into a MediaFormat, WriteMediaFormat writes that as a JSON object, and PayloadExtension
 * separately picks a file extension from the subtype alone.
 */
#include "host/media_description.h"

#include <cstring>

namespace {

std::string SubtypeName(const GUID& sub) {
  if (sub == MEDIASUBTYPE_H264) return "h264";
  if (sub == MEDIASUBTYPE_HEVC) return "hevc";
  if (sub == MEDIASUBTYPE_MPEG2_VIDEO) return "mpeg2video";
  if (sub == MEDIASUBTYPE_MPEG1AudioPayload) return "mpeg1audio";
  if (sub == MEDIASUBTYPE_MPEG2_AUDIO) return "mpeg2audio";
  if (sub == MEDIASUBTYPE_DOLBY_AC3) return "ac3";
  if (sub == MEDIASUBTYPE_LATM_AAC) return "latm";
  if (sub == MEDIASUBTYPE_MPEG_ADTS_AAC) return "aac";
  if (sub == MEDIASUBTYPE_DOLBY_DDPLUS) return "eac3";
  if (sub == MEDIASUBTYPE_ARGB32) return "argb32";
  if (sub == MEDIASUBTYPE_AYUV) return "ayuv";
  // GUID_NULL gives an empty name; any other unlisted subtype is shown as its GUID.
  if (sub == GUID_NULL) return "";
  return GuidToString(sub);
}

}  // namespace

MediaFormat DescribeMediaType(const AM_MEDIA_TYPE& type) {
  MediaFormat f;
  f.major = type.majortype == MEDIATYPE_Video   ? "video"
            : type.majortype == MEDIATYPE_Audio ? "audio"
                                                : GuidToString(type.majortype);
  f.sub = SubtypeName(type.subtype);
  // Without such a format block the picture fields stay 0.
  if (const VIDEOINFOHEADER2* v = VideoInfo2Of(type)) {
    f.width = v->bmiHeader.biWidth;
    f.height = v->bmiHeader.biHeight;
    f.aspectX = static_cast<int32_t>(v->dwPictAspectRatioX);
    f.aspectY = static_cast<int32_t>(v->dwPictAspectRatioY);
  }
  // The size is checked first so that a short block is not read past its end; copying into a local
  // also avoids relying on the alignment of pbFormat.
  if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr &&
      type.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX w;
    std::memcpy(&w, type.pbFormat, sizeof w);
    f.channels = w.nChannels;
    f.sampleRate = static_cast<int32_t>(w.nSamplesPerSec);
  }
  return f;
}

std::string PayloadExtension(const AM_MEDIA_TYPE& type) {
  if (type.subtype == MEDIASUBTYPE_H264) return "h264";
  if (type.subtype == MEDIASUBTYPE_HEVC) return "hevc";
  if (type.subtype == MEDIASUBTYPE_MPEG2_VIDEO) return "m2v";
  // Both subtypes share one extension, though SubtypeName tells them apart.
  if (type.subtype == MEDIASUBTYPE_MPEG1AudioPayload || type.subtype == MEDIASUBTYPE_MPEG2_AUDIO) {
    return "mp2";
  }
  if (type.subtype == MEDIASUBTYPE_DOLBY_AC3) return "ac3";
  if (type.subtype == MEDIASUBTYPE_LATM_AAC) return "latm";
  if (type.subtype == MEDIASUBTYPE_MPEG_ADTS_AAC) return "aac";
  if (type.subtype == MEDIASUBTYPE_DOLBY_DDPLUS) return "eac3";
  // The subtypes argb32 and ayuv, which have names above, also end here.
  return "bin";
}

void WriteMediaFormat(JsonWriter& j, const MediaFormat& f) {
  // All eight members are written whatever the type, so a plain sound format shows its width and
  // height as 0.
  j.BeginObject().Key("major").String(f.major).Key("sub").String(f.sub);
  j.Key("width").Int(f.width).Key("height").Int(f.height);
  j.Key("aspectX").Int(f.aspectX).Key("aspectY").Int(f.aspectY);
  j.Key("channels").Int(f.channels).Key("sampleRate").Int(f.sampleRate).EndObject();
}
