/*
 * Turns a line-based text description into transport stream packets and then into output bytes.
 * Each line is split into a directive, positional words and key=value options, and Dispatch stores
 * the result in a shared Description. Line order matters: a stream joins the last program,
 * pmt-version needs its program declared already, and eit copies the identifiers set so far.
 * Generate reads the finished Description, loads the elementary streams, builds the tables and
 * runs the muxer; Render wraps the packets in RTP or a packet layout. Errors travel back as
 * optional strings, where no value means success.
 */
#include "tsgen/description.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tsgen/layout.h"
#include "tsgen/sections.h"

namespace tsgen {
namespace {

// The same key=value pairs are held twice. The map gives the last value of a repeated key, which
// suits single settings; the ordered list keeps repeats, which descriptors need because their
// order on the line becomes their order in the table.
struct Line {
  std::vector<std::string> words;  // positional words after the directive
  std::map<std::string, std::string> options;
  std::vector<std::pair<std::string, std::string>> ordered;  // options in line order, repeats kept
};

// Quotes may open in the middle of a word, so name="Channel One" is the single word name=Channel
// One. A blank or comment line succeeds with directive left as it was, which the caller must have
// set to empty.
std::optional<std::string> Split(const std::string& text, std::string& directive, Line& line) {
  std::vector<std::string> words;
  std::string cur;
  bool inQuote = false, have = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuote) {
      if (c == '"')
        inQuote = false;
      else
        cur += c;
    } else if (c == '"') {
      // Setting have makes "" count as a word, although it adds no characters.
      inQuote = have = true;
    } else if (c == '#') {
      // Inside quotes a # is an ordinary character; outside them it ends the line, even in the
      // middle of a word.
      break;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (have) words.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (inQuote) return "unterminated quote";
  if (have) words.push_back(cur);
  if (words.empty()) return std::nullopt;
  directive = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    // The first = divides key from value, so a=b=c has the key a and the value b=c. A word that
    // starts with = has no key and stays positional. Quotes are already gone here, so a quoted
    // word containing = is divided too.
    const auto eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      line.words.push_back(words[i]);
    } else {
      line.options[words[i].substr(0, eq)] = words[i].substr(eq + 1);
      line.ordered.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
    }
  }
  return std::nullopt;
}

// Base 0 accepts decimal, 0x hex and octal with a leading 0, and a minus sign is allowed. The
// whole string has to be used, so "12ms" fails.
bool Number(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  size_t used = 0;
  try {
    v = std::stoll(s, &used, 0);
  } catch (...) {
    return false;
  }
  return used == s.size();
}

bool Real(const std::string& s, double& v) {
  size_t used = 0;
  try {
    v = std::stod(s, &used);
  } catch (...) {
    return false;
  }
  return used == s.size();
}

