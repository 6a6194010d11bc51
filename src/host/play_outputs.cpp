/*
 * Records a play's samples and graph events in files and keeps the running counts. Open stores the
 * paths and checks their folders; after that OnSample counts each sample, appends video or audio
 * bytes to a payload file and logs a line. Subtitle frames go through CountPicture, which drops
 * repeats, and WriteSubtitle, which turns a changed frame into a PNG with an index line. Output
 * opens each file at first use, and event lines wait in pendingEvents_ until a sample arrives.
 * Entry points take lock_ once and the private helpers expect it held, since the mutex is not
 * recursive.
 */
#include "host/play_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/event_names.h"
#include "host/json.h"
#include "host/png_writer.h"

namespace {

// The folder a file of `path` goes into can take it: false with the reason.
bool FolderTakes(const std::string& path, std::string& error) {
  if (path.empty()) return true;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name such as "a.bin" has no parent path and lands in the current folder.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "cannot write into the folder " + folder.string() + ": " +
            (std::filesystem::exists(folder, ec) ? "not a folder" : "no such folder");
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into the folder " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Nulls the caller's pointer, so the destructor's Close after an explicit one closes nothing
// twice.
void CloseFile(FILE*& file) {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

// The cast cuts off the fraction, so adding 0.5 first rounds to nearest: 99.6 becomes 100.1, then
// 100.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// The canvas in memory order (ARGB32: B G R A; AYUV: V U Y A) as RGBA.
std::vector<uint8_t> ToRgba(const BYTE* data, size_t length, bool ayuv) {
  std::vector<uint8_t> rgba(length);
  for (size_t i = 0; i + 4 <= length; i += 4) {
    if (ayuv) {
      // Video-range luma runs from 16 to 235 and chroma is centred on 128. With Y 235 and neutral
      // chroma, 1.164 * 219 is 254.9, which Clamp makes 255.
      const double y = 1.164 * (data[i + 2] - 16);
      const double u = data[i + 1] - 128.0;
      const double v = data[i] - 128.0;
      rgba[i] = Clamp(y + 1.596 * v);
      rgba[i + 1] = Clamp(y - 0.391 * u - 0.813 * v);
      rgba[i + 2] = Clamp(y + 2.018 * u);
    } else {
      rgba[i] = data[i + 2];
      rgba[i + 1] = data[i + 1];
      rgba[i + 2] = data[i];
    }
    rgba[i + 3] = data[i + 3];
  }
  return rgba;
}

}  // namespace

const char* PinKindName(PinKind kind) {
  switch (kind) {
    case PinKind::Video: return "video";
    case PinKind::Audio: return "audio";
    case PinKind::Subtitles: return "subtitles";
  }
  return "";
}

PlayOutputs::~PlayOutputs() { Close(); }

bool PlayOutputs::Open(const OutputPaths& paths, bool discard, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  discard_ = discard;
  if (discard) return true;
  paths_ = paths;
  // The subtitle folder is made with its first picture, in a folder that
  // exists now or is the folder itself.
  std::error_code ec;
  const std::string index = paths.subtitlesDir.empty() ? "" : paths.subtitlesDir + "/index.jsonl";
  const bool subtitleFolderThere =
      !paths.subtitlesDir.empty() && std::filesystem::is_directory(paths.subtitlesDir, ec);
  // An existing subtitle folder is tested through its index path, whose parent is that folder; one
  // still to be made is tested through its own parent.
  return FolderTakes(paths.video, error) && FolderTakes(paths.audio, error) &&
         FolderTakes(paths.samples, error) && FolderTakes(paths.events, error) &&
         FolderTakes(subtitleFolderThere ? index : paths.subtitlesDir, error);
}

void PlayOutputs::SetPayloadPaths(const std::string& video, const std::string& audio) {
  std::lock_guard<std::mutex> guard(lock_);
  paths_.video = video;
  paths_.audio = audio;
}

std::string PlayOutputs::WriteError() const {
  std::lock_guard<std::mutex> guard(lock_);
  return writeError_;
}

// Gives null for an unwanted output and while discarding. "wb" empties an older file of that name.
// After a failed open the pointer stays null, so the next call tries again, but only the first
// reason is kept.
FILE* PlayOutputs::Output(FILE*& file, const std::string& path) {
  if (file != nullptr || path.empty() || discard_) return file;
  file = std::fopen(path.c_str(), "wb");
  if (file == nullptr && writeError_.empty()) {
    writeError_ = "cannot write " + path + ": " + std::strerror(errno);
  }
  return file;
}

void PlayOutputs::SetConnectionType(PinKind kind, const AM_MEDIA_TYPE& type) {
  if (kind != PinKind::Subtitles) return;
  std::lock_guard<std::mutex> guard(lock_);
  subtitleFormat_ = DescribeMediaType(type);
  subtitleAyuv_ = type.subtype == MEDIASUBTYPE_AYUV;
}

void PlayOutputs::OnSample(PinKind kind, const SinkEvent& event, REFERENCE_TIME streamTime) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!delivered_) {
    // Must be set first: WriteEventLine holds everything back while this is false, and the empty
    // line then flushes the waiting events.
    delivered_ = true;
    WriteEventLine("");
  }
  const uint64_t n = counts_[static_cast<int>(kind)]++;
  // The rate shown is the elementary streams' rate: the subtitle pin's
  // frames are whole canvases, repeated while nothing changes.
  if (kind != PinKind::Subtitles) bytes_ += event.length;
  if (kind != PinKind::Subtitles && event.hasStart) latestStart_ = std::max(latestStart_, event.start);
  // Applied before CountPicture, so a picture that brings a new type is written with its own size
  // and layout.
  if (event.hasMediaType && kind == PinKind::Subtitles) {
    subtitleFormat_ = DescribeMediaType(event.mediaType);
    subtitleAyuv_ = event.mediaType.subtype == MEDIASUBTYPE_AYUV;
  }
  if (kind == PinKind::Subtitles) CountPicture(n, event, streamTime);
  if (discard_) return;
  FILE* payload = kind == PinKind::Video   ? Output(video_, paths_.video)
                  : kind == PinKind::Audio ? Output(audio_, paths_.audio)
                                           : nullptr;
  if (payload != nullptr && !event.data.empty()) {
    std::fwrite(event.data.data(), 1, event.data.size(), payload);
  }
  WriteSampleLine(kind, n, event);
}

