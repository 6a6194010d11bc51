// The pelloway GStreamer plugin: registers the pellowaysrc element.
#include <gst/gst.h>

#include "gst/pellowaysrc.h"

#ifndef PELLOWAY_VERSION
#define PELLOWAY_VERSION "0.0.0"
#endif
#define PACKAGE "pelloway"

static gboolean plugin_init(GstPlugin* plugin) {
  // Rank NONE keeps automatic plugging from choosing the element, so a pipeline must name it.
  // Passing the result back makes the plugin fail to load if registration fails.
  return gst_element_register(plugin, "pellowaysrc", GST_RANK_NONE, GST_TYPE_PELLOWAY_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, pelloway,
                  "Transport-stream source with DVB subtitle rendering", plugin_init,
                  PELLOWAY_VERSION, "LGPL", "pelloway", "https://localhost/pelloway")
