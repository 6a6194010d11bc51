/*
 * Derives a clock from how far the pins have got rather than from real time. Progress is reported
 * into atomics, Now combines them, and GetTime passes the result through shown_, which can only
 * rise.
 */
#include "host/media_clock.h"

#include <algorithm>

namespace {

void RaiseTo(std::atomic<REFERENCE_TIME>& value, REFERENCE_TIME to) {
  REFERENCE_TIME seen = value.load();
  // A failed exchange reloads seen, so the loop ends once the value is stored or another thread
  // has stored one at least as high.
  while (to > seen && !value.compare_exchange_weak(seen, to)) {
  }
}

}  // namespace

CMediaClock::CMediaClock() : CUnknown(u"CMediaClock", nullptr) {}

HRESULT CMediaClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

REFERENCE_TIME CMediaClock::Now() const {
  const REFERENCE_TIME hold = subtitleHold_.load();
  const REFERENCE_TIME lead = hold != kNever ? kSubtitleLead : 0;
  const REFERENCE_TIME leader = leaderEnded_ ? kNever : latest_.load() - lead;
  // With video at 5 s and a hold at 3 s this is min(4, 3) = 3 s; without a hold it is 5 s.
  REFERENCE_TIME now = std::min(leader, hold);
  // With every pin ended, the clock stays where they left it.
  if (now == kNever) now = std::max(latest_.load(), lastHold_.load());
  return base_ + now;
}

HRESULT CMediaClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  RaiseTo(shown_, Now());
  *time = kOrigin + shown_.load();
  return S_OK;
}

void CMediaClock::Advance(REFERENCE_TIME start) { RaiseTo(latest_, start); }

void CMediaClock::EndLeader() { leaderEnded_ = true; }

void CMediaClock::HoldForSubtitles(REFERENCE_TIME instant) {
  RaiseTo(lastHold_, instant);
  subtitleHold_ = lastHold_.load();
}

void CMediaClock::EndSubtitles() { subtitleHold_ = kNever; }

void CMediaClock::Restart() {
  // Taking the last time shown as the base lets latest_ restart at 0 without moving the clock
  // back.
  base_ = shown_.load();
  latest_ = 0;
  leaderEnded_ = false;
  lastHold_ = 0;
  if (subtitleHold_ != kNever) subtitleHold_ = 0;
}
