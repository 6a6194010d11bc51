// The DVB subtitle decoding thread: decodes subtitle units at their
// presentation time without delivering them, and announces a new picture
// through the filter's subtitle frame state (3 nothing, 2 new, 1 taken).
#include <algorithm>

#include "queues/access_unit_queue.h"
#include "pins/pins.h"
#include "platform/win32/handle.h"

namespace {

constexpr DWORD kIdleWait = 500;
constexpr DWORD kPassWait = 100;
constexpr uint8_t kFrameTaken = 1;
constexpr uint8_t kFrameNew = 2;
constexpr uint8_t kFrameNone = 3;

struct TimeBase {
  int64_t pts;
  int64_t time;
  int64_t wrapCount;
  int64_t wrapTime;
};

}  // namespace

DWORD CPushPinUdpSubs::RunDecodingThread() {
  for (;;) {
    int64_t base = -1;
    GetTimeBase(&base, nullptr);
    if (base != -1) break;
    // Waiting on the stop event ends the thread as soon as it is set.
    if (WaitForSingleObject(stopEvent, kIdleWait) == WAIT_OBJECT_0) return 0;
  }
  int64_t lastStart = 0;
  int64_t lastDuration = 0;
  while (!Stopping()) {
    bool paused = false;
    {
      CAutoLock state(filter->StateLock());
      paused = filter->Paused();
    }
    if (paused) {
      WaitForSingleObject(stopEvent, kIdleWait);
      continue;
    }
    const int32_t count = filter->SubtitleQueue()->Count();
    // The time base is read before the state lock: this thread never holds
    // the state lock and the pin's lock together.
    TimeBase tb{};
    {
      CAutoLock hold(&lock);
      tb = TimeBase{basePts, baseTime, wrapCount, wrapTime};
    }
    {
      CAutoLock state(filter->StateLock());
      REFERENCE_TIME now = 0;
      const auto expire = [&] {
        if (filter->SubtitleFrameState() == kFrameTaken && lastStart + lastDuration < now) {
          filter->SetSubtitleFrameState(kFrameNone);
        }
      };
      if (count == 0) {
        filter->StreamTime(&now);
        expire();
      } else {
        if (filter->Paused()) continue;
        filter->StreamTime(&now);
        CAutoLock decoding(&decoderLock);
        AccessUnit* unit = filter->SubtitleQueue()->Head();
        const int64_t wrap =
            now >= tb.wrapTime ? tb.wrapCount : std::max<int64_t>(tb.wrapCount - 1, 0);
        // Without a time base (after a flush) nothing is due.
        const bool due = unit != nullptr && tb.pts != -1 &&
                         PresentationTime(unit->pts, wrap, tb.pts, tb.time,
                                          filter->PlaybackRate()) < now;
        if (due) {
          const int64_t t =
              PresentationTime(unit->pts, wrap, tb.pts, tb.time, filter->PlaybackRate());
          uint8_t timeOut = decoder.page.timeOut;  // kept when the unit has no page
          const uint8_t flags = decoder.ProcessSegments(unit->data, unit->length,
                                                        compositionPageId, ancillaryPageId,
                                                        nullptr, &timeOut);
          filter->SubtitleQueue()->Pop();
          FreeAccessUnit(unit);
          if ((flags & (kDvbEndOfDisplaySet | kDvbObjectData | kDvbPageChanged)) != 0) {
            filter->SetSubtitleFrameState(kFrameNew);
          }
          lastDuration = timeOut <= 6 ? int64_t{timeOut} * 10'000'000 : 60'000'000;
          lastStart = t;
        } else {
          expire();
        }
      }
    }
    WaitForSingleObject(stopEvent, kPassWait);
  }
  return 0;
}
