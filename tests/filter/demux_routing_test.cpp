// The demux thread's packet routing, driven packet by packet on the test's
// own thread: PID routing, restarts and PID changes, statistics, and the
// H.264 gate until the first key picture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/event_codes.h"
#include "filter_fixture.h"
#include "platform/win32/time.h"
#include "ts/ts_parser.h"
#include "tsgen/descriptors.h"
#include "tsgen/packets.h"
#include "tsgen/sections.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 188-byte packet; with start, a PES header with a PTS precedes the payload.
Bytes Packet(uint16_t pid, int counter, bool start, const Bytes& payload, int64_t pts = 90000) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (counter & 0x0F));
  size_t at = 4;
  if (start) {
    const uint8_t header[14] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05,
                                static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                                static_cast<uint8_t>(pts >> 22),
                                static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
                                static_cast<uint8_t>(pts >> 7),
                                static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE))};
    std::memcpy(p.data() + at, header, sizeof header);
    at += sizeof header;
  }
  for (size_t i = 0; at + i < 188 && i < payload.size(); ++i) p[at + i] = payload[i];
  return p;
}

StreamRecord Stream(uint16_t type, uint16_t pid) {
  StreamRecord s;
  s.streamType = type;
  s.pid = pid;
  s.headerFound = true;
  s.channels = 2;
  s.sampleRate = 48000;
  return s;
}

class DemuxRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    filter->NonDelegatingAddRef();
    ProgramRecord program;
    program.programNumber = 1;
    program.streams = {Stream(2, 0x100), Stream(3, 0x101), Stream(0x81, 0x102),
                       Stream(0x1B, 0x103)};
    filter->parser->programs.push_back(program);
    filter->demuxLayout.packetSize = 188;
    InitAssembly(filter->videoAssembly);
    InitAssembly(filter->audioAssembly);
    InitAssembly(filter->subtitleAssembly);
    ASSERT_EQ(filter->SelectStreams(0x100, 0x101, 0), S_OK);
    filter->EnableOutputs(2);
  }

  void Route(const Bytes& packet) { filter->RoutePacket(packet.data()); }

  std::unique_ptr<RecordingFilter> filter;
};

TEST_F(DemuxRoutingTest, SelectedPidsGoToTheirQueuesAndOthersNowhere) {
  Route(Packet(0x100, 0, true, {0xAA}));
  Route(Packet(0x101, 0, true, {0xBB}));
  Route(Packet(0x000, 0, true, {0xCC}));  // PAT PID: never routed
  Route(Packet(0x012, 0, true, {0xCC}));  // EIT PID
  Route(Packet(0x1FF, 0, true, {0xCC}));  // unselected
  Route(Packet(0x100, 1, true, {0xA1}, 93600));
  Route(Packet(0x101, 1, true, {0xB1}, 92160));
  ASSERT_EQ(filter->videoQueue->Count(), 1);
  ASSERT_EQ(filter->audioQueue->Count(), 1);
  EXPECT_EQ(filter->subtitleQueue->Count(), 0);
  const AccessUnit* video = filter->videoQueue->Head();
  EXPECT_EQ(video->length, 188 - 18);
  EXPECT_EQ(video->data[0], 0xAA);
  EXPECT_EQ(video->pts, 90000);
  EXPECT_EQ(video->streamType, 2);
  EXPECT_EQ(filter->firstVideoPts, 90000);
  const AccessUnit* audio = filter->audioQueue->Head();
  EXPECT_EQ(audio->data[0], 0xBB);
  EXPECT_EQ(audio->streamType, 3);
  // The first unit of a stream whose PID was newly chosen is a format change.
  EXPECT_TRUE(audio->formatChanged);
  EXPECT_TRUE(filter->events.empty());
}