void PlayOutputs::WriteSampleLine(PinKind kind, uint64_t n, const SinkEvent& e) {
  if (Output(samples_, paths_.samples) == nullptr) return;
  JsonWriter j;
  j.BeginObject().Key("pin").String(PinKindName(kind)).Key("n").Int(static_cast<int64_t>(n));
  j.Key("start");
  if (e.hasStart) {
    j.Int(e.start);
  } else {
    j.Null();
  }
  j.Key("stop");
  if (e.hasStop) {
    j.Int(e.stop);
  } else {
    j.Null();
  }
  j.Key("size").Int(static_cast<int64_t>(e.length));
  j.Key("sync").Bool(e.syncPoint).Key("discontinuity").Bool(e.discontinuity);
  j.Key("preroll").Bool(e.preroll).Key("type");
  if (e.hasMediaType) {
    WriteMediaFormat(j, DescribeMediaType(e.mediaType));
  } else {
    j.Null();
  }
  j.EndObject();
  std::fprintf(samples_, "%s\n", j.Text().c_str());
}

void PlayOutputs::CountPicture(uint64_t n, const SinkEvent& event, REFERENCE_TIME streamTime) {
  // The pin numbers its pictures: a repeat of the previous frame's picture
  // needs no comparison. A changed number is still compared, since a new
  // picture may look like the last one.
  const bool sameNumber =
      event.hasMediaTime && lastHadNumber_ && event.mediaStart == lastNumber_;
  // Updated for repeats too. A frame without a number breaks the chain: after 7, none, 7 the last
  // frame is compared byte by byte.
  lastHadNumber_ = event.hasMediaTime;
  lastNumber_ = event.mediaStart;
  if (sameNumber) return;
  // The page starts empty: a first blank frame is no new picture.
  // The sample's own bytes: a discarding sink does not copy them.
  const size_t length = event.bytes != nullptr ? event.length : 0;
  if (lastPicture_.empty()) lastPicture_.assign(length, 0);
  // Sizes are compared first so memcmp stays inside both buffers, and a zero length keeps a null
  // pointer away from it.
  if (lastPicture_.size() == length &&
      (length == 0 || std::memcmp(lastPicture_.data(), event.bytes, length) == 0)) {
    return;
  }
  lastPicture_.assign(event.bytes, event.bytes + length);
  // With no PNG to write, the change itself is counted here; otherwise WriteSubtitle counts it
  // once the file is written.
  if (discard_ || paths_.subtitlesDir.empty()) {
    ++pictures_;
    return;
  }
  WriteSubtitle(n, event, streamTime);
}

