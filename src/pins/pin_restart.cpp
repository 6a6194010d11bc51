// Seek and rate change across the pins. The streaming threads are commanded
// with only the pins' commandLocks held (the seek master's first), never a
// pin's `lock`, which FillBuffer takes; all threads are halted before any
// state is reset, so no hand-over from a running video thread can land
// between the resets.
#include <vector>

#include "pins/pins.h"

namespace {

struct PinRow {
  CPushPinUdpBase* pin;
  void (*reset)(CPushPinUdpBase* pin, double rate);
};

void ResetVideoFlush(CPushPinUdpBase* pin, double) {
  static_cast<CPushPinUdpVideo*>(pin)->ResetForFlush();
}
void ResetAudioFlush(CPushPinUdpBase* pin, double) {
  static_cast<CPushPinUdpAudio*>(pin)->ResetForFlush();
}
void ResetSubsFlush(CPushPinUdpBase* pin, double) {
  static_cast<CPushPinUdpSubs*>(pin)->ResetForFlush();
}
void ResetVideoRate(CPushPinUdpBase* pin, double rate) {
  static_cast<CPushPinUdpVideo*>(pin)->ResetForRate(rate);
}
void ResetAudioRate(CPushPinUdpBase* pin, double rate) {
  static_cast<CPushPinUdpAudio*>(pin)->ResetForRate(rate);
}
void ResetSubsRate(CPushPinUdpBase* pin, double rate) {
  static_cast<CPushPinUdpSubs*>(pin)->ResetForRate(rate);
}

// rows[0] is the master.
template <typename Between>
void Restart(std::vector<PinRow> rows, double rate, Between between) {
  for (const PinRow& row : rows) row.pin->commandLock.Lock();
  for (const PinRow& row : rows) row.pin->HaltStreamingThread();
  for (const PinRow& row : rows) row.reset(row.pin, rate);
  between();
  for (size_t i = rows.size(); i-- > 0;) rows[i].pin->ResumeStreamingThread();
  for (size_t i = rows.size(); i-- > 0;) rows[i].pin->commandLock.Unlock();
}

std::vector<PinRow> RowsFor(PinHost* filter, CPushPinUdpBase* master, bool withSubs, bool rate) {
  CPushPinUdpVideo* video = filter->VideoPin();
  CPushPinUdpAudio* audio = filter->AudioPin();
  CPushPinUdpSubs* subs = filter->SubtitlePin();
  std::vector<PinRow> rows;
  auto add = [&rows](CPushPinUdpBase* pin, auto reset) {
    if (pin != nullptr) rows.push_back({pin, reset});
  };
  const bool videoMaster = master == static_cast<CPushPinUdpBase*>(video);
  if (videoMaster) {
    add(video, rate ? ResetVideoRate : ResetVideoFlush);
    add(audio, rate ? ResetAudioRate : ResetAudioFlush);
  } else {
    add(audio, rate ? ResetAudioRate : ResetAudioFlush);
    add(video, rate ? ResetVideoRate : ResetVideoFlush);
  }
  if (withSubs) add(subs, rate ? ResetSubsRate : ResetSubsFlush);
  return rows;
}

}  // namespace

void FlushAllPins(PinHost* filter, CPushPinUdpBase* master) {
  Restart(RowsFor(filter, master, true, false), 0.0, [] {});
}

void ApplyRateToPins(PinHost* filter, CPushPinUdpBase* master, double rate) {
  const bool videoMaster = master == static_cast<CPushPinUdpBase*>(filter->VideoPin());
  Restart(RowsFor(filter, master, videoMaster, true), rate, [filter, rate, videoMaster] {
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
