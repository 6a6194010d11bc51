/*
 * Serves IReferenceClock from the steady clock, so changes to the wall clock do not move the
 * reported time.
 */
#include "platform/dshow/reference_clock.h"

#include <chrono>

CSystemClock::CSystemClock(IUnknown* outer) : CUnknown(u"CSystemClock", outer) {}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  // Dividing nanoseconds by 100 gives the 100-ns unit and truncates: 1,250 ns becomes 12.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  *time = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return S_OK;
}
