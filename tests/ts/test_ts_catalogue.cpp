// Catalogue lookups, and the catalogue the packet router builds from a
// buffer of tables and PES starts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ts/ts_parser.h"
#include "ts_fixtures.h"

using namespace tsfix;

namespace {

StreamRecord Stream(uint16_t type, uint16_t pid) {
  StreamRecord s;
  s.streamType = type;
  s.pid = pid;
  return s;
}

ProgramRecord Program(uint16_t number, std::vector<StreamRecord> streams) {
  ProgramRecord p;
  p.programNumber = number;
  p.streams = std::move(streams);
  return p;
}

// Position and number disagree here: program 10 is at index 0 but last in the PAT, behind a
// program 0 entry, so a PMT PID must be found by program number. PID 0x101 is in both programs,
// which tells the first match from a later one.
std::unique_ptr<TsParser> TwoPrograms() {
  auto parser = std::make_unique<TsParser>();
  parser->programs = {Program(10, {Stream(0x02, 0x100), Stream(0x03, 0x101)}),
                      Program(20, {Stream(0x1B, 0x200), Stream(0x03, 0x101), Stream(0x81, 0x202)})};
  parser->patEntries = {{0, 0x10, false}, {20, 0x1200, false}, {10, 0x1100, false}};
  return parser;
}

// Programs are searched in catalogue order, so the shared PID 0x101 gives the copy in program 10.
// The comparison is by address: the result points into the catalogue.
TEST(Catalogue, FindStreamByPidTakesTheFirst) {
  auto parser = TwoPrograms();
  EXPECT_EQ(parser->FindStreamByPid(0x101), &parser->programs[0].streams[1]);
  EXPECT_EQ(parser->FindStreamByPid(0x202), &parser->programs[1].streams[2]);
  EXPECT_EQ(parser->FindStreamByPid(0x999), nullptr);
}

// Kind 1 selects video and kind 2 audio. PID 0x200 lies in programs[1], number 20, whose PAT entry
// gives 0x1200. The selection stores indexes into the catalogue, not the program number or PID. An
// unknown PID returns 0 and leaves the earlier selection alone.
TEST(Catalogue, SelectStreamReturnsThePmtPid) {
  auto parser = TwoPrograms();
  EXPECT_EQ(parser->SelectStream(0x200, 1), 0x1200);
  EXPECT_EQ(parser->selectedVideo.program, 1);
  EXPECT_EQ(parser->selectedVideo.stream, 0);
  EXPECT_EQ(parser->SelectStream(0x101, 2), 0x1100);
  EXPECT_EQ(parser->selectedAudio.program, 0);
  EXPECT_EQ(parser->selectedAudio.stream, 1);
  EXPECT_EQ(parser->SelectStream(0x999, 2), 0);
  EXPECT_EQ(parser->selectedAudio.program, 0);
}

// The selection is stored when the PID matches, before the PMT PID is known. A program without a
// PAT entry sends the search on, and a later match overwrites the selection.
TEST(Catalogue, SelectStreamWalksOnWhenTheProgramIsNotInThePat) {
  auto parser = TwoPrograms();
  parser->patEntries = {{20, 0x1200, false}};
  // Program 10 has PID 0x101 first but no PAT entry: program 20's copy wins.
  EXPECT_EQ(parser->SelectStream(0x101, 2), 0x1200);
  EXPECT_EQ(parser->selectedAudio.program, 1);
  EXPECT_EQ(parser->selectedAudio.stream, 1);
  parser->patEntries.clear();
  EXPECT_EQ(parser->SelectStream(0x100, 1), 0);
  EXPECT_EQ(parser->selectedVideo.program, 0);  // selected, no PMT PID found
  // Other kinds select nothing.
  auto other = TwoPrograms();
  EXPECT_EQ(other->SelectStream(0x100, 3), 0);
  // The fresh parser is needed because the first one already holds selections; -1 marks a
  // selection not yet made.
  EXPECT_EQ(other->selectedVideo.program, -1);
  EXPECT_EQ(other->selectedAudio.program, -1);
}

TEST(Catalogue, ViewsCopyTheRecord) {
  auto parser = TwoPrograms();
  StreamRecord& s = parser->programs[1].streams[0];
  s.supported = true;
  s.headerFound = true;
  s.pcrPid = 0x200;
  // Four bytes, so that the terminating zero is copied with the three letters.
  std::memcpy(s.language, "spa", 4);
  s.width = 1920;
  s.height = 1080;
  s.aspectX = 16;
  s.aspectY = 9;
  s.afd = 10;
  s.frameTimeNum = 500500;
  s.frameTimeDen = 3;
  s.profile = 100;
  s.level = 40;
  s.videoBitRate = 1234;
  s.fieldMode = 2;
  s.subtitles = {SubtitleEntry{{'d', 'a', 'n', 0}, 0x14, 7, 8}};
  s.teletext = {TeletextEntry{{'f', 'i', 'n', 0}, 2, 1, 0x50}, TeletextEntry{{'n', 'o', 'r', 0}, 5, 3, 0x99}};

  StreamInfo info;
  parser->GetStreamInfo(1, 0, info);
  EXPECT_EQ(info.streamType, 0x1B);
  EXPECT_EQ(info.pid, 0x200);
  EXPECT_EQ(info.supported, 1);
  EXPECT_STREQ(info.language, "spa");
  EXPECT_EQ(info.subtitleCount, 1);
  EXPECT_EQ(info.teletextCount, 2);
  EXPECT_EQ(info.pcrPid, 0x200);
  EXPECT_EQ(info.headerFound, 1);

  VideoInfo video;
  parser->GetVideoInfo(1, 0, video);
  EXPECT_EQ(video.width, 1920);
  EXPECT_EQ(video.height, 1080);
  EXPECT_EQ(video.aspectX, 16);
  EXPECT_EQ(video.aspectY, 9);
  EXPECT_EQ(video.afd, 10);
  EXPECT_EQ(video.frameTimeNum, 500500);
  EXPECT_EQ(video.frameTimeDen, 3);
  EXPECT_EQ(video.profile, 100);
  EXPECT_EQ(video.level, 40);
  EXPECT_EQ(video.videoBitRate, 1234);
  EXPECT_EQ(video.fieldMode, 2);

  SubtitleEntry sub;
  parser->GetSubtitleEntry(1, 0, 0, sub);
  EXPECT_STREQ(sub.language, "dan");
  EXPECT_EQ(sub.subtitlingType, 0x14);
  EXPECT_EQ(sub.compositionPageId, 7);
  EXPECT_EQ(sub.ancillaryPageId, 8);
  TeletextEntry ttx;
  parser->GetTeletextEntry(1, 0, 1, ttx);
  EXPECT_STREQ(ttx.language, "nor");
  EXPECT_EQ(ttx.magazineNumber, 3);
  EXPECT_EQ(ttx.pageNumber, 0x99);
}

// The table takes program indexes 0 to 19 and stream indexes 0 to 49; 20, 50 and -1 give null. The
// slots do not depend on the catalogue: state is handed out here while StreamAt finds no record.
TEST(Catalogue, VideoStateTableBounds) {
  auto parser = std::make_unique<TsParser>();
  EXPECT_NE(parser->VideoStateFor(0, 0), nullptr);
  EXPECT_NE(parser->VideoStateFor(19, 49), nullptr);
  EXPECT_NE(parser->VideoStateFor(19, 49), parser->VideoStateFor(19, 48));
  EXPECT_EQ(parser->VideoStateFor(20, 0), nullptr);
  EXPECT_EQ(parser->VideoStateFor(0, 50), nullptr);
  EXPECT_EQ(parser->VideoStateFor(-1, 0), nullptr);
  EXPECT_EQ(parser->StreamAt(0, 0), nullptr);
}

TEST(Catalogue, VideoStateIsMadeOnFirstParseAndKept) {
  auto parser = std::make_unique<TsParser>();
  EXPECT_EQ(parser->FindVideoState(3, 7), nullptr);  // the delivery scans make none
  VideoStreamState* state = parser->VideoStateFor(3, 7);
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->spsDone);
  // 24 bits is what H.264 infers when no HRD parameters are sent, so a new state has to start from
  // it and not from zero.
  EXPECT_EQ(state->spsFlags.cpbRemovalDelayLength, 24);
  state->spsDone = true;
  EXPECT_EQ(parser->VideoStateFor(3, 7), state);
  EXPECT_EQ(parser->FindVideoState(3, 7), state);
  EXPECT_EQ(parser->FindVideoState(3, 8), nullptr);
  EXPECT_EQ(parser->FindVideoState(20, 0), nullptr);
}

