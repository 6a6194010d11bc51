// The automatic stream choice made after the analysis: the last program
// with a video stream, its first video stream, an audio stream by language
// and type preference, and a DVB subtitle stream by language preference.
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
  uint16_t videoPid = 0;
  uint16_t audioPid = 0;     // 0 when the program has no audio candidate
  uint16_t subtitlePid = 0;  // 0 when it has no subtitle candidate
};

// Nothing when the catalogue holds no program with a video stream.
std::optional<DefaultStreams> ChooseDefaultStreams(const std::vector<ProgramRecord>& programs,
                                                   const SelectionPreferences& preferences);
