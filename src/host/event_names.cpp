/*
 * Maps an event code to a fixed name through one switch, with no state. Each result is a string
 * literal, so it needs no freeing, and it is never null because unknown codes fall to the default.
 */
#include "host/event_names.h"

#include "filter/event_codes.h"

const char* EventName(int32_t code) {
  switch (code) {
    // These three are the platform's own codes, and the named constants below are the filter's.
    // All share one switch, so two codes with the same value would not compile.
    case 0x01: return "complete";
    case 0x02: return "user-abort";
    case 0x03: return "error-abort";
    case kEventAnalysisDone: return "analysis-done";
    case kEventContinuityBreak: return "continuity-break";
    case kEventDataReceived: return "data-received";
    case kEventReceiverStarted: return "receiver-started";
    case kEventNotTransportStream: return "not-transport-stream";
    case kEventPesBufferGrown: return "pes-buffer-grown";
    case kEventPesDropped: return "pes-dropped";
    case kEventUnitsDropped: return "units-dropped";
    case kEventAudioFollowsVideo: return "audio-follows-video";
    case kEventVideoTimeBase: return "video-time-base";
    case kEventFirstBufferScanned: return "first-buffer-scanned";
    case kEventAudioTimeBase: return "audio-time-base";
    case kEventTimestampWrap: return "timestamp-wrap";
    case kEventTimestampJump: return "timestamp-jump";
    case kEventAspectChanged: return "aspect-changed";
    case kEventPictureSizeChanged: return "picture-size-changed";
    case kEventActiveFormatChanged: return "active-format-changed";
    case kEventServicesFound: return "services-found";
    case kEventNetworkTableComplete: return "network-table-complete";
    case kEventSubtitleReselected: return "subtitle-reselected";
    case kEventCaTableComplete: return "ca-table-complete";
    default: return "unknown";
  }
}
