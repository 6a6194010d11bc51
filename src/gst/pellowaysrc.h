// pellowaysrc: the pelloway source filter as a GStreamer source element.
// It takes a udp://, rtp://, http:// location or a transport-stream file,
// and offers the filter's chosen streams on the sometimes-pads "video",
// "audio" and "subtitles" (rendered subtitle pictures as raw video).
#pragma once
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_PELLOWAY_SRC (gst_pelloway_src_get_type())
G_DECLARE_FINAL_TYPE(GstPellowaySrc, gst_pelloway_src, GST, PELLOWAY_SRC, GstElement)

G_END_DECLS
