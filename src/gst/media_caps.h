// GStreamer caps for the media types the filter's pins offer.
#pragma once
// The platform's headers come before GStreamer's: GLib defines TRUE and
// FALSE as macros, which the platform declares as constants.
#include "platform/dshow/media_types.h"

#include <gst/gst.h>

// The caps of a pin's media type, with the picture size, pixel aspect and
// frame rate or the sampling rate and channels where the format block
// gives them; null for a type no caps describe.
GstCaps* CapsFromMediaType(const AM_MEDIA_TYPE& type);

// The subtitle canvas: its size and whether it is AYUV (else ARGB32).
struct CanvasFormat {
  int width = 0;
  int height = 0;
  bool ayuv = false;
};
bool CanvasFromMediaType(const AM_MEDIA_TYPE& type, CanvasFormat& canvas);
