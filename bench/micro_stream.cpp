/*
 * Reads the benchmarks' transport streams into memory and picks single elementary streams out of
 * them. A file is read on the first call for it and then shared by reference for the rest of the
 * run. FirstPid turns a stream type into the PID by which PesPayloads collects that stream's data.
 */
#include "micro_stream.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ts/ts_parser.h"

namespace bench {

namespace {

Bytes ReadPackets(const char* path) {
  std::ifstream in(path, std::ios::binary);
  Bytes data{std::istreambuf_iterator<char>(in), {}};
  // Drops a cut packet at the end: 1,000 bytes become 940, and a file under 188 bytes becomes
  // empty.
  data.resize(data.size() / 188 * 188);
  if (data.empty()) std::fprintf(stderr, "bench: cannot read %s\n", path);
  return data;
}

}  // namespace

const Bytes& Stream() {
  static const Bytes bytes = [] {
    const char* path = std::getenv("PELLOWAY_BENCH_STREAM");
    return ReadPackets(path != nullptr && *path != '\0' ? path : PELLOWAY_BENCH_SAMPLE);
  }();
  return bytes;
}

const Bytes& Mpeg2Stream() {
  static const Bytes bytes = [] {
    const char* path = std::getenv("PELLOWAY_BENCH_MPEG2");
    return path != nullptr && *path != '\0' ? ReadPackets(path) : Bytes{};
  }();
  return bytes;
}

std::vector<Bytes> PesPayloads(const Bytes& s, uint16_t pid) {
  std::vector<Bytes> units;
  Bytes current;
  for (size_t at = 0; at + 188 <= s.size(); at += 188) {
    const uint8_t* p = &s[at];
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid || (p[3] & 0x10) == 0) continue;
    size_t payload = 4;
    if ((p[3] & 0x20) != 0) payload += 1 + p[4];
    if (payload >= 188) continue;
    if ((p[1] & 0x40) != 0) {
      if (!current.empty()) units.push_back(std::move(current));
      // A moved-from vector has unspecified contents, so this clear is what lets the next unit
      // start empty.
      current.clear();
      // Nine fixed header bytes, then as many as the ninth one says: with the payload at 4 and a
      // length of 5, the data starts at 18.
      const size_t header = payload + 9 + p[payload + 8];
      if (header < 188) current.assign(p + header, p + 188);
    } else if (!units.empty() || !current.empty()) {
      current.insert(current.end(), p + payload, p + 188);
    }
  }
  // No later unit start follows the last unit, so it is stored here.
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

uint16_t FirstPid(const Bytes& s, uint16_t streamType) {
  if (s.empty()) return 0;
  TsParser parser;
  parser.limitEnabled = false;
  const int32_t piece = 1024 * 188;
  for (size_t at = 0; at < s.size() && !parser.pmtSection.complete; at += piece) {
    const auto n = static_cast<int32_t>(std::min<size_t>(piece, s.size() - at));
    parser.AnalyseBuffer(s.data() + at, n);
  }
  for (const auto& program : parser.programs) {
    for (const auto& stream : program.streams) {
      if (stream.streamType == streamType) return stream.pid;
    }
  }
  return 0;
}

}  // namespace bench
