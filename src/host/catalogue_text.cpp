// The catalogue as readable text (probe without --json).
#include <cstdio>
#include <cstring>
#include <string>

#include "host/catalogue_view.h"

namespace {

// The arguments go through C varargs, so each must match its specifier and a std::string must be
// passed as c_str(). The result holds at most 511 characters; anything longer is cut.
std::string Format(const char* format, auto... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// An empty code becomes "---", which keeps the column filled and is also the mark StreamText tests
// to see that a language is missing.
std::string Language(const char* code) {
  const std::string text(code, strnlen(code, 3));
  return text.empty() ? "---" : text;
}

std::string VideoText(const VideoInfo& v) {
  std::string text = Format("%dx%d", v.width, v.height);
  if (v.aspectX != 0 && v.aspectY != 0) text += Format(" aspect %d:%d", v.aspectX, v.aspectY);
  if (v.frameTimeNum > 0 && v.frameTimeDen > 0) {
    // Numerator over denominator is half a frame period in 100 ns units, hence the factor 2:
    // 200000/1 gives 1e7 / 400000 = 25 fps. The check above keeps zero out of both divisions.
    // Three significant digits are printed, so 29.97 shows as 30.
    const double fps = 1e7 / (2.0 * static_cast<double>(v.frameTimeNum) /
                              static_cast<double>(v.frameTimeDen));
    text += Format(" %.3g fps", fps);
  }
  if (v.profile != 0 || v.level != 0) text += Format(" profile %d level %d", v.profile, v.level);
  if (v.videoBitRate != 0) text += Format(" %d kbit/s", v.videoBitRate);
  if (v.afd != 0) text += Format(" AFD %d", v.afd);
  return text;
}

std::string AudioText(const AudioInfo& a) {
  std::string text = Format("%d Hz, %d ch", a.sampleRate, a.channels);
  if (a.layer != 0) text += Format(", layer %d", a.layer);
  if (a.audioBitRate != 0) text += Format(", %d kbit/s", a.audioBitRate);
  return text;
}

std::string StreamText(const StreamView& s) {
  // Subtitle and teletext streams are private data named by their descriptors.
  const char* name = !s.subtitles.empty()  ? "DVB subtitles"
                     : !s.teletext.empty() ? "teletext"
                                           : StreamTypeName(s.info.streamType);
  // The stream's own language wins; failing that, the first subtitle entry's is used, then the
  // first teletext entry's.
  std::string language = Language(s.info.language);
  if (language == "---" && !s.subtitles.empty()) language = Language(s.subtitles[0].language);
  if (language == "---" && !s.teletext.empty()) language = Language(s.teletext[0].language);
  std::string text = Format("    PID %5d (0x%04X)  type 0x%02X %-18s %s", s.info.pid, s.info.pid,
                            s.info.streamType, name, language.c_str());
  if (s.video) text += "  " + VideoText(*s.video);
  if (s.audio) text += "  " + AudioText(*s.audio);
  // Streams with subtitle or teletext entries get neither note below, as their entries are listed
  // instead. For the rest, "not supported" takes precedence over "no header seen".
  const bool described = !s.subtitles.empty() || !s.teletext.empty();
  if (s.info.supported == 0 && !described) {
    text += "  (not supported)";
  } else if (s.info.headerFound == 0 && !described) {
    text += "  (no header seen)";
  }
  text += "\n";
  for (const SubtitleEntry& e : s.subtitles) {
    text += Format("        DVB subtitles %s, type 0x%02X, composition page %d, ancillary page %d\n",
                   Language(e.language).c_str(), e.subtitlingType, e.compositionPageId,
                   e.ancillaryPageId);
  }
  for (const TeletextEntry& e : s.teletext) {
    text += Format("        teletext %s, type %d, page %s\n", Language(e.language).c_str(),
                   e.teletextType, TeletextPage(e).c_str());
  }
  return text;
}

// Returns an empty string when nothing was found, so the caller's heading line then stands alone.
std::string DeliveryText(const DeliveryView& d) {
  std::string text;
  if (!d.serviceList.empty()) {
    text += "    services:";
    for (const uint32_t entry : d.serviceList) {
      text += Format(" %u (type %u)", entry & 0xFFFF, entry >> 16 & 0xFF);
    }
    text += "\n";
  }
  if (d.cable) {
    // DVB codes the cable and satellite frequencies and symbol rates as binary-coded decimal, so
    // printing hex shows the decimal digits: 0x03460000 reads 03460000. The terrestrial frequency
    // is plain binary and is printed with %u.
    text += Format("    cable: frequency %08X, modulation %d, symbol rate %07X, FEC %d/%d\n",
                   d.cable->frequency, d.cable->modulation, d.cable->symbolRate,
                   d.cable->fecOuter, d.cable->fecInner);
  }
  if (d.satellite) {
    text += Format("    satellite: frequency %08X, orbit %04X %s, symbol rate %07X\n",
                   d.satellite->frequency, d.satellite->orbitalPosition,
                   d.satellite->westEastFlag != 0 ? "east" : "west", d.satellite->symbolRate);
  }
  if (d.terrestrial) {
    // The number counts steps of 10 Hz, so 50600000 means 506 MHz.
    text += Format("    terrestrial: centre frequency %u (x10 Hz), bandwidth %d, constellation %d, "
                   "guard %d, mode %d\n",
                   d.terrestrial->centreFrequency, d.terrestrial->bandwidth,
                   d.terrestrial->constellation, d.terrestrial->guardInterval,
                   d.terrestrial->transmissionMode);
  }
  return text;
}

}  // namespace

std::string CatalogueText(const CatalogueView& c) {
  std::string text = Format("Layout: %d-byte packets, %s", c.layout.packetSize,
                            LayoutName(c.layout.layout));
  if (c.layout.startOffset) text += Format(", start offset %d", *c.layout.startOffset);
  // A header length alone isn't enough: the layout must also be RTP. A missing packet count prints
  // as 0.
  if (c.layout.layout == LayoutRtp && c.layout.rtpHeaderLength) {
    text += Format(", RTP header %d bytes, %d packets per datagram", *c.layout.rtpHeaderLength,
                   c.layout.packetsPerDatagram.value_or(0));
  }
  text += "\n";
  for (const ProgramView& p : c.programs) {
    text += Format("Program %d (PMT PID %d)\n", p.number, p.pmtPid);
    for (const StreamView& s : p.streams) text += StreamText(s);
  }
  if (!c.services.empty()) text += "Services\n";
  for (const ServiceView& s : c.services) {
    text += Format("    %5d  %s / %s\n", s.id, s.provider.c_str(), s.name.c_str());
  }
  // The network section needs a name, a nonzero id or a listed service; delivery details alone
  // don't bring it up. With an id but no name it shows "(no name)".
  if (c.network.hasName || c.networkId != 0 || !c.network.serviceList.empty()) {
    text += Format("Network %d: %s\n", c.networkId,
                   c.network.hasName ? c.network.name.c_str() : "(no name)");
    text += DeliveryText(c.network);
  }
  for (const TransportStreamView& t : c.transportStreams) {
    // The separator and the name are both left empty for a nameless stream, so its line ends after
    // the bracket.
    text += Format("Transport stream %d (original network %d)%s%s\n", t.id, t.originalNetworkId,
                   t.hasName ? ": " : "", t.hasName ? t.name.c_str() : "");
    text += DeliveryText(t);
  }
  for (const auto& [system, pid] : c.ca) {
    text += Format("Conditional access: system 0x%04X on PID %d\n", system, pid);
  }
  return text;
}