TEST_F(DemuxRoutingTest, AudioPidChangeDropsThePartialPesAndMarksTheFormat) {
  Route(Packet(0x101, 0, true, {0x01}));
  Route(Packet(0x101, 1, true, {0x02}));
  Route(Packet(0x101, 2, true, {0x03}));  // leaves a partial unit of the old stream
  filter->audioQueue->Clear();
  ASSERT_EQ(filter->SetAudioPid(0x102), S_OK);
  EXPECT_EQ(filter->SetAudioPid(0x777), VFW_E_NOT_FOUND);  // no such stream: nothing changes
  EXPECT_EQ(filter->audioPid, 0x102);
  EXPECT_EQ(filter->audioStreamType, 0x81);
  Route(Packet(0x101, 3, true, {0x04}));  // old PID: no longer routed
  Route(Packet(0x102, 0, true, {0x05}));
  Route(Packet(0x102, 1, true, {0x06}));
  ASSERT_EQ(filter->audioQueue->Count(), 1);
  const AccessUnit* unit = filter->audioQueue->Head();
  EXPECT_EQ(unit->data[0], 0x05);
  EXPECT_TRUE(unit->formatChanged);
  EXPECT_EQ(unit->streamType, 0x81);
  Route(Packet(0x102, 2, true, {0x07}));
  ASSERT_EQ(filter->audioQueue->Count(), 2);
  FreeAccessUnit(filter->audioQueue->Head());  // the consumer frees what it pops
  filter->audioQueue->Pop();
  EXPECT_FALSE(filter->audioQueue->Head()->formatChanged);
}

TEST_F(DemuxRoutingTest, ContinuityBreakIsReportedWithTheCounters) {
  Route(Packet(0x100, 5, true, {0x01}));
  Route(Packet(0x100, 6, false, {0x02}));
  Route(Packet(0x100, 8, false, {0x03}));
  ASSERT_EQ(filter->EventCount(kEventContinuityBreak), 1);
  EXPECT_EQ(filter->events[0].second, std::make_pair(intptr_t{8}, intptr_t{6}));
  Route(Packet(0x100, 9, true, {0x04}));
  Route(Packet(0x100, 10, true, {0x05}));
  ASSERT_EQ(filter->videoQueue->Count(), 1);
  EXPECT_TRUE(filter->videoQueue->Head()->discontinuity);
  EXPECT_EQ(filter->videoQueue->Head()->data[0], 0x04);
}

TEST_F(DemuxRoutingTest, H264UnitsWaitForTheFirstKeyPicture) {
  ASSERT_EQ(filter->SelectStreams(0x103, 0x101, 0), S_OK);
  // A non-IDR slice, then an IDR slice (with SPS and PPS before it).
  const Bytes nonIdr = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 0x00};
  const Bytes idr = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xF4, 0x05,
                     0x01, 0x7F, 0x80, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80,
                     0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  Route(Packet(0x103, 0, true, nonIdr, 90000));
  Route(Packet(0x103, 1, true, nonIdr, 93600));
  Route(Packet(0x103, 2, true, idr, 97200));
  Route(Packet(0x103, 3, true, nonIdr, 100800));
  Route(Packet(0x103, 4, true, nonIdr, 104400));
  ASSERT_EQ(filter->videoQueue->Count(), 2);
  const AccessUnit* first = filter->videoQueue->Head();
  EXPECT_EQ(first->pts, 97200);
  EXPECT_TRUE(first->keyFrame);
  EXPECT_EQ(filter->firstVideoPts, 97200);
}

