// The filter's headers come first: GLib's TRUE and FALSE macros would
// clash with the platform's constants.
#include "gst/element_run.h"
#include "host/http_status.h"
#include "gst/pellowaysrc.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <string>

GST_DEBUG_CATEGORY(pelloway_src_debug);
#define GST_CAT_DEFAULT pelloway_src_debug

enum {
  // GObject reserves property id 0, so the real ones start at 1.
  PROP_0,
  PROP_LOCATION,
  PROP_VIDEO_PID,
  PROP_AUDIO_PID,
  PROP_SUBTITLE_PID,
  PROP_AUDIO_LANGUAGE,
  PROP_MULTICAST_INTERFACE,
  PROP_SUBTITLES,
  PROP_SUBTITLE_FORMAT,
  PROP_ANALYSIS_TIMEOUT,
};

enum SubtitleFormat { SUBTITLE_FORMAT_BGRA = 0, SUBTITLE_FORMAT_AYUV = 1 };

struct _GstPellowaySrc {
  GstElement parent;
  // Held briefly: the settings and the `run` pointer. Queries answer under
  // it from values the run keeps, so they never wait on the filter.
  GMutex lock;
  // Serialises what makes or ends a run and seeks it, which wait on the
  // filter's threads.
  GMutex control;
  // GObject allocates this struct as raw zeroed memory and runs no C++ constructors. Members that
  // need one are therefore held by pointer, made in gst_pelloway_src_init and deleted in finalize.
  FilterRunSettings* settings;
  // Null unless the element is PAUSED or PLAYING or on its way there. The pointer changes under
  // `lock`, and the object is deleted under `control`. Code that needs both mutexes takes
  // `control` first; the reverse order could deadlock.
  ElementRun* run;
};

// Generates gst_pelloway_src_get_type and gst_pelloway_src_parent_class, and expects the
// class_init and init functions at the end of the file under exactly these names.
G_DEFINE_TYPE(GstPellowaySrc, gst_pelloway_src, GST_TYPE_ELEMENT)

namespace {

// The pads are "sometimes" pads because the streams are unknown until the input has been analysed.
// Whatever CapsFromMediaType can return for a pin has to fit the pin's template, so a new format
// must be added in both places.
GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
                    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au; "
                    "video/mpeg, mpegversion=(int){ 1, 2 }, systemstream=(boolean)false"));

GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/mpeg, mpegversion=(int)1, layer=(int)[ 1, 3 ]; "
                    "audio/x-ac3; audio/x-eac3; "
                    "audio/mpeg, mpegversion=(int)4, stream-format=(string){ adts, loas }"));

GstStaticPadTemplate subtitles_template = GST_STATIC_PAD_TEMPLATE(
    "subtitles", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-raw, format=(string){ BGRA, AYUV }, width=(int)[ 1, 4096 ], "
                    "height=(int)[ 1, 4096 ]"));

GType SubtitleFormatType() {
  static GType type = 0;
  // GObject keeps a pointer to this table instead of copying it, so it has to be static. The row
  // of zeros ends it.
  static const GEnumValue values[] = {
      {SUBTITLE_FORMAT_BGRA, "BGRA (the filter's ARGB32)", "bgra"},
      {SUBTITLE_FORMAT_AYUV, "AYUV", "ayuv"},
      {0, nullptr, nullptr},
  };
  if (type == 0) type = g_enum_register_static("GstPellowaySubtitleFormat", values);
  return type;
}

GstPellowaySrc* Self(gpointer object) { return GST_PELLOWAY_SRC(object); }

