// The transport stream analyser: finds the packet layout, walks the packets of
// each buffer into the table, PES and header parsers, and owns the stream
// catalogue. Its flags are plain values that the owner's threads poll; the
// catalogue grows under catalogueLock, which readers on other threads take.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/win32/critical_section.h"
#include "ts/catalogue.h"
#include "ts/packet_walker.h"
#include "ts/video_headers.h"

struct BitReader;

class TsParser {
 public:
  static constexpr int32_t kPacketSize = 188;
  static constexpr int32_t kCarrySize = 416;
  static constexpr int32_t kMaxVideoPrograms = 20;
  static constexpr int32_t kMaxVideoStreams = 50;
  static constexpr int32_t kParameterSetAreaSize = 65535;
  static constexpr int32_t kCollectorLimit = 512000;
  static constexpr int32_t kCollectorSize = kCollectorLimit + 184;
  static constexpr int32_t kDefaultBufferBytes = 1024 * 188;
  static constexpr int64_t kFileAnalysisCap = 22000000;

  TsParser();
  ~TsParser();
  TsParser(const TsParser&) = delete;
  TsParser& operator=(const TsParser&) = delete;

  // --- Layout detection and the buffer walk (layout.cpp, walk.cpp) ---

  // One received buffer, in arrival order, walked under catalogueLock. False
  // only when the first buffer shows no packet layout.
  bool AnalyseBuffer(const uint8_t* data, int32_t len);
  bool DetectPacketLayout(const uint8_t* data, int32_t len);
  // One 188-byte packet whose sync byte is at data + pos.
  void AnalysePacket(const uint8_t* data, int32_t pos);
  // Reads a fixed RTP header; `available` bounds the read (the extension
  // length lies beyond the fixed 12 bytes). False when the fixed header or the
  // extension header does not fit; `info` is then filled as far as it could be.
  static bool ParseRtpHeader(const uint8_t* header, int32_t available, RtpHeaderInfo& info);
  // The next buffer continues the stream elsewhere: the bytes of a unit
  // carried from before it are dropped.
  void DropCarry();

  // --- Sections and tables (sections.cpp, pat_pmt.cpp, sdt_cat.cpp, nit.cpp) ---

  // Takes catalogueLock: the demux thread's late tables grow the catalogue.
  void AssembleSection(const uint8_t* data, int32_t pos, SectionKind kind);
  void ParsePat();
  void ParsePmt();
  void ParseSdt();
  void ParseCat();
  void ParseNit();
  void ResetSectionBuffers();
  // The buffer of a kind, or nullptr for an unknown kind.
  SectionBuffer* SectionBufferFor(SectionKind kind);
  static bool IsSupportedStreamType(uint16_t streamType);
  // 0 video, 1 audio, 2 other.
  static int32_t StreamKindOf(uint16_t streamType);

  // --- PES (pes.cpp) ---

  // Info mode when `info` is given (the indices and scrambling are unused);
  // analysis mode otherwise. E_FAIL for refused packets.
  HRESULT ParsePesPacket(const uint8_t* data, int32_t pos, int32_t programIndex,
                         int32_t streamIndex, PesInfo* info, uint8_t scrambling);

  // --- Catalogue queries (catalogue_queries.cpp) ---

  StreamRecord* FindStreamByPid(uint16_t pid);
  // Sets selectedVideo (kind 1) or selectedAudio (kind 2) and follows the
  // stream's program; returns the PMT PID of that program, 0 when none.
  uint16_t SelectStream(uint16_t pid, int32_t kind);
  // The callers keep the indices in range.
  void GetStreamInfo(int32_t programIndex, int32_t streamIndex, StreamInfo& info) const;
  void GetVideoInfo(int32_t programIndex, int32_t streamIndex, VideoInfo& info) const;
  void GetSubtitleEntry(int32_t programIndex, int32_t streamIndex, int32_t entryIndex,
                        SubtitleEntry& entry) const;
  void GetTeletextEntry(int32_t programIndex, int32_t streamIndex, int32_t entryIndex,
                        TeletextEntry& entry) const;
  // pmtPid of the first PAT entry with that program number, 0 when none.
  uint16_t FindPmtPid(uint16_t programNumber) const;
  // The stream of (program, stream) or nullptr when out of range. Program
  // index kUpdatedProgram addresses updatedStreams, so that the header
  // parsers can learn the format of a stream a PMT update brought.
  static constexpr int32_t kUpdatedProgram = -2;
  StreamRecord* StreamAt(int32_t programIndex, int32_t streamIndex);
  // Per-stream video parser state, made all zero on first use; nullptr
  // beyond 20 programs x 50 streams.
  VideoStreamState* VideoStateFor(int32_t programIndex, int32_t streamIndex);
  // The state if the stream's headers have been parsed, else nullptr: the
  // delivery scans read it without making one.
  const VideoStreamState* FindVideoState(int32_t programIndex, int32_t streamIndex) const;

