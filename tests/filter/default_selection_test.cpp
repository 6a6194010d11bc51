/*
 * Checks how ChooseDefaultStreams picks video, audio and subtitle PIDs from a list of programs and
 * the user's preferences. Small builders make the stream, program and preference records in
 * memory, so each test states its input in full and needs no transport stream. The result is an
 * optional: empty when there is nothing to play, otherwise three PIDs, with 0 for a kind that was
 * not found. Choice runs in two stages, first the program, then the streams inside it, and the
 * tests follow that order.
 */
#include "filter/default_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Copies at most three bytes of the language and no terminator, so an empty string leaves the
// field as StreamRecord's constructor set it. Pass headerFound as false for a stream that is
// listed in the program but must not be chosen.
StreamRecord Stream(uint16_t type, uint16_t pid, const char* language = "",
                    bool headerFound = true) {
  StreamRecord s;
  s.streamType = type;
  s.pid = pid;
  s.headerFound = headerFound;
  std::memcpy(s.language, language, std::min<size_t>(std::strlen(language), 3));
  return s;
}

// The language is given twice, for the stream and for its subtitling entry, so that a test can
// make them differ and show which one produced the match.
StreamRecord Subtitles(uint16_t pid, const char* streamLanguage, const char* entryLanguage,
                       bool teletext = false) {
  StreamRecord s = Stream(6, pid, streamLanguage);
  SubtitleEntry e;
  std::memcpy(e.language, entryLanguage, std::min<size_t>(std::strlen(entryLanguage), 3));
  e.subtitlingType = 0x10;
  s.subtitles.push_back(e);
  if (teletext) s.teletext.push_back(TeletextEntry{});
  return s;
}

ProgramRecord Program(std::vector<StreamRecord> streams) {
  ProgramRecord p;
  p.streams = std::move(streams);
  return p;
}

SelectionPreferences Prefs(const char* audio, const char* subs, uint16_t type = 0) {
  SelectionPreferences p;
  std::memcpy(p.audioLanguage, audio, std::min<size_t>(std::strlen(audio), 3));
  std::memcpy(p.subtitleLanguage, subs, std::min<size_t>(std::strlen(subs), 3));
  p.audioType = type;
  return p;
}

TEST(DefaultSelection, NothingToPlayIsRefused) {
  // An empty program list gives no value at all, not a selection whose PIDs are 0.
  EXPECT_FALSE(ChooseDefaultStreams({}, Prefs("", "")).has_value());
  // Audio whose header never came, and subtitles alone, play nothing.
  EXPECT_FALSE(ChooseDefaultStreams({Program({Stream(3, 0x101, "", false)}),
                                     Program({Subtitles(0x105, "deu", "deu")})},
                                    Prefs("", ""))
                   .has_value());
}

// Radio services: without a program with video, the last program with audio
// plays its audio and subtitles alone.
TEST(DefaultSelection, WithoutVideoTheLastProgramWithAudioPlays) {
  // The subtitle-only program stands last, so simply taking the final entry would fail. In the
  // middle program "deu" picks 0x202 over the earlier 0x201.
  const std::vector<ProgramRecord> programs = {
      Program({Stream(3, 0x101)}),
      Program({Stream(4, 0x201, "eng"), Stream(0x81, 0x202, "deu"), Subtitles(0x205, "deu", "deu")}),
      Program({Subtitles(0x305, "eng", "eng")}),
  };
  const auto got = ChooseDefaultStreams(programs, Prefs("deu", "deu"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->videoPid, 0);
  EXPECT_EQ(got->audioPid, 0x202);
  EXPECT_EQ(got->subtitlePid, 0x205);
}

TEST(DefaultSelection, LastProgramWithVideoWinsAndItsFirstVideo) {
  // The audio-only program at the end must not win over one with video. In the second program the
  // listed order decides: type 0x1B on 0x200 precedes type 2 on 0x202.
  const std::vector<ProgramRecord> programs = {
      Program({Stream(2, 0x100), Stream(3, 0x101)}),
      Program({Stream(0x1B, 0x200), Stream(2, 0x202), Stream(0x81, 0x201)}),
      Program({Stream(3, 0x301)}),
  };
  const auto got = ChooseDefaultStreams(programs, Prefs("", ""));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->videoPid, 0x200);
  EXPECT_EQ(got->audioPid, 0x201);
  EXPECT_EQ(got->subtitlePid, 0);
}

TEST(DefaultSelection, HevcIsVideo) {
  // The video is found although an audio stream is listed before it.
  const auto got = ChooseDefaultStreams(
      {Program({Stream(0x0F, 0x101), Stream(0x24, 0x100), Stream(0x87, 0x102)})}, Prefs("", ""));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->videoPid, 0x100);
  EXPECT_EQ(got->audioPid, 0x101);
}