// The filter module beside this plugin, or in the folder above it (the
// build folder keeps the plugin in gst/ below the module).
std::string ModuleBesidePlugin() {
  Dl_info info{};
  // dladdr names the shared object that contains this function, which is the plugin's own file
  // wherever it was installed.
  if (dladdr(reinterpret_cast<void*>(&gst_pelloway_src_get_type), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  std::string folder = info.dli_fname;
  // Keeps the trailing slash: /opt/x/gst/plugin.so gives /opt/x/gst/. Without any slash, rfind
  // returns npos, npos + 1 wraps to 0 and the folder is empty, so the candidates are relative to
  // the working directory.
  folder = folder.substr(0, folder.rfind('/') + 1);
  for (const char* relative : {"libpelloway.so", "../libpelloway.so"}) {
    const std::string path = folder + relative;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

// The property specs limit PIDs to 0x1FFF, so the narrowing to 16 bits loses nothing.
void SetPid(uint16_t& pid, const GValue* value) { pid = static_cast<uint16_t>(g_value_get_uint(value)); }

void gst_pelloway_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstPellowaySrc* self = Self(object);
  // Settings are handed over when change_state makes an ElementRun; nothing here passes a new
  // value to a run that already exists.
  g_mutex_lock(&self->lock);
  FilterRunSettings& s = *self->settings;
  switch (id) {
    case PROP_LOCATION: {
      const gchar* text = g_value_get_string(value);
      // A GValue string may be null, which std::string cannot be assigned from, so null becomes
      // the empty string.
      s.location = text != nullptr ? text : "";
      break;
    }
    case PROP_VIDEO_PID: SetPid(s.videoPid, value); break;
    case PROP_AUDIO_PID: SetPid(s.audioPid, value); break;
    case PROP_SUBTITLE_PID: SetPid(s.subtitlePid, value); break;
    case PROP_AUDIO_LANGUAGE: {
      const gchar* text = g_value_get_string(value);
      s.audioLanguage = text != nullptr ? text : "";
      break;
    }
    case PROP_MULTICAST_INTERFACE: {
      const gchar* text = g_value_get_string(value);
      s.interfaceAddress = text != nullptr ? text : "";
      break;
    }
    case PROP_SUBTITLES: s.subtitles = g_value_get_boolean(value) != FALSE; break;
    case PROP_SUBTITLE_FORMAT: s.ayuv = g_value_get_enum(value) == SUBTITLE_FORMAT_AYUV; break;
    case PROP_ANALYSIS_TIMEOUT: s.analysisTimeoutSeconds = g_value_get_double(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  g_mutex_unlock(&self->lock);
}

void gst_pelloway_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstPellowaySrc* self = Self(object);
  // The lock covers the whole switch because the strings are read in place; g_value_set_string
  // makes its own copy before the unlock.
  g_mutex_lock(&self->lock);
  const FilterRunSettings& s = *self->settings;
  switch (id) {
    // The password of an http:// location is never read back.
    case PROP_LOCATION: g_value_set_string(value, RedactLocation(s.location).c_str()); break;
    case PROP_VIDEO_PID: g_value_set_uint(value, s.videoPid); break;
    case PROP_AUDIO_PID: g_value_set_uint(value, s.audioPid); break;
    case PROP_SUBTITLE_PID: g_value_set_uint(value, s.subtitlePid); break;
    case PROP_AUDIO_LANGUAGE: g_value_set_string(value, s.audioLanguage.c_str()); break;
    case PROP_MULTICAST_INTERFACE: g_value_set_string(value, s.interfaceAddress.c_str()); break;
    case PROP_SUBTITLES: g_value_set_boolean(value, s.subtitles); break;
    case PROP_SUBTITLE_FORMAT:
      g_value_set_enum(value, s.ayuv ? SUBTITLE_FORMAT_AYUV : SUBTITLE_FORMAT_BGRA);
      break;
    case PROP_ANALYSIS_TIMEOUT: g_value_set_double(value, s.analysisTimeoutSeconds); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  g_mutex_unlock(&self->lock);
}

void StopRun(GstPellowaySrc* self) {
  // Holding `control` throughout means that a seek or end of stream already using the run finishes
  // before the delete. `lock` is held just for the swap, so queries find null and return at once
  // while the threads are being joined. With no run, deleting null does nothing, so a second call
  // from finalize is harmless. The caller must hold neither mutex, as a GMutex is not recursive.
  g_mutex_lock(&self->control);
  g_mutex_lock(&self->lock);
  ElementRun* run = self->run;
  self->run = nullptr;
  g_mutex_unlock(&self->lock);
  delete run;  // joins the filter's threads and removes the pads
  g_mutex_unlock(&self->control);
}

// Declared ahead because change_state hands both functions to the run, which installs them on its
// pads.
gboolean gst_pelloway_src_pad_query(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean gst_pelloway_src_pad_event(GstPad* pad, GstObject* parent, GstEvent* event);

GstStateChangeReturn gst_pelloway_src_change_state(GstElement* element, GstStateChange transition) {
  GstPellowaySrc* self = Self(element);
  bool live = false;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    g_mutex_lock(&self->lock);
    if (self->settings->location.empty()) {
      // Unlocked before the error is posted: a message handler may run on this thread and query
      // the element, which takes the same lock.
      g_mutex_unlock(&self->lock);
      GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("no location set"), (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    // Both the run's creation and its start happen under `lock`, so a query sees either no run or
    // one that has been started.
    self->run = new ElementRun(element, *self->settings,
                               PadFunctions{gst_pelloway_src_pad_query, gst_pelloway_src_pad_event});
    live = self->run->IsLive();
    self->run->Start();
    g_mutex_unlock(&self->lock);
  }
  // The run, with its threads and pads, is gone before the parent class handles the step to READY.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) StopRun(self);
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(gst_pelloway_src_parent_class)->change_state(element, transition);
  if (result == GST_STATE_CHANGE_FAILURE) return result;
  // A live source delivers only what arrives: nothing to preroll on.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && live) return GST_STATE_CHANGE_NO_PREROLL;
  // A live source must also report NO_PREROLL on the way down, or the pipeline would wait for a
  // preroll buffer that does not come while paused. The run is looked up again because `live` is
  // set just on the way up.
  if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED) {
    g_mutex_lock(&self->lock);
    const bool isLive = self->run != nullptr && self->run->IsLive();
    g_mutex_unlock(&self->lock);
    if (isLive) return GST_STATE_CHANGE_NO_PREROLL;
  }
  return result;
}

// Accepts a flushing seek in time format to an absolute start, at rate 1 and up to the end. For
// example, a start of 30000000000 with no stop type goes to the run as 30 s. The event is parsed
// but not consumed; both callers release it.
bool HandleSeek(GstPellowaySrc* self, GstEvent* event) {
  gdouble rate = 1.0;
  GstFormat format = GST_FORMAT_UNDEFINED;
  GstSeekFlags flags = GST_SEEK_FLAG_NONE;
  GstSeekType startType = GST_SEEK_TYPE_NONE;
  GstSeekType stopType = GST_SEEK_TYPE_NONE;
  gint64 start = 0;
  gint64 stop = 0;
  gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
  if (format != GST_FORMAT_TIME || startType != GST_SEEK_TYPE_SET || start < 0) return false;
  if ((flags & GST_SEEK_FLAG_FLUSH) == 0) {
    GST_DEBUG_OBJECT(self, "only flushing seeks are handled");
    return false;
  }
  // The pads' segments play at the normal rate: a seek at another rate is
  // refused rather than taken and played at rate 1.
  if (rate != 1.0) {
    GST_DEBUG_OBJECT(self, "only seeks at rate 1 are handled");
    return false;
  }
  // Nor do they stop before the end of the file.
  const bool toTheEnd = stopType == GST_SEEK_TYPE_NONE || (stopType == GST_SEEK_TYPE_SET && stop == -1);
  if (!toTheEnd) {
    GST_DEBUG_OBJECT(self, "only seeks that play to the end are handled");
    return false;
  }
  // `control` keeps the run alive during the seek, which may wait on the filter's threads. `lock`
  // is released beforehand so that position and duration queries are still answered meanwhile.
  g_mutex_lock(&self->control);
  g_mutex_lock(&self->lock);
  ElementRun* run = self->run;
  g_mutex_unlock(&self->lock);
  const bool done = run != nullptr && run->Seek(static_cast<GstClockTime>(start));
  g_mutex_unlock(&self->control);
  return done;
}

// An application ends a live recording with end of stream on every pad.
bool HandleEndOfStream(GstPellowaySrc* self) {
  // Same locking as in HandleSeek: `control` keeps StopRun from deleting the run while EndStreams
  // works on it.
  g_mutex_lock(&self->control);
  g_mutex_lock(&self->lock);
  ElementRun* run = self->run;
  g_mutex_unlock(&self->lock);
  const bool done = run != nullptr && run->EndStreams();
  g_mutex_unlock(&self->control);
  return done;
}

gboolean gst_pelloway_src_send_event(GstElement* element, GstEvent* event) {
  bool handled = false;
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) handled = HandleSeek(Self(element), event);
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) handled = HandleEndOfStream(Self(element));
  // send_event owns the event whatever its type, so it is released on every path. Types other than
  // seek and end of stream are reported as not handled.
  gst_event_unref(event);
  return handled ? TRUE : FALSE;
}

bool AnswerQuery(GstPellowaySrc* self, GstQuery* query) {
  // The lock is held until the answer is written, which keeps the run from being deleted in
  // between. Every case must leave by break, never by return, to reach the unlock.
  g_mutex_lock(&self->lock);
  ElementRun* run = self->run;
  bool answered = false;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, nullptr);
      GstClockTime duration = 0;
      // An unknown duration, a missing run or a format other than time leaves the query
      // unanswered, and the callers then fall back on the default handling.
      if (run != nullptr && format == GST_FORMAT_TIME && run->Duration(duration)) {
        gst_query_set_duration(query, GST_FORMAT_TIME, static_cast<gint64>(duration));
        answered = true;
      }
      break;
    }
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, nullptr);
      if (run != nullptr && format == GST_FORMAT_TIME) {
        gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(run->Position()));
        answered = true;
      }
      break;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      GstClockTime duration = 0;
      // Seeking needs a file whose duration is known. A 60 s file reports the range 0 to
      // 60000000000; anything else reports not seekable with an end of -1. This query is answered
      // even without a run.
      const bool seekable = run != nullptr && !run->IsLive() && format == GST_FORMAT_TIME &&
                            run->Duration(duration);
      gst_query_set_seeking(query, format, seekable ? TRUE : FALSE, 0,
                            seekable ? static_cast<gint64>(duration) : -1);
      answered = true;
      break;
    }
    case GST_QUERY_LATENCY:
      if (run != nullptr) {
        // A file adds no latency and reports 0. GST_CLOCK_TIME_NONE as the maximum sets no upper
        // limit on buffering downstream.
        gst_query_set_latency(query, run->IsLive() ? TRUE : FALSE,
                              run->IsLive() ? run->Latency() : 0, GST_CLOCK_TIME_NONE);
        answered = true;
      }
      break;
    default:
      break;
  }
  g_mutex_unlock(&self->lock);
  return answered;
}