  // --- Audio header parsers (audio_headers.cpp) ---
  // `end` is the end of the transport packet; no byte at or past it is read.

  void ParseMpegAudio(const uint8_t* data, int32_t esStart, int32_t end, int32_t programIndex,
                      int32_t streamIndex);
  void ParseAc3(const uint8_t* data, int32_t esStart, int32_t programIndex, int32_t streamIndex,
                int32_t end);
  void ParseLatm(const uint8_t* data, int32_t esStart, int32_t programIndex, int32_t streamIndex,
                 int32_t end);
  // E-AC-3 (audio_eac3.cpp): the first independent substream frame.
  void ParseEac3(const uint8_t* data, int32_t esStart, int32_t programIndex, int32_t streamIndex,
                 int32_t end);
  // AAC in ADTS (audio_adts.cpp): the first frame header in the packet.
  void ParseAdts(const uint8_t* data, int32_t esStart, int32_t programIndex, int32_t streamIndex,
                 int32_t end);
  // True when the first audio sync in data[esStart, end) opens an ADTS frame.
  static bool StartsWithAdts(const uint8_t* data, int32_t esStart, int32_t end);
  void ParseStreamMuxConfig(BitReader& reader, StreamRecord& stream);
  void ParseAudioSpecificConfig(BitReader& reader, StreamRecord& stream);
  static uint32_t GetAudioObjectType(BitReader& reader);

  // --- MPEG-1/2 video headers (video_mpeg.cpp) ---

  // Scans data[start, end); S_OK once a picture coding extension followed
  // the format, E_FAIL otherwise.
  HRESULT ParseMpegVideo(const uint8_t* data, int32_t start, int32_t programIndex,
                         int32_t streamIndex, int32_t end);
  // Delivery-time scan of one PES payload of the selected stream.
  void ScanMpegVideo(const uint8_t* data, int32_t len, VideoFrameInfo& info);

  // --- H.264 headers (video_h264.cpp) ---

  // S_OK once the stream's format is complete: its SPS, and the first picture
  // timing message when the SPS announces picture structures (or the end of
  // a whole PES payload without one). E_FAIL otherwise.
  HRESULT ParseH264(const uint8_t* data, int32_t start, int32_t programIndex,
                    int32_t streamIndex, int32_t end);
  void ScanH264(const uint8_t* data, int32_t len, H264FrameInfo& info);

  // --- HEVC headers (video_hevc.cpp) ---

  // S_OK once data[start, end) completed the stream's format (its SPS, and
  // the PPS after it or the end of a whole PES payload), E_FAIL otherwise.
  HRESULT ParseHevc(const uint8_t* data, int32_t start, int32_t programIndex,
                    int32_t streamIndex, int32_t end);
  // Delivery-time scan of one PES payload of the selected stream.
  void ScanHevc(const uint8_t* data, int32_t len, HevcFrameInfo& info);

  // --- Media types (media_types.cpp) ---

  // For n from 50 down to 2, once each, divides both by n when both divide.
  static void ReduceRatio(uint32_t& x, uint32_t& y);

  // ===== Data model, in declaration order =====

  uint32_t startTick = 0;
  bool firstCall = true;
  uint64_t bufferCount = 0;
  int32_t bufferBytes = kDefaultBufferBytes;  // charged per buffer, whatever its length
  bool allStreamsFound = false;

  // kMaxVideoPrograms x kMaxVideoStreams slots, row by program index. A
  // stream's state is made when its headers are first parsed, so that an
  // analyser holds memory only for the video streams it meets; the slots are
  // atomic because the demux thread may look while the analysis makes one.
  std::array<std::atomic<VideoStreamState*>, kMaxVideoPrograms * kMaxVideoStreams> videoStates{};

  uint8_t carry[kCarrySize] = {};
  int32_t carryLength = 0;
  int32_t resumeOffset = 0;  // bytes of the next buffer that complete the carried unit
  // Plain and prefixed layouts are walked on their packet grid; carry and
  // resumeOffset serve the RTP walk.
  PacketWalker plainWalker;
  bool plainWalkerReady = false;

