/*
 * Turns the command line of the play command into a PlaySettings, settles the output paths, and
 * prints the summary and the usage text. ParsePlaySettings splits the arguments and copies the
 * plain strings, then ParseNumbers and ParseChoices convert and check the rest; the first failure
 * ends the parse with its reason in error. Numeric options that are not given keep their defaults.
 * ResolveOutputs must run before NameByType, which replaces only the provisional names it filled
 * in, and before RemoveEmptyOutDir, which relies on its record of whether the folder was made.
 */
#include "host/play_settings.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "host/arguments.h"

namespace {

// Names stand without their leading dashes. The entries marked false are those the usage text
// shows without a value. A new option needs an entry here as well as a line in PlayUsage.
const std::vector<OptionSpec> kOptions = {
    {"out-dir"}, {"video-out"}, {"audio-out"}, {"subtitles-out"}, {"samples"}, {"events"},
    {"select"}, {"audio-lang"}, {"subtitle-lang"}, {"audio-type"}, {"options"},
    {"timestamp-mode"}, {"interface"}, {"interface-index"}, {"http-version"},
    {"subtitle-format"}, {"canvas"}, {"seek"}, {"rate"}, {"trace", false}, {"duration"},
    {"idle-exit"}, {"clock"}, {"quiet", false}, {"null", false}, {"help", false},
    {"timeout"}, {"changes"}};

bool ParsePid(const std::string& text, uint16_t& pid) {
  const auto value = ParseInteger(text);
  // A PID has 13 bits, so 0x1FFF (8191) is the largest. The check comes before the narrowing cast,
  // which would turn 65537 into 1.
  if (!value || *value < 0 || *value > 0x1FFF) return false;
  pid = static_cast<uint16_t>(*value);
  return true;
}

bool ParseSelect(const std::string& text, PlaySettings& s) {
  std::stringstream in(text);
  std::string v, a, sub;
  if (!std::getline(in, v, ',') || !std::getline(in, a, ',')) return false;
  // The result is not tested because the third field is optional: "256,257" leaves it empty, and
  // the next line makes it PID 0.
  std::getline(in, sub, ',');
  if (sub.empty()) sub = "0";
  s.select = true;
  return ParsePid(v, s.selectVideo) && ParsePid(a, s.selectAudio) && ParsePid(sub, s.selectSubtitles);
}

// "6:stop,3:rate=2,3:rate=1"
bool ParseChanges(const std::string& text, PlaySettings& s) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    const auto at = ParseSeconds(item.substr(0, colon));
    const std::string what = item.substr(colon + 1);
    // A change starts with rate 0, which means stop, so "stop" needs no assignment below.
    // "6:stop,3:rate=2" gives {6, 0} and {3, 2}; the second falls due 3 seconds after the first,
    // not 3 seconds into the play.
    PlaySettings::Change change;
    if (!at || *at < 0) return false;
    change.at = *at;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; substr(5) then skips "rate=".
    if (what.rfind("rate=", 0) == 0) {
      const auto rate = ParseSeconds(what.substr(5));
      // Zero must be refused here, since a stored rate of 0 would be carried out as a stop.
      if (!rate || *rate <= 0) return false;
      change.rate = *rate;
    } else if (what != "stop") {
      return false;
    }
    s.changes.push_back(change);
  }
  // An empty list counts as an error. Items before a bad one are already stored in s, so the
  // settings are not to be used after a failure.
  return !s.changes.empty();
}

// An absent option is a success that leaves out untouched, which is how the defaults in
// PlaySettings survive.
bool Seconds(const Arguments& args, const char* name, double& out, std::string& error) {
  if (!args.Has(name)) return true;
  const auto value = ParseSeconds(args.Get(name));
  if (!value) {
    error = std::string("--") + name + " needs a number of seconds";
    return false;
  }
  out = *value;
  return true;
}

