// Custom graph event codes the filter raises through NotifyEvent
// (0xC3500 plus an offset). Parameters are 32-bit values; 0 unless noted.
#pragma once
#include <cstdint>

constexpr int32_t kEventBase = 0xC3500;

// Analysis finished on a valid stream (scan mode: analysis-done first seen).
constexpr int32_t kEventAnalysisDone = 800000;
// Continuity break inside a PES being assembled; (new counter, previous counter).
constexpr int32_t kEventContinuityBreak = 800001;
// First data from the receiver's input queue (scan mode: the scan loop starts).
constexpr int32_t kEventDataReceived = 800002;
// The receiver has been started.
constexpr int32_t kEventReceiverStarted = 800003;
// The analysis ended without finding a transport-stream packet layout.
constexpr int32_t kEventNotTransportStream = 800004;
// A PES assembly buffer was enlarged by 512,000 bytes; (counter, previous counter).
constexpr int32_t kEventPesBufferGrown = 800005;
// A PES was dropped at the size ceiling; (counter, previous).
constexpr int32_t kEventPesDropped = 800006;
// A live sender ran ahead of the pins' clock and the oldest queued units were
// dropped; (194 video, 195 audio or 196 subtitles, payload bytes dropped).
constexpr int32_t kEventUnitsDropped = 800007;
// The audio pin took its time base relative to the video's (after 800032).
constexpr int32_t kEventAudioFollowsVideo = 800016;
// The video pin took a time base from a unit's PTS; (PTS high 32 bits, low 32 bits).
constexpr int32_t kEventVideoTimeBase = 800017;
// Scan mode: the first buffer was analysed without failure.
constexpr int32_t kEventFirstBufferScanned = 800018;
// The audio pin takes a time base relative to the video's; (start time in 100 us).
constexpr int32_t kEventAudioTimeBase = 800032;
// A 33-bit time-stamp wrap was seen; (194 video or 195 audio).
constexpr int32_t kEventTimestampWrap = 800034;
// A time-stamp jump; (194 video or 195 audio, jump in ms).
constexpr int32_t kEventTimestampJump = 800035;
// The aspect values of the video units changed; (aspectX, aspectY).
constexpr int32_t kEventAspectChanged = 800048;
// The picture size changed; (width, height).
constexpr int32_t kEventPictureSizeChanged = 800049;
// The active format description changed to a value above 1; (new code).
constexpr int32_t kEventActiveFormatChanged = 800050;
// The service description table named services.
constexpr int32_t kEventServicesFound = 800080;
// The network information table has been completed.
constexpr int32_t kEventNetworkTableComplete = 800082;
// A PMT update re-chose the subtitle stream; once per stream of the program.
constexpr int32_t kEventSubtitleReselected = 800085;
// The conditional access table has been completed.
constexpr int32_t kEventCaTableComplete = 800087;

static_assert(kEventAnalysisDone == kEventBase);
static_assert(kEventCaTableComplete == kEventBase + 0x57);
