// pelloway probe against ffprobe on ffmpeg-written files, and the names of
// generated service tables in the DVB character tables.
#include <gtest/gtest.h>

#include <map>

#include "e2e/e2e_support.h"
#include "e2e/generated_stream.h"
#include "tsgen/descriptors.h"

namespace e2e {
namespace {

// One parameter of the ProbeFiles suite. The arguments stop short of the output path, which Make
// appends. The name serves as file name in the shared directory and, with its punctuation
// replaced, as test name, so two samples must not share one.
struct Sample {
  const char* name;
  std::vector<std::string> ffmpegArgs;
  // 0 is expected for the plain files and 1 for the one written with -mpegts_m2ts_mode. The packet
  // size is expected to be 188 in both cases.
  int layout;  // what the analysis must report
};

const Sample kSamples[] = {
    {"h264_ac3_mp2_latm.ts",
     {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
      "sine=f=440:sample_rate=48000", "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "1:a", "-map",
      "1:a", "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a:0", "ac3", "-c:a:1", "mp2",
      "-c:a:2", "aac", "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1",
      "language=deu", "-metadata:s:a:2", "language=fra", "-mpegts_flags", "+system_b+latm"},
     0},
    // E-AC-3 as private data with its descriptor (system B), ADTS at two rates.
    {"hevc_eac3_adts.ts",
     {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
      "sine=f=440:sample_rate=48000", "-f", "lavfi", "-i", "sine=f=440:sample_rate=44100", "-t",
      "2", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "1:a", "-c:v", "libx265",
      "-x265-params", "keyint=25:log-level=error", "-pix_fmt", "yuv420p", "-c:a:0", "eac3",
      "-ac:a:0", "6", "-c:a:1", "aac", "-ac:a:1", "2", "-c:a:2", "aac", "-ac:a:2", "1",
      "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu", "-metadata:s:a:2",
      "language=fra", "-mpegts_flags", "+system_b"},
     0},
    // E-AC-3 under its own stream type.
    {"hevc_eac3_atsc.ts",
     {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=50", "-f", "lavfi", "-i",
      "sine=f=440:sample_rate=32000", "-t", "2", "-map", "0:v", "-map", "1:a", "-c:v", "libx265",
      "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-c:a", "eac3", "-ac", "2",
      "-metadata:s:a:0", "language=eng"},
     0},
    {"mpeg2_prefixed.ts",
     {"-f", "lavfi", "-i", "testsrc=size=704x576:rate=25", "-f", "lavfi", "-i",
      "sine=f=440:sample_rate=48000", "-t", "2", "-c:v", "mpeg2video", "-b:v", "3M", "-c:a", "ac3",
      "-mpegts_m2ts_mode", "1"},
     1},
};

// The samples of the suite write into one directory, made before the first test and removed after
// the last.
class ProbeFiles : public ::testing::TestWithParam<Sample> {
 protected:
  static void SetUpTestSuite() { dir_ = new std::string(MakeTempDir()); }
  static void TearDownTestSuite() {
    // The path is read here, so the tree has to go before the string that names it is deleted.
    RemoveTree(*dir_);
    delete dir_;
  }
  // Returns the path of the written file, or an empty string when a program is absent or ffmpeg
  // fails. The caller turns the empty string into a skip, so a machine without the tools does not
  // report a failure.
  std::string Make(const Sample& s) {
    const std::string path = *dir_ + "/" + s.name;
    std::vector<std::string> args = s.ffmpegArgs;
    // ffmpeg applies output options to the file name that follows them, so the path must come
    // last.
    args.push_back(path);
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe") || !Ffmpeg(args)) return "";
    return path;
  }
  static std::string* dir_;
};
std::string* ProbeFiles::dir_ = nullptr;

// Gives the stream type probe should report for a codec name of ffprobe. This is the type of the
// codec, not always the one in the PMT: E-AC-3 sent as private data under system B is still
// expected as 0x87. An unlisted codec gives -1, which equals no stream type and so fails the
// comparison.
int StreamTypeOf(const std::string& codec, int sampleRate) {
  if (codec == "h264") return 0x1B;
  if (codec == "mpeg2video") return 0x02;
  if (codec == "ac3") return 0x81;
  // MPEG-1 audio starts at 32000 Hz and the lower rates belong to MPEG-2, so 48000 gives 0x03 and
  // 24000 would give 0x04.
  if (codec == "mp2") return sampleRate >= 32000 ? 0x03 : 0x04;
  if (codec == "aac_latm") return 0x11;
  if (codec == "hevc") return 0x24;
  if (codec == "eac3") return 0x87;
  if (codec == "aac") return 0x0F;
  return -1;
}

TEST_P(ProbeFiles, AgreesWithFfprobe) {
  const Sample& sample = GetParam();
  const std::string path = Make(sample);
  if (path.empty()) GTEST_SKIP() << "ffmpeg/ffprobe not available or could not write the file";
  const CommandResult ff = RunCapture({"ffprobe", "-v", "error", "-show_streams", "-show_programs",
                                       "-of", "json", path});
  const auto reference = ParseJson(ff.out);
  ASSERT_TRUE(reference.has_value()) << ff.err;
  // Starts at a value the assertion below rejects, so success has to be reported by the run
  // itself.
  int status = -1;
  const Json probe = ProbeJson(path, &status);
  ASSERT_EQ(status, 0);

  EXPECT_EQ(probe["layout"]["layout"].Int(), sample.layout);
  EXPECT_EQ(probe["layout"]["packetSize"].Int(), 188);
  EXPECT_EQ(probe["layout"]["startOffset"].Int(), 0);
  const Json& program = (*reference)["programs"][0];
  ASSERT_EQ(probe["programs"].Size(), 1u);
  EXPECT_EQ(probe["programs"][0]["number"].Int(), program["program_num"].Int());
  EXPECT_EQ(probe["programs"][0]["pmtPid"].Int(), program["pmt_pid"].Int());

  // The map points into probe, which must stay alive and unchanged while it is used. Streams
  // repeated under one PID collapse into one entry, so the size check below notices a duplicate
  // that hides a missing stream.
  std::map<int64_t, const Json*> byPid;
  for (const Json& s : probe["programs"][0]["streams"].items) byPid[s["pid"].Int()] = &s;
  const Json& streams = (*reference)["streams"];
  ASSERT_EQ(byPid.size(), streams.Size());
  for (const Json& ref : streams.items) {
    // ffprobe writes the PID as hexadecimal text such as 0x100; base 16 accepts the prefix.
    const int64_t pid = std::stoll(ref["id"].text, nullptr, 16);
    // This has to come before the lookup below, since operator[] would insert a null pointer for
    // an unknown PID and the next line would dereference it.
    ASSERT_TRUE(byPid.count(pid)) << "PID " << pid;
    const Json& s = *byPid[pid];
    SCOPED_TRACE("PID " + std::to_string(pid) + " " + ref["codec_name"].text);
    // ffprobe gives a sample rate for audio only, so video passes 0, which StreamTypeOf ignores
    // for the video codecs.
    const int rate = ref.Has("sample_rate") ? std::stoi(ref["sample_rate"].text) : 0;
    EXPECT_EQ(s["streamType"].Int(), StreamTypeOf(ref["codec_name"].text, rate));
    EXPECT_TRUE(s["supported"].boolean);
    EXPECT_EQ(s["pcrPid"].Int(), program["pcr_pid"].Int());
    EXPECT_EQ(s["language"].text, ref["tags"]["language"].text);
    if (ref["codec_type"].text == "video") {
      EXPECT_EQ(s["video"]["width"].Int(), ref["width"].Int());
      EXPECT_EQ(s["video"]["height"].Int(), ref["height"].Int());
      if (ref["codec_name"].text == "hevc") {
        // Two field periods make one frame at ffprobe's rate.
        const std::string rate = ref["r_frame_rate"].text;
        // The rate is a fraction in text, so 25/1 splits into num 25 and den 1.
        const int64_t num = std::stoll(rate.substr(0, rate.find('/')));
        const int64_t den = std::stoll(rate.substr(rate.find('/') + 1));
        // Multiplied out to compare whole numbers without rounding. The time is that of one field
        // in units of 100 ns: at 25/1 a field lasts 200000 units, and 2 * 200000 * 25 equals
        // 10000000 * 1 * 1. Any equivalent fraction from probe passes too.
        EXPECT_EQ(2 * s["video"]["frameTimeNum"].Int() * num,
                  10000000 * s["video"]["frameTimeDen"].Int() * den);
        EXPECT_EQ(s["video"]["level"].Int(), ref["level"].Int());
      }
      EXPECT_TRUE(s["audio"].IsNull());
    } else {
      // Whatever is not video is taken as audio here, which holds because the samples carry no
      // other kind of stream. A new sample with subtitles or data would need a branch of its own.
      EXPECT_EQ(s["audio"]["channels"].Int(), ref["channels"].Int());
      EXPECT_EQ(s["audio"]["sampleRate"].Int(), rate);
      EXPECT_TRUE(s["video"].IsNull());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, ProbeFiles, ::testing::ValuesIn(kSamples),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // mpeg2_prefixed.ts becomes mpeg2_prefixed_ts.
                           std::string name = info.param.name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// probe --json of the stream a description makes, written to a file.
Json ProbeGenerated(const tsgen::Description& d, int* status = nullptr) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/generated.ts";
  const auto error = WriteGenerated(d, path);
  // The message is evaluated only when the check fails, that is when error holds a value, so the
  // dereference is valid. ASSERT cannot be used in a function that returns a value, so probing
  // goes on after a failed write and the caller's checks run as well.
  EXPECT_FALSE(error.has_value()) << *error;
  Json probe = ProbeJson(path, status);
  RemoveTree(dir);
  return probe;
}

// A multiplex whose PMTs (340 to 373 bytes, two programs sharing one PMT PID)
// and SDT (two sections, the first of five packets) span several packets:
// every program, stream and service is shown.
TEST(ProbeTables, EveryProgramStreamAndServiceOfLongTables) {
  struct ProgramCase {
    uint16_t number;
    uint16_t pmtPid;
    // For example, 29 extra streams give 16 + 5 + 319 = 340 bytes and 32 give 373, each more than
    // the 184 bytes one packet can carry.
    int extraStreams;  // 11 bytes each: PMT of 16 + 5 + 11 n bytes
  };
  // Programs 3 and 4 share PID 0x300, so their tables can be told apart only by program number.
  const ProgramCase programs[] = {{1, 0x100, 30}, {2, 0x200, 31}, {3, 0x300, 32}, {4, 0x300, 29}};
  tsgen::Description d;
  d.duration = 1;
  d.sharePackets = true;
  std::map<int64_t, std::vector<int64_t>> expectedStreams;
  for (const ProgramCase& c : programs) {
    tsgen::ProgramSpec program;
    program.number = c.number;
    program.pmtPid = c.pmtPid;
    tsgen::StreamSpec audio;
    // Each program gets a block of 0x100 PIDs: program 1 has its audio on 0x101 and its extras on
    // 0x102 to 0x11F. At most 33 streams are used per block, so the blocks neither overlap nor
    // reach a PMT PID.
    audio.pid = static_cast<uint16_t>(c.number * 0x100 + 1);
    audio.format = "silence";
    program.streams.push_back(audio);
    for (int i = 0; i < c.extraStreams; ++i) {
      tsgen::StreamSpec extra;
      extra.pid = static_cast<uint16_t>(audio.pid + 1 + i);
      extra.streamType = 0x06;
      // This descriptor takes 6 of the 11 bytes counted per extra stream; the other 5 are the
      // fixed part of the PMT entry.
      extra.descriptors = {tsgen::Iso639LanguageDescriptor("eng")};
      program.streams.push_back(extra);
    }
    for (const tsgen::StreamSpec& s : program.streams) expectedStreams[c.number].push_back(s.pid);
    d.programs.push_back(program);
  }
  for (int i = 0; i < 40; ++i) {
    tsgen::ServiceSpec service;
    service.id = static_cast<uint16_t>(i + 1);
    // An SDT section may hold 1024 bytes. At 27 or 28 bytes a service, 40 of them would exceed
    // that, so the first 30 go into section 0 and the last 10 into section 1.
    service.section = i < 30 ? 0 : 1;
    service.provider = "Provider";
    service.name = "Service " + std::to_string(i + 1);
    d.services.push_back(service);
  }
  int status = -1;
  const Json probe = ProbeGenerated(d, &status);
  ASSERT_EQ(status, 0);

  std::map<int64_t, std::vector<int64_t>> shownStreams;
  std::map<int64_t, int64_t> pmtPids;
  for (const Json& p : probe["programs"].items) {
    pmtPids[p["number"].Int()] = p["pmtPid"].Int();
    for (const Json& s : p["streams"].items) shownStreams[p["number"].Int()].push_back(s["pid"].Int());
  }
  // The lists are compared in order, so a stream that is missing, repeated, moved or shown under
  // another program fails.
  EXPECT_EQ(shownStreams, expectedStreams);
  for (const ProgramCase& c : programs) EXPECT_EQ(pmtPids[c.number], c.pmtPid);
  std::map<int64_t, std::string> services;
  for (const Json& s : probe["services"].items) services[s["id"].Int()] = s["name"].text;
  // Together with the loop below this shows that the ids are exactly 1 to 40, since a missing one
  // would read as an empty name.
  ASSERT_EQ(services.size(), 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(services[i], "Service " + std::to_string(i));
}

// Service names in several character tables, decoded into UTF-8.
TEST(ProbeNames, DecodesTheDvbCharacterTables) {
  struct Case {
    std::string raw;
    std::string utf8;
  };
  // A first byte below 0x20 selects the table; otherwise the default table applies. Literals are
  // split where a letter such as e would be read as part of the hex escape before it. Strings with
  // zero bytes are given their length, 7, because construction from a plain literal would end at
  // the first zero.
  const std::vector<Case> cases = {
      {"Caf\xC2" "e", "Caf\xC3\xA9"},                     // default table, acute accent before e
      {"\x86News\x87 24", "News 24"},                     // emphasis codes dropped
      {"\x01\xB0\xD1", "\xD0\x90\xD0\xB1"},               // ISO 8859-5: Аб
      {"\x05\xDE" "ark", "\xC5\x9E" "ark"},               // ISO 8859-9: Ş
      {std::string("\x10\x00\x02\xA3\xF3" "d\xBC", 7), "\xC5\x81\xC3\xB3" "d\xC5\xBA"},  // 8859-2
      {std::string("\x11\x04\x3F\x04\x40\x00\x41", 7), "\xD0\xBF\xD1\x80" "A"},  // UCS-2
      {"\x15" "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},                // UTF-8
      {"Line\x8AOne", "Line\nOne"},                       // line break
  };
  tsgen::Description d;
  d.duration = 1;
  tsgen::ProgramSpec program;
  tsgen::StreamSpec audio;
  audio.pid = 0x101;
  audio.format = "silence";
  program.streams.push_back(audio);
  d.programs.push_back(program);
  for (size_t i = 0; i < cases.size(); ++i) {
    tsgen::ServiceSpec service;
    service.id = static_cast<uint16_t>(i + 1);
    // The bytes under test go into the provider, while the name stays plain ASCII, so a decoding
    // error cannot blur which service it belongs to.
    service.provider = cases[i].raw;
    service.name = "S" + std::to_string(i);
    d.services.push_back(service);
  }
  const Json probe = ProbeGenerated(d);
  ASSERT_EQ(probe["services"].Size(), cases.size());
  for (const Json& s : probe["services"].items) {
    // Ids were given as index + 1. An id of 0 wraps to the largest size_t, which the check below
    // rejects before it is used as an index.
    const size_t i = static_cast<size_t>(s["id"].Int()) - 1;
    ASSERT_LT(i, cases.size());
    EXPECT_EQ(s["provider"].text, cases[i].utf8) << "service " << i + 1;
    EXPECT_EQ(s["name"].text, "S" + std::to_string(i));
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// DVB subtitle streams are decoded and delivered, so supported; teletext
// is only catalogued. Its page reads as in the text, magazine 0 being 8.
TEST(ProbeCatalogue, SubtitlesAreSupportedAndTeletextPagesReadAsShown) {
  tsgen::Description d;
  d.duration = 1;
  tsgen::ProgramSpec program;
  tsgen::StreamSpec audio;
  audio.pid = 0x101;
  audio.format = "silence";
  tsgen::StreamSpec subtitles;
  subtitles.pid = 0x102;
  // Subtitles and teletext both use stream type 0x06, so only their descriptors tell them apart.
  subtitles.streamType = 0x06;
  subtitles.descriptors = {tsgen::SubtitlingDescriptor({{"deu", 0x10, 1, 1}})};
  tsgen::StreamSpec teletext;
  teletext.pid = 0x103;
  teletext.streamType = 0x06;
  // The last two values are the magazine and the page byte, whose two hex digits are shown as they
  // stand: magazine 0 with 0x88 reads 888, magazine 1 with 0x2A reads 12A.
  teletext.descriptors = {tsgen::TeletextDescriptor({{"fra", 2, 0, 0x88}, {"fra", 1, 1, 0x2A}})};
  program.streams = {audio, subtitles, teletext};
  d.programs.push_back(program);
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/private.ts";
  ASSERT_FALSE(WriteGenerated(d, path).has_value());
  const Json probe = ProbeJson(path);
  const CommandResult text = RunPelloway({"probe", path});
  // Both runs read the file, so it can go only now; the checks below work on captured output.
  RemoveTree(dir);
  std::map<int64_t, const Json*> byPid;
  for (const Json& s : probe["programs"][0]["streams"].items) byPid[s["pid"].Int()] = &s;
  ASSERT_EQ(byPid.size(), 3u);
  EXPECT_TRUE((*byPid[0x102])["supported"].boolean);
  EXPECT_FALSE((*byPid[0x103])["supported"].boolean);
  const Json& pages = (*byPid[0x103])["teletext"];
  ASSERT_EQ(pages.Size(), 2u);
  EXPECT_EQ(pages[0]["page"].text, "888");
  EXPECT_EQ(pages[1]["page"].text, "12A");
  EXPECT_NE(text.out.find("page 888"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("page 12A"), std::string::npos) << text.out;
}

// The MPEG-2 sequence header's bit rate is shown in kbit/s.
TEST(ProbeText, Mpeg2BitRateIsInKilobits) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/m2v.ts";
  if (!HaveProgram("ffmpeg") ||
      !Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t", "1", "-c:v",
               "mpeg2video", "-b:v", "15M", "-maxrate", "15M", "-bufsize", "2M", path})) {
    // GTEST_SKIP returns from the test, so the directory must be removed first.
    RemoveTree(dir);
    GTEST_SKIP() << "ffmpeg could not write the stream";
  }
  const CommandResult text = RunPelloway({"probe", path});
  RemoveTree(dir);
  // The header counts in units of 400 bit/s: 15 Mbit/s is 37500 units, and 37500 * 400 / 1000
  // gives 15000. The leading space keeps a longer number ending in 15000 from matching.
  EXPECT_NE(text.out.find(" 15000 kbit/s"), std::string::npos) << text.out;
}

// The readable catalogue names every stream and service the JSON one has.
TEST(ProbeText, NamesEveryStreamAndServiceOfTheJson) {
  const Json json = ProbeJson(SamplePath());
  const CommandResult text = RunPelloway({"probe", SamplePath()});
  ASSERT_EQ(text.status, 0) << text.err;
  // Without a minimum, an empty stream list would let the loop below pass without checking
  // anything.
  ASSERT_GE(json["programs"][0]["streams"].Size(), 6u);
  for (const Json& s : json["programs"][0]["streams"].items) {
    char pid[32];
    // The padding is part of the match: PID 496 must appear as "PID   496 (0x01F0)", with the
    // decimal number right-aligned to five places.
    std::snprintf(pid, sizeof pid, "PID %5lld (0x%04llX)", static_cast<long long>(s["pid"].Int()),
                  static_cast<long long>(s["pid"].Int()));
    EXPECT_NE(text.out.find(pid), std::string::npos) << pid << "\n" << text.out;
  }
  for (const Json& s : json["services"].items) {
    EXPECT_NE(text.out.find(s["provider"].text + " / " + s["name"].text), std::string::npos) << text.out;
  }
  EXPECT_NE(text.out.find("system 0x0B00 on PID 496"), std::string::npos) << text.out;
}

// The sample's NIT (network name, service list, terrestrial delivery) and its
// transport-stream loop reach the catalogue.
TEST(ProbeNetwork, ShowsTheNetworkTableOfTheSample) {
  const Json json = ProbeJson(SamplePath());
  const Json& network = json["network"];
  EXPECT_EQ(network["name"].text, "Pelloway Network");
  ASSERT_EQ(network["serviceList"].Size(), 1u);
  EXPECT_EQ(network["serviceList"][0]["id"].Int(), 1);
  // The sample has only terrestrial delivery, so the cable entry must be null and not filled from
  // the wrong descriptor.
  EXPECT_FALSE(network["terrestrial"].IsNull());
  EXPECT_TRUE(network["cable"].IsNull());
  ASSERT_EQ(json["transportStreams"].Size(), 1u);
  EXPECT_EQ(json["transportStreams"][0]["id"].Int(), 1025);
}

}  // namespace
}  // namespace e2e
