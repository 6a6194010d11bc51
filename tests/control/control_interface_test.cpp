// IUdpMulticast, obtained by QueryInterface, on a filter that plays a stream
// written by tsgen: PAT with a network entry, PMT, MPEG video (when ffmpeg is
// there to encode it) and MPEG audio, SDT, CAT and a NIT with a network
// name, service lists and the three delivery descriptors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filter/event_codes.h"
#include "filter/udp_multicast.h"
#include "filter_fixture.h"
#include "input/receiver.h"
#include "platform/win32/time.h"
#include "ts/ts_parser.h"
#include "tsgen/description.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;
// A whole number of packets, 3,760 bytes, so no packet is cut at the end of a buffer.
constexpr size_t kBufferBytes = 20 * 188;

// The same values go into the generated descriptor and into the comparison with the getter. The
// three small fields differ from each other, so a getter that swaps two of them fails.
tsgen::CableDelivery Cable() {
  tsgen::CableDelivery c;
  c.frequency = 0x03460000;
  c.fecOuter = 2;
  c.modulation = 3;
  c.symbolRate = 0x0069000;
  c.fecInner = 5;
  return c;
}

tsgen::SatelliteDelivery Satellite() {
  tsgen::SatelliteDelivery s;
  s.frequency = 0x01175000;
  s.orbitalPosition = 0x0192;
  s.westEastFlag = 1;
  s.polarization = 2;
  s.rollOff = 1;
  s.modulationSystem = 1;
  s.modulationType = 2;
  s.symbolRate = 0x0275000;
  s.fecInner = 3;
  return s;
}

// timeSlicingIndicator is 1 and mpeFecIndicator 0, so the two neighbouring flags cannot change
// places unnoticed.
tsgen::TerrestrialDelivery Terrestrial() {
  tsgen::TerrestrialDelivery t;
  t.centreFrequency = 0x0337F980;
  t.bandwidth = 2;
  t.priority = 1;
  t.timeSlicingIndicator = 1;
  t.mpeFecIndicator = 0;
  t.constellation = 2;
  t.hierarchyInformation = 5;
  t.codeRateHp = 3;
  t.codeRateLp = 4;
  t.guardInterval = 1;
  t.transmissionMode = 2;
  t.otherFrequencyFlag = 1;
  return t;
}

// The generated stream, made once for all tests.
struct GeneratedStream {
  // Stays empty when the generator fails; SetUp then stops each test with a message.
  std::vector<uint8_t> bytes;
  // Without ffmpeg the stream holds audio only. Tests take their expected PIDs and stream counts
  // from this flag, or skip.
  bool hasVideo = false;
};

const GeneratedStream& Stream() {
  // A function-local static runs the encoder and the generator on the first call only; later calls
  // return the same bytes.
  static const GeneratedStream generated = [] {
    GeneratedStream g;
    // The process id keeps test processes that run at the same time from writing the same file.
    const std::string es = ::testing::TempDir() + "pelloway_control_" + std::to_string(getpid()) + ".m2v";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 3 -c:v mpeg2video "
        "-g 12 -f mpeg2video " + es + " > /dev/null 2>&1";
    // A missing ffmpeg and a failed encode both give a non-zero status, and the stream is then
    // made without video.
    g.hasVideo = std::system(command.c_str()) == 0;

    tsgen::Description d;
    d.duration = 3.0;
    d.transportStreamId = 7;
    d.originalNetworkId = 0x3001;
    tsgen::ProgramSpec program;
    program.number = 0x21;
    program.pmtPid = 0x1000;
    // Video goes in before audio, so the audio stream is the last of the program whether or not
    // there is video.
    if (g.hasVideo) {
      tsgen::StreamSpec video;
      video.pid = kVideoPid;
      video.format = "mpeg2";
      video.file = es;
      program.streams.push_back(video);
    }
    tsgen::StreamSpec audio;
    audio.pid = kAudioPid;
    audio.format = "silence";
    audio.descriptors.push_back(tsgen::Iso639LanguageDescriptor("fin"));
    program.streams.push_back(audio);
    d.programs.push_back(program);
    d.services.push_back({0x21, 1, 0, "Pelloway Labs", "Channel Two"});
    // Service 0x22 has no program in the PAT, so the tests expect two services but one program.
    d.services.push_back({0x22, 2, 0, "Pelloway Labs", "Radio"});
    d.network.present = true;
    d.network.id = 0x3001;
    d.network.pid = 0x10;
    // The getters reach these network-level descriptors with index -1; the transport streams added
    // below have the indices 0 and 1.
    d.network.descriptors = {tsgen::NetworkNameDescriptor("Testnet"),
                             tsgen::ServiceListDescriptor({{0x21, 1}, {0x22, 2}}),
                             tsgen::CableDeliveryDescriptor(Cable()),
                             tsgen::SatelliteDeliveryDescriptor(Satellite()),
                             tsgen::TerrestrialDeliveryDescriptor(Terrestrial())};
    d.network.transportStreams.push_back(
        {7, 0x3001, {tsgen::ServiceListDescriptor({{0x21, 1}}), tsgen::CableDeliveryDescriptor(Cable())}});
    // Only a name here, so that a lookup by index 1 cannot succeed with data of the network or of
    // the first transport stream.
    d.network.transportStreams.push_back({8, 0x3002, {tsgen::NetworkNameDescriptor("Other")}});
    d.caDescriptors = {tsgen::CaDescriptor(0x0B00, 0x1FF0), tsgen::CaDescriptor(0x1800, 0x1FF1)};
    std::vector<tsgen::TimedPacket> packets;
    // The bytes are rendered only when the result of Generate tests false.
    if (!tsgen::Generate(d, packets)) g.bytes = tsgen::Render(d, packets);
    // The elementary stream is deleted only after Generate and Render, since the description
    // refers to it by path.
    std::remove(es.c_str());
    return g;
  }();
  return generated;
}