// getline yields no field after a final separator: "a/b/" gives two fields, "a//b" gives three
// with an empty middle one, and an empty string gives none. Callers check the number of fields
// with this in mind.
std::vector<std::string> Fields(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// Numbers separated by '/', each checked.
bool Numbers(const std::string& s, size_t count, std::vector<int64_t>& out) {
  // The count is checked before out is touched, and on success out holds exactly count values, so
  // callers can index it without further tests.
  const auto f = Fields(s, '/');
  if (f.size() != count) return false;
  out.clear();
  for (const auto& x : f) {
    int64_t v = 0;
    if (!Number(x, v)) return false;
    out.push_back(v);
  }
  return true;
}

// Two digits make a byte, so "0A1B" gives 0x0A, 0x1B. An odd number of digits fails, and an empty
// string is a valid empty body.
bool Hex(const std::string& s, Bytes& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int64_t v = 0;
    if (!Number("0x" + s.substr(i, 2), v)) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

using Error = std::optional<std::string>;

// Descriptor options shared by stream, network and transport lines.
Error AddDescriptor(const std::string& key, const std::string& value, std::vector<Bytes>& out, bool& used) {
  // Assumed true until the final else finds no matching key, so a known key with a bad value
  // returns its error and an unknown one returns no error with used false. The caller then decides
  // whether the key is an option of its own.
  used = true;
  std::vector<int64_t> n;
  if (key == "lang") {
    out.push_back(Iso639LanguageDescriptor(value));
  } else if (key == "ac3") {
    out.push_back(Ac3Descriptor());
  } else if (key == "registration") {
    out.push_back(RegistrationDescriptor(value));
  } else if (key == "ca") {
    if (!Numbers(value, 2, n)) return "ca=SYSTEM/PID";
    out.push_back(CaDescriptor(static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1])));
  } else if (key == "subtitling") {
    const auto f = Fields(value, '/');
    // The language is text, so only the three fields after it are joined again and passed through
    // Numbers: eng/16/1/1 checks "16/1/1" and leaves n with 16, 1 and 1.
    if (f.size() != 4 || !Numbers(f[1] + "/" + f[2] + "/" + f[3], 3, n))
      return "subtitling=LANG/TYPE/COMPOSITION/ANCILLARY";
    out.push_back(SubtitlingDescriptor(
        {{f[0], static_cast<uint8_t>(n[0]), static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[2])}}));
  } else if (key == "teletext") {
    const auto f = Fields(value, '/');
    if (f.size() != 4 || !Numbers(f[1] + "/" + f[2] + "/" + f[3], 3, n)) return "teletext=LANG/TYPE/MAGAZINE/PAGE";
    out.push_back(TeletextDescriptor(
        {{f[0], static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2])}}));
  } else if (key == "descriptor") {
    const auto f = Fields(value, ':');
    Bytes body;
    int64_t tag = 0;
    // The bytes are optional: a tag alone gives a descriptor with an empty body.
    if (f.empty() || f.size() > 2 || !Number(f[0], tag) || (f.size() == 2 && !Hex(f[1], body)))
      return "descriptor=TAG:HEXBYTES";
    out.push_back(RawDescriptor(static_cast<uint8_t>(tag), body));
  } else if (key == "name") {
    out.push_back(NetworkNameDescriptor(value));
  } else if (key == "services") {
    std::vector<ServiceListEntry> list;
    for (const auto& e : Fields(value, ',')) {
      const auto p = Fields(e, ':');
      // The type falls back to 1 for an entry without a colon, so services=1,2:25 lists service 1
      // with type 1 and service 2 with type 25.
      int64_t id = 0, type = 1;
      if (p.empty() || p.size() > 2 || !Number(p[0], id) || (p.size() == 2 && !Number(p[1], type)))
        return "services=ID:TYPE,ID:TYPE...";
      list.push_back({static_cast<uint16_t>(id), static_cast<uint8_t>(type)});
    }
    out.push_back(ServiceListDescriptor(list));
  } else if (key == "cable") {
    if (!Numbers(value, 5, n)) return "cable=FREQUENCY/FEC_OUTER/MODULATION/SYMBOL_RATE/FEC_INNER";
    out.push_back(
        CableDeliveryDescriptor({static_cast<uint32_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]),
                                 static_cast<uint32_t>(n[3]), static_cast<uint8_t>(n[4])}));
  } else if (key == "satellite") {
    if (!Numbers(value, 9, n))
      return "satellite=FREQUENCY/ORBIT/WEST_EAST/POLARIZATION/ROLL_OFF/SYSTEM/MODULATION/SYMBOL_RATE/FEC";
    SatelliteDelivery s;
    s.frequency = static_cast<uint32_t>(n[0]);
    s.orbitalPosition = static_cast<uint16_t>(n[1]);
    s.westEastFlag = static_cast<uint8_t>(n[2]);
    s.polarization = static_cast<uint8_t>(n[3]);
    s.rollOff = static_cast<uint8_t>(n[4]);
    s.modulationSystem = static_cast<uint8_t>(n[5]);
    s.modulationType = static_cast<uint8_t>(n[6]);
    s.symbolRate = static_cast<uint32_t>(n[7]);
    s.fecInner = static_cast<uint8_t>(n[8]);
    out.push_back(SatelliteDeliveryDescriptor(s));
  } else if (key == "terrestrial") {
    if (!Numbers(value, 12, n))
      return "terrestrial=FREQ/BANDWIDTH/PRIORITY/TIME_SLICING/MPE_FEC/CONSTELLATION/HIERARCHY/HP/LP/GUARD/MODE/OTHER";
    TerrestrialDelivery t;
    t.centreFrequency = static_cast<uint32_t>(n[0]);
    t.bandwidth = static_cast<uint8_t>(n[1]);
    t.priority = static_cast<uint8_t>(n[2]);
    t.timeSlicingIndicator = static_cast<uint8_t>(n[3]);
    t.mpeFecIndicator = static_cast<uint8_t>(n[4]);
    t.constellation = static_cast<uint8_t>(n[5]);
    t.hierarchyInformation = static_cast<uint8_t>(n[6]);
    t.codeRateHp = static_cast<uint8_t>(n[7]);
    t.codeRateLp = static_cast<uint8_t>(n[8]);
    t.guardInterval = static_cast<uint8_t>(n[9]);
    t.transmissionMode = static_cast<uint8_t>(n[10]);
    t.otherFrequencyFlag = static_cast<uint8_t>(n[11]);
    out.push_back(TerrestrialDeliveryDescriptor(t));
  } else {
    used = false;
  }
  return std::nullopt;
}

