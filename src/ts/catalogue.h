// Records of the stream catalogue and the side tables read from PSI/SI
// sections, plus the per-packet facts of the PES reader.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

// Packet framing found in the first buffer. Five int32 in this order; the
// owner copies the whole record for the demultiplexer.
constexpr int32_t LayoutPlain = 0;     // packets follow each other
constexpr int32_t LayoutPrefixed = 1;  // every packet is preceded by 4 bytes
constexpr int32_t LayoutRtp = 2;       // RTP datagrams of 188-byte packets

struct PacketLayout {
  int32_t layout = LayoutPlain;
  int32_t startOffset = 0;
  int32_t packetSize = 0;  // sync byte to end of packet, prefix excluded
  int32_t packetsPerDatagram = 0;
  int32_t rtpHeaderLength = 0;
};

struct RtpHeaderInfo {
  int32_t headerLength = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;  // 7 bits
};

// Which table a packet is assembled for.
enum SectionKind : int32_t {
  SectionCat = 1,
  SectionPat = 16,
  SectionPmt = 17,
  SectionSdt = 18,
  SectionEit = 19,
  SectionNit = 20,
};

constexpr int32_t kSectionDataSize = 1027;

// Reassembly state of one table.
struct SectionBuffer {
  bool complete = false;
  bool changed = false;
  uint8_t tableId = 0;
  bool inProgress = false;
  // While a section is gathered, its bytes from table_id; once it is
  // finished, its bytes after the skipped fixed fields.
  uint8_t data[kSectionDataSize] = {};
  int32_t have = 0;  // bytes stored in data
  int32_t need = 0;  // section_length + 3; 3 until those first bytes are in
  uint8_t lastSectionNumber = 0;
  uint8_t sectionNumber = 0;
  int32_t sectionsDone = 0;
  uint8_t version = 0;
  std::bitset<256> sectionsSeen;  // section numbers of this version parsed
};

// The PMT's buffer also keeps the fixed fields of the section it started.
struct PmtSectionBuffer : SectionBuffer {
  uint16_t pcrPid = 0;
  uint16_t programInfoLength = 0;
  uint16_t programNumber = 0;
  bool firstPassDone = false;  // every PAT program has had its PMT parsed once
};

struct PatEntry {
  uint16_t programNumber = 0;
  uint16_t pmtPid = 0;  // for program 0 the network PID
  bool done = false;
};

struct SubtitleEntry {
  char language[4] = {};
  uint16_t subtitlingType = 0;
  uint16_t compositionPageId = 0;
  uint16_t ancillaryPageId = 0;
};

struct TeletextEntry {
  char language[4] = {};
  uint16_t teletextType = 0;  // 5 bits
  uint8_t magazineNumber = 0; // 3 bits
  uint8_t pageNumber = 0;
};

// descriptorType of a private-data stream (type 6) whose descriptor names its
// audio format: the stream type it is taken as once its first PES is read.
constexpr uint16_t kDescriptorAc3 = 0x81;
constexpr uint16_t kDescriptorEnhancedAc3 = 0x87;

// One elementary stream of a PMT, with the format its headers revealed.
struct StreamRecord {
  uint16_t streamType = 0;
  uint16_t descriptorType = 0;  // kDescriptorAc3 or kDescriptorEnhancedAc3 for type 6
  uint16_t pid = 0;
  uint16_t pcrPid = 0;
  bool formatFound = false;
  bool supported = false;
  bool headerFound = false;
  char language[4] = {};  // ISO 639 code and a terminating zero

  // Video format.
  int32_t width = 0;
  int32_t height = 0;
  int32_t aspectX = 0;
  int32_t aspectY = 0;
  uint8_t afd = 0;
  int64_t frameTimeNum = 0;  // field period in 100-ns units, as a fraction
  int64_t frameTimeDen = 1;
  int32_t profile = 0;
  int32_t level = 0;
  int32_t videoBitRate = 0;
  uint16_t fieldMode = 0;
  uint8_t tier = 0;  // HEVC general_tier_flag
  // HEVC: VPS, SPS and PPS as the stream carries them, each behind a 4-byte
  // start code, for the sequence header of the video format block.
  std::vector<uint8_t> parameterSets;

  // Audio format.
  uint16_t channels = 0;
  uint16_t layer = 0;
  uint16_t audioVersion = 0;
  int32_t sampleRate = 0;    // Hz
  int32_t audioBitRate = 0;  // kbit/s