Bytes Numbered(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

struct PesShape {
  bool unbounded = false;
  size_t headerStuffing = 0;
  bool pcr = false;  // an adaptation field in the first packet
};

std::vector<tsgen::Packet> PesPackets(uint16_t pid, const Bytes& payload, int64_t pts,
                                      tsgen::ContinuityCounters& cc, const PesShape& shape = {}) {
  tsgen::PesOptions options;
  options.pts = pts;
  options.unbounded = shape.unbounded;
  options.headerStuffing = shape.headerStuffing;
  tsgen::PesPacketOptions packetOptions;
  if (shape.pcr) packetOptions.pcr = pts * 300;
  return tsgen::PacketizePes(pid, tsgen::BuildPes(options, payload), cc, packetOptions);
}

struct Unit {
  Bytes data;
  bool ptsPresent = false;
  int64_t pts = 0;
  bool discontinuity = false;
  bool formatChanged = false;
};

std::vector<Unit> Drain(AccessUnitQueue& queue) {
  std::vector<Unit> units;
  while (AccessUnit* a = queue.Head()) {
    units.push_back({Bytes(a->data, a->data + a->length), a->ptsPresent, a->pts, a->discontinuity,
                     a->formatChanged});
    FreeAccessUnit(a);
    queue.Pop();
  }
  return units;
}

// A PES whose header fills or overruns its first packet is delivered whole,
// and so is the PES before it.
struct LongHeaderCase {
  const char* name;
  PesShape shape;
};

class LongPesHeader : public DemuxRoutingTest,
                      public ::testing::WithParamInterface<LongHeaderCase> {};

TEST_P(LongPesHeader, BothPesDelivered) {
  tsgen::ContinuityCounters cc;
  const Bytes before = Numbered(300, 1);
  const Bytes longHeaded = Numbered(500, 2);
  for (const auto& p : PesPackets(0x100, before, 90000, cc)) filter->RoutePacket(p.data());
  for (const auto& p : PesPackets(0x100, longHeaded, 93600, cc, GetParam().shape)) {
    filter->RoutePacket(p.data());
  }
  for (const auto& p : PesPackets(0x100, Numbered(10, 3), 97200, cc)) filter->RoutePacket(p.data());
  const std::vector<Unit> units = Drain(*filter->videoQueue);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].data, before);
  EXPECT_EQ(units[1].data, longHeaded);
  EXPECT_TRUE(units[1].ptsPresent);
  EXPECT_EQ(units[1].pts, 93600);
  EXPECT_FALSE(units[1].discontinuity);
  EXPECT_TRUE(filter->events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LongPesHeader,
    ::testing::Values(LongHeaderCase{"endsWithItsPacket", {false, 170, false}},
                      LongHeaderCase{"eightBytesIntoTheNext", {false, 170, true}},
                      LongHeaderCase{"elevenBytesIntoTheNextUnbounded", {true, 173, true}}),
    [](const ::testing::TestParamInfo<LongHeaderCase>& i) { return i.param.name; });

// A PES whose fixed header is cut by its packet's end cannot be placed: it
// alone is lost, the one before is delivered and the next one is marked.
TEST_F(DemuxRoutingTest, PesWithACutFixedHeaderAloneIsLost) {
  tsgen::ContinuityCounters cc;
  const Bytes before = Numbered(300, 1);
  for (const auto& p : PesPackets(0x100, before, 90000, cc)) filter->RoutePacket(p.data());
  tsgen::PesOptions options;
  options.pts = 93600;
  const Bytes cut = tsgen::BuildPes(options, Numbered(400, 2));
  // An adaptation field leaves room for six bytes of the PES header.
  tsgen::AdaptationField stuffing;
  const tsgen::PacketHeader first{0x100, true, false, false, 0, cc.Next(0x100)};
  const tsgen::Packet head = tsgen::MakePacket(first, &stuffing, cut.data(), 6, tsgen::Fill::Adaptation);
  filter->RoutePacket(head.data());
  const Bytes rest(cut.begin() + 6, cut.end());
  for (const auto& p : tsgen::PacketizePes(0x100, rest, cc)) {
    tsgen::Packet continuation = p;
    continuation[1] &= 0xBF;  // no payload_unit_start_indicator
    filter->RoutePacket(continuation.data());
  }
  const Bytes after = Numbered(200, 3);
  for (const auto& p : PesPackets(0x100, after, 97200, cc)) filter->RoutePacket(p.data());
  for (const auto& p : PesPackets(0x100, Numbered(10, 4), 100800, cc)) filter->RoutePacket(p.data());
  const std::vector<Unit> units = Drain(*filter->videoQueue);
  ASSERT_EQ(units.size(), 3u);  // the last one is bounded: out once complete
  EXPECT_EQ(units[0].data, before);
  EXPECT_FALSE(units[0].discontinuity);
  EXPECT_EQ(units[1].data, after);
  EXPECT_TRUE(units[1].discontinuity);
  EXPECT_EQ(filter->EventCount(kEventContinuityBreak), 0);
}

