// tsgen: writes a transport stream from a description file and/or options.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tsgen/description.h"

namespace {

const char* kUsage = R"(usage: tsgen [options]
Writes an MPEG-2 transport stream (or RTP datagrams) built from a description.

  --describe FILE     read description directives from FILE ("-" for standard input)
  --line "TEXT"       one more description line (repeatable), e.g. --line "cc-skip 0x101 10"
  --out FILE          output file (required, here or in the description)
  --layout N          188, 192 or 204
  --duration S        seconds of content (default 2)
  --pts-origin T      90 kHz origin of all time stamps; negative counts back from 2^33,
                      e.g. --pts-origin -90000 wraps one second in
  --pts-delay T, --mux-rate BITS, --table-interval MS, --share-packets yes|no,
  --tsid N, --onid N  as the directives of the same name

When the description names no program, one is made from these:
  --video-file F      elementary video stream (Annex B H.264 or MPEG-2 video)
  --video-format F    h264 (default) or mpeg2
  --video-pid P       default 0x101
  --fps R             H.264 frame rate (default 25)
  --audio-file F      MPEG audio, AC-3 or LOAS/LATM frames; without it silent MPEG-1 Layer II
  --audio-format F    mpa (default), ac3, latm
  --audio-pid P       default 0x102
  --audio-lang L      ISO 639 code for the audio stream
  --no-audio          no audio stream
  --service-name T, --provider T   SDT service 1 (default "tsgen" / "pelloway")
  program 1 with PMT PID 0x100; the PCR rides on the first stream.

RTP output:
  --rtp               frame as RTP datagrams (payload type 33) in a datagram list file
  --ssrc N, --per-datagram N

Examples:
  tsgen --out a.ts --duration 1
  tsgen --out v.ts --layout 192 --video-file v.h264 --audio-lang deu --pts-origin -45000
  tsgen --describe streams.txt --line "cc-dup 0x101 5"

)";