template <typename T>
Error Int(const Line& l, const std::string& key, T& out) {
  // A missing key is no error and leaves out untouched, so the initial value of the target field
  // serves as the default. Calls can therefore be chained without testing for presence first.
  const auto it = l.options.find(key);
  if (it == l.options.end()) return std::nullopt;
  int64_t v = 0;
  if (!Number(it->second, v)) return key + "=" + it->second + ": not a number";
  out = static_cast<T>(v);
  return std::nullopt;
}

// Unlike a key=value option, a positional number is required: a missing word and one that is not a
// number give the same error, naming it by what.
Error Positional(const Line& l, size_t i, int64_t& v, const char* what) {
  if (i >= l.words.size() || !Number(l.words[i], v)) return std::string("missing or bad ") + what;
  return std::nullopt;
}

// The stream is built aside and joins the last program only after its options have been accepted,
// so a bad line adds nothing to the Description.
Error StreamLine(Description& d, const Line& l) {
  if (d.programs.empty()) return "stream before any program";
  StreamSpec s;
  int64_t pid = 0;
  if (auto e = Positional(l, 0, pid, "PID")) return e;
  s.pid = static_cast<uint16_t>(pid);
  for (const auto& [key, value] : l.ordered) {
    bool used = false;
    if (auto e = AddDescriptor(key, value, s.descriptors, used)) return e;
    if (used) continue;
    // Descriptor keys were taken above. The names in the last test are merely let through here and
    // read by the Int calls below, so a new integer option has to be added in both places or it is
    // refused as unknown.
    if (key == "format")
      s.format = value;
    else if (key == "file")
      s.file = value;
    else if (key == "fps") {
      if (!Real(value, s.fps) || s.fps <= 0) return "fps=" + value;
    } else if (key != "type" && key != "stream-id" && key != "chunk" && key != "period" && key != "units-per-pes" &&
               key != "scrambling" && key != "start" && key != "rate")
      return "unknown stream option " + key;
  }
  if (auto e = Int(l, "type", s.streamType)) return e;
  if (auto e = Int(l, "stream-id", s.streamId)) return e;
  if (auto e = Int(l, "chunk", s.chunk)) return e;
  if (auto e = Int(l, "period", s.period)) return e;
  if (auto e = Int(l, "units-per-pes", s.unitsPerPes)) return e;
  if (auto e = Int(l, "scrambling", s.scrambling)) return e;
  if (auto e = Int(l, "start", s.start)) return e;
  if (auto e = Int(l, "rate", s.sampleRate)) return e;
  d.programs.back().streams.push_back(std::move(s));
  return std::nullopt;
}

// On a word it does not know it returns an error and leaves out as it was.
Error Bool(const std::string& v, bool& out) {
  if (v == "yes" || v == "1" || v == "true")
    out = true;
  else if (v == "no" || v == "0" || v == "false")
    out = false;
  else
    return "expected yes or no: " + v;
  return std::nullopt;
}

// Mentioning rtp at all switches Render to RTP output; options left out keep the defaults already
// in rtpOptions.
Error RtpLine(Description& d, const Line& l) {
  d.rtp = true;
  RtpOptions& r = d.rtpOptions;
  if (auto e = Int(l, "ssrc", r.ssrc)) return e;
  if (auto e = Int(l, "pt", r.payloadType)) return e;
  if (auto e = Int(l, "per-datagram", r.packetsPerDatagram)) return e;
  if (auto e = Int(l, "seq", r.firstSequence)) return e;
  if (auto e = Int(l, "timestamp", r.firstTimestamp)) return e;
  size_t csrc = 0, ext = 0;
  if (auto e = Int(l, "csrc", csrc)) return e;
  if (auto e = Int(l, "ext-words", ext)) return e;
  // The RTP header counts CSRCs in four bits, hence the limit of 15. csrc=2 adds 0x43000000 and
  // 0x43000001.
  for (size_t i = 0; i < csrc && i < 15; ++i) r.csrcs.push_back(0x43000000u + static_cast<uint32_t>(i));
  // Presence of the key is tested, not its value, so ext-words=0 still asks for an extension, one
  // with no words.
  if (l.options.count("ext-words")) r.extension = RtpExtension{0xBEDE, std::vector<uint32_t>(ext, 0)};
  for (const auto& [key, value] : l.ordered) {
    // Read from the ordered list because ssrc-change may be repeated on one line, and the map
    // would keep just the last.
    if (key == "ssrc-change") {
      std::vector<int64_t> n;
      if (!Numbers(value, 2, n)) return "ssrc-change=DATAGRAM/SSRC";
      r.ssrcChanges.emplace_back(static_cast<size_t>(n[0]), static_cast<uint32_t>(n[1]));
    } else if (key == "datagrams") {
      if (value != "list" && value != "concat") return "datagrams=list|concat";
      d.datagramList = value == "list";
    }
  }
  return std::nullopt;
}