struct AudioCase {
  const char* name;
  std::vector<StreamRecord> streams;
  SelectionPreferences prefs;
  uint16_t audioPid;
};

TEST(DefaultSelection, AudioPreferences) {
  // Language narrows the list first, and the type then chooses within it. With "eng" and 0x81
  // preferred, PID 9 ("deu") drops out, 10 and 11 remain, and the type gives 11; without 11 the
  // answer is 10. A related type stands in only when the exact one is absent.
  const AudioCase cases[] = {
      {"preferred language", {Stream(2, 1), Stream(3, 10, "eng"), Stream(3, 11, "deu")},
       Prefs("deu", ""), 11},
      {"no match takes the first", {Stream(2, 1), Stream(3, 10, "eng"), Stream(3, 11, "deu")},
       Prefs("fra", ""), 10},
      {"empty preference matches an empty code",
       {Stream(2, 1), Stream(3, 10, "eng"), Stream(4, 11, "")}, Prefs("", ""), 11},
      {"preferred type over an earlier MPEG audio of the language",
       {Stream(2, 1), Stream(3, 10, "eng"), Stream(0x81, 11, "eng")}, Prefs("eng", "", 0x81),
       11},
      {"preferred type only inside the language list",
       {Stream(2, 1), Stream(0x81, 9, "deu"), Stream(3, 10, "eng"), Stream(0x81, 11, "eng")},
       Prefs("eng", "", 0x81), 11},
      {"preferred type outside the language list is not taken",
       {Stream(2, 1), Stream(0x81, 9, "deu"), Stream(3, 10, "eng")}, Prefs("eng", "", 0x81), 10},
      {"a stream without a found header is no candidate",
       {Stream(2, 1), Stream(3, 10, "eng", false), Stream(0x11, 12, "eng")}, Prefs("", ""), 12},
      {"no candidate gives 0", {Stream(2, 1), Stream(6, 10)}, Prefs("", ""), 0},
      {"E-AC-3 stands for a preferred AC-3",
       {Stream(0x24, 1), Stream(3, 10, "eng"), Stream(0x87, 11, "eng")}, Prefs("eng", "", 0x81),
       11},
      {"AC-3 itself before E-AC-3",
       {Stream(0x24, 1), Stream(0x87, 10, "eng"), Stream(0x81, 11, "eng")},
       Prefs("eng", "", 0x81), 11},
      {"AC-3 stands for a preferred E-AC-3",
       {Stream(0x24, 1), Stream(3, 10), Stream(0x81, 11)}, Prefs("", "", 0x87), 11},
      {"ADTS stands for a preferred AAC",
       {Stream(0x24, 1), Stream(3, 10), Stream(0x0F, 11)}, Prefs("", "", 0x11), 11},
      {"LATM stands for a preferred ADTS",
       {Stream(0x1B, 1), Stream(0x81, 10), Stream(0x11, 11)}, Prefs("", "", 0x0F), 11},
      {"the families stay apart",
       {Stream(0x24, 1), Stream(0x0F, 10), Stream(0x87, 11)}, Prefs("", "", 4), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ChooseDefaultStreams({Program(c.streams)}, c.prefs);
    // Guards the dereference below. A failure here leaves the whole test, so the remaining cases
    // do not run.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->audioPid, c.audioPid);
  }
}

TEST(DefaultSelection, SubtitleCandidates) {
  // The video on PID 1 gives every result a value, which the unchecked -> below relies on.
  const std::vector<ProgramRecord> programs = {Program({
      Stream(2, 1),
      Subtitles(20, "", "fin", /*teletext=*/true),  // teletext disqualifies
      Stream(6, 21, "swe"),                            // no subtitling entry
      Subtitles(22, "", "deu"),                        // language from the entry
      Subtitles(23, "eng", "xxx"),
  })};
  EXPECT_EQ(ChooseDefaultStreams(programs, Prefs("", "deu"))->subtitlePid, 22);
  // The stream's own language matches here, although its entry says "xxx".
  EXPECT_EQ(ChooseDefaultStreams(programs, Prefs("", "eng"))->subtitlePid, 23);
  // PIDs 20 and 21 carry "fin" and "swe" but are no candidates, so both preferences fall back to
  // the first candidate, 22.
  EXPECT_EQ(ChooseDefaultStreams(programs, Prefs("", "fin"))->subtitlePid, 22);
  EXPECT_EQ(ChooseDefaultStreams(programs, Prefs("", "swe"))->subtitlePid, 22);
}

}  // namespace
