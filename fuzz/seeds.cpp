// Writes the seed corpora: fuzz_seeds OUTDIR [--ts FILE]... [--rtp FILE]...
// [--es KIND FILE]... Streams come from the generator and ffmpeg (see
// make_seeds.sh); the DVB subtitle, HTTP, chunked and URL seeds are made here.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dvbsub_encoder/dvbsub_encoder.h"
#include "fuzz/catalogue_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
namespace enc = pelloway::dvbsub_encoder;

fs::path outDir;
int written = 0;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = outDir / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

void Write(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

Bytes Read(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

Bytes Prefixed(std::initializer_list<uint8_t> head, const Bytes& body, size_t limit) {
  Bytes out(head);
  out.insert(out.end(), body.begin(), body.begin() + static_cast<long>(std::min(limit, body.size())));
  return out;
}

uint16_t PidOf(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// A 188-byte stream: analysis seeds, table records and PES records.
void FromTransportStream(const std::string& path, const std::string& tag) {
  const Bytes ts = Read(path, 400000);
  Write("fuzz_ts_analyse", tag + "_whole", Prefixed({0x00, 0x00}, ts, 12 * 188 * 7));
  Write("fuzz_ts_analyse", tag + "_file", Prefixed({0x07, 0x02}, ts, 8 * 188 * 7));
  Write("fuzz_file_duration", tag, Prefixed({}, ts, 60000));

  // Learn the catalogue with the analyser itself.
  TsParser parser;
  parser.limitEnabled = false;
  parser.AnalyseBuffer(ts.data(), static_cast<int32_t>(ts.size()));
  const int32_t offset = parser.packetLayout.startOffset;
  const int32_t step = parser.packetLayout.packetSize;
  if (step <= 0) return;

  Bytes tables;
  Bytes pes;
  int32_t pesPackets = 0;
  for (size_t pos = static_cast<size_t>(offset); pos + 188 <= ts.size(); pos += static_cast<size_t>(step)) {
    const uint8_t* p = ts.data() + pos + (step == 192 ? 4 : 0);
    if (p[0] != 0x47) continue;
    const uint16_t pid = PidOf(p);
    int32_t kind = -1;
    if (pid == 0) kind = 0;
    if (pid == 0x11) kind = 2;
    if (pid == 0x01) kind = 3;
    if (pid == 0x10) kind = 4;
    for (const PatEntry& e : parser.patEntries)
      if (e.pmtPid == pid && e.programNumber != 0) kind = 1;
    if (kind >= 0 && tables.size() < 189 * 16) {
      tables.push_back(static_cast<uint8_t>(kind));
      tables.insert(tables.end(), p, p + 188);
    }
    if (parser.programs.empty() || pesPackets >= 24) continue;
    for (const StreamRecord& s : parser.programs[0].streams) {
      if (s.pid != pid) continue;
      for (int32_t i = 0; i < kFuzzStreamCount; ++i) {
        if (s.descriptorType != 0 && kFuzzStreamTypes[i] == 0x06 &&
            (i == 7) != (s.descriptorType == kDescriptorAc3)) {
          continue;  // the private-data entry of the other descriptor
        }
        const uint16_t type = s.descriptorType != 0 ? 0x06 : s.streamType;
        if (kFuzzStreamTypes[i] != type) continue;
        pes.push_back(static_cast<uint8_t>(i));
        pes.insert(pes.end(), p, p + 188);
        ++pesPackets;
        break;
      }
    }
  }
  if (!tables.empty()) Write("fuzz_ts_sections", tag, tables);
  if (!pes.empty()) Write("fuzz_ts_pes", tag, pes);
}

// Other layouts are analysis seeds only.
void FromOtherLayout(const std::string& path, const std::string& tag) {
  const Bytes ts = Read(path, 40000);
  Write("fuzz_ts_analyse", tag, Prefixed({0x00, 0x04}, ts, 10 * 1024));
  Write("fuzz_file_duration", tag, Prefixed({}, ts, 40000));
}

// The generator's datagram list (4-byte length, datagram) as received bytes.
void FromRtpList(const std::string& path, const std::string& tag) {
  const Bytes list = Read(path, 200000);
  Bytes joined;
  for (size_t pos = 0; pos + 4 <= list.size() && joined.size() < 10 * 1328;) {
    const size_t n = static_cast<size_t>(list[pos] << 24 | list[pos + 1] << 16 | list[pos + 2] << 8 | list[pos + 3]);
    pos += 4;
    if (pos + n > list.size()) break;
    joined.insert(joined.end(), list.begin() + static_cast<long>(pos), list.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  Write("fuzz_ts_analyse", tag, Prefixed({0x00, 0x02}, joined, joined.size()));
}

// An elementary stream for the header parsers: KIND is the parser number.
void FromElementary(int kind, const std::string& path, const std::string& tag) {
  const Bytes es = Read(path, 3000);
  Write("fuzz_ts_headers", tag, Prefixed({static_cast<uint8_t>(kind | (kind == 1 ? 0xC8 : 0x40)), 0}, es, es.size()));
}

void SubtitleSeeds() {
  enc::DisplaySet caption = enc::CaptionDisplaySet("Fuzz 12", 1, 0, 5, 2);
  enc::DisplaySet withDefinition = enc::CaptionDisplaySet("HD", 1, 1, 5, 1);
  withDefinition.displayDefinition = enc::DisplayDefinition{0, 1920, 1080, true, 100, 900, 50, 600};
  enc::DisplaySet twoBit = enc::CaptionDisplaySet("AB", 1, 2, 5, 1);
  for (auto& r : twoBit.regions) {
    r.depth = 1;
    for (auto& o : r.objects) o.depth = enc::PixelDepth::k2Bit;
  }
  enc::DisplaySet eightBit = enc::CaptionDisplaySet("CD", 1, 3, 5, 1);
  for (auto& r : eightBit.regions) {
    r.depth = 3;
    for (auto& o : r.objects) o.depth = enc::PixelDepth::k8Bit;
  }
  const enc::DisplaySet clearing = enc::ClearingDisplaySet(1, 4);
  auto seed = [](std::initializer_list<const enc::DisplaySet*> sets, uint8_t options) {
    Bytes out{options, 0x07, 0x80, 0x04, 0x38, 0x00, 0x01, 0x00, 0x02};
    for (const enc::DisplaySet* s : sets) {
      const Bytes field = enc::EncodeDisplaySet(*s);
      out.push_back(static_cast<uint8_t>(field.size() >> 8));
      out.push_back(static_cast<uint8_t>(field.size()));
      out.insert(out.end(), field.begin(), field.end());
    }
    return out;
  };
  Write("fuzz_dvbsub", "caption", seed({&caption, &clearing}, 0x00));
  Write("fuzz_dvbsub", "definition", seed({&withDefinition}, 0x07));
  Write("fuzz_dvbsub", "depths", seed({&twoBit, &eightBit}, 0x09));
}

void TextSeeds() {
  // A lone sync byte 209 bytes in: a packet size no real layout has.
  Bytes lone(209, 0x00);
  lone.push_back(0x47);
  lone.insert(lone.end(), 187, 0x00);
  Write("fuzz_file_duration", "lone_sync", lone);
  Write("fuzz_http", "plain", "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\nServer: x\r\n\r\n\x47\x40");
  Write("fuzz_http", "chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n10\r\n");
  Write("fuzz_http", "lf_only", "HTTP/1.1 200 OK\ntransfer-encoding: Chunked\n\nabc");
  Write("fuzz_http", "refused", "HTTP/1.1 404 Not Found\r\n\r\n");

  Write("fuzz_dechunk", "simple", std::string("\x00\x02\x00\x05\x00\x11", 6) + "5\r\nhello\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n");
  Write("fuzz_dechunk", "header", std::string("\x13\x03\x00\x20\x00\x01\x00\x40", 8) +
        "HTTP/1.1 200 OK\r\n\r\n" + "40\r\n" + std::string(64, 'G') + "\r\n3\r\nend\r\n");
  Write("fuzz_dechunk", "cut_lines", std::string("\x00\x04\x00\x01\x00\x01\x00\x02\x00\x03", 10) +
        "A\r\n0123456789\r\n00000002\r\nxy\r\n");

  for (const char* url : {"http://example.org/live/stream.ts?id=3#top",
                          "http://user:secret@127.0.0.1:8080/a/b.ts", "http://[::1]:80/",
                          "udp://@239.1.2.3:5004", "rtp://239.255.0.1", "C:\\media\\clip.m2ts",
                          "/srv/media/clip.ts", "http://h:/?#"}) {
    std::string name = std::to_string(written);
    Write("fuzz_locations", "url" + name, url);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR [--ts F] [--layout F] [--rtp F] [--es KIND F]\n");
    return 2;
  }
  outDir = argv[1];
  int n = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string tag = "s" + std::to_string(n++);
    if (option == "--ts" && i + 1 < argc) FromTransportStream(argv[++i], tag);
    else if (option == "--layout" && i + 1 < argc) FromOtherLayout(argv[++i], tag);
    else if (option == "--rtp" && i + 1 < argc) FromRtpList(argv[++i], tag);
    else if (option == "--es" && i + 2 < argc) {
      const int kind = std::atoi(argv[i + 1]);
      FromElementary(kind, argv[i + 2], tag);
      i += 2;
    }
  }
  SubtitleSeeds();
  TextSeeds();
  std::printf("%d seed files in %s\n", written, outDir.c_str());
  return 0;
}
