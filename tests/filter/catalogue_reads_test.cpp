// A host thread reads every catalogue getter in a loop while the catalogue
// of a twelve-program stream grows: in scan mode the analyser runs for the
// whole session, in playback the demux thread parses the network, service
// and CA tables that come after the analysis.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/event_codes.h"
#include "filter_fixture.h"
#include "input/receiver.h"
#include "tsgen/description.h"
#include "tsgen/descriptors.h"

namespace {

constexpr int kPrograms = 12;

// Twelve programs of MPEG audio and a DVB subtitle stream each, a service
// per program, a network table and a CA table. The tables come every
// 400 ms (network, services and CA every 2 s), so in playback the analysis
// ends before the network table arrives.
tsgen::Bytes ManyPrograms() {
  tsgen::Description d;
  d.duration = 4;
  d.tableIntervalMs = 400;
  for (int i = 0; i < kPrograms; ++i) {
    tsgen::ProgramSpec program;
    program.number = static_cast<uint16_t>(i + 1);
    program.pmtPid = static_cast<uint16_t>(0x1000 + i);
    tsgen::StreamSpec audio;
    audio.pid = static_cast<uint16_t>(0x200 + i);
    audio.format = "silence";
    audio.descriptors.push_back(tsgen::Iso639LanguageDescriptor("deu"));
    tsgen::StreamSpec subtitles;
    subtitles.pid = static_cast<uint16_t>(0x300 + i);
    subtitles.streamType = 6;
    subtitles.descriptors.push_back(
        tsgen::SubtitlingDescriptor({{"deu", 0x10, 1, 1}, {"eng", 0x10, 2, 2}}));
    program.streams = {audio, subtitles};
    d.programs.push_back(program);
    tsgen::ServiceSpec service;
    service.id = program.number;
    service.provider = "Provider";
    service.name = "Service " + std::to_string(i + 1);
    d.services.push_back(service);
  }
  d.network.present = true;
  d.network.descriptors.push_back(tsgen::NetworkNameDescriptor("Many Programs"));
  d.network.transportStreams.push_back({1, 1, {tsgen::ServiceListDescriptor({{1, 2}, {2, 2}})}});
  d.caDescriptors.push_back(tsgen::CaDescriptor(0x0B00, 0x1F0));
  std::vector<tsgen::TimedPacket> packets;
  EXPECT_FALSE(tsgen::Generate(d, packets).has_value());
  return tsgen::Render(d, packets);
}

// What one pass over the getters saw.
struct Pass {
  bool failed = false;   // a getter answered neither S_OK nor S_FALSE
  bool partial = false;  // some getter answered S_FALSE
};

void Note(HRESULT hr, Pass& pass) {
  if (hr == S_FALSE) pass.partial = true;
  if (hr != S_OK && hr != S_FALSE) pass.failed = true;
}

void ReadNetworkOrStream(IUdpMulticast* control, int32_t index, Pass& pass) {
  char name[kNameSize];
  int32_t found = 0;
  Note(control->GetNetworkName(index, name, &found), pass);
  int32_t entries = 0;
  Note(control->GetServiceListCount(index, &entries), pass);
  for (int32_t e = 0; e < entries; ++e) {
    uint32_t value = 0;
    Note(control->GetServiceListEntry(index, e, &value), pass);
  }
  CableDelivery cable;
  SatelliteDelivery satellite;
  TerrestrialDelivery terrestrial;
  Note(control->GetCableDelivery(index, &cable, &found), pass);
  Note(control->GetSatelliteDelivery(index, &satellite, &found), pass);
  Note(control->GetTerrestrialDelivery(index, &terrestrial, &found), pass);
  uint16_t first = 0;
  uint16_t second = 0;
  Note(control->GetTransportStreamIds(index, &first, &second), pass);
}

void ReadStream(IUdpMulticast* control, int32_t p, int32_t s, Pass& pass) {
  StreamInfo info;
  Note(control->GetStreamInfo(p, s, &info), pass);
  uint16_t pid = 0;
  uint32_t type = 0;
  Note(control->GetStreamPid(p, s, &pid, &type), pass);
  VideoInfo video;
  Note(control->GetVideoInfo(p, s, &video), pass);
  AudioInfo audio;
  Note(control->GetAudioInfo(p, s, &audio), pass);
  for (int32_t e = 0; e < info.subtitleCount; ++e) {
    SubtitleEntry entry;
    Note(control->GetSubtitleEntry(p, s, e, &entry), pass);
  }
  for (int32_t e = 0; e < info.teletextCount; ++e) {
    TeletextEntry entry;
    Note(control->GetTeletextEntry(p, s, e, &entry), pass);
  }
}

// Every catalogue getter once, each index within the count read before it
// (the catalogue only grows).
Pass ReadEverything(IUdpMulticast* control) {
  Pass pass;
  int32_t layout = 0;
  int32_t size = 0;
  Note(control->GetPacketLayout(&layout, &size), pass);
  int32_t programs = 0;
  Note(control->GetProgramCount(&programs), pass);
  for (int32_t p = 0; p < programs; ++p) {
    uint16_t number = 0;
    uint16_t pmt = 0;
    Note(control->GetProgram(p, &number, &pmt), pass);
    int32_t streams = 0;
    Note(control->GetStreamCount(p, &streams), pass);
    for (int32_t s = 0; s < streams; ++s) ReadStream(control, p, s, pass);
  }
  uint16_t networkPid = 0;
  Note(control->GetNetworkPid(&networkPid), pass);
  int32_t services = 0;
  Note(control->GetServiceCount(&services), pass);
  for (int32_t i = 0; i < services; ++i) {
    char provider[kNameSize];
    char name[kNameSize];
    uint16_t id = 0;
    Note(control->GetService(i, provider, name, &id), pass);
  }
  ReadNetworkOrStream(control, -1, pass);
  int32_t transportStreams = 0;
  Note(control->GetTransportStreamCount(&transportStreams), pass);
  for (int32_t t = 0; t < transportStreams; ++t) ReadNetworkOrStream(control, t, pass);
  int32_t caEntries = 0;
  Note(control->GetCaEntryCount(&caEntries), pass);
  for (int32_t i = 0; i < caEntries; ++i) {
    uint16_t system = 0;
    uint16_t pid = 0;
    Note(control->GetCaEntry(i, &system, &pid), pass);
  }
  return pass;
}

struct Mode {
  const char* name;
  bool scan;
};

class CatalogueReads : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    stream = ManyPrograms();
    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    filter->NonDelegatingAddRef();
    filter->SetMulticastAddress(0);
    filter->SetPort(0);
  }

  void Feed() { ASSERT_TRUE(FeedInputQueue(*filter, stream, records)); }

  tsgen::Bytes stream;
  // Queued records must outlive the filter, which may still hold them.
  std::vector<BufferRecord> records = std::vector<BufferRecord>(PacketQueue::kSlotCount);
  std::unique_ptr<RecordingFilter> filter;
};