// Serves both directives: network fills the outer descriptor loop, transport opens a new entry and
// fills that entry's loop. Either one marks the network as present, which makes Generate write a
// NIT.
Error NetworkLine(Description& d, const Line& l, bool transport) {
  d.network.present = true;
  std::vector<Bytes>* target = &d.network.descriptors;
  if (transport) {
    int64_t ts = 0, on = 0;
    if (auto e = Positional(l, 0, ts, "transport_stream_id")) return e;
    if (auto e = Positional(l, 1, on, "original_network_id")) return e;
    d.network.transportStreams.push_back({static_cast<uint16_t>(ts), static_cast<uint16_t>(on), {}});
    // Taken after the push_back, which may move the vector's elements. The pointer stays valid
    // because nothing more is added to the vector during this line.
    target = &d.network.transportStreams.back().descriptors;
  } else {
    int64_t id = 0;
    if (auto e = Positional(l, 0, id, "network_id")) return e;
    d.network.id = static_cast<uint16_t>(id);
    if (auto e = Int(l, "pid", d.network.pid)) return e;
  }
  for (const auto& [key, value] : l.ordered) {
    bool used = false;
    if (auto e = AddDescriptor(key, value, *target, used)) return e;
    // pid is no descriptor key, so it has to be let through here; the network branch has already
    // read it.
    if (!used && key != "pid") return "unknown option " + key;
  }
  return std::nullopt;
}

