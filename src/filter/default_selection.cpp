/*
 * Turns lists of analysed streams into a choice of PIDs. ChooseDefaultStreams settles on one
 * program first and gathers candidates from it, while the two ChooseReplacement functions gather
 * them from a single updated stream list. Both paths rank through ChooseAudio and ChooseSubtitle,
 * where list order breaks ties, and the replacement path then maps the winning PID back to a
 * position. No state is kept here between calls.
 */
#include "filter/default_selection.h"

#include <cstring>

#include "ts/ts_parser.h"

namespace {

// Bounds each candidate list; a qualifying stream after the 30th is ignored, even in the preferred
// language.
constexpr size_t kMaxCandidates = 30;

// The stream types the analyser reads as video (kind 0) and as audio (kind 1).
bool IsVideoType(uint16_t type) { return TsParser::StreamKindOf(type) == 0; }
bool IsAudioType(uint16_t type) { return TsParser::StreamKindOf(type) == 1; }

// The family a preferred audio type stands for: E-AC-3 goes with AC-3, and
// AAC in ADTS with AAC in LATM.
uint16_t AudioFamily(uint16_t type) {
  if (type == 0x87) return 0x81;
  if (type == 0x0F) return 0x11;
  return type;
}

// Byte comparison up to the terminator of 4-byte language fields.
bool SameLanguage(const char* a, const char* b) { return std::strncmp(a, b, 4) == 0; }

struct Candidate {
  uint16_t pid = 0;
  uint16_t streamType = 0;
  char language[4] = {};
};

Candidate MakeCandidate(const StreamRecord& stream, const char* language) {
  Candidate c;
  c.pid = stream.pid;
  c.streamType = stream.streamType;
  // Only three bytes are copied, so the fourth stays zero from the initialiser and ends the code
  // for SameLanguage.
  std::memcpy(c.language, language, 3);
  return c;
}

// Language outranks type: with "deu" and 0x81 preferred, candidates eng/0x81 and deu/0x03 give the
// deu stream, because the first loop leaves only that one to compare by type.
uint16_t ChooseAudio(const std::vector<Candidate>& candidates,
                     const SelectionPreferences& preferences) {
  if (candidates.empty()) return 0;
  std::vector<Candidate> working;
  for (const auto& c : candidates) {
    if (SameLanguage(c.language, preferences.audioLanguage)) working.push_back(c);
  }
  // With no language match every candidate competes on type, so a non-empty list always yields a
  // stream.
  if (working.empty()) working = candidates;
  for (const auto& c : working) {
    if (c.streamType == preferences.audioType) return c.pid;
  }
  for (const auto& c : working) {
    // Both sides are mapped, so the match works in either direction: a preferred 0x81 accepts
    // 0x87, and a preferred 0x87 accepts 0x81. It runs after the exact pass, so an exact type
    // later in the list still wins.
    if (AudioFamily(c.streamType) == AudioFamily(preferences.audioType)) return c.pid;
  }
  return working.front().pid;
}

uint16_t ChooseSubtitle(const std::vector<Candidate>& candidates,
                        const SelectionPreferences& preferences) {
  if (candidates.empty()) return 0;
  for (const auto& c : candidates) {
    if (SameLanguage(c.language, preferences.subtitleLanguage)) return c.pid;
  }
  return candidates.front().pid;
}

bool IsAudioCandidate(const StreamRecord& stream) {
  return IsAudioType(stream.streamType) && stream.headerFound;
}

// The last program with a stream the test accepts.
template <typename Test>
const ProgramRecord* LastProgramWith(const std::vector<ProgramRecord>& programs, Test test) {
  const ProgramRecord* chosen = nullptr;
  for (const auto& program : programs) {
    for (const auto& stream : program.streams) {
      if (test(stream)) {
        chosen = &program;
        // Leaves only the inner loop; later programs are still tested and overwrite the choice.
        break;
      }
    }
  }
  return chosen;
}

}  // namespace

std::optional<DefaultStreams> ChooseDefaultStreams(const std::vector<ProgramRecord>& programs,
                                                   const SelectionPreferences& preferences) {
  const ProgramRecord* chosen = LastProgramWith(
      programs, [](const StreamRecord& s) { return IsVideoType(s.streamType); });
  // A radio service: no program has video, so the sound (and subtitles) of
  // the last program with audio play alone.
  if (chosen == nullptr) chosen = LastProgramWith(programs, IsAudioCandidate);
  if (chosen == nullptr) return std::nullopt;

  DefaultStreams result;
  bool videoFound = false;
  std::vector<Candidate> audio;
  std::vector<Candidate> subtitles;
  for (const auto& stream : chosen->streams) {
    if (!videoFound && IsVideoType(stream.streamType)) {
      result.videoPid = stream.pid;
      videoFound = true;
    }
    if (IsAudioCandidate(stream) && audio.size() < kMaxCandidates) {
      audio.push_back(MakeCandidate(stream, stream.language));
    }
    // The non-empty test also guards the front() call below, which supplies the language when the
    // stream has none of its own.
    if (stream.streamType == 6 && !stream.subtitles.empty() && stream.teletext.empty() &&
        subtitles.size() < kMaxCandidates) {
      const char* language =
          stream.language[0] != '\0' ? stream.language : stream.subtitles.front().language;
      subtitles.push_back(MakeCandidate(stream, language));
    }
  }
  result.audioPid = ChooseAudio(audio, preferences);
  result.subtitlePid = ChooseSubtitle(subtitles, preferences);
  return result;
}

namespace {

// Callers pass a PID taken from the same list, so the search finds it; the first stream with that
// PID gives the position.
int32_t PositionOf(const std::vector<StreamRecord>& streams, uint16_t pid) {
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].pid == pid) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

bool IsDvbSubtitlingType(uint16_t type) {
  return (type >= 0x10 && type <= 0x14) || (type >= 0x20 && type <= 0x24);
}

int32_t ChooseReplacementAudio(const std::vector<StreamRecord>& streams,
                               const SelectionPreferences& preferences) {
  std::vector<Candidate> audio;
  for (const auto& stream : streams) {
    // Private data with an AC-3 descriptor is AC-3 audio.
    const bool ac3 = stream.streamType == 6 && stream.descriptorType == 0x81;
    if ((IsAudioType(stream.streamType) || ac3) && audio.size() < kMaxCandidates) {
      Candidate c = MakeCandidate(stream, stream.language);
      // Only the candidate's copy is relabelled, so that ChooseAudio can match it against a
      // preferred 0x81 or 0x87; the stream record keeps type 6.
      if (ac3) c.streamType = 0x81;
      audio.push_back(c);
    }
  }
  // Answered before ChooseAudio, whose 0 for an empty list would otherwise be looked up as a PID.
  if (audio.empty()) return -1;
  return PositionOf(streams, ChooseAudio(audio, preferences));
}

int32_t ChooseReplacementSubtitle(const std::vector<StreamRecord>& streams,
                                  const SelectionPreferences& preferences) {
  std::vector<Candidate> subtitles;
  for (const auto& stream : streams) {
    // The empty test must come first, as front() needs an entry. Later entries do not count.
    if (stream.subtitles.empty() || !IsDvbSubtitlingType(stream.subtitles.front().subtitlingType)) {
      continue;
    }
    const char* language =
        stream.language[0] != '\0' ? stream.language : stream.subtitles.front().language;
    if (subtitles.size() < kMaxCandidates) subtitles.push_back(MakeCandidate(stream, language));
  }
  if (subtitles.empty()) return -1;
  return PositionOf(streams, ChooseSubtitle(subtitles, preferences));
}
