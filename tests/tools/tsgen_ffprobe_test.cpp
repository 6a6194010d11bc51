// The generator's output read by a real demultiplexer: ffprobe must find the
// programs, PIDs, stream types, languages and service names that were written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// "command -v" is the shell's own lookup and succeeds only if the program can be found; its output
// is thrown away.
bool Have(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// std::system returns a wait status rather than an exit code. A command that a signal ended, or
// that could not be started, gives -1, so it never passes for success.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ffprobe's flat output as key -> value (quotes removed).
std::map<std::string, std::string> Probe(const fs::path& file) {
  std::map<std::string, std::string> out;
  const std::string command = "ffprobe -v error -show_programs -show_streams -of flat '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty map stands for a failed start as well as for no output; the caller asserts that the
  // map is not empty.
  if (pipe == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // Splits at the first '=', so a value may hold more of them. The line
    // streams.stream.0.id="0x101" gives the key streams.stream.0.id and the value 0x101; numbers
    // come without quotes and stay as they are.
    const auto eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string value = s.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    out[s.substr(0, eq)] = value;
  }
  pclose(pipe);
  return out;
}

class TsgenFfprobe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before dir_ is set, which is why TearDown checks for an empty path before
    // it removes anything.
    if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    dir_ = fs::temp_directory_path() / ("tsgen_ffprobe_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all reports trouble through ec instead of throwing out of the
    // clean-up.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(TsgenFfprobe, SeesTheProgramsStreamsAndServicesWritten) {
  const std::string quiet = "ffmpeg -hide_banner -loglevel error -y ";
  // "-bf 0" keeps B-frames out, so the raw stream holds its pictures in display order.
  ASSERT_EQ(
      Shell(quiet + "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 -bf 0 -f h264 '" +
            Path("v.h264") + "'"),
      0);
  ASSERT_EQ(Shell(quiet + "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -f mpeg2video '" +
                  Path("v.m2v") + "'"),
            0);
  ASSERT_EQ(
      Shell(quiet + "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 -c:a ac3 -f ac3 '" + Path("a.ac3") + "'"),
      0);
  ASSERT_EQ(
      Shell(quiet + "-f lavfi -i sine=frequency=500:sample_rate=44100 -t 1 -c:a mp2 -f mp2 '" + Path("a.mp2") + "'"),
      0);
  ASSERT_EQ(
      Shell(quiet + "-f lavfi -i sine=frequency=700:sample_rate=48000 -t 1 -c:a aac -f latm '" + Path("a.latm") + "'"),
      0);
  {
    // The inner scope closes the stream, so the whole description is on disk before the generator
    // reads it.
    std::ofstream d(Path("desc.txt"));
    d << "duration 1\n"
         "program 1 pmt=0x100\n"
         "stream 0x101 format=h264 file=\""
      << Path("v.h264")
      << "\"\n"
         "stream 0x102 format=ac3 type=6 ac3 lang=deu file=\""
      << Path("a.ac3")
      << "\"\n"
         "stream 0x103 format=mpa lang=eng file=\""
      << Path("a.mp2")
      << "\"\n"
         "stream 0x104 format=latm lang=spa file=\""
      << Path("a.latm")
      << "\"\n"
         "program 2 pmt=0x200\n"
         "stream 0x201 format=mpeg2 file=\""
      << Path("v.m2v")
      << "\"\n"
         "service 1 provider=\"Orbit\" name=\"First One\"\n"
         "service 2 provider=\"Orbit\" name=\"Second\"\n";
  }
  // One description serves both runs; only the unit size on the command line changes, and ffprobe
  // must find the same content in each.
  for (const char* layout : {"188", "192"}) {
    const std::string out = Path(layout) + std::string(".ts");
    ASSERT_EQ(Shell(std::string(TSGEN_COMMAND) + " --describe '" + Path("desc.txt") + "' --layout " + layout +
                    " --out '" + out + "' 2>/dev/null"),
              0);
    auto p = Probe(out);
    ASSERT_FALSE(p.empty()) << layout;
    // Programs in PAT order with their PMT PIDs and service names.
    std::map<std::string, std::string> want = {
        {"programs.program.0.program_num", "1"},
        {"programs.program.0.pmt_pid", "256"},
        {"programs.program.0.pcr_pid", "257"},
        {"programs.program.0.tags.service_name", "First One"},
        {"programs.program.0.tags.service_provider", "Orbit"},
        {"programs.program.1.program_num", "2"},
        {"programs.program.1.pmt_pid", "512"},
        {"programs.program.1.tags.service_name", "Second"},
    };
    // ffprobe prints these PIDs in decimal: 256 is 0x100, 512 is 0x200. The description names no
    // PCR PID, so 257 expects the first stream of program 1, 0x101. Looking up a missing key
    // yields an empty string and so a plain mismatch.
    for (const auto& [key, value] : want) {
      EXPECT_EQ(p[key], value) << layout << " " << key;
    }
    // Streams by PID: codec, the stream type as ffprobe shows it, language.
    struct Stream {
      const char* id;
      const char* codec;
      const char* tag;
      const char* language;
    };
    // AC-3 is written with stream type 6, private data, which does not name a codec by itself;
    // ffprobe must still report ac3. An empty language means that none was written and none is
    // checked.
    const Stream streams[] = {{"0x101", "h264", "0x001b", ""},
                              {"0x102", "ac3", "0x0006", "deu"},
                              {"0x103", "mp2", "0x0003", "eng"},
                              {"0x104", "aac_latm", "0x0011", "spa"},
                              {"0x201", "mpeg2video", "0x0002", ""}};
    for (const auto& s : streams) {
      // Streams are looked up by PID, so the test does not depend on ffprobe's numbering. Five
      // streams are expected, and eight indexes are tried.
      std::string index;
      for (int i = 0; i < 8 && index.empty(); ++i)
        if (p["streams.stream." + std::to_string(i) + ".id"] == s.id) index = std::to_string(i);
      ASSERT_FALSE(index.empty()) << layout << ": no stream " << s.id;
      const std::string k = "streams.stream." + index + ".";
      EXPECT_EQ(p[k + "codec_name"], s.codec) << layout << " " << s.id;
      EXPECT_EQ(p[k + "codec_tag"], s.tag) << layout << " " << s.id;
      if (*s.language) {
        EXPECT_EQ(p[k + "tags.language"], s.language) << layout << " " << s.id;
      }
    }
    // And the whole file decodes without complaint.
    EXPECT_EQ(Shell("ffmpeg -v error -xerror -i '" + out + "' -map 0 -f null - 2>/dev/null"), 0) << layout;
  }
}

TEST_F(TsgenFfprobe, PtsWrapNearTwoToThe33IsUnwrappedToOneTimeline) {
  const std::string out = Path("wrap.ts");
  // An origin of -90000 is one second before the wrap at 90 kHz, so a run of 2 s has to cross it.
  ASSERT_EQ(Shell(std::string(TSGEN_COMMAND) + " --duration 2 --pts-origin -90000 --out '" + out + "' 2>/dev/null"), 0);
  const std::string command = "ffprobe -v error -select_streams a:0 -show_entries packet=pts -of csv=p=0 '" + out + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  long long previous = 0, first = 0, count = 0;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (line[0] == '\n' || line[0] == '\0') continue;  // side-data lines
    const long long pts = std::atoll(line);
    if (count == 0) first = pts;
    if (count > 0) {
      // One frame of 1,152 samples at 48 kHz lasts 24 ms, or 2,160 ticks.
      EXPECT_EQ(pts - previous, 2160) << "frame " << count;
    }
    previous = pts;
    ++count;
  }
  pclose(pipe);
  // 2 s hold about 83 frames of 24 ms. The bound also keeps the loop above from passing without
  // having compared anything.
  ASSERT_GT(count, 80);
  // One second before the wrap plus the 0.1 s delay (ffprobe may show it as
  // negative); the run crosses the wrap without a jump.
  const long long wrap = 1LL << 33;
  // Taking the remainder twice brings a negative value into the range from 0 to 2^33 - 1: a first
  // PTS of -81000 becomes 2^33 - 81000, the same as the unsigned form.
  EXPECT_EQ(((first % wrap) + wrap) % wrap, wrap - 90000 + 9000);
  // The first frame lies 81,000 ticks before the wrap, so a longer span proves that later frames
  // lie beyond it.
  EXPECT_GT(previous - first, 81000);
}

}  // namespace
