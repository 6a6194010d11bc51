// The clock of "--clock media": it stands still until samples arrive and then
// follows the start times of the leading pin's delivered samples, so that a
// file plays as fast as the machine allows.
//
// A subtitle sink that takes part holds it back: the clock is then the earlier
// of the frame instant the subtitle sink waits at and the leading pin's
// latest start time less kSubtitleLead. The subtitle pin, which decides by the
// stream time whether a unit is due or late, so meets every frame instant in
// turn, however far the video runs ahead; a pin that has ended its stream
// holds nothing back.
//
// The lead: the subtitle pin shows a unit up to 100 ms before its time and
// sees only the units the demultiplexer has queued. A subtitle unit may come
// in the file after video of a later time (and a video unit is delivered as
// soon as it is complete), so the clock stays a second behind the video: by
// then every unit due at the instant is in the subtitle queue.
#pragma once
#include <atomic>
#include <limits>

#include "platform/dshow/interfaces.h"

class CMediaClock : public IReferenceClock, public CUnknown {
 public:
  CMediaClock();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // The origin plus the stream time described above; it never goes back.
  HRESULT GetTime(REFERENCE_TIME* time) override;

  // A start time delivered on the leading pin.
  void Advance(REFERENCE_TIME start);
  // The leading pin has ended its stream.
  void EndLeader();
  // The subtitle sink waits at this stream time (it takes part from its
  // first call); it never waits at an earlier one.
  void HoldForSubtitles(REFERENCE_TIME instant);
  // The subtitle pin has ended its stream.
  void EndSubtitles();
  // The graph is about to run again from stream time 0 (after a stop): the
  // clock goes on from where it is, and start times count from there.
  void Restart();

  static constexpr REFERENCE_TIME kSubtitleLead = 10'000'000;  // 1 s

 private:
  static constexpr REFERENCE_TIME kOrigin = 10'000'000;
  static constexpr REFERENCE_TIME kNever = std::numeric_limits<REFERENCE_TIME>::max();
  REFERENCE_TIME Now() const;

  std::atomic<REFERENCE_TIME> latest_{0};
  std::atomic<bool> leaderEnded_{false};
  std::atomic<REFERENCE_TIME> subtitleHold_{kNever};  // kNever: no subtitle sink waits
  std::atomic<REFERENCE_TIME> lastHold_{0};
  std::atomic<REFERENCE_TIME> base_{0};   // stream time of the last restart
  std::atomic<REFERENCE_TIME> shown_{0};  // the latest time handed out
};
