#include "host/media_clock.h"

CMediaClock::CMediaClock() : CUnknown(u"CMediaClock", nullptr) {}

HRESULT CMediaClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMediaClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = kOrigin + latest_.load();
  return S_OK;
}

void CMediaClock::Advance(REFERENCE_TIME start) {
  REFERENCE_TIME seen = latest_.load();
  while (start > seen && !latest_.compare_exchange_weak(seen, start)) {
  }
}