  // The work area and the collectors are left uninitialised, so that only
  // the pages a parser writes take memory; a collector is allocated when a
  // stream first needs one.
  std::unique_ptr<uint8_t[]> parameterSetArea;  // kParameterSetAreaSize bytes
  std::unique_ptr<uint8_t[]> h264Collector;     // kCollectorSize bytes
  int32_t h264CollectorLength = 0;
  bool h264CollectorActive = false;
  std::unique_ptr<uint8_t[]> mpegVideoCollector;  // kCollectorSize bytes
  int32_t mpegVideoCollectorLength = 0;
  bool mpegVideoCollectorActive = false;
  std::unique_ptr<uint8_t[]> hevcCollector;  // kCollectorSize bytes
  int32_t hevcCollectorLength = 0;
  bool hevcCollectorActive = false;

  // Delivery-time state for the selected video stream.
  SpsFlags currentSpsFlags{};
  bool spsKnown = false;
  int32_t currentProgressive = 0;
  bool progressiveKnown = false;
  int32_t currentFieldsPerPicture = 0;
  bool fieldsKnown = false;
  int32_t lastPpsId = -1;
  int32_t lastFrameNum = -1;
  HevcSpsFlags currentHevcFlags{};
  bool hevcFlagsKnown = false;

  std::vector<ServiceRecord> services;
  StreamIndex selectedVideo;
  StreamIndex selectedAudio;

  bool limitEnabled = true;
  uint8_t sourceKind = 1;  // 1 live (time limit), 2 file (byte limit)
  int64_t byteLimit = 0;
  bool analysisDone = false;
  bool audioVideoReady = false;
  bool servicesFound = false;
  bool caFound = false;
  PacketLayout packetLayout;
  int32_t nitPid = -1;
  std::vector<ProgramRecord> programs;
  std::vector<StreamRecord> updatedStreams;
  PmtSectionBuffer pmtSection;
  SectionBuffer sdtSection;
  SectionBuffer patSection;
  std::vector<PatEntry> patEntries;
  SectionBuffer eitSection;
  SectionBuffer nitSection;
  SectionBuffer catSection;
  RtpHeaderInfo rtpReference;
  NetworkRecord network;
  std::vector<TransportStreamRecord> transportStreams;
  std::vector<CaEntry> caEntries;

  // Held by whoever grows the catalogue (the buffer walk, section assembly)
  // and by every reader on another thread; never held while taking another
  // lock, so it is always the last one taken.
  mutable CCritSec catalogueLock;
  // Set under catalogueLock once the analysis is over and reported: until
  // then the catalogue may still be partial.
  bool analysisReported = false;
  // The program whose PMT updates are followed once streams are chosen
  // (SelectStream), -1 before, and the version of its PMT last read.
  int32_t followedProgram = -1;
  uint8_t followedPmtVersion = 0;
  // Sections discarded for a failed CRC_32, and the table_id of the last.
  uint32_t crcErrors = 0;
  uint8_t lastCrcErrorTable = 0;

 private:
  bool CheckLimits();
  void WalkPlain(const uint8_t* data, int32_t len, int32_t prefix);
  void WalkRtp(const uint8_t* data, int32_t len);
  int32_t ResyncRtp(const uint8_t* data, int32_t len, int32_t pos) const;
  int32_t TakeSectionBytes(SectionBuffer& buffer, SectionKind kind, const uint8_t* bytes,
                           int32_t count);
  void FinishSection(SectionBuffer& buffer, SectionKind kind);
  void FinishPmtSection(uint8_t version);
  void StoreTableBytes(SectionBuffer& buffer, SectionKind kind);
  void AssembleSectionLocked(const uint8_t* data, int32_t pos, SectionKind kind);
  static void TraceCrcError(uint8_t tableId, uint32_t errors);
  void ParseVideoPes(const uint8_t* data, int32_t esStart, int32_t end, int32_t programIndex,
                     int32_t streamIndex, uint16_t streamType);
  struct Collector {
    std::unique_ptr<uint8_t[]>& bytes;
    int32_t& length;
    bool& active;
  };
  // The collector of a video stream type; MPEG video's for any type but
  // H.264 and HEVC.
  Collector CollectorFor(uint16_t streamType);
  // Once the analysis is over nothing is collected: the memory goes back.
  void ReleaseCollectors();
};