Error Dispatch(Description& d, const std::string& directive, const Line& l) {
  // Empty when there is no positional word. Number and Real both reject an empty string, so
  // directives that parse it report their usage text.
  const std::string one = l.words.empty() ? std::string() : l.words[0];
  int64_t n = 0;
  double x = 0;
  if (directive == "out") {
    d.out = one;
  } else if (directive == "layout") {
    if (!Number(one, n) || (n != 188 && n != 192 && n != 204)) return "layout 188|192|204";
    d.layout = static_cast<int>(n);
  } else if (directive == "duration") {
    if (!Real(one, x) || x <= 0) return "duration SECONDS";
    d.duration = x;
  } else if (directive == "pts-origin") {
    if (!Number(one, n)) return "pts-origin TICKS";
    // A negative origin counts back from the wrap of the 33-bit clock: -90000 becomes 8589844592,
    // one second before it, so a test stream crosses the wrap after a second.
    d.ptsOrigin = n < 0 ? kPtsWrap + n : n;
  } else if (directive == "pts-delay") {
    if (!Number(one, n) || n < 0) return "pts-delay TICKS";
    d.ptsDelay = n;
  } else if (directive == "mux-rate") {
    if (!Number(one, n) || n < 0) return "mux-rate BITS_PER_SECOND";
    d.muxRate = n;
  } else if (directive == "table-interval") {
    if (!Real(one, x) || x <= 0) return "table-interval MS";
    d.tableIntervalMs = x;
  } else if (directive == "share-packets") {
    return Bool(one, d.sharePackets);
  } else if (directive == "tsid") {
    if (!Number(one, n)) return "tsid N";
    d.transportStreamId = static_cast<uint16_t>(n);
  } else if (directive == "onid") {
    if (!Number(one, n)) return "onid N";
    d.originalNetworkId = static_cast<uint16_t>(n);
  } else if (directive == "program") {
    ProgramSpec p;
    if (auto e = Positional(l, 0, n, "program number")) return e;
    p.number = static_cast<uint16_t>(n);
    if (auto e = Int(l, "pmt", p.pmtPid)) return e;
    if (auto e = Int(l, "pcr", p.pcrPid)) return e;
    if (auto e = Int(l, "version", p.version)) return e;
    // From here on stream lines attach to this program, until the next program line.
    d.programs.push_back(std::move(p));
  } else if (directive == "stream") {
    return StreamLine(d, l);
  } else if (directive == "pmt-version") {
    if (auto e = Positional(l, 0, n, "program number")) return e;
    PmtChange c;
    const auto at = l.options.find("at");
    // at has no default, so a missing one is an error, while version and current-next may be left
    // out.
    if (at == l.options.end() || !Real(at->second, c.at)) return "pmt-version PROGRAM at=SECONDS version=N";
    if (auto e = Int(l, "version", c.version)) return e;
    const auto cn = l.options.find("current-next");
    if (cn != l.options.end())
      if (auto e = Bool(cn->second, c.currentNext)) return e;
    // Searches the programs declared so far, so the line must follow its program line. If a number
    // was declared twice, the first one gets the change.
    for (auto& p : d.programs)
      if (p.number == n) {
        p.changes.push_back(c);
        return std::nullopt;
      }
    return "pmt-version: no program " + one;
  } else if (directive == "service") {
    ServiceSpec s;
    if (auto e = Positional(l, 0, n, "service id")) return e;
    s.id = static_cast<uint16_t>(n);
    if (auto e = Int(l, "type", s.type)) return e;
    if (auto e = Int(l, "section", s.section)) return e;
    if (l.options.count("provider")) s.provider = l.options.at("provider");
    if (l.options.count("name")) s.name = l.options.at("name");
    d.services.push_back(std::move(s));
  } else if (directive == "network") {
    return NetworkLine(d, l, false);
  } else if (directive == "transport") {
    return NetworkLine(d, l, true);
  } else if (directive == "cat") {
    int64_t pid = 0;
    if (auto e = Positional(l, 0, n, "CA system id")) return e;
    if (auto e = Positional(l, 1, pid, "CA PID")) return e;
    d.caDescriptors.push_back(CaDescriptor(static_cast<uint16_t>(n), static_cast<uint16_t>(pid)));
  } else if (directive == "eit") {
    int64_t event = 0;
    Eit eit;
    if (auto e = Positional(l, 0, n, "service id")) return e;
    if (auto e = Positional(l, 1, event, "event id")) return e;
    eit.serviceId = static_cast<uint16_t>(n);
    // The identifiers are copied now, so tsid and onid lines have to come before the eit lines
    // they are meant for. Program and service tables read them later, in Generate.
    eit.transportStreamId = d.transportStreamId;
    eit.originalNetworkId = d.originalNetworkId;
    EitEvent ev;
    ev.eventId = static_cast<uint16_t>(event);
    if (auto e = Int(l, "start", ev.startTime)) return e;
    if (auto e = Int(l, "length", ev.duration)) return e;
    const std::string lang = l.options.count("lang") ? l.options.at("lang") : "eng";
    const std::string name = l.options.count("name") ? l.options.at("name") : "";
    const std::string text = l.options.count("text") ? l.options.at("text") : "";
    // Each eit line becomes an Eit with a single event; several events of one service are several
    // lines and so several sections.
    ev.descriptors.push_back(ShortEventDescriptor(lang, name, text));
    eit.events.push_back(std::move(ev));
    d.eits.push_back(std::move(eit));
  } else if (directive == "cc-skip" || directive == "cc-dup") {
    int64_t ordinal = 0, amount = 1;
    if (auto e = Positional(l, 0, n, "PID")) return e;
    if (auto e = Positional(l, 1, ordinal, "packet ordinal")) return e;
    // The third word is optional and amount stays 1 without it, but if it is there it has to be a
    // number.
    if (l.words.size() > 2 && !Number(l.words[2], amount)) return "bad amount";
    d.breaks.push_back({static_cast<uint16_t>(n), static_cast<size_t>(ordinal),
                        directive == "cc-skip" ? ContinuityFault::Skip : ContinuityFault::Duplicate,
                        static_cast<uint8_t>(amount)});
  } else if (directive == "rtp") {
    return RtpLine(d, l);
  } else {
    return "unknown directive " + directive;
  }
  return std::nullopt;
}

// Values used when a stream line does not give its own type or stream-id. video also decides how
// stream ids are numbered and whether the PES may be unbounded.
struct FormatDefaults {
  int streamType;
  int streamId;
  bool video;
};

// An empty result means the format is unknown. Generate relies on this check before it calls
// Units, so a new format needs an entry here as well as a branch there.
std::optional<FormatDefaults> Defaults(const std::string& format) {
  if (format == "h264") return FormatDefaults{0x1B, 0xE0, true};
  if (format == "mpeg2") return FormatDefaults{0x02, 0xE0, true};
  if (format == "mpa" || format == "silence") return FormatDefaults{0x03, 0xC0, false};
  if (format == "ac3") return FormatDefaults{0x81, 0xBD, false};
  if (format == "latm") return FormatDefaults{0x11, 0xC0, false};
  if (format == "raw" || format == "list" || format == "none") return FormatDefaults{0x06, 0xBD, false};
  return std::nullopt;
}

Error LoadFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // A file that did not open is given the size -1, so it shares the error path with a failed
  // tellg.
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return "cannot read " + path;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(out.data()), size)) return "cannot read " + path;
  return std::nullopt;
}