// The PTS flag with a PES_header_data_length too short for a PTS: the unit
// carries no time stamp instead of one read from its payload.
TEST_F(DemuxRoutingTest, ShortPesHeaderGivesNoTimeStamp) {
  Route(Packet(0x100, 0, true, {0xAA}));
  Bytes shortHeader(188, 0x5A);
  const uint8_t header[] = {0x47, 0x41, 0x00, 0x11, 0x00, 0x00, 0x01, 0xE0,
                            0x00, 0x00, 0x80, 0x80, 0x00};  // PTS flag, header length 0
  std::memcpy(shortHeader.data(), header, sizeof header);
  Route(shortHeader);
  Route(Packet(0x100, 2, true, {0xBB}, 97200));
  const std::vector<Unit> units = Drain(*filter->videoQueue);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_TRUE(units[0].ptsPresent);
  EXPECT_FALSE(units[1].ptsPresent);
  EXPECT_EQ(units[1].pts, 0);
  EXPECT_EQ(units[1].data, Bytes(188 - 13, 0x5A));
}

// A restart (a flush, or a PID change) in the middle of a bounded PES: the
// unbounded PES that follows is not held to the old announced length.
struct RestartCase {
  const char* name;
  uint16_t pid;
};

class RestartCutsBoundedPes : public DemuxRoutingTest,
                              public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartCutsBoundedPes, NextPesDeliveredWhole) {
  const RestartCase& c = GetParam();
  tsgen::ContinuityCounters cc;
  const auto bounded = PesPackets(c.pid, Numbered(300, 1), 90000, cc);
  filter->RoutePacket(bounded[0].data());
  {
    CAutoLock settings(&filter->settingsLock);
    filter->videoRestart = filter->audioRestart = filter->subtitleRestart = 1;
  }
  const Bytes next = Numbered(900, 2);
  for (const auto& p : PesPackets(c.pid, next, 93600, cc, {true, 0, false})) {
    filter->RoutePacket(p.data());
  }
  for (const auto& p : PesPackets(c.pid, Numbered(10, 3), 97200, cc)) filter->RoutePacket(p.data());
  std::vector<Unit> units = Drain(c.pid == 0x100 ? *filter->videoQueue : *filter->audioQueue);
  ASSERT_GE(units.size(), 1u);
  EXPECT_EQ(units[0].data, next);
  EXPECT_FALSE(units[0].discontinuity);
  EXPECT_EQ(filter->EventCount(kEventPesDropped), 0);
  EXPECT_EQ(filter->EventCount(kEventContinuityBreak), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, RestartCutsBoundedPes,
                         ::testing::Values(RestartCase{"video", 0x100}, RestartCase{"audio", 0x101}),
                         [](const ::testing::TestParamInfo<RestartCase>& i) { return i.param.name; });

// An audio PID change in the middle of a batch takes effect with the next
// batch: the old PID's PES of this batch are the old stream, and the new
// stream starts clean, marked as a format change, with no false break.
TEST_F(DemuxRoutingTest, AudioPidChangeInTheMiddleOfABatch) {
  auto batch = filter->ReadRouteSelection();
  filter->RoutePacket(Packet(0x101, 0, true, {0x01}).data(), batch);
  filter->RoutePacket(Packet(0x101, 1, true, {0x02}).data(), batch);
  Drain(*filter->audioQueue);
  ASSERT_EQ(filter->SetAudioPid(0x102), S_OK);
  filter->RoutePacket(Packet(0x101, 2, true, {0x03}).data(), batch);
  filter->RoutePacket(Packet(0x101, 3, false, {0x33}).data(), batch);
  batch = filter->ReadRouteSelection();
  filter->RoutePacket(Packet(0x101, 4, true, {0x04}).data(), batch);  // no longer routed
  filter->RoutePacket(Packet(0x102, 9, true, {0x05}).data(), batch);
  filter->RoutePacket(Packet(0x102, 10, true, {0x06}).data(), batch);
  const std::vector<Unit> units = Drain(*filter->audioQueue);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].data[0], 0x02);
  EXPECT_FALSE(units[0].formatChanged);
  EXPECT_EQ(units[1].data[0], 0x05);
  EXPECT_TRUE(units[1].formatChanged);
  EXPECT_EQ(filter->EventCount(kEventContinuityBreak), 0);
}

