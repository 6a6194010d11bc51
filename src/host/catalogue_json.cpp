// The catalogue as one JSON object (probe --json, catalogue.json).
#include <cstring>

#include "host/catalogue_view.h"
#include "host/json.h"

namespace {

// The code may fill all three bytes without a terminator, so the length is bounded; an empty code
// gives an empty string.
std::string Language(const char* code) { return std::string(code, strnlen(code, 3)); }

// A missing value is written as null, so the key is present either way.
void WriteOptional(JsonWriter& j, const char* key, const std::optional<int32_t>& value) {
  j.Key(key);
  if (value) {
    j.Int(*value);
  } else {
    j.Null();
  }
}

void WriteVideo(JsonWriter& j, const VideoInfo& v) {
  j.Key("video").BeginObject();
  j.Key("width").Int(v.width).Key("height").Int(v.height);
  j.Key("aspectX").Int(v.aspectX).Key("aspectY").Int(v.aspectY).Key("afd").Int(v.afd);
  j.Key("frameTimeNum").Int(v.frameTimeNum).Key("frameTimeDen").Int(v.frameTimeDen);
  j.Key("profile").Int(v.profile).Key("level").Int(v.level);
  j.Key("bitRate").Int(v.videoBitRate).Key("fieldMode").Int(v.fieldMode);
  j.EndObject();
}

void WriteAudio(JsonWriter& j, const AudioInfo& a) {
  j.Key("audio").BeginObject();
  j.Key("channels").Int(a.channels).Key("layer").Int(a.layer).Key("version").Int(a.audioVersion);
  j.Key("sampleRate").Int(a.sampleRate).Key("bitRate").Int(a.audioBitRate);
  j.EndObject();
}

// The video and audio keys appear only when their details were read, while the subtitles and
// teletext arrays are written even when empty. A reader must test for the first two but can loop
// over the others directly.
void WriteStream(JsonWriter& j, const StreamView& s) {
  j.BeginObject();
  j.Key("pid").Int(s.info.pid).Key("streamType").Int(s.info.streamType);
  // This is the wider test, not the plain info.supported flag: a stream with that flag at 0 still
  // counts when one of its subtitle entries has a DVB subtitle type.
  j.Key("supported").Bool(StreamDelivered(s));
  j.Key("language").String(Language(s.info.language));
  j.Key("headerFound").Bool(s.info.headerFound != 0);
  j.Key("pcrPid").Int(s.info.pcrPid);
  if (s.video) WriteVideo(j, *s.video);
  if (s.audio) WriteAudio(j, *s.audio);
  j.Key("subtitles").BeginArray();
  for (const SubtitleEntry& e : s.subtitles) {
    j.BeginObject().Key("language").String(Language(e.language));
    j.Key("type").Int(e.subtitlingType).Key("compositionPageId").Int(e.compositionPageId);
    j.Key("ancillaryPageId").Int(e.ancillaryPageId).EndObject();
  }
  j.EndArray();
  j.Key("teletext").BeginArray();
  for (const TeletextEntry& e : s.teletext) {
    j.BeginObject().Key("language").String(Language(e.language));
    j.Key("type").Int(e.teletextType).Key("magazine").Int(e.magazineNumber);
    // The page is a string because its last two digits are hexadecimal. The magazine above keeps
    // its raw number, so magazine 0 with page 0x88 gives 0 there and "888" here.
    j.Key("page").String(TeletextPage(e)).EndObject();
  }
  j.EndArray();
  j.EndObject();
}

// An absent descriptor becomes null under its key. The numbers are passed on as read, with no unit
// conversion, which also holds for the satellite and terrestrial writers.
void WriteCable(JsonWriter& j, const std::optional<CableDelivery>& c) {
  j.Key("cable");
  if (!c) {
    j.Null();
    return;
  }
  j.BeginObject().Key("frequency").Int(c->frequency).Key("fecOuter").Int(c->fecOuter);
  j.Key("modulation").Int(c->modulation).Key("symbolRate").Int(c->symbolRate);
  j.Key("fecInner").Int(c->fecInner).EndObject();
}

void WriteSatellite(JsonWriter& j, const std::optional<SatelliteDelivery>& s) {
  j.Key("satellite");
  if (!s) {
    j.Null();
    return;
  }
  j.BeginObject().Key("frequency").Int(s->frequency).Key("orbitalPosition").Int(s->orbitalPosition);
  j.Key("westEastFlag").Int(s->westEastFlag).Key("polarization").Int(s->polarization);
  j.Key("rollOff").Int(s->rollOff).Key("modulationSystem").Int(s->modulationSystem);
  j.Key("modulationType").Int(s->modulationType).Key("symbolRate").Int(s->symbolRate);
  j.Key("fecInner").Int(s->fecInner).EndObject();
}

void WriteTerrestrial(JsonWriter& j, const std::optional<TerrestrialDelivery>& t) {
  j.Key("terrestrial");
  if (!t) {
    j.Null();
    return;
  }
  j.BeginObject().Key("centreFrequency").Int(t->centreFrequency).Key("bandwidth").Int(t->bandwidth);
  j.Key("priority").Int(t->priority).Key("timeSlicingIndicator").Int(t->timeSlicingIndicator);
  j.Key("mpeFecIndicator").Int(t->mpeFecIndicator).Key("constellation").Int(t->constellation);
  j.Key("hierarchyInformation").Int(t->hierarchyInformation);
  j.Key("codeRateHp").Int(t->codeRateHp).Key("codeRateLp").Int(t->codeRateLp);
  j.Key("guardInterval").Int(t->guardInterval).Key("transmissionMode").Int(t->transmissionMode);
  j.Key("otherFrequencyFlag").Int(t->otherFrequencyFlag).EndObject();
}

// Adds its keys to an object the caller has already opened and leaves it open, so that the caller
// can put its own ids in the same object. Calls must therefore stand between BeginObject and
// EndObject.
void WriteDelivery(JsonWriter& j, const DeliveryView& d) {
  j.Key("name");
  // The flag tells a missing name, written as null, from one that was found but is empty, written
  // as "".
  if (d.hasName) {
    j.String(d.name);
  } else {
    j.Null();
  }
  j.Key("serviceList").BeginArray();
  for (const uint32_t entry : d.serviceList) {
    // An entry packs the service id in its low 16 bits and the type in the 8 bits above. The shift
    // binds tighter than the mask, so 0x00011234 gives id 4660 (0x1234) and type 1.
    j.BeginObject().Key("id").Int(entry & 0xFFFF).Key("type").Int(entry >> 16 & 0xFF).EndObject();
  }
  j.EndArray();
  WriteCable(j, d.cable);
  WriteSatellite(j, d.satellite);
  WriteTerrestrial(j, d.terrestrial);
}

}  // namespace

