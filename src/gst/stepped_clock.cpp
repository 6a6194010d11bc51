/*
 * Reports a fixed one-second origin plus an atomic elapsed count, which Step adds to and Follow
 * raises, so GetTime needs no lock.
 */
#include "gst/stepped_clock.h"

CSteppedClock::CSteppedClock() : CUnknown(u"CSteppedClock", nullptr) {}

HRESULT CSteppedClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSteppedClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = kOrigin + elapsed_.load();
  return S_OK;
}

void CSteppedClock::Step(REFERENCE_TIME period) { elapsed_.fetch_add(period); }

void CSteppedClock::Follow(REFERENCE_TIME start) {
  REFERENCE_TIME seen = elapsed_.load();
  // A failed exchange reloads seen, so the loop ends once another thread has passed start.
  while (start > seen && !elapsed_.compare_exchange_weak(seen, start)) {
  }
}
