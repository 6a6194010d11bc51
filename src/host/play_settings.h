// The options of pelloway play and the output paths they name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/play_outputs.h"
#include "host/source_open.h"

struct PlaySettings {
  std::string location;
  SourceSettings source;
  // --out-dir, or the single outputs.
  std::string outDir;
  OutputPaths paths;
  std::string catalogueOut;
  bool discard = false;  // --null

  bool select = false;
  uint16_t selectVideo = 0;
  uint16_t selectAudio = 0;
  uint16_t selectSubtitles = 0;
  std::string audioLanguage;
  std::string subtitleLanguage;
  uint16_t audioType = 0;
  uint8_t options = 0;
  int32_t timestampMode = -1;
  bool ayuv = false;
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;

  // --changes: made in turn while playing, each `at` seconds (wall clock)
  // after the one before or the start: rate 0 stops the graph and runs it
  // again, any other rate is set on the seek master.
  struct Change {
    double at = 0;
    double rate = 0;
  };
  std::vector<Change> changes;

  double seekSeconds = 0;
  double rate = 1.0;
  double durationSeconds = 0;
  double idleExitSeconds = 2;
  double analysisTimeoutSeconds = 15;
  bool realtimeClock = false;
  bool clockGiven = false;
  REFERENCE_TIME subtitleFramePeriod = 400'000;  // 40 ms
  bool trace = false;
  bool quiet = false;
  bool help = false;

  // Makes the --out-dir folder and fills its paths (video and audio under a
  // provisional name); false with a reason naming the folder.
  bool ResolveOutputs(std::string& error);
  // Gives --out-dir's video and audio files the extensions of their types
  // (before any is written).
  void NameByType(const std::string& videoExtension, const std::string& audioExtension);
  // A --out-dir folder this run made goes again when nothing was put in it.
  void RemoveEmptyOutDir() const;
  bool outDirCreated = false;
  // One line per file written, on standard output.
  void Summarise(uint64_t videoSamples, uint64_t audioSamples, uint64_t pictures) const;
};

bool ParsePlaySettings(int argc, char** argv, PlaySettings& settings, std::string& error);
const char* PlayUsage();