// Expects a packet that starts at its sync byte. The PID is the low five bits of byte 1 followed
// by byte 2, so 41 00 gives 0x100. The three values are the PIDs of the NIT, the SDT and the CAT.
bool IsTablePid(const uint8_t* packet) {
  const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
  return pid == 0x10 || pid == 0x11 || pid == 0x01;
}

// Each test gets a fresh filter and its control interface. No socket delivers the data: Feed puts
// buffers straight into the receiver's input queue, and the tests then wait for the events that
// the filter's threads raise.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(Stream().bytes.size(), 10u * 188) << "tsgen made no stream";
    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    // The unique_ptr owns the filter, not the reference count. This extra reference keeps the
    // count above zero when TearDown releases the interface; without it that Release would delete
    // the filter and reset() would delete it a second time.
    filter->NonDelegatingAddRef();
    void* object = nullptr;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IUdpMulticast, &object), S_OK);
    control = static_cast<IUdpMulticast*>(object);
    ASSERT_EQ(control->SetMulticastAddress(0), S_OK);
    ASSERT_EQ(control->SetPort(0), S_OK);
  }

  void TearDown() override {
    // The pointer is still null when SetUp stopped early. The interface belongs to the filter
    // object, so it has to be released before the filter is destroyed.
    if (control != nullptr) control->Release();
    filter.reset();
  }

  // Hands bytes [from, to) of the stream to the parse-and-push thread in
  // buffers of 20 packets (the layout detection needs nine in the first);
  // withoutTables drops the SDT,
  // NIT and CAT packets.
  void Feed(size_t from, size_t to, bool withoutTables = false) {
    const std::vector<uint8_t>& bytes = Stream().bytes;
    // A new entry may move the inner vectors, but their heap blocks stay where they are, so
    // records queued by an earlier call still point at valid bytes.
    std::vector<uint8_t>& kept = copies.emplace_back();
    // `from` must lie on a packet boundary, since each step is one packet; a partial packet at the
    // end is left out.
    for (size_t at = from; at + 188 <= to; at += 188) {
      if (withoutTables && IsTablePid(&bytes[at])) continue;
      kept.insert(kept.end(), &bytes[at], &bytes[at] + 188);
    }
    PacketQueue& input = *filter->receiver->inputQueue;
    // Pointers into `kept` are taken only now that it is complete, because an insertion could
    // still have moved its bytes.
    for (size_t at = 0; at < kept.size(); at += kBufferBytes) {
      // With fewer than four buffers queued, the record about to be refilled, pushed eight turns
      // ago, has left the queue.
      ASSERT_TRUE(WaitFor([&] { return input.Count() < 4; }, 20000));
      BufferRecord& r = records[static_cast<size_t>(next)];
      r.data = kept.data() + at;
      r.start = 0;
      r.end = static_cast<int32_t>(std::min<size_t>(kBufferBytes, kept.size() - at));
      r.slot = next;
      input.Push(&r);
      next = (next + 1) % 8;
    }
    // An empty queue does not show that the demux thread has finished with the packets, so tests
    // wait for an event or a queue level before they check results.
    ASSERT_TRUE(WaitFor([&] { return input.Count() == 0; }, 20000));
  }

  // The count is not reset, so an event raised before the call ends the wait at once.
  void WaitForEvent(int32_t code) {
    ASSERT_TRUE(WaitFor([&] { return filter->EventCount(code) > 0; }, 15000)) << code;
  }

  // Queued records and their bytes outlive the filter, which may hold them.
  std::vector<std::vector<uint8_t>> copies;
  // One record per queue slot; Feed uses the first eight in turn and starts again at 0.
  std::vector<BufferRecord> records = std::vector<BufferRecord>(PacketQueue::kSlotCount);
  int next = 0;
  // Members are destroyed in reverse order, so being declared after the buffers and records makes
  // the filter go first.
  std::unique_ptr<RecordingFilter> filter;
  // Holds the reference that QueryInterface gave out; TearDown returns it.
  IUdpMulticast* control = nullptr;
};