// Decides whether main consumes the next argument as a value. A new option with a value must be
// listed here as well as handled in main, or it is rejected as unknown. The match is exact, so
// --out=a.ts is not accepted.
bool TakesValue(const std::string& o) {
  static const char* kWith[] = {"--describe",       "--line",          "--out",       "--layout",
                                "--duration",       "--pts-origin",    "--pts-delay", "--mux-rate",
                                "--table-interval", "--share-packets", "--tsid",      "--onid",
                                "--video-file",     "--video-format",  "--video-pid", "--fps",
                                "--audio-file",     "--audio-format",  "--audio-pid", "--audio-lang",
                                "--service-name",   "--provider",      "--ssrc",      "--per-datagram"};
  for (const char* w : kWith)
    if (o == w) return true;
  return false;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Returns the exit status so that main can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "tsgen: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Keeps the last value given for each option, while ordered keeps every occurrence in
  // command-line order, which repeated --line and --describe options rely on.
  std::map<std::string, std::string> opt;
  std::vector<std::pair<std::string, std::string>> ordered;
  bool rtp = false, noAudio = false;
  for (int i = 1; i < argc; ++i) {
    const std::string o = argv[i];
    if (o == "--help" || o == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(tsgen::DescriptionHelp(), stdout);
      return 0;
    }
    if (o == "--rtp") {
      rtp = true;
    } else if (o == "--no-audio") {
      noAudio = true;
    } else if (TakesValue(o)) {
      if (i + 1 >= argc) return Fail(o + " needs a value");
      opt[o] = argv[++i];
      ordered.emplace_back(o, opt[o]);
    } else {
      return Fail("unknown option " + o + " (see --help)");
    }
  }

  tsgen::Description d;
  std::vector<std::string> lines;
  // Description files are parsed at once, but option lines are only queued. The parser therefore
  // sees the options after all files, wherever they stand: with --duration 1 --describe f, the
  // file f is read first.
  for (const auto& [o, v] : ordered) {
    if (o == "--describe") {
      std::ifstream file;
      std::istream* in = &std::cin;
      if (v != "-") {
        file.open(v);
        if (!file) return Fail("cannot read " + v);
        in = &file;
      }
      // The parser returns a value only on failure, and that value is the message text.
      if (auto e = tsgen::ParseDescription(d, *in)) return Fail(v + ": " + *e);
    } else if (o == "--line") {
      lines.push_back(v);
    } else if (o == "--out" || o == "--layout" || o == "--duration" || o == "--pts-origin" || o == "--pts-delay" ||
               o == "--mux-rate" || o == "--table-interval" || o == "--share-packets" || o == "--tsid" ||
               o == "--onid") {
      // Dropping the two dashes yields the directive name, so --layout 192 becomes layout "192".
      // Option and directive names must stay the same for this to work.
      lines.push_back(o.substr(2) + " " + Quote(v));
    }
  }
  // Either --ssrc or --per-datagram turns RTP on without --rtp. With --ssrc 5 --per-datagram 3 the
  // line is rtp ssrc=5 per-datagram=3.
  if (rtp || opt.count("--ssrc") || opt.count("--per-datagram")) {
    std::string l = "rtp";
    if (opt.count("--ssrc")) l += " ssrc=" + opt["--ssrc"];
    if (opt.count("--per-datagram")) l += " per-datagram=" + opt["--per-datagram"];
    lines.push_back(l);
  }
  for (const auto& l : lines)
    if (auto e = tsgen::ParseDescriptionLine(d, l)) return Fail(Quote(l) + ": " + *e);

  // Tested only after all files and lines are parsed, since any of them may add a program. If one
  // did, the video, audio and service options are accepted but have no effect.
  if (d.programs.empty()) {
    std::vector<std::string> quick = {"program 1 pmt=0x100"};
    // The other video options count only when a file is given. With --video-file v.h264 --fps 30
    // the line is: stream 0x101 format=h264 file="v.h264" fps=30.
    if (opt.count("--video-file")) {
      const std::string format = opt.count("--video-format") ? opt["--video-format"] : "h264";
      quick.push_back("stream " + (opt.count("--video-pid") ? opt["--video-pid"] : "0x101") + " format=" + format +
                      " file=" + Quote(opt["--video-file"]) + (opt.count("--fps") ? " fps=" + opt["--fps"] : ""));
    }
    // Without --audio-file the stream is silence and --audio-format is not used, but the PID and
    // language still apply.
    if (!noAudio) {
      std::string a = "stream " + (opt.count("--audio-pid") ? opt["--audio-pid"] : "0x102");
      if (opt.count("--audio-file")) {
        a += " format=" + (opt.count("--audio-format") ? opt["--audio-format"] : "mpa") +
             " file=" + Quote(opt["--audio-file"]);
      } else {
        a += " format=silence";
      }
      if (opt.count("--audio-lang")) a += " lang=" + opt["--audio-lang"];
      quick.push_back(a);
    }
    // A service already in the description is kept, and --service-name and --provider are then
    // ignored.
    if (d.services.empty()) {
      quick.push_back("service 1 provider=" + Quote(opt.count("--provider") ? opt["--provider"] : "pelloway") +
                      " name=" + Quote(opt.count("--service-name") ? opt["--service-name"] : "tsgen"));
    }
    for (const auto& l : quick)
      if (auto e = tsgen::ParseDescriptionLine(d, l)) return Fail(Quote(l) + ": " + *e);
  }
  // Checked this late because the output name may come from a description file as well as from
  // --out.
  if (d.out.empty()) return Fail("no output file (--out)");

  std::vector<tsgen::TimedPacket> packets;
  // Generation and rendering finish before the output is opened, because opening truncates it. A
  // description that fails to generate thus leaves an earlier output file as it was.
  if (auto e = tsgen::Generate(d, packets)) return Fail(*e);
  const tsgen::Bytes bytes = tsgen::Render(d, packets);
  // Binary mode keeps platforms with newline translation from altering the bytes.
  std::ofstream out(d.out, std::ios::binary | std::ios::trunc);
  if (!out) return Fail("cannot write " + d.out);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return Fail("write failed: " + d.out);
  std::fprintf(stderr, "tsgen: %zu packets, %zu bytes to %s\n", packets.size(), bytes.size(), d.out.c_str());
  return 0;
}
