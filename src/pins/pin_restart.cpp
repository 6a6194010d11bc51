// Seek and rate change across the pins. The streaming threads are commanded
// with only the pins' commandLocks held (the seek master's first), never a
// pin's `lock`, which FillBuffer takes; all threads are halted before any
// state is reset, so no hand-over from a running video thread can land
// between the resets.
#include <vector>

#include "pins/pins.h"

namespace {

using Pins = std::vector<CPushPinUdpBase*>;

// pins[0] is the master.
template <typename Reset, typename Between>
void Restart(const Pins& pins, Reset reset, Between between) {
  for (CPushPinUdpBase* pin : pins) pin->commandLock.Lock();
  for (CPushPinUdpBase* pin : pins) pin->HaltStreamingThread();
  for (CPushPinUdpBase* pin : pins) reset(pin);
  between();
  for (size_t i = pins.size(); i-- > 0;) pins[i]->ResumeStreamingThread();
  for (size_t i = pins.size(); i-- > 0;) pins[i]->commandLock.Unlock();
}

Pins PinsFor(PinHost* filter, CPushPinUdpBase* master, bool withSubs) {
  CPushPinUdpBase* video = filter->VideoPin();
  CPushPinUdpBase* audio = filter->AudioPin();
  Pins pins;
  auto add = [&pins](CPushPinUdpBase* pin) {
    if (pin != nullptr) pins.push_back(pin);
  };
  if (master == video) {
    add(video);
    add(audio);
  } else {
    add(audio);
    add(video);
  }
  if (withSubs) add(filter->SubtitlePin());
  return pins;
}

}  // namespace

void FlushAllPins(PinHost* filter, CPushPinUdpBase* master) {
  Restart(PinsFor(filter, master, true), [](CPushPinUdpBase* pin) { pin->ResetForFlush(); },
          [] {});
}

void ApplyRateToPins(PinHost* filter, CPushPinUdpBase* master, double rate) {
  const bool videoMaster = master == static_cast<CPushPinUdpBase*>(filter->VideoPin());
  const auto reset = [rate](CPushPinUdpBase* pin) { pin->ResetForRate(rate); };
  Restart(PinsFor(filter, master, videoMaster), reset, [filter, rate, videoMaster] {
    if (!videoMaster) return;
    // The subtitle decoding thread idles until the video restarts.
    {
      CAutoLock state(filter->StateLock());
      filter->SetPaused(true);
    }
    CAutoLock state(filter->StateLock());
    filter->SetPlaybackRate(rate);
  });
}