// A stream whose SDT, NIT and CAT first appear after the analysis: the demux
// thread completes them, with 800082, 800080 once and 800087, and the getters
// then hand out what the generator wrote.
TEST_F(ControlTest, LateTablesCompletedByTheDemuxThreadReachTheGetters) {
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(control->EnableOutputs(2), S_OK);
  // Rounded down to a whole packet: of 1,000,000 bytes a third is 333,333, which becomes 1,773
  // packets or 333,324 bytes.
  const size_t third = Stream().bytes.size() / 3 / 188 * 188;
  Feed(0, third, true);
  WaitForEvent(kEventAnalysisDone);
  // The three tables were held back, so an event for one of them at this point would be false.
  EXPECT_EQ(filter->EventCount(kEventServicesFound), 0);
  EXPECT_EQ(filter->EventCount(kEventNetworkTableComplete), 0);
  EXPECT_EQ(filter->EventCount(kEventCaTableComplete), 0);
  // Continues at the packet where the first part ended, now with the tables left in.
  Feed(third, Stream().bytes.size());
  WaitForEvent(kEventNetworkTableComplete);
  WaitForEvent(kEventServicesFound);
  WaitForEvent(kEventCaTableComplete);
  EXPECT_EQ(filter->EventCount(kEventServicesFound), 1);  // the SDT repeats many times
  EXPECT_EQ(filter->EventCount(kEventNetworkTableComplete), 1);
  EXPECT_EQ(filter->EventCount(kEventCaTableComplete), 1);
  EXPECT_EQ(filter->EventCount(kEventAnalysisDone), 1);

  uint16_t pid = 0;
  ASSERT_EQ(control->GetNetworkPid(&pid), S_OK);
  EXPECT_EQ(pid, 0x10);
  char name[255];
  // Starts at a value the getter does not return, so a call that leaves it unwritten fails the
  // check.
  int32_t found = -1;
  ASSERT_EQ(control->GetNetworkName(-1, name, &found), S_OK);
  ASSERT_EQ(found, 1);
  EXPECT_STREQ(name, "Testnet");
  int32_t count = -1;
  ASSERT_EQ(control->GetServiceListCount(-1, &count), S_OK);
  ASSERT_EQ(count, 2);
  uint32_t entry = 0;
  ASSERT_EQ(control->GetServiceListEntry(-1, 1, &entry), S_OK);
  // An entry packs the service id into the low 16 bits and the service type above them: service
  // 0x22 of type 2 is 0x20022.
  EXPECT_EQ(entry, 0x22u | (2u << 16));
  // With two entries the last valid index is 1; an index equal to the count is refused.
  EXPECT_EQ(control->GetServiceListEntry(-1, 2, &entry), E_INVALIDARG);

  const tsgen::CableDelivery wroteCable = Cable();
  CableDelivery cable;
  ASSERT_EQ(control->GetCableDelivery(-1, &cable, &found), S_OK);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(cable.frequency, wroteCable.frequency);
  EXPECT_EQ(cable.fecOuter, wroteCable.fecOuter);
  EXPECT_EQ(cable.modulation, wroteCable.modulation);
  EXPECT_EQ(cable.symbolRate, wroteCable.symbolRate);
  EXPECT_EQ(cable.fecInner, wroteCable.fecInner);

  const tsgen::SatelliteDelivery wroteSatellite = Satellite();
  SatelliteDelivery satellite;
  ASSERT_EQ(control->GetSatelliteDelivery(-1, &satellite, &found), S_OK);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(satellite.frequency, wroteSatellite.frequency);
  EXPECT_EQ(satellite.orbitalPosition, wroteSatellite.orbitalPosition);
  EXPECT_EQ(satellite.westEastFlag, wroteSatellite.westEastFlag);
  EXPECT_EQ(satellite.polarization, wroteSatellite.polarization);
  EXPECT_EQ(satellite.rollOff, wroteSatellite.rollOff);
  EXPECT_EQ(satellite.modulationSystem, wroteSatellite.modulationSystem);
  EXPECT_EQ(satellite.modulationType, wroteSatellite.modulationType);
  EXPECT_EQ(satellite.symbolRate, wroteSatellite.symbolRate);
  EXPECT_EQ(satellite.fecInner, wroteSatellite.fecInner);

  const tsgen::TerrestrialDelivery wrote = Terrestrial();
  TerrestrialDelivery terrestrial;
  ASSERT_EQ(control->GetTerrestrialDelivery(-1, &terrestrial, &found), S_OK);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(terrestrial.centreFrequency, wrote.centreFrequency);
  EXPECT_EQ(terrestrial.bandwidth, wrote.bandwidth);
  EXPECT_EQ(terrestrial.priority, wrote.priority);
  EXPECT_EQ(terrestrial.timeSlicingIndicator, wrote.timeSlicingIndicator);
  EXPECT_EQ(terrestrial.mpeFecIndicator, wrote.mpeFecIndicator);
  EXPECT_EQ(terrestrial.constellation, wrote.constellation);
  EXPECT_EQ(terrestrial.hierarchyInformation, wrote.hierarchyInformation);
  EXPECT_EQ(terrestrial.codeRateHp, wrote.codeRateHp);
  EXPECT_EQ(terrestrial.codeRateLp, wrote.codeRateLp);
  EXPECT_EQ(terrestrial.guardInterval, wrote.guardInterval);
  EXPECT_EQ(terrestrial.transmissionMode, wrote.transmissionMode);
  EXPECT_EQ(terrestrial.otherFrequencyFlag, wrote.otherFrequencyFlag);

  // The transport-stream loop: the first has a service list and a cable
  // descriptor, the second only a name.
  ASSERT_EQ(control->GetTransportStreamCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  uint16_t first = 0;
  // A marker value: with index -1 the call fills only the first id, with the network's own, and
  // must leave the second as it was.
  uint16_t second = 0xBEEF;
  ASSERT_EQ(control->GetTransportStreamIds(-1, &first, &second), S_OK);
  EXPECT_EQ(first, 0x3001);
  EXPECT_EQ(second, 0xBEEF);
  // For a transport stream the first value is its id and the second its original network id.
  ASSERT_EQ(control->GetTransportStreamIds(1, &first, &second), S_OK);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(second, 0x3002);
  EXPECT_EQ(control->GetTransportStreamIds(2, &first, &second), E_INVALIDARG);
  ASSERT_EQ(control->GetServiceListCount(0, &count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(control->GetServiceListEntry(0, 0, &entry), S_OK);
  EXPECT_EQ(entry, 0x21u | (1u << 16));
  ASSERT_EQ(control->GetCableDelivery(0, &cable, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(cable.symbolRate, wroteCable.symbolRate);
  // A descriptor that is absent is no error: the call succeeds and reports found as 0. Only an
  // index out of range gives E_INVALIDARG.
  ASSERT_EQ(control->GetSatelliteDelivery(0, &satellite, &found), S_OK);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(control->GetNetworkName(0, name, &found), S_OK);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(control->GetNetworkName(1, name, &found), S_OK);
  ASSERT_EQ(found, 1);
  EXPECT_STREQ(name, "Other");
  EXPECT_EQ(control->GetNetworkName(2, name, &found), E_INVALIDARG);
  EXPECT_EQ(control->GetCableDelivery(2, &cable, &found), E_INVALIDARG);
  EXPECT_EQ(control->GetTerrestrialDelivery(5, &terrestrial, &found), E_INVALIDARG);

  // SDT services and CAT entries.
  ASSERT_EQ(control->GetServiceCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  char provider[255];
  char service[255];
  ASSERT_EQ(control->GetService(1, provider, service, &pid), S_OK);
  // strnlen stops at the size of the buffer, so the comparison does not rely on a terminating
  // zero.
  EXPECT_EQ(std::string(provider, strnlen(provider, 255)), "Pelloway Labs");
  EXPECT_EQ(std::string(service, strnlen(service, 255)), "Radio");
  // The variable is reused here: this getter returns the service id in it, not a PID.
  EXPECT_EQ(pid, 0x22);
  EXPECT_EQ(control->GetService(2, provider, service, &pid), E_INVALIDARG);
  ASSERT_EQ(control->GetCaEntryCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  uint16_t system = 0;
  ASSERT_EQ(control->GetCaEntry(1, &system, &pid), S_OK);
  EXPECT_EQ(system, 0x1800);
  EXPECT_EQ(pid, 0x1FF1);
  EXPECT_EQ(control->GetCaEntry(2, &system, &pid), E_INVALIDARG);
  EXPECT_EQ(control->GetCaEntry(-1, &system, &pid), E_INVALIDARG);
}

// Scan mode analyses only; its loop raises 800018, 800000, 800080 and 800087
// once each. The NIT is assembled by the demux thread alone, which scan mode
// does not run, so the network stays unread.
TEST_F(ControlTest, ScanModeRaisesItsEventsOnceAndLeavesTheNetworkUnread) {
  // Mode 1 is playback and mode 2 scan. The mode is chosen before Run, which starts the filter's
  // work.
  ASSERT_EQ(control->SetOperatingMode(1), S_OK);
  EXPECT_EQ(filter->operatingMode, kModePlayback);
  ASSERT_EQ(control->SetOperatingMode(2), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  Feed(0, Stream().bytes.size());
  WaitForEvent(kEventAnalysisDone);
  WaitForEvent(kEventServicesFound);
  WaitForEvent(kEventCaTableComplete);
  // Gives a wrongly repeated event 50 ms to arrive; without the pause the counts below could be
  // read too early to notice it.
  SleepEx(50, FALSE);
  EXPECT_EQ(filter->EventCount(kEventFirstBufferScanned), 1);
  EXPECT_EQ(filter->EventCount(kEventAnalysisDone), 1);
  EXPECT_EQ(filter->EventCount(kEventServicesFound), 1);
  EXPECT_EQ(filter->EventCount(kEventCaTableComplete), 1);
  EXPECT_EQ(filter->EventCount(kEventNetworkTableComplete), 0);
  EXPECT_EQ(filter->demuxThread, nullptr);
  int32_t count = 0;
  ASSERT_EQ(control->GetServiceCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(control->GetCaEntryCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  char name[255];
  int32_t found = -1;
  ASSERT_EQ(control->GetNetworkName(-1, name, &found), S_OK);
  // The stream fed here does contain the NIT, so 0 shows that it was not read rather than that it
  // was absent.
  EXPECT_EQ(found, 0);
  uint16_t pid = 0;
  ASSERT_EQ(control->GetVideoPid(&pid), S_OK);
  EXPECT_EQ(pid, 0);  // scan mode chooses no streams
}

// A host that wants the network too plays without outputs: EnableOutputs(0)
// only releases the demux thread, which then reads the tables and nothing
// else.
TEST_F(ControlTest, PlaybackWithoutOutputsReadsTheNetwork) {
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(control->EnableOutputs(0), S_OK);
  Feed(0, Stream().bytes.size());
  WaitForEvent(kEventNetworkTableComplete);
  char name[255];
  int32_t found = -1;
  ASSERT_EQ(control->GetNetworkName(-1, name, &found), S_OK);
  ASSERT_EQ(found, 1);
  EXPECT_STREQ(name, "Testnet");
  EXPECT_EQ(filter->videoOutputActive, 0);
  EXPECT_EQ(filter->audioOutputActive, 0);
  // By the time the network event arrives the demux thread has handled packets, so empty queues
  // show that it routed none of them to an output.
  EXPECT_EQ(filter->audioQueue->Count(), 0);
  EXPECT_EQ(filter->videoQueue->Count(), 0);
}

// Every setter with the getter or member that shows its value, on a filter
// that has analysed and is routing the stream.
TEST_F(ControlTest, SettersAndGettersOnAPlayingFilter) {
  ASSERT_EQ(control->SetOptions(0x04 | 0x08), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(control->EnableOutputs(2), S_OK);
  // Only the first half, rounded down to a whole packet; the rest is kept for the statistics
  // further down.
  Feed(0, Stream().bytes.size() / 2 / 188 * 188);
  WaitForEvent(kEventAnalysisDone);

  // Pairs a setter with its getter as member pointers, so one loop can check that each address
  // comes back unchanged.
  struct AddressCase {
    HRESULT (IUdpMulticast::*set)(uint32_t);
    HRESULT (IUdpMulticast::*get)(uint32_t*);
    uint32_t value;
  };
  for (const AddressCase& c : {AddressCase{&IUdpMulticast::SetMulticastAddress,
                                           &IUdpMulticast::GetMulticastAddress, 0x010A00EFu},
                               AddressCase{&IUdpMulticast::SetInterfaceAddress,
                                           &IUdpMulticast::GetInterfaceAddress, 0x0100007Fu}}) {
    ASSERT_EQ((control->*c.set)(c.value), S_OK);
    uint32_t read = 0;
    ASSERT_EQ((control->*c.get)(&read), S_OK);
    EXPECT_EQ(read, c.value);
  }
  ASSERT_EQ(control->SetInterfaceIndex(3), S_OK);
  // Read from the member, as are the other settings below that are not read back through a getter.
  EXPECT_EQ(filter->interfaceIndex, 3);
  ASSERT_EQ(control->SetPort(1234), S_OK);
  uint16_t port = 0;
  ASSERT_EQ(control->GetPort(&port), S_OK);
  EXPECT_EQ(port, 1234);
  ASSERT_EQ(control->SetHttpVersion(1), S_OK);
  EXPECT_EQ(filter->receiver->httpVersion, 1);

  // The default selection took the stream's video and audio.
  uint16_t pid = 0;
  ASSERT_EQ(control->GetAudioPid(&pid), S_OK);
  EXPECT_EQ(pid, kAudioPid);
  ASSERT_EQ(control->GetVideoPid(&pid), S_OK);
  EXPECT_EQ(pid, Stream().hasVideo ? kVideoPid : 0);
  {
    // The demux thread applies and clears the restart flags under the
    // settings lock; held here (it is re-entrant) the flags stay as set.
    CAutoLock settings(&filter->settingsLock);
    filter->audioRestart = 0;
    ASSERT_EQ(control->SetAudioPid(0x777), VFW_E_NOT_FOUND);  // no such stream: nothing changes
    EXPECT_EQ(filter->audioRestart, 0);
    // Choosing the PID that is already selected still asks for a restart of the audio.
    ASSERT_EQ(control->SetAudioPid(kAudioPid), S_OK);
    EXPECT_EQ(filter->audioRestart, 1);
  }
  ASSERT_EQ(control->GetAudioPid(&pid), S_OK);
  EXPECT_EQ(pid, kAudioPid);
  {
    CAutoLock settings(&filter->settingsLock);
    filter->subtitleRestart = 0;
    ASSERT_EQ(control->RestartSubtitles(99), S_OK);
    EXPECT_EQ(filter->subtitleRestart, 1);
  }
  // The stream has no such PID. Unlike SetAudioPid, which reports VFW_E_NOT_FOUND, this call
  // succeeds, and the selected subtitle PID stays 0.
  ASSERT_EQ(control->SetSubtitlePid(0x555), S_OK);
  ASSERT_EQ(control->GetSubtitlePid(&pid), S_OK);
  EXPECT_EQ(pid, 0);

  // Catalogue of the analysed stream.
  int32_t programs = 0;
  ASSERT_EQ(control->GetProgramCount(&programs), S_OK);
  ASSERT_EQ(programs, 1);
  int32_t streams = 0;
  ASSERT_EQ(control->GetStreamCount(0, &streams), S_OK);
  ASSERT_EQ(streams, Stream().hasVideo ? 2 : 1);
  // Audio is the last stream: index 1 behind the video, or 0 when there is none.
  const int32_t audioIndex = streams - 1;
  uint16_t number = 0;
  uint16_t pmt = 0;
  ASSERT_EQ(control->GetProgram(0, &number, &pmt), S_OK);
  EXPECT_EQ(number, 0x21);
  EXPECT_EQ(pmt, 0x1000);
  uint32_t type = 0;
  ASSERT_EQ(control->GetStreamPid(0, audioIndex, &pid, &type), S_OK);
  EXPECT_EQ(pid, kAudioPid);
  // 3 is the stream_type of MPEG-1 audio in the PMT.
  EXPECT_EQ(type, 3u);
  StreamInfo info;
  ASSERT_EQ(control->GetStreamInfo(0, audioIndex, &info), S_OK);
  EXPECT_EQ(info.pid, kAudioPid);
  EXPECT_STREQ(info.language, "fin");
  EXPECT_EQ(info.subtitleCount, 0);
  AudioInfo audio;
  ASSERT_EQ(control->GetAudioInfo(0, audioIndex, &audio), S_OK);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.sampleRate, 48000);
  EXPECT_EQ(audio.layer, 2);
  if (Stream().hasVideo) {
    VideoInfo video;
    ASSERT_EQ(control->GetVideoInfo(0, 0, &video), S_OK);
    EXPECT_EQ(video.width, 352);
    EXPECT_EQ(video.height, 288);
    // The value is a field period in 100-ns units. At 25 pictures a second a field lasts 200000/1,
    // and 200000 * 25 * 2 equals 10000000 * 1. Cross-multiplying accepts any equal fraction and
    // needs no division.
    EXPECT_EQ(video.frameTimeNum * 25 * 2, 10000000 * video.frameTimeDen);  // field period
  }
  SubtitleEntry subtitle;
  // The audio stream has no subtitle or teletext entries, so even index 0 is out of range.
  EXPECT_EQ(control->GetSubtitleEntry(0, audioIndex, 0, &subtitle), E_INVALIDARG);
  TeletextEntry teletext;
  EXPECT_EQ(control->GetTeletextEntry(0, audioIndex, 0, &teletext), E_INVALIDARG);
  struct IndexCase {
    int32_t program;
    int32_t stream;
  };
  // Each row has one index just outside its range and the other valid, so both checks are tested
  // on their own at both ends.
  for (const IndexCase& c : {IndexCase{1, 0}, IndexCase{-1, 0}, IndexCase{0, streams},
                             IndexCase{0, -1}}) {
    EXPECT_EQ(control->GetStreamInfo(c.program, c.stream, &info), E_INVALIDARG);
    EXPECT_EQ(control->GetAudioInfo(c.program, c.stream, &audio), E_INVALIDARG);
    VideoInfo video;
    EXPECT_EQ(control->GetVideoInfo(c.program, c.stream, &video), E_INVALIDARG);
    EXPECT_EQ(control->GetStreamPid(c.program, c.stream, &pid, &type), E_INVALIDARG);
    EXPECT_EQ(control->GetSubtitleEntry(c.program, c.stream, 0, &subtitle), E_INVALIDARG);
  }
  EXPECT_EQ(control->GetProgram(1, &number, &pmt), E_INVALIDARG);
  EXPECT_EQ(control->GetStreamCount(1, &streams), E_INVALIDARG);
  int32_t layout = -1;
  int32_t size = 0;
  ASSERT_EQ(control->GetPacketLayout(&layout, &size), S_OK);
  EXPECT_EQ(layout, LayoutPlain);
  EXPECT_EQ(size, 188);

  // Statistics (options 0x04 and 0x08) once a second of packets was routed.
  Feed(Stream().bytes.size() / 2 / 188 * 188, Stream().bytes.size());
  int32_t statistics = 0;
  ASSERT_EQ(control->GetPidStatisticCount(&statistics), S_OK);
  EXPECT_GT(statistics, 0);
  // Preset above the 13-bit range of a PID, so the check below also fails when nothing is written.
  uint32_t statisticPid = 0xFFFF;
  uint32_t rate = 0;
  uint32_t total = 0;
  ASSERT_EQ(control->GetPidStatistic(0, &statisticPid, &rate, &total), S_OK);
  EXPECT_LT(statisticPid, 0x2000u);
  uint32_t bitrate = 0;
  ASSERT_EQ(control->GetTotalBitrate(&bitrate), S_OK);
  // The total handed out along with a PID is the bit rate of the whole stream, the same figure as
  // GetTotalBitrate returns.
  EXPECT_EQ(bitrate, total);
  EXPECT_EQ(control->GetPidStatistic(statistics, &statisticPid, &rate, &total), E_INVALIDARG);

  // Preferences and options.
  struct LanguageCase {
    uint16_t selector;
    const char* language;
    HRESULT result;
  };
  // Selector 0 sets the audio language and 1 the subtitle language; 2 is refused with E_FAIL.
  // Codes longer than three letters are refused with E_INVALIDARG, and these rows come after the
  // accepted ones so that the checks below show the earlier values were kept.
  for (const LanguageCase& c : {LanguageCase{0, "swe", S_OK}, LanguageCase{1, "nor", S_OK},
                                LanguageCase{2, "eng", E_FAIL}, LanguageCase{0, "engl", E_INVALIDARG},
                                LanguageCase{1, "norsk", E_INVALIDARG}}) {
    EXPECT_EQ(control->SetPreferredLanguage(c.selector, c.language), c.result) << c.language;
  }
  EXPECT_STREQ(filter->preferredAudioLanguage, "swe");
  EXPECT_STREQ(filter->preferredSubtitleLanguage, "nor");
  ASSERT_EQ(control->SetPreferredAudioType(0x81), S_OK);
  EXPECT_EQ(filter->preferredAudioType, 0x81);
  ASSERT_EQ(control->SetOptions(0x20), S_OK);
  EXPECT_EQ(filter->options, 0x20u);
  ASSERT_EQ(control->SetTimestampMode(0), S_OK);
  EXPECT_EQ(filter->TimestampMode(), 0);
  ASSERT_EQ(control->SetStartCorrection(1), S_OK);
  // The argument goes into an "off" flag as it is, so 1 switches the correction off.
  EXPECT_EQ(filter->Pin(0)->startCorrectionOff, 1);
  int64_t time = -1;
  ASSERT_EQ(control->GetStreamTime(&time), S_OK);
  EXPECT_EQ(time, 0);  // no graph clock
  const std::u16string tooLong(261, u'x');
  EXPECT_EQ(control->SetAuxiliaryPath(tooLong.c_str()), E_INVALIDARG);
  // A refused path must leave both the flag and the stored text untouched.
  EXPECT_EQ(filter->auxiliaryPathSet, 0);
  EXPECT_EQ(filter->auxiliaryPath[0], 0);
  ASSERT_EQ(control->SetAuxiliaryPath(u"/var/tmp/aux"), S_OK);
  EXPECT_EQ(std::u16string(filter->auxiliaryPath), u"/var/tmp/aux");
  EXPECT_EQ(control->SetFile(tooLong.c_str()), E_INVALIDARG);
  EXPECT_EQ(filter->filePath[0], 0);
  // The refused SetFile must not switch the filter from network to file input either.
  EXPECT_EQ(filter->inputKind, kInputNetwork);
}

// Follows the buffered duration from no clock reference to a reference set by hand, after the
// streams were selected explicitly.
TEST_F(ControlTest, SelectStreamsAndBufferedDurationOnTheVideoClock) {
  if (!Stream().hasVideo) GTEST_SKIP() << "ffmpeg missing: no video to select";
  ASSERT_EQ(filter->Run(0), S_OK);
  const size_t third = Stream().bytes.size() / 3 / 188 * 188;
  Feed(0, third);
  WaitForEvent(kEventAnalysisDone);
  // The analysis may have set this event already. Once it is cleared, the wait with a timeout of 0
  // succeeds only if the video type was ready again by the time SelectStreams returned.
  ResetEvent(filter->videoTypeReadyEvent);
  ASSERT_EQ(control->SelectStreams(kVideoPid, kAudioPid, 0), S_OK);
  EXPECT_EQ(WaitForSingleObject(filter->videoTypeReadyEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(filter->videoMediaType.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(filter->videoSelected, 1);
  int64_t ms = -1;
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_EQ(ms, 0);  // no clock reference chosen yet
  // Both outputs, then a mask with only the video bit: none is cleared, and
  // the audio follows the selected video.
  ASSERT_EQ(control->EnableOutputs(2), S_OK);
  ASSERT_EQ(control->EnableOutputs(0x04), S_OK);
  EXPECT_EQ(filter->videoOutputActive, 1);
  EXPECT_EQ(filter->audioOutputActive, 1);
  EXPECT_EQ(filter->subtitleOutputActive, 1);
  EXPECT_TRUE(filter->Pin(1)->enabled);
  EXPECT_TRUE(filter->Pin(1)->followVideo);
  Feed(third, Stream().bytes.size());
  // The duration needs a span of queued video, so the test waits for more than ten entries before
  // it asks.
  ASSERT_TRUE(WaitFor([&] { return filter->videoQueue->Count() > 10; }, 15000));
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_EQ(ms, 0);  // stand-in pins are not connected: still no clock reference
  // Set by hand in place of the choice that connected pins would bring about.
  filter->clockReference = 1;
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_GT(ms, 300);
  // The generated video lasts 3,000 ms, so the buffered part cannot be much longer.
  EXPECT_LT(ms, 3100);
}

// The getter answers with a state instead of S_OK: 3 before there has been a subtitle frame, 2
// once after the frame state was set to 2, then 1 with a size of 0 x 0.
TEST_F(ControlTest, SubtitleBitmapStateTwoThenOne) {
  ASSERT_EQ(filter->Run(0), S_OK);
  uint8_t pixels[64] = {};
  int32_t width = -1;
  int32_t height = -1;
  EXPECT_EQ(control->GetSubtitleBitmap(pixels, sizeof pixels, &width, &height), 3);
  {
    // The filter is running, so its state is changed only under the lock that guards it.
    CAutoLock state(&filter->stateLock);
    filter->subtitleFrameState = 2;
  }
  EXPECT_EQ(control->GetSubtitleBitmap(pixels, sizeof pixels, &width, &height), 2);
  // The call before has used up state 2, so the same request now gives 1.
  EXPECT_EQ(control->GetSubtitleBitmap(pixels, sizeof pixels, &width, &height), 1);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

// Slots 10 and 19 act at once: the HTTP request is checked and kept, and a
// file is opened with its size and duration handed to the parser and pins.
TEST_F(ControlTest, HttpSourceAndFileSource) {
  // The empty third and fifth arguments are accepted.
  EXPECT_EQ(control->SetHttpSource("127.0.0.1", "8080", "", "/stream.ts", ""), S_OK);
  EXPECT_EQ(filter->httpSource, 1);
  // A path of 5,001 characters, which must be refused.
  const std::string longPath = "/" + std::string(5000, 'p');
  EXPECT_NE(control->SetHttpSource("127.0.0.1", "8080", "", longPath.c_str(), ""), S_OK);

  const std::string path = ::testing::TempDir() + "pelloway_control_file_" + std::to_string(getpid()) + ".ts";
  {
    // The inner scope closes the file, so all bytes are written before SetFile opens it and reads
    // its size.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Stream().bytes.data()),
              static_cast<std::streamsize>(Stream().bytes.size()));
  }
  // An empty path gives E_FAIL, whereas one that is too long gives E_INVALIDARG.
  EXPECT_EQ(control->SetFile(u""), E_FAIL);
  const std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(control->SetFile(wide.c_str()), S_OK);
  EXPECT_EQ(filter->inputKind, kInputFile);
  EXPECT_EQ(filter->receiver->fileSize, static_cast<int64_t>(Stream().bytes.size()));
  // The analysis of a file ends once the bytes counted for its buffers exceed this limit, so the
  // limit has to be the size of the file.
  EXPECT_EQ(filter->parser->byteLimit, filter->receiver->fileSize);
  // The stream was generated with 3 seconds of content; the range leaves room for how the duration
  // is measured.
  EXPECT_GT(filter->receiver->durationMs, 2000);
  EXPECT_LT(filter->receiver->durationMs, 3200);
  for (int pin = 0; pin < 3; ++pin) {
    EXPECT_EQ(filter->Pin(pin)->sourceKind, kInputFile);
    // Pins count in 100-ns units, so milliseconds are multiplied by 10,000: 3,000 ms become
    // 30,000,000.
    EXPECT_EQ(filter->Pin(pin)->stopPosition, filter->receiver->durationMs * 10000);
  }
  std::remove(path.c_str());
}

// The host's threads are not blocked longer than 6,500 ms by Start(1) when
// no video type is ever built (here: no data arrives at all).
TEST_F(ControlTest, StartWithWaitReturnsAfterTheVideoTimeout) {
  // A steady clock, so a change of the system time during the wait cannot distort the result.
  const auto begin = Clock::now();
  // Running into the timeout is no error: Start still returns S_OK.
  EXPECT_EQ(control->Start(1), S_OK);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  // The lower bound allows 50 ms of timer tolerance below 6,500 ms; the upper one leaves time for
  // a busy machine.
  EXPECT_GE(waited, 6450);
  EXPECT_LT(waited, 9000);
  // The event is still unset, so the wait ended by its timeout and not because a video type was
  // ready.
  EXPECT_EQ(WaitForSingleObject(filter->videoTypeReadyEvent, 0), WAIT_TIMEOUT);
}

}  // namespace
