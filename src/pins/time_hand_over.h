// The time base the video and audio pins hand each other after a jump in
// their time stamps (a looped file, a restarted encoder, lost data). The
// first pin to meet the jump continues from where it was and offers the
// stream time it gave the first time stamp after the jump; the other pin,
// meeting the same jump in its own stream, adopts that mapping, so that
// equal time stamps get equal stream times again. Where the offered mapping
// would take the second pin back in time (its stream ran on longer before
// the jump), the second continues from where it was and the first is moved
// later by the difference: neither pin steps back and both end on one
// mapping.
//
// Times here are stream times before the rate's division. Its lock is taken
// after either pin's lock and before none.
#pragma once
#include <cstdint>

#include "platform/win32/critical_section.h"

class TimeHandOver {
 public:
  enum Side { kVideo = 0, kAudio = 1 };

  // The audio takes its base relative to the video's: from then on each pin
  // takes the other's offers. Clear ends it, and drops offers and shifts.
  void Link();
  void Clear();

  // `side` met a jump at the (wrap-extended) time stamp pts; its samples
  // ended at `after`, and on its own it would continue at `own` (not before
  // `after`: later on a live source whose clock ran on). Returns the stream
  // time pts is to get: an offer of the other pin for this jump unless that
  // lies before `after`, else `own`, offered in turn.
  int64_t Resolve(Side side, int64_t pts, int64_t after, int64_t own);
  // `side` has met a jump to time stamps near pts and offers its mapping.
  bool Offered(Side side, int64_t pts);
  // The stream time by which `side` has to move later, once; 0 for none.
  int64_t TakeShift(Side side);

 private:
  struct Offer {
    bool standing = false;
    int64_t pts = 0;
    int64_t time = 0;
  };
  // A pin may meet the next jump before the other has met the last one (a
  // short clip looped): a few offers stand, the oldest giving way.
  static constexpr int kOffers = 4;

  // Under `lock`.
  void Record(Side side, int64_t pts, int64_t time);

  CCritSec lock;
  bool linked = false;
  Offer offers[2][kOffers];
  int next[2] = {0, 0};
  int64_t shifts[2] = {0, 0};
};