// --- The catalogue built by the packet walk ---

// MPEG-1 Layer II, 44.1 kHz, stereo.
Bytes MpegAudioEs() {
  Bytes es{0xFF, 0xFD, 0x80, 0x04};
  // A frame with this header would take 144 * 128000 / 44100 = 417 bytes. The 120 here fall short
  // of it, so the format has to come from the header alone.
  es.resize(120, 0x55);
  return es;
}

TEST(AnalysePacket, TablesThenFormatsEndTheAnalysis) {
  Bytes buffer = NullPackets(10);
  // Packets of other tables before the PAT are not looked at.
  Append(buffer, SectionPackets(0x100, Pmt(1, 0x101, {{0x03, 0x101, {}}})));
  // The PMT counts from here on, because the PAT has now named PID 0x100. The two streams and the
  // language checked below can come only from the second PMT.
  Append(buffer, SectionPackets(0, Pat({{1, 0x100}})));
  // Type 0x06 with the DVB subtitling descriptor 0x59 needs no payload: the second buffer has no
  // packet of PID 0x102, yet all streams end up found.
  Append(buffer, SectionPackets(0x100, Pmt(1, 0x101, {{0x03, 0x101, Language("fin")},
                                                      {0x06, 0x102, Descriptor(0x59, Bytes(8, 0x41))}})));
  Append(buffer, NullPackets(2));
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  ASSERT_TRUE(parser->AnalyseBuffer(buffer.data(), static_cast<int32_t>(buffer.size())));
  ASSERT_EQ(parser->programs.size(), 1u);
  ASSERT_EQ(parser->programs[0].streams.size(), 2u);
  EXPECT_TRUE(parser->patSection.complete);
  EXPECT_TRUE(parser->pmtSection.complete);
  EXPECT_FALSE(parser->allStreamsFound);  // the audio format is pending
  EXPECT_FALSE(parser->analysisDone);

  Bytes audio = PesPackets(0x101, Pes(0xC0, 3000, MpegAudioEs()));
  Append(audio, NullPackets(20));
  // The second buffer brings no tables; the PID is looked up in the catalogue left by the first.
  // This format was the last one pending, so it also ends the analysis.
  ASSERT_TRUE(parser->AnalyseBuffer(audio.data(), static_cast<int32_t>(audio.size())));
  const StreamRecord& s = parser->programs[0].streams[0];
  EXPECT_TRUE(s.formatFound);
  EXPECT_STREQ(s.language, "fin");
  EXPECT_TRUE(parser->allStreamsFound);
  EXPECT_TRUE(parser->analysisDone);
}