  std::vector<SubtitleEntry> subtitles;
  std::vector<TeletextEntry> teletext;
};

struct ProgramRecord {
  uint16_t programNumber = 0;
  std::vector<StreamRecord> streams;  // in PMT order
  uint8_t pmtVersion = 0;             // version_number of the PMT it was read from
};

struct CaEntry {
  uint16_t caSystemId = 0;
  uint16_t caPid = 0;  // 13 bits
  uint8_t source = 0;  // 1 from the CAT, 0x11 from a PMT
};

constexpr int32_t kNameSize = 255;

// Names are the raw descriptor bytes, zero-filled; a 255-byte name has no
// terminating zero.
struct ServiceRecord {
  uint16_t serviceId = 0;
  char providerName[kNameSize] = {};
  char serviceName[kNameSize] = {};
};

struct ServiceListEntry {
  uint16_t serviceId = 0;
  uint8_t serviceType = 0;
};

// Delivery system descriptors, fields as coded (frequencies and symbol rates
// stay BCD).
struct CableDelivery {
  uint32_t frequency = 0;
  uint8_t fecOuter = 0;
  uint8_t modulation = 0;
  uint32_t symbolRate = 0;  // 28 bits
  uint8_t fecInner = 0;
};

struct SatelliteDelivery {
  uint32_t frequency = 0;
  uint16_t orbitalPosition = 0;
  uint8_t westEastFlag = 0;
  uint8_t polarization = 0;
  uint8_t rollOff = 0;
  uint8_t modulationSystem = 0;
  uint8_t modulationType = 0;
  uint32_t symbolRate = 0;  // 28 bits
  uint8_t fecInner = 0;
};

struct TerrestrialDelivery {
  uint32_t centreFrequency = 0;
  uint8_t bandwidth = 0;
  uint8_t priority = 0;
  uint8_t timeSlicingIndicator = 0;
  uint8_t mpeFecIndicator = 0;
  uint8_t constellation = 0;
  uint8_t hierarchyInformation = 0;
  uint8_t codeRateHp = 0;
  uint8_t codeRateLp = 0;
  uint8_t guardInterval = 0;
  uint8_t transmissionMode = 0;
  uint8_t otherFrequencyFlag = 0;
};

struct NetworkRecord {
  uint16_t networkId = 0;
  char name[kNameSize] = {};
  bool nameSet = false;
  std::vector<ServiceListEntry> serviceList;
  bool serviceListSet = false;
  CableDelivery cable;
  bool cableSet = false;
  SatelliteDelivery satellite;
  bool satelliteSet = false;
  TerrestrialDelivery terrestrial;
  bool terrestrialSet = false;
};

struct TransportStreamRecord : NetworkRecord {
  uint16_t transportStreamId = 0;
  uint16_t originalNetworkId = 0;
};

// Facts of one transport packet read by the PES reader in info mode.
struct PesInfo {
  int64_t pts = 0;  // 33-bit count of 90 kHz ticks
  bool ptsPresent = false;
  int32_t payloadOffset = 0;  // in the caller's buffer
  uint16_t esLength = 0;      // 0 for an unbounded PES packet
  bool pesStart = false;
  // PES header bytes that lie beyond this packet (a header longer than its
  // first packet's payload); the elementary stream starts after them.
  // kHeaderLengthUnknown when the packet ends before PES_header_data_length.
  int32_t headerRemainder = 0;
};
constexpr int32_t kHeaderLengthUnknown = -1;

// Catalogue views handed out through the control interface; laid out as the
// interface's records (padding after pcrPid and after afd included).
struct StreamInfo {
  uint16_t streamType = 0;
  uint16_t pid = 0;
  int32_t supported = 0;
  char language[4] = {};
  int32_t subtitleCount = 0;
  int32_t teletextCount = 0;
  uint16_t pcrPid = 0;
  int32_t headerFound = 0;
};
static_assert(sizeof(StreamInfo) == 28);

struct VideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t aspectX = 0;
  int32_t aspectY = 0;
  int32_t afd = 0;
  int64_t frameTimeNum = 0;
  int64_t frameTimeDen = 0;
  int32_t profile = 0;
  int32_t level = 0;
  int32_t videoBitRate = 0;
  int32_t fieldMode = 0;
};
static_assert(sizeof(VideoInfo) == 56);

// A stream is addressed everywhere by (program index, stream index).
struct StreamIndex {
  int32_t program = -1;
  int32_t stream = -1;
};
