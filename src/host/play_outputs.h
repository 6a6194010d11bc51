// Where play writes what arrives: the payload bytes of the video and audio
// samples, subtitle pictures as PNG files with their index, and one JSON
// line per sample and per graph event. The sample handlers run on the
// pins' streaming threads; everything is written under one lock. Nothing is
// created before the first sample: a play that delivers nothing leaves no
// file behind (the graph events seen before it are kept until then).
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/media_description.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/sink_filter.h"

enum class PinKind { Video = 0, Audio = 1, Subtitles = 2 };
const char* PinKindName(PinKind kind);

struct OutputPaths {
  std::string video;
  std::string audio;
  std::string subtitlesDir;
  std::string samples;
  std::string events;
};

class PlayOutputs {
 public:
  PlayOutputs() = default;
  ~PlayOutputs();
  PlayOutputs(const PlayOutputs&) = delete;
  PlayOutputs& operator=(const PlayOutputs&) = delete;

  // Takes the files named (empty paths are not written) and checks that
  // their folders can take them; false with a reason naming the folder.
  bool Open(const OutputPaths& paths, bool discard, std::string& error);
  // Names the video and audio files anew, before the first sample.
  void SetPayloadPaths(const std::string& video, const std::string& audio);
  // The first file that could not be written, with the reason; empty when
  // all went well.
  std::string WriteError() const;
  // The connection type of a pin (subtitle picture size and pixel format).
  void SetConnectionType(PinKind kind, const AM_MEDIA_TYPE& type);

  void OnSample(PinKind kind, const SinkEvent& event, REFERENCE_TIME streamTime);
  void OnEvent(const GraphEvent& event, int64_t ms);
  void Close();

  uint64_t Samples(PinKind kind) const;
  uint64_t TotalSamples() const;
  uint64_t PayloadBytes() const;
  uint64_t Pictures() const;
  // Milliseconds (session clock) of the last sample, -1 before the first.
  int64_t LastSampleMs() const;
  void NoteSampleTime(int64_t ms);
  // Latest start time of a video or audio sample (100 ns), -1 before any.
  REFERENCE_TIME LatestStart() const;

 private:
  // Under lock_: the file of a path, created at its first use.
  FILE* Output(FILE*& file, const std::string& path);
  void WriteEventLine(const std::string& line);
  void WriteSampleLine(PinKind kind, uint64_t n, const SinkEvent& event);
  // A subtitle frame that differs from the previous one is a new picture;
  // one with the previous frame's picture number (media time) is the same.
  void CountPicture(uint64_t n, const SinkEvent& event, REFERENCE_TIME streamTime);
  void WriteSubtitle(uint64_t n, const SinkEvent& event, REFERENCE_TIME streamTime);

  mutable std::mutex lock_;
  bool discard_ = false;
  OutputPaths paths_;
  std::string writeError_;
  // Event lines seen before the first sample.
  std::string pendingEvents_;
  bool delivered_ = false;
  FILE* video_ = nullptr;
  FILE* audio_ = nullptr;
  FILE* samples_ = nullptr;
  FILE* events_ = nullptr;
  FILE* subtitleIndex_ = nullptr;
  uint64_t counts_[3] = {};
  uint64_t bytes_ = 0;
  uint64_t pictures_ = 0;
  int64_t lastSampleMs_ = -1;
  REFERENCE_TIME latestStart_ = -1;
  MediaFormat subtitleFormat_;
  bool subtitleAyuv_ = false;
  std::vector<uint8_t> lastPicture_;
  // The previous subtitle frame's picture number, when it had one.
  bool lastHadNumber_ = false;
  LONGLONG lastNumber_ = 0;
};
