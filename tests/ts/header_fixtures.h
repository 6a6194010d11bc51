// Helpers for the header parser tests: a bit writer for hand-built headers,
// an analyser holding one catalogued stream, and elementary streams written by
// ffmpeg at test time with ffprobe's view of them.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ts/ts_parser.h"

namespace hdrfix {

using Bytes = std::vector<uint8_t>;

// Most-significant-bit-first writer with the Exp-Golomb codes.
class BitWriter {
 public:
  void Bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Bit(uint64_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  void Ue(uint32_t value) {
    const uint64_t v = static_cast<uint64_t>(value) + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    Bits(0, length);
    Bits(v, length + 1);
  }
  void Se(int32_t value) { Ue(value > 0 ? 2 * value - 1 : -2 * value); }
  // rbsp_trailing_bits
  void Trailing() {
    Bit(1);
    while (used_ != 0) Bit(0);
  }
  void Align() {
    while (used_ != 0) Bit(0);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Inserts emulation prevention bytes into a NAL unit body.
inline Bytes Escape(const Bytes& raw) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : raw) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// 00 00 00 01, the header byte and the escaped body.
inline Bytes Nal(uint8_t header, const Bytes& body) {
  Bytes out{0, 0, 0, 1, header};
  Append(out, Escape(body));
  return out;
}

// An analyser whose catalogue holds one program with the given stream types.
inline std::unique_ptr<TsParser> ParserWith(std::initializer_list<uint16_t> streamTypes) {
  auto parser = std::make_unique<TsParser>();
  ProgramRecord program;
  program.programNumber = 1;
  uint16_t pid = 0x100;
  for (uint16_t type : streamTypes) {
    StreamRecord stream;
    stream.streamType = type;
    stream.pid = pid++;
    stream.supported = true;
    program.streams.push_back(stream);
  }
  parser->programs.push_back(program);
  return parser;
}

inline StreamRecord& Stream0(TsParser& parser) { return parser.programs[0].streams[0]; }

// ---- ffmpeg-written streams --------------------------------------------------

inline bool HaveFfmpeg() {
  return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0 &&
         std::system("ffprobe -hide_banner -version >/dev/null 2>&1") == 0;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tshdr-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffprobe's JSON for the first stream of a file, reduced to lookups of a
// value by key (quotes removed).
class ProbedStream {
 public:
  explicit ProbedStream(const std::string& path)
      : json_(RunCapture("ffprobe -v error -select_streams 0 -show_streams -of json '" + path +
                         "'")) {}
  bool Has(const std::string& key) const { return json_.find("\"" + key + "\":") != std::string::npos; }
  std::string Get(const std::string& key) const {
    const std::string needle = "\"" + key + "\":";
    size_t at = json_.find(needle);
    if (at == std::string::npos) return std::string();
    at += needle.size();
    while (at < json_.size() && json_[at] == ' ') ++at;
    const bool quoted = at < json_.size() && json_[at] == '"';
    if (quoted) ++at;
    size_t end = at;
    while (end < json_.size() && (quoted ? json_[end] != '"' : (json_[end] != ',' && json_[end] != '\n')))
      ++end;
    return json_.substr(at, end - at);
  }
  int64_t Int(const std::string& key) const { return std::atoll(Get(key).c_str()); }
  const std::string& json() const { return json_; }

 private:
  std::string json_;
};

// Writes a file with ffmpeg from lavfi test sources; true when it exists.
inline bool Generate(const std::string& args, const std::string& path) {
  const std::string command = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + path + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(path) &&
         std::filesystem::file_size(path) > 0;
}

}  // namespace hdrfix