Error Units(const StreamSpec& s, double duration, std::vector<AccessUnit>& units) {
  // No units and no error: the stream is listed in the PMT with its descriptors, but Generate
  // gives it no track, so no packets are made for it.
  if (s.format == "none") return std::nullopt;
  // Generated from the duration alone, which is why it comes before the test for a file name.
  if (s.format == "silence") {
    units = SilentMpegAudio(duration);
    return std::nullopt;
  }
  Bytes es;
  if (s.file.empty()) return "stream " + std::to_string(s.pid) + ": format " + s.format + " needs file=";
  if (auto e = LoadFile(s.file, es)) return e;
  if (s.format == "h264") {
    units = SplitH264(es, s.fps);
  } else if (s.format == "mpeg2") {
    units = SplitMpegVideo(es);
  } else if (s.format == "mpa") {
    units = SplitMpegAudio(es);
  } else if (s.format == "ac3") {
    units = SplitAc3(es);
  } else if (s.format == "latm") {
    units = SplitLatm(es, s.sampleRate);
  } else if (s.format == "list") {
    const auto list = DecodeDatagramList(es);
    if (!list) return s.file + ": not a list of 4-byte lengths and units";
    for (size_t i = 0; i < list->size(); ++i) {
      AccessUnit u;
      u.data = (*list)[i];
      // List entries carry no times, so they are spaced evenly: with period=90000 entry 0 is at 0
      // and entry 2 at 180000, two seconds later. start is added below.
      u.pts = static_cast<int64_t>(i) * s.period;
      u.randomAccess = true;
      units.push_back(std::move(u));
    }
  } else {
    // Only raw is left here, since Generate has already refused unknown formats.
    units = SplitFixed(es, s.chunk, s.period);
  }
  if (units.empty()) return "no access units found in " + s.file;
  for (auto& u : units) {
    // PTS and DTS move by the same amount, which keeps the gap between them that decoders use for
    // reordering.
    u.pts += s.start;
    if (u.dts) *u.dts += s.start;
  }
  return std::nullopt;
}

// Rounded to the nearest tick, so a decimal fraction that double cannot hold exactly does not lose
// one.
int64_t Clock(double seconds) { return static_cast<int64_t>(std::llround(seconds * kSystemClock)); }

}  // namespace

// Blank and comment lines leave directive empty and succeed without changing the Description.
std::optional<std::string> ParseDescriptionLine(Description& d, const std::string& text) {
  std::string directive;
  Line line;
  if (auto e = Split(text, directive, line)) return e;
  if (directive.empty()) return std::nullopt;
  return Dispatch(d, directive, line);
}

// Stops at the first bad line and names it, counting from 1 with blank lines included. Lines
// before it stay applied to d.
std::optional<std::string> ParseDescription(Description& d, std::istream& in) {
  std::string text;
  for (int number = 1; std::getline(in, text); ++number)
    if (auto e = ParseDescriptionLine(d, text)) return "line " + std::to_string(number) + ": " + *e;
  return std::nullopt;
}

