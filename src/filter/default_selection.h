// The automatic stream choice made after the analysis: the last program
// with a video stream (or, when no program has one, the last program with
// audio: a radio service), its first video stream, an audio stream by
// language and type preference, and a DVB subtitle stream by language
// preference.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "ts/catalogue.h"

struct SelectionPreferences {
  char audioLanguage[4] = {};     // ISO 639 code; empty matches an empty code
  char subtitleLanguage[4] = {};
  uint16_t audioType = 0;         // stream_type preferred among the audio candidates
};

struct DefaultStreams {
  uint16_t videoPid = 0;     // 0 for a program without video
  uint16_t audioPid = 0;     // 0 when the program has no audio candidate
  uint16_t subtitlePid = 0;  // 0 when it has no subtitle candidate
};

// Nothing when the catalogue holds no program with video or audio.
std::optional<DefaultStreams> ChooseDefaultStreams(const std::vector<ProgramRecord>& programs,
                                                   const SelectionPreferences& preferences);

// The stream a PMT update puts in place of a selected one it no longer
// lists, chosen among the update's streams by the same preferences as the
// first choice (their headers are not known yet): the position of the
// stream in `streams`, -1 when none qualifies. Subtitle candidates are the
// streams whose first subtitling entry is a DVB subtitling type.
int32_t ChooseReplacementAudio(const std::vector<StreamRecord>& streams,
                               const SelectionPreferences& preferences);
int32_t ChooseReplacementSubtitle(const std::vector<StreamRecord>& streams,
                                  const SelectionPreferences& preferences);
bool IsDvbSubtitlingType(uint16_t subtitlingType);