gboolean gst_pelloway_src_query(GstElement* element, GstQuery* query) {
  if (AnswerQuery(Self(element), query)) return TRUE;
  return GST_ELEMENT_CLASS(gst_pelloway_src_parent_class)->query(element, query);
}

gboolean gst_pelloway_src_pad_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  // The parent of a pad is the element it was added to, so pad and element queries share one set
  // of answers.
  if (AnswerQuery(Self(parent), query)) return TRUE;
  return gst_pad_query_default(pad, parent, query);
}

gboolean gst_pelloway_src_pad_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    // Seeks from downstream arrive here, while those from an application may come through
    // send_event. HandleSeek leaves the event to be released here; gst_pad_event_default takes
    // ownership itself, so that path has no unref.
    const bool handled = HandleSeek(Self(parent), event);
    gst_event_unref(event);
    return handled ? TRUE : FALSE;
  }
  return gst_pad_event_default(pad, parent, event);
}

void gst_pelloway_src_finalize(GObject* object) {
  GstPellowaySrc* self = Self(object);
  // The run must end first, since StopRun locks both mutexes that are cleared below. The parent's
  // finalize goes last because it ends the life of the instance.
  StopRun(self);
  delete self->settings;
  g_mutex_clear(&self->lock);
  g_mutex_clear(&self->control);
  G_OBJECT_CLASS(gst_pelloway_src_parent_class)->finalize(object);
}