// Programs are handled first because they supply the PAT entries, the PCR PID and the content
// size; the PAT is added once all of them are known, and the default mux rate is worked out last.
// An error returns before packets is assigned.
std::optional<std::string> Generate(const Description& d, std::vector<TimedPacket>& packets) {
  MuxOptions mo;
  mo.duration = Clock(d.duration);
  mo.ptsOrigin = d.ptsOrigin;
  mo.ptsDelay = d.ptsDelay;
  mo.breaks = d.breaks;
  const int64_t interval = Clock(d.tableIntervalMs / 1000.0);

  Muxer mux;
  Pat pat;
  pat.transportStreamId = d.transportStreamId;
  // Program number 0 in a PAT points to the network PID instead of a PMT.
  if (d.network.present) pat.programs.push_back({0, d.network.pid});
  size_t contentBytes = 0;
  for (const auto& p : d.programs) {
    pat.programs.push_back({p.number, p.pmtPid});
    Pmt pmt;
    pmt.programNumber = p.number;
    pmt.header.version = p.version;
    // Without pcr= the PCR goes on the program's first stream. A program with no streams names the
    // null PID, the convention for having no PCR.
    pmt.pcrPid = p.pcrPid >= 0 ? static_cast<uint16_t>(p.pcrPid) : (p.streams.empty() ? kNullPid : p.streams[0].pid);
    // Compares addresses, which works because p is a reference into d.programs; the muxer is given
    // the PCR PID of the first program.
    if (&p == &d.programs.front()) mo.pcrPid = pmt.pcrPid;
    int videoIndex = 0, audioIndex = 0;
    for (const auto& s : p.streams) {
      const auto def = Defaults(s.format);
      if (!def) return "unknown format " + s.format;
      pmt.streams.push_back(
          {static_cast<uint8_t>(s.streamType >= 0 ? s.streamType : def->streamType), s.pid, s.descriptors});
      EsTrack track;
      track.pid = s.pid;
      // An explicit stream-id wins. Private formats share 0xBD; others are numbered within their
      // program, so two video streams get 0xE0 and 0xE1. An explicit id does not advance the
      // numbering of the rest.
      track.streamId = static_cast<uint8_t>(s.streamId >= 0         ? s.streamId
                                            : def->streamId == 0xBD ? 0xBD
                                            : def->video            ? 0xE0 + videoIndex++
                                                                    : 0xC0 + audioIndex++);
      // A coded picture can exceed the 16-bit PES length, and a transport stream permits an
      // unspecified length for video only.
      track.unboundedPes = def->video;
      track.scrambling = s.scrambling;
      track.unitsPerPes = s.unitsPerPes;
      if (auto e = Units(s, d.duration, track.units)) return e;
      // Adds up the units whose send order time falls within the duration, for the default mux
      // rate below. Multiplying by 300 turns 90 kHz ticks into system clock ticks, and 14 bytes is
      // a PES header with a PTS. This has to come before the track is moved into the muxer.
      for (const auto& u : track.units)
        if (u.dts.value_or(u.pts) * 300 < mo.duration) contentBytes += u.data.size() + 14;
      if (!track.units.empty()) mux.AddStream(std::move(track));
    }
    TableTrack t;
    t.pid = p.pmtPid;
    t.interval = interval;
    t.sharePackets = d.sharePackets;
    t.versions.push_back({0, {BuildPmt(pmt)}});
    for (const auto& c : p.changes) {
      // The same Pmt is reused for every change with just these two fields replaced, so later
      // versions list the same streams. Both are set each time, so a currentNext of false does not
      // carry over to the next change.
      pmt.header.version = c.version;
      pmt.header.currentNext = c.currentNext;
      t.versions.push_back({Clock(c.at), {BuildPmt(pmt)}});
    }
    mux.AddTable(std::move(t));
  }
  mux.AddTable({0x0000, {{0, {BuildPat(pat)}}}, interval, 0, d.sharePackets});
  if (!d.services.empty()) {
    uint8_t last = 0;
    for (const auto& s : d.services) last = std::max(last, s.section);
    std::vector<Bytes> sections;
    for (uint8_t number = 0; number <= last; ++number) {
      // A section is built for a number even if no service uses it, so that the numbering up to
      // last has no gaps: a single service with section=2 gives empty sections 0 and 1 as well.
      Sdt sdt;
      sdt.transportStreamId = d.transportStreamId;
      sdt.originalNetworkId = d.originalNetworkId;
      sdt.header.sectionNumber = number;
      sdt.header.lastSectionNumber = last;
      // Services keep the order of their lines within a section.
      for (const auto& s : d.services)
        if (s.section == number)
          sdt.services.push_back(
              {s.id, false, !d.eits.empty(), 4, false, {ServiceDescriptor(s.type, s.provider, s.name)}});
      sections.push_back(BuildSdt(sdt));
    }
    mux.AddTable({0x0011, {{0, sections}}, interval * 5, interval / 2, d.sharePackets});
  }
  if (d.network.present) {
    Nit nit;
    nit.networkId = d.network.id;
    nit.networkDescriptors = d.network.descriptors;
    nit.transportStreams = d.network.transportStreams;
    mux.AddTable({d.network.pid, {{0, {BuildNit(nit)}}}, interval * 5, interval / 2, d.sharePackets});
  }
  // A CAT is written only when cat lines supplied descriptors for it.
  if (!d.caDescriptors.empty()) {
    Cat cat;
    cat.descriptors = d.caDescriptors;
    mux.AddTable({0x0001, {{0, {BuildCat(cat)}}}, interval * 5, interval / 3, d.sharePackets});
  }
  if (!d.eits.empty()) {
    std::vector<Bytes> sections;
    // The sections of all eit lines share one track on the EIT PID, in line order.
    for (const auto& e : d.eits) sections.push_back(BuildEit(e));
    mux.AddTable({0x0012, {{0, sections}}, interval * 5, interval / 4, d.sharePackets});
  }
  // Negative stands for not given. An explicit 0 is passed on and means unspaced packets, so it
  // must not be replaced by the estimate.
  if (d.muxRate >= 0) {
    mo.muxRate = d.muxRate;
  } else {
    const double seconds = d.duration;
    // Allows two packets per interval for the PAT and for each program's PMT. One program at 100
    // ms gives 2 × 188 × 8 × 2 / 0.1 = 60160 bit/s. With 500000 content bytes over 2 s, 2000000
    // bit/s, the rate becomes 1.5 × 2060160 + 200000 = 3290240, the margin covering packet
    // headers, stuffing and the other tables.
    const double tables = 2.0 * 188 * 8 * (1 + d.programs.size()) / (d.tableIntervalMs / 1000.0);
    mo.muxRate = static_cast<int64_t>(1.5 * (static_cast<double>(contentBytes) * 8 / seconds + tables)) + 200000;
  }
  packets = mux.Run(mo);
  return std::nullopt;
}

