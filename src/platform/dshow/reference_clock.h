// The system reference clock: monotonic time in 100-ns units, starting
// from an arbitrary origin and never going back.
#pragma once
#include "platform/dshow/interfaces.h"

class CSystemClock : public IReferenceClock, public CUnknown {
 public:
  explicit CSystemClock(IUnknown* outer = nullptr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT GetTime(REFERENCE_TIME* time) override;
};
