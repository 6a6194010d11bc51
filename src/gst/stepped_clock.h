// The filter's clock when the element plays a file: it stands still until
// it is moved, and moves only as the element says, so that a file plays as
// fast as the pipeline takes it while the subtitle pin still sees its
// pictures come due one frame period after another.
#pragma once
#include <atomic>

#include "platform/dshow/interfaces.h"

class CSteppedClock : public IReferenceClock, public CUnknown {
 public:
  CSteppedClock();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT GetTime(REFERENCE_TIME* time) override;

  // Moves the clock on by `period`.
  void Step(REFERENCE_TIME period);
  // Moves the clock to the start time of a delivered sample; it never goes
  // back.
  void Follow(REFERENCE_TIME start);

 private:
  static constexpr REFERENCE_TIME kOrigin = 10'000'000;
  std::atomic<REFERENCE_TIME> elapsed_{0};
};