// SelectStreams moving the video to another PID drops the old PID's
// partial PES instead of continuing it with the new stream's packets.
TEST_F(DemuxRoutingTest, VideoPidChangeRestartsTheVideoStream) {
  filter->parser->programs[0].streams.push_back(Stream(2, 0x104));
  Route(Packet(0x100, 0, true, {0xA0}));
  Route(Packet(0x100, 1, false, {0xA1}));
  ASSERT_EQ(filter->SelectStreams(0x104, 0x101, 0), S_OK);
  Route(Packet(0x104, 7, true, {0xB0}, 93600));
  Route(Packet(0x104, 8, true, {0xC0}, 97200));
  const std::vector<Unit> units = Drain(*filter->videoQueue);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].data[0], 0xB0);
  EXPECT_EQ(units[0].pts, 93600);
  EXPECT_FALSE(units[0].discontinuity);
  EXPECT_EQ(filter->EventCount(kEventContinuityBreak), 0);
}

std::vector<tsgen::Packet> PmtPackets(uint16_t program, uint8_t version,
                                      std::vector<tsgen::PmtStream> streams,
                                      tsgen::ContinuityCounters& cc) {
  tsgen::Pmt pmt;
  pmt.programNumber = program;
  pmt.pcrPid = streams.front().pid;
  pmt.header.version = version;
  pmt.streams = std::move(streams);
  return tsgen::PacketizeSections(0x1000, {tsgen::BuildPmt(pmt)}, cc);
}

std::vector<tsgen::Packet> PmtPackets(uint8_t version, uint16_t audio, uint16_t subtitle,
                                      tsgen::ContinuityCounters& cc) {
  std::vector<tsgen::PmtStream> streams = {{2, 0x100, {}}, {3, audio, {}}};
  if (subtitle != 0) {
    streams.push_back({6, subtitle, {tsgen::SubtitlingDescriptor({{"deu", 0x10, 3, 4}})}});
  }
  return PmtPackets(1, version, std::move(streams), cc);
}

tsgen::PmtStream Audio(uint16_t pid, const char* language) {
  return {3, pid, {tsgen::Iso639LanguageDescriptor(language)}};
}

tsgen::PmtStream DvbSubtitles(uint16_t pid, const char* language, uint16_t page) {
  return {6, pid, {tsgen::SubtitlingDescriptor({{language, 0x10, page, page}})}};
}

// MPEG-1 Layer II, 32 kHz, single channel: unlike the catalogued streams.
const Bytes kMonoMpegAudio = {0xFF, 0xFD, 0x98, 0xC0, 0x11, 0x22};

class PmtUpdateTest : public DemuxRoutingTest {
 protected:
  void SetUp() override {
    DemuxRoutingTest::SetUp();
    filter->parser->patEntries.push_back(PatEntry{1, 0x1000, true});
    filter->SetOptions(0x10);
  }
  void Update(const std::vector<tsgen::Packet>& packets) {
    for (const auto& p : packets) filter->RoutePacket(p.data());
  }
  void Select(uint16_t video, uint16_t audio, uint16_t subtitle) {
    ASSERT_EQ(filter->SelectStreams(video, audio, subtitle), S_OK);
    ASSERT_EQ(filter->pmtPid, 0x1000);
    filter->audioRestart = 0;
    filter->events.clear();
  }
  tsgen::ContinuityCounters cc;
};