TEST_P(CatalogueReads, EveryGetterDuringTheAnalysisAndAfter) {
  IUdpMulticast* control = filter.get();
  // Nothing analysed yet: an empty catalogue that is not final.
  int32_t count = -1;
  EXPECT_EQ(control->GetProgramCount(&count), S_FALSE);
  EXPECT_EQ(count, 0);

  if (GetParam().scan) {
    ASSERT_EQ(filter->SetOperatingMode(2), S_OK);
  }
  ASSERT_EQ(filter->Run(0), S_OK);
  if (!GetParam().scan) {
    ASSERT_EQ(filter->EnableOutputs(2), S_OK);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::atomic<int> failedPasses{0};
  std::atomic<int> partialAfterFinal{0};
  std::thread host([&] {
    bool final = false;
    while (!stop.load()) {
      const Pass pass = ReadEverything(control);
      failedPasses += pass.failed ? 1 : 0;
      // Once a whole pass was final, no later read may say partial.
      if (final && pass.partial) ++partialAfterFinal;
      final = final || !pass.partial;
      ++passes;
    }
  });
  // The reads run before the first buffer, while the catalogue grows, and
  // a few passes after it is complete.
  const bool reading = WaitFor([&] { return passes.load() > 0; }, 20000);
  Feed();
  const bool analysed = WaitFor([&] { return filter->EventCount(kEventAnalysisDone) == 1; }, 20000);
  const bool network =
      GetParam().scan ||
      WaitFor([&] { return filter->EventCount(kEventNetworkTableComplete) == 1; }, 20000);
  const int grown = passes.load();
  const bool readAfter = WaitFor([&] { return passes.load() > grown + 3; }, 20000);
  stop = true;
  host.join();
  ASSERT_TRUE(reading);
  ASSERT_TRUE(analysed);
  ASSERT_TRUE(network);
  EXPECT_TRUE(readAfter);
  EXPECT_EQ(failedPasses.load(), 0);
  EXPECT_EQ(partialAfterFinal.load(), 0);

  const Pass last = ReadEverything(control);
  EXPECT_FALSE(last.partial);
  EXPECT_FALSE(last.failed);
  ASSERT_EQ(control->GetProgramCount(&count), S_OK);
  EXPECT_EQ(count, kPrograms);
  ASSERT_EQ(control->GetServiceCount(&count), S_OK);
  EXPECT_EQ(count, kPrograms);
  char provider[kNameSize] = {};
  char name[kNameSize] = {};
  uint16_t id = 0;
  ASSERT_EQ(control->GetService(kPrograms - 1, provider, name, &id), S_OK);
  EXPECT_STREQ(name, ("Service " + std::to_string(id)).c_str());
  StreamInfo info;
  ASSERT_EQ(control->GetStreamInfo(kPrograms - 1, 1, &info), S_OK);
  EXPECT_EQ(info.subtitleCount, 2);
  ASSERT_EQ(control->GetCaEntryCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  if (!GetParam().scan) {
    int32_t found = 0;
    ASSERT_EQ(control->GetNetworkName(-1, name, &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(std::string(name, std::strlen("Many Programs")), "Many Programs");
    ASSERT_EQ(control->GetTransportStreamCount(&count), S_OK);
    EXPECT_EQ(count, 1);
  }
}

const Mode kModes[] = {{"ScanMode", true}, {"Playback", false}};

INSTANTIATE_TEST_SUITE_P(Modes, CatalogueReads, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
