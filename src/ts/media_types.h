// Media types offered on the output pins, built from a stream's catalogue
// record alone. The selection that stores them in the filter lives with the
// filter.
#pragma once
#include <cstdint>

#include "platform/dshow/media_types.h"
#include "ts/catalogue.h"

// Results of BuildAudioMediaType.
constexpr int32_t kAudioTypeUnchanged = 0;
constexpr int32_t kAudioTypeFormatChanged = 1;   // same subtype, other channels or rate
constexpr int32_t kAudioTypeSubtypeChanged = 2;  // also the first build

// Interlace flags of the video format block by fieldMode (MPEG's field
// order, or H.264's pic_struct + 1): 0xA5 top field first, 0xA1 bottom field
// first, else 0.
DWORD InterlaceFlagsFor(uint16_t fieldMode);

// Picture aspect of a width x height picture made of sarX:sarY samples,
// reduced to lowest terms; an unspecified sample aspect (either term 0)
// counts as square samples.
void PictureAspectOfSamples(uint32_t width, uint32_t height, uint32_t sarX, uint32_t sarY,
                            uint32_t& x, uint32_t& y);

// Picture aspect of an H.264 or HEVC stream from its sample aspect and size.
void H264PictureAspect(const StreamRecord& stream, uint32_t& x, uint32_t& y);

// The picture aspect handed to the subtitle pin: the display aspect of MPEG
// video, the H.264 picture aspect, 0:0 (no change) for other stream types.
void VideoPictureAspect(const StreamRecord& stream, uint32_t& x, uint32_t& y);

// Replaces `type` with the video type of the stream: FORMAT_MPEG2Video for
// stream types 1 and 2 and for HEVC (0x24, its parameter sets as the
// sequence header), FORMAT_VideoInfo2 for 0x1B, only MEDIATYPE_Video for any
// other type. False only when the format block could not be allocated.
bool BuildVideoMediaType(const StreamRecord& stream, CMediaType& type);

// Replaces `type` with the audio type of the stream (stream types 3, 4, 0x0F,
// 0x11, 0x81 and 0x87; only MEDIATYPE_Audio for others) and tells how it
// differs from the type it replaced.
int32_t BuildAudioMediaType(const StreamRecord& stream, CMediaType& type);