// The audio stream a PMT update brings gets its media type from its own
// header, and is delivered from the PES that carried it; subtitles that were
// off stay off.
TEST_F(PmtUpdateTest, NewAudioStreamTypedFromItsHeaderAndSubtitlesStayOff) {
  Select(0x100, 0x101, 0);
  Update(PmtPackets(0, 0x101, 0, cc));
  Update(PmtPackets(1, 0x111, 0x120, cc));
  EXPECT_EQ(filter->videoPid, 0x100);  // still in the program: untouched
  EXPECT_EQ(filter->videoRestart, 0);
  EXPECT_EQ(filter->audioPid, 0x111);
  EXPECT_EQ(filter->audioRestart, 1);
  EXPECT_EQ(filter->subtitlePid, 0);
  EXPECT_EQ(filter->EventCount(kEventSubtitleReselected), 0);

  Route(Packet(0x111, 4, true, kMonoMpegAudio));
  Route(Packet(0x111, 5, true, kMonoMpegAudio, 92160));
  ASSERT_EQ(filter->audioQueue->Count(), 1);
  const AccessUnit* unit = filter->audioQueue->Head();
  EXPECT_TRUE(unit->formatChanged);
  EXPECT_EQ(unit->pts, 90000);
  EXPECT_EQ(unit->data[0], 0xFF);
  EXPECT_EQ(unit->streamType, 3);
  ASSERT_NE(filter->audioMediaType.pbFormat, nullptr);
  WAVEFORMATEX format;
  std::memcpy(&format, filter->audioMediaType.pbFormat, sizeof format);
  EXPECT_EQ(format.nChannels, 1);
  EXPECT_EQ(format.nSamplesPerSec, 32000u);
  EXPECT_TRUE(filter->Pin(0)->audioHeaderFound);
}

struct LanguageCase {
  const char* name;
  const char* preferred;
  uint16_t expected;
};

class PmtUpdateLanguage : public PmtUpdateTest,
                          public ::testing::WithParamInterface<LanguageCase> {};