// Two programs whose PMTs share one PID: each packet is assembled once, so a
// PMT over three packets is read whole.
TEST(AnalysePacket, SharedPmtPidIsAssembledOnce) {
  // 80 entries of 5 bytes make 400, more than the 368 that two payloads of 184 hold. Packets
  // handed over once for each program would put repeated pieces into the section.
  std::vector<PmtStream> streams;
  for (uint16_t i = 0; i < 80; ++i) streams.push_back({0x1B, static_cast<uint16_t>(0x300 + i), {}});
  const Bytes pmt = Pmt(2, 0x300, streams);
  ASSERT_GT(pmt.size(), 2 * 184u);
  Bytes buffer = SectionPackets(0, Pat({{1, 0x100}, {2, 0x100}}));
  Append(buffer, SectionPackets(0x100, pmt));
  Append(buffer, NullPackets(20));
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  ASSERT_TRUE(parser->AnalyseBuffer(buffer.data(), static_cast<int32_t>(buffer.size())));
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].programNumber, 2);
  ASSERT_EQ(parser->programs[0].streams.size(), 80u);
  for (uint16_t i = 0; i < 80; ++i) EXPECT_EQ(parser->programs[0].streams[i].pid, 0x300 + i);
}

TEST(AnalysePacket, SdtAndCatBeforeThePat) {
  Bytes sdtBody{0x00, 0x01, 0xFF, 0x00, 0x05, 0xFC, 0x80, 0x08};
  Append(sdtBody, Descriptor(0x48, {0x01, 0x01, 'P', 0x04, 'N', 'a', 'm', 'e'}));
  // The descriptor loop length counts what follows the 8 fixed bytes: tag, length and 8 payload
  // bytes make 10, which replaces the 0x08 put in above.
  sdtBody[7] = static_cast<uint8_t>(sdtBody.size() - 8);
  Bytes buffer = NullPackets(10);
  Append(buffer, SectionPackets(0x11, Section(0x42, 1, 0, true, 0, 0, sdtBody)));
  // The last two bytes hold three reserved bits above a 13-bit PID: 0xE123 & 0x1FFF = 0x123.
  Append(buffer, SectionPackets(0x01, Section(0x01, 0xFFFF, 0, true, 0, 0,
                                              Descriptor(0x09, {0x0B, 0x00, 0xE1, 0x23}))));
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  ASSERT_TRUE(parser->AnalyseBuffer(buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_TRUE(parser->servicesFound);
  ASSERT_EQ(parser->services.size(), 1u);
  EXPECT_STREQ(parser->services[0].serviceName, "Name");
  EXPECT_TRUE(parser->catSection.complete);
  ASSERT_EQ(parser->caEntries.size(), 1u);
  EXPECT_EQ(parser->caEntries[0].caPid, 0x123);
}

}  // namespace
