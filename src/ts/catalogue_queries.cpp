// Lookups in the stream catalogue for the control interface, the stream
// selection and the header parsers.
#include <cstring>

#include "ts/ts_parser.h"

// The special index kUpdatedProgram is tested first and picks updatedStreams, where the stream
// index alone counts; any other index addresses programs. An index out of range gives null. The
// result points into a vector, so it must not be kept across a change to that vector.
StreamRecord* TsParser::StreamAt(int32_t programIndex, int32_t streamIndex) {
  if (programIndex == kUpdatedProgram) {
    if (streamIndex < 0 || static_cast<size_t>(streamIndex) >= updatedStreams.size()) return nullptr;
    return &updatedStreams[static_cast<size_t>(streamIndex)];
  }
  if (programIndex < 0 || static_cast<size_t>(programIndex) >= programs.size()) return nullptr;
  std::vector<StreamRecord>& streams = programs[static_cast<size_t>(programIndex)].streams;
  if (streamIndex < 0 || static_cast<size_t>(streamIndex) >= streams.size()) return nullptr;
  return &streams[static_cast<size_t>(streamIndex)];
}

namespace {

// Slot of (program, stream) in the video state table, -1 beyond it.
int32_t VideoStateSlot(int32_t programIndex, int32_t streamIndex) {
  if (programIndex < 0 || programIndex >= TsParser::kMaxVideoPrograms) return -1;
  // Bounding the stream index keeps the rows apart: without it, stream kMaxVideoStreams of program
  // 0 would share a slot with stream 0 of program 1.
  if (streamIndex < 0 || streamIndex >= TsParser::kMaxVideoStreams) return -1;
  return programIndex * TsParser::kMaxVideoStreams + streamIndex;
}

}  // namespace

// Makes the state on first use without taking a lock; null means only that the pair lies beyond
// the table.
VideoStreamState* TsParser::VideoStateFor(int32_t programIndex, int32_t streamIndex) {
  const int32_t slot = VideoStateSlot(programIndex, streamIndex);
  if (slot < 0) return nullptr;
  std::atomic<VideoStreamState*>& entry = videoStates[static_cast<size_t>(slot)];
  VideoStreamState* state = entry.load(std::memory_order_acquire);
  if (state != nullptr) return state;
  auto made = std::make_unique<VideoStreamState>();
  // The table takes ownership only if the entry is still null. Otherwise the exchange loads the
  // other thread's pointer into state, and made frees the spare object on return. The release half
  // of the ordering publishes the finished object to the acquire loads.
  if (entry.compare_exchange_strong(state, made.get(), std::memory_order_acq_rel)) {
    return made.release();
  }
  return state;  // another thread made it first
}

// Never creates a state, so null means either a pair beyond the table or one that VideoStateFor
// has not filled yet.
const VideoStreamState* TsParser::FindVideoState(int32_t programIndex, int32_t streamIndex) const {
  const int32_t slot = VideoStateSlot(programIndex, streamIndex);
  if (slot < 0) return nullptr;
  return videoStates[static_cast<size_t>(slot)].load(std::memory_order_acquire);
}

// When several programs share a PID, the first in catalogue order wins. Streams in updatedStreams
// are not searched.
StreamRecord* TsParser::FindStreamByPid(uint16_t pid) {
  for (ProgramRecord& program : programs) {
    for (StreamRecord& stream : program.streams) {
      if (stream.pid == pid) return &stream;
    }
  }
  return nullptr;
}

// Returns the PMT PID of the program that carries the stream, or 0 when no program with a PAT
// entry matches. A kind other than 1 or 2 changes nothing and also gives 0.
uint16_t TsParser::SelectStream(uint16_t pid, int32_t kind) {
  CAutoLock catalogue(&catalogueLock);
  for (size_t p = 0; p < programs.size(); ++p) {
    const std::vector<StreamRecord>& streams = programs[p].streams;
    for (size_t s = 0; s < streams.size(); ++s) {
      if (streams[s].pid != pid) continue;
      const StreamIndex at{static_cast<int32_t>(p), static_cast<int32_t>(s)};
      // The selection is stored before the PAT lookup, so it stands even if 0 is returned, unless
      // a later program's match replaces it.
      if (kind == 1) {
        selectedVideo = at;
      } else if (kind == 2) {
        selectedAudio = at;
      } else {
        continue;
      }
      for (const PatEntry& entry : patEntries) {
        if (entry.programNumber != programs[p].programNumber) continue;
        // Program number and PMT version are set together, so the version always belongs to the
        // program being followed.
        followedProgram = programs[p].programNumber;
        followedPmtVersion = programs[p].pmtVersion;
        return entry.pmtPid;
      }
      break;  // no PAT entry: a later program with this PID may still match
    }
  }
  return 0;
}

// The indices are used unchecked; the caller must pass a program and stream that exist.
void TsParser::GetStreamInfo(int32_t programIndex, int32_t streamIndex, StreamInfo& info) const {
  const StreamRecord& s = programs[programIndex].streams[streamIndex];
  info = StreamInfo{};
  info.streamType = s.streamType;
  info.pid = s.pid;
  info.supported = s.supported;
  std::memcpy(info.language, s.language, sizeof info.language);
  info.subtitleCount = static_cast<int32_t>(s.subtitles.size());
  info.teletextCount = static_cast<int32_t>(s.teletext.size());
  info.pcrPid = s.pcrPid;
  info.headerFound = s.headerFound;
}

void TsParser::GetVideoInfo(int32_t programIndex, int32_t streamIndex, VideoInfo& info) const {
  const StreamRecord& s = programs[programIndex].streams[streamIndex];
  info = VideoInfo{};
  info.width = s.width;
  info.height = s.height;
  info.aspectX = s.aspectX;
  info.aspectY = s.aspectY;
  info.afd = s.afd;
  info.frameTimeNum = s.frameTimeNum;
  info.frameTimeDen = s.frameTimeDen;
  info.profile = s.profile;
  info.level = s.level;
  info.videoBitRate = s.videoBitRate;
  info.fieldMode = s.fieldMode;
}

// entryIndex must be below the subtitleCount that GetStreamInfo reports for the same stream.
void TsParser::GetSubtitleEntry(int32_t programIndex, int32_t streamIndex, int32_t entryIndex,
                                SubtitleEntry& entry) const {
  entry = programs[programIndex].streams[streamIndex].subtitles[entryIndex];
}

// entryIndex must be below the stream's teletextCount.
void TsParser::GetTeletextEntry(int32_t programIndex, int32_t streamIndex, int32_t entryIndex,
                                TeletextEntry& entry) const {
  entry = programs[programIndex].streams[streamIndex].teletext[entryIndex];
}

// For program 0 the PAT entry holds the network PID, so that is what comes back; 0 means the
// program has no entry.
uint16_t TsParser::FindPmtPid(uint16_t programNumber) const {
  for (const PatEntry& entry : patEntries) {
    if (entry.programNumber == programNumber) return entry.pmtPid;
  }
  return 0;
}