// Both audio streams are replaced; the new one is chosen by the language
// preference, as the first choice was, not by its place in the PMT.
TEST_P(PmtUpdateLanguage, ReplacementFollowsThePreference) {
  const LanguageCase& c = GetParam();
  ASSERT_EQ(filter->SetPreferredLanguage(0, c.preferred), S_OK);
  filter->parser->programs[0].streams = {Stream(2, 0x100), Stream(3, 0x101), Stream(3, 0x102)};
  Select(0x100, c.expected == 0x111 ? 0x101 : 0x102, 0);
  Update(PmtPackets(1, 0, {{2, 0x100, {}}, Audio(0x101, "eng"), Audio(0x102, "deu")}, cc));
  Update(PmtPackets(1, 1, {{2, 0x100, {}}, Audio(0x111, "eng"), Audio(0x112, "deu")}, cc));
  EXPECT_EQ(filter->audioPid, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Languages, PmtUpdateLanguage,
                         ::testing::Values(LanguageCase{"english", "eng", 0x111},
                                           LanguageCase{"german", "deu", 0x112}),
                         [](const ::testing::TestParamInfo<LanguageCase>& i) { return i.param.name; });

// Subtitles that were on follow the subtitle language preference too.
TEST_F(PmtUpdateTest, SubtitleReplacementFollowsThePreference) {
  ASSERT_EQ(filter->SetPreferredLanguage(1, "fra"), S_OK);
  StreamRecord subtitles = Stream(6, 0x120);
  subtitles.subtitles.push_back(SubtitleEntry{{'d', 'e', 'u', 0}, 0x10, 1, 1});
  filter->parser->programs[0].streams.push_back(subtitles);
  Select(0x100, 0x101, 0x120);
  Update(PmtPackets(1, 0, {{2, 0x100, {}}, Audio(0x101, "eng"), DvbSubtitles(0x120, "deu", 1)}, cc));
  Update(PmtPackets(1, 1,
                    {{2, 0x100, {}}, Audio(0x101, "eng"), DvbSubtitles(0x121, "fra", 7),
                     DvbSubtitles(0x122, "deu", 8)},
                    cc));
  EXPECT_EQ(filter->subtitlePid, 0x121);
  EXPECT_EQ(filter->Pin(2)->compositionPageId, 7);
  EXPECT_EQ(filter->audioPid, 0x101);
  EXPECT_EQ(filter->EventCount(kEventSubtitleReselected), 4);
}

// Two programs on one PMT PID: only the chosen program's new versions move
// the selection, whatever the other program's PMT says.
TEST_F(PmtUpdateTest, OnlyTheChosenProgramsUpdatesCount) {
  ProgramRecord other;
  other.programNumber = 2;
  other.streams = {Stream(2, 0x200), Stream(3, 0x201)};
  filter->parser->programs.push_back(other);
  filter->parser->patEntries.push_back(PatEntry{2, 0x1000, true});
  Select(0x100, 0x101, 0);
  for (uint8_t version = 0; version < 3; ++version) {
    Update(PmtPackets(1, 0, {{2, 0x100, {}}, {3, 0x101, {}}}, cc));
    Update(PmtPackets(2, version, {{2, 0x200, {}}, {3, static_cast<uint16_t>(0x201 + version), {}}},
                      cc));
    EXPECT_EQ(filter->videoPid, 0x100);
    EXPECT_EQ(filter->audioPid, 0x101);
  }
  Update(PmtPackets(1, 1, {{2, 0x100, {}}, {3, 0x111, {}}}, cc));
  EXPECT_EQ(filter->audioPid, 0x111);
  Update(PmtPackets(2, 7, {{2, 0x200, {}}, {3, 0x207, {}}}, cc));
  Update(PmtPackets(1, 1, {{2, 0x100, {}}, {3, 0x111, {}}}, cc));
  EXPECT_EQ(filter->audioPid, 0x111);
  EXPECT_EQ(filter->videoPid, 0x100);
}

TEST_F(DemuxRoutingTest, PmtUpdatesAreIgnoredWithoutTheOption) {
  filter->parser->patEntries.push_back(PatEntry{1, 0x1000, true});
  ASSERT_EQ(filter->SelectStreams(0x100, 0x101, 0), S_OK);
  tsgen::ContinuityCounters cc;
  for (const auto& p : PmtPackets(0, 0x101, 0, cc)) filter->RoutePacket(p.data());
  for (const auto& p : PmtPackets(1, 0x111, 0x120, cc)) filter->RoutePacket(p.data());
  EXPECT_EQ(filter->audioPid, 0x101);
  EXPECT_EQ(filter->subtitlePid, 0);
}

DWORD fakeTicks = 0;
DWORD FakeTicks() { return fakeTicks; }

TEST_F(DemuxRoutingTest, RateStatistics) {
  SetTickCountSource(&FakeTicks);
  fakeTicks = 1000;
  filter->bitrateTick = 1000;
  filter->SetOptions(0x04 | 0x08);
  const Bytes other = Packet(0x1FF, 0, false, {});
  for (int i = 0; i < 700; ++i) Route(other);  // counted within the window
  fakeTicks = 2000;
  Route(other);  // closes the window, not counted in the next
  EXPECT_EQ(filter->totalBitrate, 700u * 188u);
  EXPECT_EQ(filter->bitratePackets, 0u);
  int32_t count = 0;
  ASSERT_EQ(filter->GetPidStatisticCount(&count), S_OK);
  ASSERT_EQ(count, 1);
  uint32_t pid = 0, rate = 0, total = 0;
  ASSERT_EQ(filter->GetPidStatistic(0, &pid, &rate, &total), S_OK);
  EXPECT_EQ(pid, 0x1FFu);
  EXPECT_EQ(rate, 699u * 188u);  // the record's first packet opened its window
  EXPECT_EQ(total, 700u * 188u);
  EXPECT_EQ(filter->GetPidStatistic(1, &pid, &rate, &total), E_INVALIDARG);
  SetTickCountSource(nullptr);
}

}  // namespace
