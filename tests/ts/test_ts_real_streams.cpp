// The catalogue built from streams written by ffmpeg matches what ffprobe
// reports of the same files. The files are made in the test's temporary
// folder; without ffmpeg and ffprobe the tests are skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ts/ts_parser.h"
#include "ts_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The shell looks the tool up and its exit status gives the answer. The name goes into the command
// unquoted, so it must be a plain word.
bool Have(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Returns what the command writes to standard output. A command that cannot be started or fails
// gives an empty or partial string and no error, so callers must check what they read from it.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// ffprobe's flat output as key -> value, quotes removed.
std::map<std::string, std::string> Probe(const fs::path& file) {
  const std::string out = Run(
      "ffprobe -v error -show_entries "
      "program=program_num,pmt_pid,pcr_pid:stream=id,codec_name,codec_tag,sample_rate,channels,"
      "width,height:stream_tags=language -of flat '" +
      file.string() + "'");
  std::map<std::string, std::string> values;
  size_t at = 0;
  while (at < out.size()) {
    // The last line may lack its newline. Then end becomes the size, at moves one past it, and the
    // loop stops.
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    // Skipping is possible here because at has already moved to the next line. Only the first
    // equals sign splits a line, so later ones stay in the value.
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // Strips one character at each end; the size test keeps a lone quote from reaching substr with
    // a wrapped length, and "" becomes an empty value.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

// The -1 for a missing key also ends the loops below, which count an index up until ffprobe has no
// such entry. Base 0 accepts decimal and hexadecimal: "0x100" gives 256. A value that is no number
// makes std::stol throw.
long Number(const std::map<std::string, std::string>& v, const std::string& key) {
  const auto it = v.find(key);
  return it == v.end() ? -1 : std::stol(it->second, nullptr, 0);
}

// A missing key and an empty value look the same, so a stream without a language tag compares
// equal to an empty language.
std::string Get(const std::map<std::string, std::string>& v, const std::string& key) {
  const auto it = v.find(key);
  return it == v.end() ? "" : it->second;
}

class RealStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, but TearDown still runs; dir_ is then empty.
    if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("pelloway_ts_real_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Without the test for an empty path a skipped test would try to remove a folder it never
    // made. The overload with an error code does not throw, so a failed clean-up cannot fail the
    // test.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Input 0 is the video and input 1 the tone, which is what 0:v and 1:a in the arguments refer
  // to. A failing ffmpeg is recorded by EXPECT only, and the path is returned all the same.
  fs::path Make(const std::string& name, const std::string& arguments) {
    const fs::path file = dir_ / name;
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y "
        "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-t 2 " + arguments + " '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }

  fs::path dir_;
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Feeds the bytes in receiver-sized buffers until the analysis ends.
std::unique_ptr<TsParser> Analyse(const std::vector<uint8_t>& bytes) {
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  // 50008 is 266 * 188, so plain packets never straddle two buffers. It is no multiple of 192 or
  // 204, so in those layouts packets are split and the parser has to carry the rest into the next
  // call.
  constexpr size_t kBuffer = 50008;
  // The loop also ends when the bytes run out, so a returned parser may still be unfinished; the
  // tests check analysisDone for that reason.
  for (size_t at = 0; at < bytes.size() && !parser->analysisDone; at += kBuffer) {
    const size_t n = std::min(kBuffer, bytes.size() - at);
    EXPECT_TRUE(parser->AnalyseBuffer(bytes.data() + at, static_cast<int32_t>(n)));
  }
  return parser;
}

std::unique_ptr<TsParser> Analyse(const fs::path& file) { return Analyse(Read(file)); }

using ProbeReport = std::map<std::string, std::string>;
// Declared ahead because ExpectCatalogueMatches calls it before its definition.
void ExpectProgramMatches(const ProbeReport& probe, const ProgramRecord& program, size_t programCount,
                          bool ac3Private);

// Compares the PAT entries and every catalogued program with ffprobe's report.
// `ac3Private`: AC-3 is written as private data with an AC-3 descriptor.
void ExpectCatalogueMatches(const TsParser& parser, const fs::path& file, bool ac3Private) {
  const auto probe = Probe(file);
  std::map<long, long> pmtPidOf;  // program number -> PMT PID
  for (int p = 0; Number(probe, "programs.program." + std::to_string(p) + ".program_num") >= 0; ++p) {
    const std::string key = "programs.program." + std::to_string(p);
    pmtPidOf[Number(probe, key + ".program_num")] = Number(probe, key + ".pmt_pid");
  }
  // If ffprobe failed, both maps could be empty and compare equal; this stops the comparison from
  // passing on nothing.
  ASSERT_FALSE(pmtPidOf.empty());
  std::map<long, long> fromPat;
  for (const PatEntry& e : parser.patEntries) {
    // Program number 0 in a PAT points to the network information table, not to a program, and
    // ffprobe's program list has no counterpart.
    if (e.programNumber != 0) fromPat[e.programNumber] = e.pmtPid;
  }
  EXPECT_EQ(fromPat, pmtPidOf);

  // Every program of the PAT is catalogued, in the order its PMT arrived.
  ASSERT_EQ(parser.programs.size(), pmtPidOf.size());
  for (const ProgramRecord& program : parser.programs) {
    SCOPED_TRACE("program " + std::to_string(program.programNumber));
    ExpectProgramMatches(probe, program, pmtPidOf.size(), ac3Private);
  }
}

void ExpectProgramMatches(const ProbeReport& probe, const ProgramRecord& program, size_t programCount,
                          bool ac3Private) {
  int index = -1;
  // The parser lists programs in the order their PMTs arrived, so ffprobe's index is found by
  // program number and not taken from the position.
  for (int p = 0; p < static_cast<int>(programCount); ++p) {
    if (Number(probe, "programs.program." + std::to_string(p) + ".program_num") == program.programNumber) index = p;
  }
  ASSERT_GE(index, 0) << "program " << program.programNumber << " not reported";
  const std::string key = "programs.program." + std::to_string(index);
  const long pcrPid = Number(probe, key + ".pcr_pid");
  ASSERT_FALSE(program.streams.empty());

  // Declared outside the loop because the final count is compared below. The assertion inside
  // catches a catalogue with too few streams, the last comparison one with too many.
  size_t s = 0;
  for (; Number(probe, key + ".streams.stream." + std::to_string(s) + ".id") >= 0; ++s) {
    const std::string sk = key + ".streams.stream." + std::to_string(s);
    SCOPED_TRACE(sk);
    ASSERT_LT(s, program.streams.size());
    const StreamRecord& r = program.streams[s];
    const std::string codec = Get(probe, sk + ".codec_name");
    const long tag = Number(probe, sk + ".codec_tag");
    EXPECT_EQ(r.pid, Number(probe, sk + ".id"));
    EXPECT_EQ(r.pcrPid, pcrPid);
    // For AC-3 written as private data ffprobe reports the type from the PMT, which differs from
    // the rewritten one, so its tag cannot be compared here.
    if (codec == "ac3") {
      // Rewritten from private data once its first PES start was read.
      EXPECT_EQ(r.streamType, 0x81);
      EXPECT_EQ(r.descriptorType, ac3Private ? 0x81 : 0);
    } else {
      EXPECT_EQ(r.streamType, tag);
    }
    EXPECT_EQ(r.supported, codec == "ac3" || TsParser::IsSupportedStreamType(r.streamType));
    // For an unsupported stream only the identifying fields above are compared; no format is
    // expected of it.
    if (!r.supported) continue;
    EXPECT_TRUE(r.formatFound);
    // Audio streams have no width key, so Number gives -1 and the picture size is skipped.
    if (Number(probe, sk + ".width") > 0) {
      EXPECT_EQ(r.width, Number(probe, sk + ".width"));
      EXPECT_EQ(r.height, Number(probe, sk + ".height"));
    }
    if (codec == "mp2" || codec == "ac3") {
      EXPECT_EQ(r.sampleRate, Number(probe, sk + ".sample_rate"));
      EXPECT_EQ(r.channels, Number(probe, sk + ".channels"));
    }
  }
  EXPECT_EQ(s, program.streams.size());
}

// Languages by PID from ffprobe's stream list.
std::map<long, std::string> Languages(const fs::path& file) {
  const auto probe = Probe(file);
  std::map<long, std::string> out;
  // Reads the global stream list and not the one nested in the programs; the PID as key makes the
  // order irrelevant.
  for (int s = 0; Number(probe, "streams.stream." + std::to_string(s) + ".id") >= 0; ++s) {
    const std::string k = "streams.stream." + std::to_string(s);
    out[Number(probe, k + ".id")] = Get(probe, k + ".tags.language");
  }
  return out;
}

void ExpectLanguagesMatch(const TsParser& parser, const fs::path& file) {
  const auto languages = Languages(file);
  ASSERT_FALSE(parser.programs.empty());
  for (const ProgramRecord& program : parser.programs) {
    for (const StreamRecord& r : program.streams) {
      const auto it = languages.find(r.pid);
      // Must be an ASSERT: the next line dereferences the iterator. It leaves only this helper,
      // and the calling test goes on.
      ASSERT_NE(it, languages.end()) << r.pid;
      EXPECT_EQ(std::string(r.language), it->second) << "PID " << r.pid;
    }
  }
}

TEST_F(RealStreams, TwoProgramsMpeg2H264Mp2Ac3) {
  const fs::path file = Make(
      "programs.ts",
      "-map 0:v -map 1:a -map 0:v -map 1:a -c:v:0 mpeg2video -c:v:1 libx264 -preset ultrafast "
      "-c:a:0 mp2 -c:a:1 ac3 -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu "
      "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -f mpegts");
  // The four maps become output streams 0 to 3; 0 and 1 form program 1, 2 and 3 program 2, so both
  // programs carry one video and one audio stream.
  auto parser = Analyse(file);
  EXPECT_EQ(parser->packetLayout.layout, LayoutPlain);
  EXPECT_EQ(parser->packetLayout.packetSize, 188);
  EXPECT_TRUE(parser->analysisDone);
  ExpectCatalogueMatches(*parser, file, false);
  ExpectLanguagesMatch(*parser, file);

  // The same packets with 16 parity bytes each, and framed in RTP datagrams.
  auto with204 = Analyse(tsfix::With204(Read(file)));
  EXPECT_EQ(with204->packetLayout.packetSize, 204);
  // The reference stays ffprobe's report of the plain file, since the outer framing must not
  // change the catalogue.
  ExpectCatalogueMatches(*with204, file, false);
  tsfix::RtpOptions rtp;
  rtp.ssrc = 0x5EED0001;
  auto overRtp = Analyse(tsfix::Rtp(Read(file), rtp));
  EXPECT_EQ(overRtp->packetLayout.layout, LayoutRtp);
  EXPECT_EQ(overRtp->packetLayout.packetsPerDatagram, 7);
  ExpectCatalogueMatches(*overRtp, file, false);
}

TEST_F(RealStreams, H264WithAc3AsPrivateDataAndAacInLatm) {
  const fs::path file = Make(
      "dvb.ts",
      "-map 0:v -map 1:a -map 1:a -c:v libx264 -preset ultrafast -c:a:0 ac3 -c:a:1 aac "
      "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -mpegts_flags +system_b+latm -f mpegts");
  auto parser = Analyse(file);
  EXPECT_EQ(parser->packetLayout.packetSize, 188);
  EXPECT_TRUE(parser->analysisDone);
  // The system_b flag makes ffmpeg write AC-3 as private data with a descriptor, hence true, while
  // AC-3 in the other two tests carries no such descriptor.
  ExpectCatalogueMatches(*parser, file, true);
  ExpectLanguagesMatch(*parser, file);
  // Streams follow the order of the maps: video 0, AC-3 1, AAC 2. ExpectProgramMatches compares no
  // rate or channels for AAC, so here too only the type and formatFound are checked.
  const StreamRecord& latm = parser->programs[0].streams[2];
  EXPECT_EQ(latm.streamType, 0x11);
  EXPECT_TRUE(latm.formatFound);
}

TEST_F(RealStreams, PrefixedPacketsOf192Bytes) {
  const fs::path file = Make(
      "prefixed.m2ts",
      "-map 0:v -map 1:a -map 1:a -c:v mpeg2video -c:a:0 ac3 -c:a:1 mp2 "
      "-metadata:s:a:0 language=spa -metadata:s:a:1 language=ita -mpegts_m2ts_mode 1 -f mpegts");
  auto parser = Analyse(file);
  EXPECT_EQ(parser->packetLayout.layout, LayoutPrefixed);
  // The size is that of the TS packet alone: each unit of 192 bytes is a prefix of 4 and a packet
  // of 188, and the layout value tells of the prefix.
  EXPECT_EQ(parser->packetLayout.packetSize, 188);
  EXPECT_TRUE(parser->analysisDone);
  ExpectCatalogueMatches(*parser, file, false);
  ExpectLanguagesMatch(*parser, file);
}

}  // namespace
