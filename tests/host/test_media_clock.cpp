// The clock of "--clock media": it follows the leading pin's start times, and
// while a subtitle sink takes part it is the earlier of the sink's frame
// instant and the leader's start time less the subtitle lead.
#include <gtest/gtest.h>

#include "host/media_clock.h"

namespace {

constexpr REFERENCE_TIME kOrigin = 10'000'000;
constexpr REFERENCE_TIME kSecond = 10'000'000;

REFERENCE_TIME StreamTimeOf(CMediaClock& clock) {
  REFERENCE_TIME t = 0;
  clock.GetTime(&t);
  return t - kOrigin;
}

TEST(MediaClock, SubtitleInstantsStayALeadBehindTheLeader) {
  CMediaClock clock;
  clock.Advance(5 * kSecond);
  EXPECT_EQ(StreamTimeOf(clock), 5 * kSecond);  // no subtitle sink: the leader's time
  clock.HoldForSubtitles(3 * kSecond);
  EXPECT_EQ(StreamTimeOf(clock), 5 * kSecond);  // it never goes back
  clock.HoldForSubtitles(6 * kSecond);
  clock.Advance(6 * kSecond + CMediaClock::kSubtitleLead / 2);
  // The video is past the instant, but not by the lead: units due there may
  // still be on their way.
  EXPECT_EQ(StreamTimeOf(clock), 6 * kSecond + CMediaClock::kSubtitleLead / 2 -
                                     CMediaClock::kSubtitleLead);
  clock.Advance(6 * kSecond + CMediaClock::kSubtitleLead);
  EXPECT_EQ(StreamTimeOf(clock), 6 * kSecond);
  clock.Advance(20 * kSecond);
  EXPECT_EQ(StreamTimeOf(clock), 6 * kSecond);  // held at the instant
  clock.HoldForSubtitles(7 * kSecond);
  EXPECT_EQ(StreamTimeOf(clock), 7 * kSecond);
  // An ended leader holds nothing back.
  clock.HoldForSubtitles(25 * kSecond);
  clock.EndLeader();
  EXPECT_EQ(StreamTimeOf(clock), 25 * kSecond);
}

}  // namespace