// The static-strings flag makes GObject keep the name and description pointers, so they must be
// literals. The mutable-ready flag documents that changes belong in READY or below; the setter
// itself does not check the state.
constexpr GParamFlags kReadWrite =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

// The defaults given here are descriptive: without a construct flag GObject does not apply them.
// The real ones are the initialisers of FilterRunSettings, so the two must agree, as with 15 s for
// the time-out and TRUE for subtitles.
void InstallProperties(GObjectClass* gobject) {
  g_object_class_install_property(
      gobject, PROP_LOCATION,
      g_param_spec_string("location", "Location",
                          "udp://GROUP:PORT, rtp://GROUP:PORT, http://[USER:PASSWORD@]HOST[:PORT]/PATH "
                          "or a transport-stream file (the password is never read back)",
                          nullptr, kReadWrite));
  g_object_class_install_property(
      gobject, PROP_VIDEO_PID,
      g_param_spec_uint("video-pid", "Video PID", "The video stream to play (0: the automatic choice)",
                        0, 0x1FFF, 0, kReadWrite));
  g_object_class_install_property(
      gobject, PROP_AUDIO_PID,
      g_param_spec_uint("audio-pid", "Audio PID", "The audio stream to play (0: the automatic choice)",
                        0, 0x1FFF, 0, kReadWrite));
  g_object_class_install_property(
      gobject, PROP_SUBTITLE_PID,
      g_param_spec_uint("subtitle-pid", "Subtitle PID",
                        "The DVB subtitle stream to render (0: the automatic choice)", 0, 0x1FFF, 0,
                        kReadWrite));
  g_object_class_install_property(
      gobject, PROP_AUDIO_LANGUAGE,
      g_param_spec_string("audio-language", "Audio language",
                          "Preferred audio language (ISO 639-2 code, e.g. deu)", nullptr, kReadWrite));
  g_object_class_install_property(
      gobject, PROP_MULTICAST_INTERFACE,
      g_param_spec_string("multicast-interface", "Multicast interface",
                          "IPv4 address of the interface to join the group on (empty: any)", nullptr,
                          kReadWrite));
  g_object_class_install_property(
      gobject, PROP_SUBTITLES,
      g_param_spec_boolean("subtitles", "Subtitles",
                           "Offer the rendered DVB subtitle pictures on the subtitles pad", TRUE,
                           kReadWrite));
  g_object_class_install_property(
      gobject, PROP_SUBTITLE_FORMAT,
      g_param_spec_enum("subtitle-format", "Subtitle format", "Pixel format of the subtitle pictures",
                        SubtitleFormatType(), SUBTITLE_FORMAT_BGRA, kReadWrite));
  g_object_class_install_property(
      gobject, PROP_ANALYSIS_TIMEOUT,
      g_param_spec_double("analysis-timeout", "Analysis time-out",
                          "Seconds to wait for the stream's programs and formats", 0.5, 600, 15,
                          kReadWrite));
}

}  // namespace