void PlayOutputs::WriteSubtitle(uint64_t n, const SinkEvent& event, REFERENCE_TIME streamTime) {
  const int32_t width = subtitleFormat_.width;
  const int32_t height = std::abs(subtitleFormat_.height);
  // Four bytes per pixel, multiplied as size_t to avoid int overflow: 720x576 needs 1,658,880
  // bytes.
  if (width <= 0 || height <= 0 ||
      event.bytes == nullptr ||
      event.length < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return;
  }
  // The index is opened before any PNG is written. A folder that could not be made shows up as a
  // failed open, which Output records.
  if (subtitleIndex_ == nullptr) {
    std::error_code ec;
    std::filesystem::create_directories(paths_.subtitlesDir, ec);
    if (Output(subtitleIndex_, paths_.subtitlesDir + "/index.jsonl") == nullptr) return;
  }
  char name[32];
  // The name carries the frame number, not a picture count, so names have gaps: if frames 1 to 24
  // repeat frame 0, the next picture can be 000025.png.
  std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(n));
  std::vector<uint8_t> rgba = ToRgba(event.bytes, event.length, subtitleAyuv_);
  const std::string path = paths_.subtitlesDir + "/" + name;
  if (!WritePng(path, rgba.data(), width, height)) {
    if (writeError_.empty()) writeError_ = "cannot write " + path;
    return;
  }
  ++pictures_;
  JsonWriter j;
  j.BeginObject().Key("file").String(name).Key("n").Int(static_cast<int64_t>(n));
  j.Key("streamTime").Int(streamTime).EndObject();
  std::fprintf(subtitleIndex_, "%s\n", j.Text().c_str());
}

void PlayOutputs::OnEvent(const GraphEvent& event, int64_t ms) {
  std::lock_guard<std::mutex> guard(lock_);
  if (discard_ || paths_.events.empty()) return;
  JsonWriter j;
  j.BeginObject().Key("code").Int(event.code).Key("name").String(EventName(event.code));
  // Cut to signed 32 bits, so a failure code such as 0x80004005 appears as -2147467259.
  j.Key("p1").Int(static_cast<int32_t>(event.param1)).Key("p2").Int(static_cast<int32_t>(event.param2));
  j.Key("ms").Int(ms).EndObject();
  WriteEventLine(j.Text() + "\n");
}

// Lines bring their own newline, so the waiting ones go out as a single text in arrival order.
// They stay queued if the file cannot be opened.
void PlayOutputs::WriteEventLine(const std::string& line) {
  pendingEvents_ += line;
  if (!delivered_ || pendingEvents_.empty() || Output(events_, paths_.events) == nullptr) return;
  std::fputs(pendingEvents_.c_str(), events_);
  pendingEvents_.clear();
}

// Call this once samples and events have stopped: a later one would find a null pointer, and
// Output would open the file anew and empty it.
void PlayOutputs::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseFile(video_);
  CloseFile(audio_);
  CloseFile(samples_);
  CloseFile(events_);
  CloseFile(subtitleIndex_);
}

uint64_t PlayOutputs::Samples(PinKind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_[static_cast<int>(kind)];
}

// Adds the counters directly, because calling Samples here would lock the mutex a second time.
uint64_t PlayOutputs::TotalSamples() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_[0] + counts_[1] + counts_[2];
}

uint64_t PlayOutputs::PayloadBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}

uint64_t PlayOutputs::Pictures() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pictures_;
}

int64_t PlayOutputs::LastSampleMs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastSampleMs_;
}

void PlayOutputs::NoteSampleTime(int64_t ms) {
  std::lock_guard<std::mutex> guard(lock_);
  lastSampleMs_ = ms;
}

REFERENCE_TIME PlayOutputs::LatestStart() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latestStart_;
}
