// What the command reports about a pin's media type: a short name of the
// subtype, the file extension for its payload bytes, and the picture or
// sound format from the format block.
#pragma once
#include <cstdint>
#include <string>

#include "host/json.h"
#include "platform/dshow/media_types.h"

struct MediaFormat {
  std::string major;  // "video", "audio" or the GUID
  std::string sub;    // "h264", "mpeg2video", "mpeg1audio", "mpeg2audio", "ac3", "latm", ...
  int32_t width = 0;
  int32_t height = 0;  // as the format block gives it (negative: top-down rows)
  int32_t aspectX = 0;
  int32_t aspectY = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
};

MediaFormat DescribeMediaType(const AM_MEDIA_TYPE& type);
// "h264", "m2v", "mp2", "ac3", "latm"; "bin" for anything else.
std::string PayloadExtension(const AM_MEDIA_TYPE& type);
// The type object of a samples line.
void WriteMediaFormat(JsonWriter& json, const MediaFormat& format);