// Works like Seconds, with both bounds included: --timestamp-mode 2 fails with "needs a number
// from 0 to 1".
bool Integer(const Arguments& args, const char* name, int64_t low, int64_t high, int64_t& out,
             std::string& error) {
  if (!args.Has(name)) return true;
  const auto value = ParseInteger(args.Get(name));
  if (!value || *value < low || *value > high) {
    error = std::string("--") + name + " needs a number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  }
  out = *value;
  return true;
}

bool ParseNumbers(const Arguments& args, PlaySettings& s, std::string& error) {
  // The two values of -1 lie outside the ranges accepted below, so "not given" stays distinct from
  // an explicit 0.
  int64_t audioType = 0, options = 0, timestampMode = -1, index = -1;
  if (!Integer(args, "audio-type", 0, 0xFF, audioType, error) ||
      !Integer(args, "options", 0, 0xFF, options, error) ||
      !Integer(args, "timestamp-mode", 0, 1, timestampMode, error) ||
      !Integer(args, "interface-index", 0, 1 << 30, index, error)) {
    return false;
  }
  // The bounds checked above make these casts lossless: 0xFF fits a uint8_t and 1 << 30 fits an
  // int.
  s.audioType = static_cast<uint16_t>(audioType);
  s.options = static_cast<uint8_t>(options);
  s.timestampMode = static_cast<int32_t>(timestampMode);
  s.source.interfaceIndex = static_cast<int>(index);
  if (!Seconds(args, "seek", s.seekSeconds, error) || !Seconds(args, "duration", s.durationSeconds, error) ||
      !Seconds(args, "idle-exit", s.idleExitSeconds, error) ||
      !Seconds(args, "timeout", s.analysisTimeoutSeconds, error)) {
    return false;
  }
  if (args.Has("rate")) {
    const auto rate = ParseSeconds(args.Get("rate"));
    if (!rate || *rate <= 0) {
      error = "--rate needs a positive number";
      return false;
    }
    s.rate = *rate;
  }
  if (args.Has("changes") && !ParseChanges(args.Get("changes"), s)) {
    error = "--changes needs SECONDS:stop or SECONDS:rate=R items, comma-separated";
    return false;
  }
  return true;
}

bool ParseChoices(const Arguments& args, PlaySettings& s, std::string& error) {
  if (args.Has("select") && !ParseSelect(args.Get("select"), s)) {
    error = "--select needs VIDEO,AUDIO[,SUBTITLES] PIDs (decimal or 0x hex)";
    return false;
  }
  const std::string format = args.Get("subtitle-format", "argb");
  if (format != "argb" && format != "ayuv") {
    error = "--subtitle-format is argb or ayuv";
    return false;
  }
  s.ayuv = format == "ayuv";
  if (args.Has("canvas")) {
    int w = 0, h = 0;
    char tail = 0;
    // The extra %c catches trailing text: "720x576" converts two items and passes, "720x576p"
    // converts three and "720" only one, so both are refused.
    if (std::sscanf(args.Get("canvas").c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) {
      error = "--canvas needs WIDTHxHEIGHT";
      return false;
    }
    s.canvasWidth = w;
    s.canvasHeight = h;
  }
  const std::string clock = args.Get("clock", "");
  if (!clock.empty() && clock != "realtime" && clock != "media") {
    error = "--clock is realtime or media";
    return false;
  }
  // Kept apart from realtimeClock, which is false both for an explicit "media" and for no choice
  // at all.
  s.clockGiven = !clock.empty();
  s.realtimeClock = clock == "realtime";
  if (args.Has("http-version")) {
    const std::string v = args.Get("http-version");
    if (v != "0" && v != "1") {
      error = "--http-version is 0 (HTTP/1.0) or 1 (HTTP/1.1)";
      return false;
    }
    s.source.httpVersion = v == "1" ? 1 : 0;
  }
  for (const char* lang : {"audio-lang", "subtitle-lang"}) {
    // Only the length is checked: "deu" passes and "deutsch" is refused.
    if (args.Has(lang) && args.Get(lang).size() > 3) {
      error = std::string("--") + lang + " needs an ISO 639 code of up to 3 letters";
      return false;
    }
  }
  s.audioLanguage = args.Get("audio-lang");
  s.subtitleLanguage = args.Get("subtitle-lang");
  return true;
}

}  // namespace

bool ParsePlaySettings(int argc, char** argv, PlaySettings& s, std::string& error) {
  Arguments args;
  // Parsing starts at index 2, past the program name and the command word.
  if (!ParseArguments(argc, argv, 2, kOptions, args, error)) {
    error += " (usage: pelloway play LOCATION [OPTIONS]; pelloway play --help)";
    return false;
  }
  s.help = args.Has("help");
  // Help succeeds without a location, so the caller has to look at s.help before using the other
  // settings.
  if (s.help) return true;
  if (args.positional.size() != 1) {
    error = "usage: pelloway play LOCATION [OPTIONS] (pelloway play --help)";
    return false;
  }
  s.location = args.positional[0];
  s.source.interfaceAddress = args.Get("interface");
  s.outDir = args.Get("out-dir");
  s.paths.video = args.Get("video-out");
  s.paths.audio = args.Get("audio-out");
  s.paths.subtitlesDir = args.Get("subtitles-out");
  s.paths.samples = args.Get("samples");
  s.paths.events = args.Get("events");
  s.trace = args.Has("trace");
  s.quiet = args.Has("quiet");
  s.discard = args.Has("null");
  // ParseChoices runs only if ParseNumbers succeeded, so the first reason is not overwritten.
  return ParseNumbers(args, s, error) && ParseChoices(args, s, error);
}

bool PlaySettings::ResolveOutputs(std::string& error) {
  if (outDir.empty()) return true;
  std::error_code ec;
  // The result is true only if a folder was really made; one that already existed gives false, and
  // RemoveEmptyOutDir then leaves it alone.
  outDirCreated = std::filesystem::create_directories(outDir, ec);
  if (ec || !std::filesystem::is_directory(outDir)) {
    error = "cannot make the folder " + outDir + ": " +
            (ec ? ec.message() : std::string("a file of that name is in the way"));
    return false;
  }
  // Only paths still empty are filled, so --video-out keeps its own file while the other outputs
  // go into the folder. The catalogue has no option of its own and is named only here.
  if (paths.video.empty()) paths.video = outDir + "/video.bin";
  if (paths.audio.empty()) paths.audio = outDir + "/audio.bin";
  if (paths.subtitlesDir.empty()) paths.subtitlesDir = outDir + "/subtitles";
  if (paths.samples.empty()) paths.samples = outDir + "/samples.jsonl";
  if (paths.events.empty()) paths.events = outDir + "/events.jsonl";
  catalogueOut = outDir + "/catalogue.json";
  return true;
}

// With --out-dir d and the extension "ts", "d/video.bin" becomes "d/video.ts"; any other path is
// left as it is. PlayOutputs keeps its own copy of the paths, so new names must also reach it
// through SetPayloadPaths before the first sample.
void PlaySettings::NameByType(const std::string& videoExtension, const std::string& audioExtension) {
  if (outDir.empty()) return;
  if (paths.video == outDir + "/video.bin") paths.video = outDir + "/video." + videoExtension;
  if (paths.audio == outDir + "/audio.bin") paths.audio = outDir + "/audio." + audioExtension;
}

void PlaySettings::RemoveEmptyOutDir() const {
  std::error_code ec;
  // The error_code forms do not throw on a file system error: if the emptiness test fails it gives
  // false, and the folder stays.
  if (outDirCreated && std::filesystem::is_empty(outDir, ec)) std::filesystem::remove(outDir, ec);
}

void PlaySettings::Summarise(uint64_t videoSamples, uint64_t audioSamples, uint64_t pictures) const {
  if (discard) {
    std::printf("%llu video, %llu audio samples, %llu subtitle pictures (discarded)\n",
                static_cast<unsigned long long>(videoSamples),
                static_cast<unsigned long long>(audioSamples),
                static_cast<unsigned long long>(pictures));
    return;
  }
  // Outputs that were not asked for have an empty path and get no line. Paths longer than 40
  // characters are printed whole and push the text to the right.
  const auto line = [](const std::string& path, const char* what) {
    if (!path.empty()) std::printf("  %-40s %s\n", path.c_str(), what);
  };
  std::printf("written:\n");
  // The temporary string lives until the end of the full statement, so its c_str() is valid during
  // the call.
  line(paths.video, (std::to_string(videoSamples) + " video samples").c_str());
  line(paths.audio, (std::to_string(audioSamples) + " audio samples").c_str());
  line(paths.subtitlesDir, (std::to_string(pictures) + " subtitle pictures (PNG, index.jsonl)").c_str());
  line(paths.samples, "one line per sample");
  line(paths.events, "one line per graph event");
  line(catalogueOut, "programs, streams and services");
}

// The text is a literal with static lifetime, so the caller must not free it. The defaults it
// quotes, 2 seconds for --idle-exit and 15 for --timeout, repeat the initial values in
// PlaySettings and have to be changed together with them.
const char* PlayUsage() {
  return R"(usage: pelloway play LOCATION [OPTIONS]

LOCATION: udp://GROUP:PORT, rtp://GROUP:PORT, http://[USER:PASSWORD@]HOST[:PORT]/PATH,
or a transport-stream file (.ts, .mpg, .mpeg).

outputs:
  --out-dir DIR           video.EXT, audio.EXT, subtitles/, samples.jsonl, events.jsonl,
                          catalogue.json
  --video-out FILE        payload bytes of the video samples, in delivery order
  --audio-out FILE        payload bytes of the audio samples
  --subtitles-out DIR     a PNG for each changed subtitle picture, and index.jsonl
  --samples FILE          one JSON line per sample
  --events FILE           one JSON line per graph event
  --null                  count the samples and discard them
stream choice:
  --select V,A[,S]        PIDs to play (decimal or 0x hex)
  --audio-lang L, --subtitle-lang L   preferred ISO 639 languages
  --audio-type T          preferred audio stream_type (3, 4, 0x0F, 0x11, 0x81, 0x87)
  --options BITS          the filter's option bits
  --timestamp-mode 0|1    1: sample times from PTS, 0: by counting fields
  --subtitle-format argb|ayuv   --canvas WxH
source:
  --interface ADDR, --interface-index N, --http-version 0|1
playing:
  --seek SECONDS          start position (files)
  --rate R                playback rate
  --changes LIST          while playing, in turn: S:stop (stop and play again) or S:rate=R,
                          each S seconds after the one before (with --clock realtime)
  --duration SECONDS      stop after that long
  --idle-exit SECONDS     files: stop once no sample came for that long (default 2)
  --clock realtime|media  realtime: play on the wall clock; media (files' default): as fast
                          as samples come, the clock following the video sample times
  --timeout SECONDS       give up the analysis after that long (default 15)
  --trace                 the filter's trace lines on standard error
  --quiet                 no progress line and no summary
)";
}