static void gst_pelloway_src_class_init(GstPellowaySrcClass* klass) {
  GObjectClass* gobject = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gobject->set_property = gst_pelloway_src_set_property;
  gobject->get_property = gst_pelloway_src_get_property;
  gobject->finalize = gst_pelloway_src_finalize;
  InstallProperties(gobject);
  // These three replace the parent's handlers. change_state and query still call the parent's
  // version through gst_pelloway_src_parent_class; send_event does not.
  element->change_state = gst_pelloway_src_change_state;
  element->send_event = gst_pelloway_src_send_event;
  element->query = gst_pelloway_src_query;
  // The PadOutput constructor fetches its template from the class by name, so all three must be
  // registered here.
  gst_element_class_add_static_pad_template(element, &video_template);
  gst_element_class_add_static_pad_template(element, &audio_template);
  gst_element_class_add_static_pad_template(element, &subtitles_template);
  gst_element_class_set_static_metadata(
      element, "Pelloway transport-stream source", "Source/Demuxer/Network",
      "Receives an MPEG-2 transport stream (multicast UDP or RTP, HTTP or a file) and offers its "
      "chosen video, audio and rendered DVB subtitles",
      "The pelloway developers");
  // The category has to exist before the first GST_DEBUG_OBJECT, and class initialisation comes
  // before any instance.
  GST_DEBUG_CATEGORY_INIT(pelloway_src_debug, "pellowaysrc", 0, "pelloway source");
}

static void gst_pelloway_src_init(GstPellowaySrc* self) {
  g_mutex_init(&self->lock);
  g_mutex_init(&self->control);
  self->settings = new FilterRunSettings();
  // The module path is not a property; it is found once for each element and stays fixed.
  self->settings->modulePath = ModuleBesidePlugin();
  self->run = nullptr;
  // The flag is set by hand because the pads do not exist yet. A bin uses it to find its sources,
  // and so passes an end-of-stream event sent to the pipeline on to this element.
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}