Bytes Render(const Description& d, const std::vector<TimedPacket>& packets) {
  // RTP output takes precedence, so the layout setting has no effect with it. The list form keeps
  // the datagram boundaries; the joined form loses them.
  if (d.rtp) {
    const auto datagrams = RtpDatagrams(packets, d.rtpOptions);
    if (d.datagramList) return EncodeDatagramList(datagrams);
    Bytes out;
    for (const auto& g : datagrams) Append(out, g);
    return out;
  }
  LayoutOptions lo;
  lo.unitSize = d.layout;
  return WriteLayout(packets, lo);
}

const char* DescriptionHelp() {
  // This text is kept by hand: directives, option names and defaults have to follow Dispatch and
  // the functions it calls.
  return R"(Description directives (one per line; "#" starts a comment; "quoted text" is one word;
numbers may be decimal or 0x hex):
  out FILE                     output file
  layout 188|192|204           packet layout (192: 4-byte arrival-time prefix; 204: 16 zero bytes after)
  duration SECONDS             stream length (default 2)
  pts-origin TICKS             added to all PTS/DTS/PCR; negative: ticks before the 2^33 wrap
  pts-delay TICKS              PTS ahead of the send time (default 9000; raise it for large
                               pictures so that a picture is sent before its time)
  mux-rate BITS                packet spacing; 0 unspaced; default 1.5 x content rate
  table-interval MS            PAT/PMT repetition (SDT/NIT/CAT/EIT every 5 intervals; default 100)
  share-packets yes|no         let sections share packets (default no: each starts a packet)
  tsid N / onid N              transport_stream_id / original_network_id
  program NUMBER pmt=PID [pcr=PID] [version=N]
  stream PID [format=h264|mpeg2|mpa|ac3|latm|raw|list|silence|none] [file=PATH] [type=T] [fps=R]
         [rate=HZ (latm, default 48000)]
         [stream-id=ID] [chunk=BYTES (raw)] [period=TICKS (raw, list)] [start=TICKS]
         [units-per-pes=N] [scrambling=N]
         raw: the file in chunks; list: one PES payload per entry of a list file
         (4-byte big-endian length, then the bytes), e.g. DVB subtitle PES data
         descriptors: [lang=eng] [ac3] [registration=AC-3] [ca=SYSTEM/PID]
         [subtitling=LANG/TYPE/COMPOSITION/ANCILLARY] [teletext=LANG/TYPE/MAGAZINE/PAGE]
         [descriptor=TAG:HEXBYTES]      (belongs to the last program)
  pmt-version PROGRAM at=SECONDS version=N [current-next=yes|no]
  service ID [type=N] provider=TEXT name=TEXT [section=N]   (SDT, PID 0x11)
  network ID [pid=0x10] [name=TEXT] [services=ID:TYPE,...] [cable=...] [satellite=...] [terrestrial=...]
  transport TSID ONID [same descriptor options as network]   (NIT transport stream loop)
         cable=FREQUENCY/FEC_OUTER/MODULATION/SYMBOL_RATE/FEC_INNER
         satellite=FREQUENCY/ORBIT/WEST_EAST/POLARIZATION/ROLL_OFF/SYSTEM/MODULATION/SYMBOL_RATE/FEC
         terrestrial=FREQ/BANDWIDTH/PRIORITY/TIME_SLICING/MPE_FEC/CONSTELLATION/HIERARCHY/HP/LP/GUARD/MODE/OTHER
  cat SYSTEM PID               CA descriptor in the CAT
  eit SERVICE EVENT [lang=eng] name=TEXT text=TEXT [start=0xMJDHHMMSS] [length=0xHHMMSS]
  cc-skip PID ORDINAL [AMOUNT] counters of that PID jump from its ORDINAL-th packet on
  cc-dup PID ORDINAL           that packet is sent twice
  rtp [ssrc=N] [pt=33] [per-datagram=7] [seq=N] [timestamp=N] [csrc=N] [ext-words=N]
      [ssrc-change=DATAGRAM/SSRC] [datagrams=list|concat]
      RTP output: "list" writes each datagram as a 4-byte big-endian length and its bytes
)";
}

}  // namespace tsgen