// Writes the document strictly in order through one JsonWriter, so each Begin call needs its End
// call before the next sibling key. The text is taken only after the root object is closed.
std::string CatalogueJson(const CatalogueView& c) {
  JsonWriter j;
  j.BeginObject();
  j.Key("layout").BeginObject();
  j.Key("layout").Int(c.layout.layout).Key("packetSize").Int(c.layout.packetSize);
  // ReadCatalogue doesn't fill these three values; they stay null unless DetectFileLayout has set
  // them.
  WriteOptional(j, "startOffset", c.layout.startOffset);
  WriteOptional(j, "packetsPerDatagram", c.layout.packetsPerDatagram);
  WriteOptional(j, "rtpHeaderLength", c.layout.rtpHeaderLength);
  j.EndObject();
  j.Key("programs").BeginArray();
  for (const ProgramView& p : c.programs) {
    j.BeginObject().Key("number").Int(p.number).Key("pmtPid").Int(p.pmtPid);
    j.Key("streams").BeginArray();
    for (const StreamView& s : p.streams) WriteStream(j, s);
    j.EndArray().EndObject();
  }
  j.EndArray();
  j.Key("services").BeginArray();
  for (const ServiceView& s : c.services) {
    j.BeginObject().Key("id").Int(s.id).Key("provider").String(s.provider);
    j.Key("name").String(s.name).EndObject();
  }
  j.EndArray();
  j.Key("network").BeginObject().Key("id").Int(c.networkId);
  WriteDelivery(j, c.network);
  j.EndObject();
  j.Key("transportStreams").BeginArray();
  for (const TransportStreamView& t : c.transportStreams) {
    j.BeginObject().Key("id").Int(t.id).Key("originalNetworkId").Int(t.originalNetworkId);
    WriteDelivery(j, t);
    j.EndObject();
  }
  j.EndArray();
  j.Key("ca").BeginArray();
  for (const auto& [system, pid] : c.ca) {
    j.BeginObject().Key("systemId").Int(system).Key("pid").Int(pid).EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.Text();
}
