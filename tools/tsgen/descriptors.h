// Descriptor builders (ISO/IEC 13818-1, EN 300 468). Each returns the whole
// descriptor: tag, length byte, body. Bodies longer than 255 bytes are cut.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

// Any descriptor from its tag and body.
Bytes RawDescriptor(uint8_t tag, const Bytes& body);

// 0x0A: one entry per language; audio_type 0 (undefined) unless given.
struct LanguageEntry {
  std::string code;  // three characters, padded with spaces or cut
  uint8_t audioType = 0;
};
Bytes Iso639LanguageDescriptor(const std::vector<LanguageEntry>& entries);
Bytes Iso639LanguageDescriptor(const std::string& code, uint8_t audioType = 0);

// 0x09: CA_system_ID, CA_PID (13 bits), private data.
Bytes CaDescriptor(uint16_t caSystemId, uint16_t caPid, const Bytes& privateData = {});

// 0x05: format_identifier, four characters ("AC-3", "HDMV" ...).
Bytes RegistrationDescriptor(const std::string& formatIdentifier);

// 0x56: 5-byte entries.
struct TeletextEntry {
  std::string language;
  uint8_t teletextType = 1;    // 5 bits
  uint8_t magazineNumber = 1;  // 3 bits
  uint8_t pageNumber = 0;
};
Bytes TeletextDescriptor(const std::vector<TeletextEntry>& entries);

// 0x59: 8-byte entries.
struct SubtitlingEntry {
  std::string language;
  uint8_t subtitlingType = 0x10;
  uint16_t compositionPageId = 1;
  uint16_t ancillaryPageId = 1;
};
Bytes SubtitlingDescriptor(const std::vector<SubtitlingEntry>& entries);

// 0x6A: the flags byte with no optional fields unless component_type is given.
Bytes Ac3Descriptor();
Bytes Ac3Descriptor(uint8_t componentType);

// 0x48: service_type, provider and service names as raw bytes (a leading
// character-table byte, if wanted, is part of the text).
Bytes ServiceDescriptor(uint8_t serviceType, const std::string& provider, const std::string& name);

// 0x40 network_name_descriptor.
Bytes NetworkNameDescriptor(const std::string& name);

// 0x41: 3-byte entries {service_id, service_type}.
struct ServiceListEntry {
  uint16_t serviceId = 0;
  uint8_t serviceType = 1;
};
Bytes ServiceListDescriptor(const std::vector<ServiceListEntry>& entries);

// 0x44, coded fields as they stand in the descriptor (frequency and symbol
// rate in BCD, e.g. frequency 0x03460000 for 346 MHz).
struct CableDelivery {
  uint32_t frequency = 0;
  uint8_t fecOuter = 0;  // 4 bits
  uint8_t modulation = 0;
  uint32_t symbolRate = 0;  // 28 bits
  uint8_t fecInner = 0;     // 4 bits
};
Bytes CableDeliveryDescriptor(const CableDelivery& d);

// 0x43.
struct SatelliteDelivery {
  uint32_t frequency = 0;
  uint16_t orbitalPosition = 0;
  uint8_t westEastFlag = 0;      // 1 bit
  uint8_t polarization = 0;      // 2 bits
  uint8_t rollOff = 0;           // 2 bits
  uint8_t modulationSystem = 0;  // 1 bit
  uint8_t modulationType = 0;    // 2 bits
  uint32_t symbolRate = 0;       // 28 bits
  uint8_t fecInner = 0;          // 4 bits
};
Bytes SatelliteDeliveryDescriptor(const SatelliteDelivery& d);

// 0x5A; the two reserved bits after mpeFecIndicator are written as ones and
// the four reserved bytes at the end as 0xFF.
struct TerrestrialDelivery {
  uint32_t centreFrequency = 0;
  uint8_t bandwidth = 0;             // 3 bits
  uint8_t priority = 0;              // 1
  uint8_t timeSlicingIndicator = 0;  // 1
  uint8_t mpeFecIndicator = 0;       // 1
  uint8_t constellation = 0;         // 2
  uint8_t hierarchyInformation = 0;  // 3
  uint8_t codeRateHp = 0;            // 3
  uint8_t codeRateLp = 0;            // 3
  uint8_t guardInterval = 0;         // 2
  uint8_t transmissionMode = 0;      // 2
  uint8_t otherFrequencyFlag = 0;    // 1
};
Bytes TerrestrialDeliveryDescriptor(const TerrestrialDelivery& d);

// 0x4D short_event_descriptor.
Bytes ShortEventDescriptor(const std::string& language, const std::string& eventName, const std::string& text);

// Three language bytes from a code, padded with spaces.
void PutLanguage(Bytes& out, const std::string& code);

}  // namespace tsgen
