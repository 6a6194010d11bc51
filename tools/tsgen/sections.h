// PSI/SI section builders. Every builder returns one whole section: table_id
// through CRC-32. Multi-section tables are made by building one section per
// part with its own sectionNumber and a shared lastSectionNumber.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

// Fields of the long-form section header that the caller chooses.
struct SectionHeader {
  uint8_t version = 0;  // 5 bits
  bool currentNext = true;
  uint8_t sectionNumber = 0;
  uint8_t lastSectionNumber = 0;
};

// A long-form section (section_syntax_indicator 1) around a body; the
// section_length and the CRC-32 are computed.
Bytes LongSection(uint8_t tableId, uint16_t tableIdExtension, const SectionHeader& header, const Bytes& body);

// Overwrites the CRC of a finished section, e.g. to test that a reader
// ignores or catches a damaged one.
void CorruptCrc(Bytes& section);

struct PatProgram {
  uint16_t programNumber = 0;  // 0: the PID is the network PID
  uint16_t pid = 0;
};
struct Pat {
  uint16_t transportStreamId = 1;
  SectionHeader header;
  std::vector<PatProgram> programs;
};
Bytes BuildPat(const Pat& pat);

struct PmtStream {
  uint8_t streamType = 0;
  uint16_t pid = 0;
  std::vector<Bytes> descriptors;
};
struct Pmt {
  uint16_t programNumber = 1;
  uint16_t pcrPid = 0x1FFF;
  SectionHeader header;
  std::vector<Bytes> programDescriptors;
  std::vector<PmtStream> streams;
};
Bytes BuildPmt(const Pmt& pmt);

struct SdtService {
  uint16_t serviceId = 0;
  bool eitSchedule = false;
  bool eitPresentFollowing = false;
  uint8_t runningStatus = 4;  // running
  bool freeCaMode = false;
  std::vector<Bytes> descriptors;  // usually one ServiceDescriptor
};
struct Sdt {
  uint8_t tableId = 0x42;  // 0x42 actual, 0x46 other
  uint16_t transportStreamId = 1;
  uint16_t originalNetworkId = 1;
  SectionHeader header;
  std::vector<SdtService> services;
};
Bytes BuildSdt(const Sdt& sdt);

struct NitTransportStream {
  uint16_t transportStreamId = 1;
  uint16_t originalNetworkId = 1;
  std::vector<Bytes> descriptors;
};
struct Nit {
  uint8_t tableId = 0x40;  // 0x40 actual, 0x41 other
  uint16_t networkId = 1;
  SectionHeader header;
  std::vector<Bytes> networkDescriptors;
  std::vector<NitTransportStream> transportStreams;
};
Bytes BuildNit(const Nit& nit);

struct Cat {
  SectionHeader header;
  std::vector<Bytes> descriptors;  // CaDescriptor entries
};
Bytes BuildCat(const Cat& cat);

struct EitEvent {
  uint16_t eventId = 1;
  uint64_t startTime = 0;  // 40 bits: MJD (16) and BCD hh mm ss (24)
  uint32_t duration = 0;   // 24 bits BCD hh mm ss
  uint8_t runningStatus = 4;
  bool freeCaMode = false;
  std::vector<Bytes> descriptors;  // e.g. ShortEventDescriptor
};
struct Eit {
  uint8_t tableId = 0x4E;  // present/following, actual
  uint16_t serviceId = 1;
  uint16_t transportStreamId = 1;
  uint16_t originalNetworkId = 1;
  uint8_t segmentLastSectionNumber = 0;
  uint8_t lastTableId = 0x4E;
  SectionHeader header;
  std::vector<EitEvent> events;
};
Bytes BuildEit(const Eit& eit);

}  // namespace tsgen
