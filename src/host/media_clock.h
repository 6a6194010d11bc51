// The clock of "--clock media": it stands still until samples arrive and
// then follows the start time of the delivered samples of the leading pin,
// so that a file plays as fast as the machine allows while the subtitle
// pin, which reads the stream time, still sees its pictures come due.
#pragma once
#include <atomic>

#include "platform/dshow/interfaces.h"

class CMediaClock : public IReferenceClock, public CUnknown {
 public:
  CMediaClock();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // The origin plus the latest start time seen.
  HRESULT GetTime(REFERENCE_TIME* time) override;

  // A delivered sample's start time; the clock never goes back.
  void Advance(REFERENCE_TIME start);

 private:
  static constexpr REFERENCE_TIME kOrigin = 10'000'000;
  std::atomic<REFERENCE_TIME> latest_{0};
};
