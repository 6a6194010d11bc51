/*
 * Serialises broadcast descriptors into byte vectors. The builders pack their fields into a body
 * in wire order, then RawDescriptor puts the tag and length in front. No state is kept between
 * calls, so the order of Put and Append calls inside a builder is the wire layout. Fields narrower
 * than a byte are masked before shifting, so an oversized value loses its high bits instead of
 * spilling into its neighbours.
 */
#include "tsgen/descriptors.h"

#include <algorithm>

namespace tsgen {

// Emits exactly three bytes whatever the code's length, which keeps the fixed-size entries
// aligned: "en" becomes 'e', 'n', space.
void PutLanguage(Bytes& out, const std::string& code) {
  for (size_t i = 0; i < 3; ++i) Put8(out, i < code.size() ? static_cast<uint8_t>(code[i]) : ' ');
}

Bytes RawDescriptor(uint8_t tag, const Bytes& body) {
  // The length byte is taken from the clamped count, so it matches the bytes written: a 300-byte
  // body gives length 255 and 257 bytes in total. The cut ignores entry boundaries and may split
  // the last entry.
  const size_t n = std::min<size_t>(body.size(), 255);
  Bytes out;
  out.reserve(2 + n);
  out.push_back(tag);
  out.push_back(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) out.push_back(body[i]);
  return out;
}

Bytes Iso639LanguageDescriptor(const std::vector<LanguageEntry>& entries) {
  Bytes body;
  for (const auto& e : entries) {
    PutLanguage(body, e.code);
    Put8(body, e.audioType);
  }
  return RawDescriptor(0x0A, body);
}

Bytes Iso639LanguageDescriptor(const std::string& code, uint8_t audioType) {
  // Naming the vector type selects the list overload; the result is a single entry.
  return Iso639LanguageDescriptor(std::vector<LanguageEntry>{{code, audioType}});
}

Bytes CaDescriptor(uint16_t caSystemId, uint16_t caPid, const Bytes& privateData) {
  Bytes body;
  Put16(body, caSystemId);
  // The top three bits are reserved and sent as ones, so PID 0x100 is written as 0xE100.
  Put16(body, 0xE000u | (caPid & 0x1FFFu));
  Append(body, privateData);
  return RawDescriptor(0x09, body);
}

Bytes RegistrationDescriptor(const std::string& formatIdentifier) {
  Bytes body;
  for (size_t i = 0; i < 4; ++i)
    Put8(body, i < formatIdentifier.size() ? static_cast<uint8_t>(formatIdentifier[i]) : ' ');
  return RawDescriptor(0x05, body);
}

Bytes TeletextDescriptor(const std::vector<TeletextEntry>& entries) {
  Bytes body;
  for (const auto& e : entries) {
    PutLanguage(body, e.language);
    // Type fills the upper five bits and magazine the lower three: type 1, magazine 1 gives 0x09.
    Put8(body, static_cast<uint32_t>((e.teletextType & 0x1F) << 3) | (e.magazineNumber & 0x07));
    Put8(body, e.pageNumber);
  }
  return RawDescriptor(0x56, body);
}

Bytes SubtitlingDescriptor(const std::vector<SubtitlingEntry>& entries) {
  Bytes body;
  for (const auto& e : entries) {
    PutLanguage(body, e.language);
    Put8(body, e.subtitlingType);
    Put16(body, e.compositionPageId);
    Put16(body, e.ancillaryPageId);
  }
  return RawDescriptor(0x59, body);
}

Bytes Ac3Descriptor() { return RawDescriptor(0x6A, Bytes{0x00}); }

// 0x80 sets the flag announcing that component_type follows.
Bytes Ac3Descriptor(uint8_t componentType) { return RawDescriptor(0x6A, Bytes{0x80, componentType}); }

Bytes ServiceDescriptor(uint8_t serviceType, const std::string& provider, const std::string& name) {
  Bytes body;
  Put8(body, serviceType);
  // Each length counts bytes, not characters, and tells a reader where the provider ends and the
  // name begins.
  Put8(body, static_cast<uint32_t>(provider.size()));
  Append(body, provider);
  Put8(body, static_cast<uint32_t>(name.size()));
  Append(body, name);
  return RawDescriptor(0x48, body);
}

Bytes NetworkNameDescriptor(const std::string& name) { return RawDescriptor(0x40, ToBytes(name)); }

Bytes ServiceListDescriptor(const std::vector<ServiceListEntry>& entries) {
  Bytes body;
  for (const auto& e : entries) {
    Put16(body, e.serviceId);
    Put8(body, e.serviceType);
  }
  return RawDescriptor(0x41, body);
}

Bytes CableDeliveryDescriptor(const CableDelivery& d) {
  Bytes body;
  Put32(body, d.frequency);
  Put16(body, 0xFFF0u | (d.fecOuter & 0x0F));
  Put8(body, d.modulation);
  // The shift drops the rate's top four bits to make room for the FEC nibble: 0x68750 with FEC 3
  // gives 0x00687503.
  Put32(body, (d.symbolRate << 4) | (d.fecInner & 0x0F));
  return RawDescriptor(0x44, body);
}

Bytes SatelliteDeliveryDescriptor(const SatelliteDelivery& d) {
  Bytes body;
  Put32(body, d.frequency);
  Put16(body, d.orbitalPosition);
  // Widths 1, 2, 2, 1 and 2 fill the byte from the top.
  Put8(body, static_cast<uint32_t>((d.westEastFlag & 1) << 7) | ((d.polarization & 3) << 5) | ((d.rollOff & 3) << 3) |
                 ((d.modulationSystem & 1) << 2) | (d.modulationType & 3));
  Put32(body, (d.symbolRate << 4) | (d.fecInner & 0x0F));
  return RawDescriptor(0x43, body);
}

Bytes TerrestrialDeliveryDescriptor(const TerrestrialDelivery& d) {
  Bytes body;
  Put32(body, d.centreFrequency);
  Put8(body, static_cast<uint32_t>((d.bandwidth & 7) << 5) | ((d.priority & 1) << 4) |
                 ((d.timeSlicingIndicator & 1) << 3) | ((d.mpeFecIndicator & 1) << 2) | 0x03);
  Put8(body,
       static_cast<uint32_t>((d.constellation & 3) << 6) | ((d.hierarchyInformation & 7) << 3) | (d.codeRateHp & 7));
  // Guard interval 1 and transmission mode 1, with the rest zero, give 0x0A.
  Put8(body, static_cast<uint32_t>((d.codeRateLp & 7) << 5) | ((d.guardInterval & 3) << 3) |
                 ((d.transmissionMode & 3) << 1) | (d.otherFrequencyFlag & 1));
  Put32(body, 0xFFFFFFFFu);
  return RawDescriptor(0x5A, body);
}

Bytes ShortEventDescriptor(const std::string& language, const std::string& eventName, const std::string& text) {
  Bytes body;
  PutLanguage(body, language);
  Put8(body, static_cast<uint32_t>(eventName.size()));
  Append(body, eventName);
  Put8(body, static_cast<uint32_t>(text.size()));
  Append(body, text);
  return RawDescriptor(0x4D, body);
}

}  // namespace tsgen
