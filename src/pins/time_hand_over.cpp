// Offers of a new time base between the video and audio pins, matched by
// the time stamps and stream times either side met its jump at.
#include "pins/time_hand_over.h"

#include <cstdlib>

#include "pins/pin_time.h"

using namespace pintime;

namespace {
// An offer belongs to the same jump when the time stamps after it lie
// within the jump window of each other and the stream times the two pins
// would continue at within 10 s.
constexpr int64_t kSameJumpSpan = 100'000'000;
}  // namespace

void TimeHandOver::Link() {
  CAutoLock hold(&lock);
  linked = true;
}

void TimeHandOver::Clear() {
  CAutoLock hold(&lock);
  linked = false;
  for (auto& side : offers) {
    for (Offer& offer : side) offer = Offer{};
  }
  next[0] = next[1] = 0;
  shifts[0] = shifts[1] = 0;
}

int64_t TimeHandOver::Resolve(Side side, int64_t pts, int64_t after, int64_t own) {
  CAutoLock hold(&lock);
  if (!linked) {
    // The video may meet a jump before the audio has taken its base; the
    // audio meets the same jump after it.
    Record(side, pts, own);
    return own;
  }
  const Side other = side == kVideo ? kAudio : kVideo;
  // Of the other pin's offers for this jump, the one nearest to where this
  // pin's samples ended: a later one is for a later jump the other pin has
  // met first.
  Offer* best = nullptr;
  int64_t bestTime = 0;
  for (Offer& offer : offers[other]) {
    if (!offer.standing) continue;
    const int64_t d = NearestDelta(pts, offer.pts);
    const int64_t t = offer.time + TicksTo100ns(d);
    if (std::llabs(d) > kJumpWindow || std::llabs(t - after) > kSameJumpSpan) continue;
    if (best == nullptr || std::llabs(t - after) < std::llabs(bestTime - after)) {
      best = &offer;
      bestTime = t;
    }
  }
  if (best == nullptr) {
    Record(side, pts, own);
    return own;
  }
  // The taken offer and the other's older ones are spent.
  const int64_t taken = best->time;
  for (Offer& offer : offers[other]) {
    if (offer.standing && offer.time <= taken) offer.standing = false;
  }
  if (bestTime >= after) return bestTime;
  // The other pin and its later offers move on by what this pin lacks.
  const int64_t lack = after - bestTime;
  shifts[other] += lack;
  for (Offer& offer : offers[other]) {
    if (offer.standing) offer.time += lack;
  }
  return after;
}

void TimeHandOver::Record(Side side, int64_t pts, int64_t time) {
  offers[side][next[side]] = Offer{true, pts, time};
  next[side] = (next[side] + 1) % kOffers;
}

bool TimeHandOver::Offered(Side side, int64_t pts) {
  CAutoLock hold(&lock);
  if (!linked) return false;
  for (const Offer& offer : offers[side]) {
    if (offer.standing && std::llabs(NearestDelta(pts, offer.pts)) <= kJumpWindow) return true;
  }
  return false;
}

int64_t TimeHandOver::TakeShift(Side side) {
  CAutoLock hold(&lock);
  const int64_t shift = shifts[side];
  shifts[side] = 0;
  return shift;
}
