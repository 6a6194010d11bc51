// A real transport stream (written by ffmpeg) fed buffer by buffer into the
// receiver's input queue runs through the analysis, the default selection,
// the reframing and the demux thread into the access-unit queues.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filter/event_codes.h"
#include "filter_fixture.h"
#include "input/receiver.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"
#include "tsgen/descriptors.h"
#include "tsgen/packets.h"
#include "tsgen/sections.h"

namespace {

// Returns what the command writes to its standard output. A command that cannot be started gives
// an empty string, and the exit status is not reported, so callers must check the result.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The PES payload sizes of a stream as ffprobe reports them.
std::vector<int64_t> PacketSizes(const std::string& file, const char* stream) {
  std::vector<int64_t> sizes;
  const std::string text = Run(std::string("ffprobe -v error -select_streams ") + stream +
                               " -show_entries packet=size -of default=nw=1:nk=1 " + file);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (!line.empty()) sizes.push_back(std::stoll(line));
    // Without a final newline, end is npos and substr has taken the rest of the text. The break is
    // needed because npos + 1 wraps to 0 and would start the loop over.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return sizes;
}

class FilterPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, but TearDown still runs, with no filter and an empty
    // path.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
    path = ::testing::TempDir() + "pelloway_filter_pipeline_" + std::to_string(getpid()) + ".ts";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 2 -c:v mpeg2video -g 12 -c:a mp2 -b:a 128k "
        "-f mpegts " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(in), {});
    // Guards against a nearly empty file, on which the later counts would say little.
    ASSERT_GT(stream.size(), 100000u);

    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    filter->NonDelegatingAddRef();
    filter->SetMulticastAddress(0);
    filter->SetPort(0);
  }

  void TearDown() override {
    // The filter goes first: until its threads have ended they may still use the stream and the
    // records.
    filter.reset();
    if (!path.empty()) std::remove(path.c_str());
  }

  // The gtest assertion can stand only in a function returning void, so the result is checked here
  // and not handed to the test.
  void Feed(bool drained = true) { ASSERT_TRUE(FeedInputQueue(*filter, stream, records, drained)); }

  std::string path;
  std::vector<uint8_t> stream;
  // Queued records must outlive the filter, which may still hold them.
  std::vector<BufferRecord> records = std::vector<BufferRecord>(PacketQueue::kSlotCount);
  // Declared last and so destroyed first, ahead of the buffers that its queue points into.
  std::unique_ptr<RecordingFilter> filter;
};

TEST_F(FilterPipelineTest, AnalysisSelectionAndDemuxDeliverThePesPayloads) {
  TraceCapture trace;
  ASSERT_EQ(filter->Run(0), S_OK);
  // The outputs are enabled before any data is fed, so that the units from the start of the stream
  // reach the queues and can be compared one by one.
  ASSERT_EQ(filter->EnableOutputs(2), S_OK);
  Feed();

  ASSERT_TRUE(WaitFor([&] { return filter->EventCount(kEventAnalysisDone) == 1; }, 20000));
  EXPECT_EQ(filter->EventCount(kEventDataReceived), 1);
  EXPECT_EQ(filter->EventCount(kEventNotTransportStream), 0);
  EXPECT_TRUE(trace.Contains(u"MPEG-TS packet structure determined\n"));
  EXPECT_TRUE(trace.Contains(u"Parser: Got enaugh data or timeout occured.\n"));
  EXPECT_EQ(WaitForSingleObject(filter->videoTypeReadyEvent, 0), WAIT_OBJECT_0);
  {
    CAutoLock settings(&filter->settingsLock);
    EXPECT_EQ(filter->videoPid, 0x100);
    EXPECT_EQ(filter->audioPid, 0x101);
    // In the transport stream standard, type 2 is MPEG-2 video and type 3 is MPEG-1 audio,
    // matching the codecs chosen in SetUp.
    EXPECT_EQ(filter->videoStreamType, 2);
    EXPECT_EQ(filter->audioStreamType, 3);
    EXPECT_EQ(filter->videoSelected, 1);
    EXPECT_EQ(filter->videoMediaType.majortype, MEDIATYPE_Video);
    EXPECT_EQ(filter->audioMediaType.majortype, MEDIATYPE_Audio);
  }

  // Every video PES but the last (which waits for a next start) arrives
  // whole and in order.
  const std::vector<int64_t> videoSizes = PacketSizes(path, "v:0");
  ASSERT_GT(videoSizes.size(), 10u);
  // Two seconds at 25 frames per second make about 50 packets, of which 49 are expected.
  const int32_t expected = static_cast<int32_t>(videoSizes.size()) - 1;
  // Waits for equality, so surplus units seen at a poll let the wait run out just as missing ones
  // do.
  ASSERT_TRUE(WaitFor([&] { return filter->videoQueue->Count() == expected; }, 20000))
      << filter->videoQueue->Count() << " of " << expected;
  for (int32_t i = 0; i < expected; ++i) {
    AccessUnit* unit = filter->videoQueue->Head();
    ASSERT_NE(unit, nullptr);
    // Equal lengths show that the payload was put together from its packets with nothing lost or
    // added.
    EXPECT_EQ(unit->length, videoSizes[static_cast<size_t>(i)]) << "unit " << i;
    EXPECT_TRUE(unit->ptsPresent);
    EXPECT_EQ(unit->streamType, 2);
    EXPECT_FALSE(unit->discontinuity);
    if (i == 0) {
      EXPECT_EQ(unit->pts, filter->firstVideoPts);
      EXPECT_TRUE(unit->keyFrame);
      EXPECT_EQ(unit->width, 320u);
      EXPECT_EQ(unit->height, 240u);
    }
    // Head does not remove the unit. It is freed through this pointer, and Pop then drops the
    // entry before the next Head call could return it again.
    FreeAccessUnit(unit);
    filter->videoQueue->Pop();
  }
  EXPECT_GT(filter->audioQueue->Count(), 10);
  AccessUnit* audio = filter->audioQueue->Head();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->streamType, 3);
  EXPECT_TRUE(audio->ptsPresent);
  EXPECT_EQ(filter->EventCount(kEventContinuityBreak), 0);
}

// The SDT stays incomplete (its second section never comes) while its first
// section names a service before the analysis ends: 800080 is raised once,
// not again when the demux thread reads the SDT on.
TEST_F(FilterPipelineTest, ServicesFoundIsRaisedOnce) {
  tsgen::Sdt sdt;
  // Announces sections 0 and 1 while only section 0 is ever sent, which keeps the table
  // incomplete.
  sdt.header.lastSectionNumber = 1;
  tsgen::SdtService service;
  service.serviceId = 1;
  service.descriptors = {tsgen::ServiceDescriptor(1, "Provider", "Only section 0")};
  sdt.services = {service};
  const tsgen::Bytes section = tsgen::BuildSdt(sdt);
  int replaced = 0;
  for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
    uint8_t* packet = stream.data() + at;
    // 0x11 is the PID on which DVB carries the SDT; the other packets stay as ffmpeg wrote them.
    if (tsgen::PacketPid(packet) != 0x11) continue;
    // Keeps the continuity counter of the packet being replaced, so the parser sees no gap on this
    // PID.
    const tsgen::PacketHeader header{0x11, true, false, false, 0, tsgen::PacketCc(packet)};
    // The leading zero is the pointer field: the section begins directly after it.
    tsgen::Bytes payload{0x00};
    payload.insert(payload.end(), section.begin(), section.end());
    const tsgen::Packet made =
        tsgen::MakePacket(header, nullptr, payload.data(), payload.size(), tsgen::Fill::Payload);
    std::copy(made.begin(), made.end(), packet);
    ++replaced;
  }
  // At least three copies are needed, so that the section comes again after it was first read.
  ASSERT_GT(replaced, 2);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->EnableOutputs(2), S_OK);
  Feed();
  const int32_t expected = static_cast<int32_t>(PacketSizes(path, "v:0").size()) - 1;
  ASSERT_TRUE(WaitFor([&] { return filter->videoQueue->Count() == expected; }, 20000));
  // Shows that the table was still being read at the end. Had it been completed, the single event
  // below would prove less.
  EXPECT_FALSE(filter->parser->sdtSection.complete);
  EXPECT_EQ(filter->EventCount(kEventServicesFound), 1);
}

TEST_F(FilterPipelineTest, BytesWithoutPacketStructureEndTheThread) {
  TraceCapture trace;
  ASSERT_EQ(filter->Run(0), S_OK);
  // Each transport packet begins with the sync byte 0x47, so zeros offer no packet structure at
  // any offset.
  std::fill(stream.begin(), stream.end(), 0x00);
  stream.resize(Receiver::kReceiveLength);
  // The thread is expected to end on this data, so the test does not depend on the queue being
  // emptied.
  Feed(/*drained=*/false);
  ASSERT_TRUE(WaitFor([&] { return filter->EventCount(kEventNotTransportStream) == 1; }, 20000));
  // The event and the trace line are separate signals, so each gets its own wait.
  ASSERT_TRUE(WaitFor([&] { return trace.Contains(u"Parser: MPEG-TS is not valid.\n"); }, 20000));
  EXPECT_EQ(filter->EventCount(kEventAnalysisDone), 0);
  // Flushes after the thread ended are still confirmed.
  filter->FlushPipeline();
  // A second flush shows that the first did not pass on a confirmation left over from earlier.
  filter->FlushPipeline();
}

TEST_F(FilterPipelineTest, FlushDropsWhatIsPendingAndRoutingResumesAtTheNextRun) {
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->EnableOutputs(2), S_OK);
  Feed();
  const int32_t expected = static_cast<int32_t>(PacketSizes(path, "v:0").size()) - 1;
  ASSERT_TRUE(WaitFor([&] { return filter->videoQueue->Count() == expected; }, 20000))
      << filter->videoQueue->Count() << " of " << expected;
  filter->FlushPipeline();
  filter->videoQueue->Clear();  // as the pins do when they are repositioned
  EXPECT_EQ(WaitForSingleObject(filter->demuxRunEvent, 0), WAIT_TIMEOUT);
  ASSERT_EQ(filter->Run(0), S_OK);
  // The same stream goes in again, and its last PES is again left pending. If the one held from
  // before the flush came out too, there would be one unit more than expected.
  Feed();
  // The PES pending before the flush is dropped, not glued to new data.
  ASSERT_TRUE(WaitFor([&] { return filter->videoQueue->Count() == expected; }, 20000))
      << filter->videoQueue->Count();
  // The count may equal the expected value for a moment and then grow; the pause gives a surplus
  // unit time to arrive.
  SleepEx(50, FALSE);
  EXPECT_EQ(filter->videoQueue->Count(), expected);
  // Had the old remainder been joined to the new data, the first unit would be longer than the
  // first packet.
  EXPECT_EQ(filter->videoQueue->Head()->length, PacketSizes(path, "v:0")[0]);
  EXPECT_EQ(filter->EventCount(kEventReceiverStarted), 1);
  // The analysis belongs to the first run; a flush and a new Run do not repeat it.
  EXPECT_EQ(filter->EventCount(kEventAnalysisDone), 1);
}

TEST_F(FilterPipelineTest, ScanModeAnalysesOnlyAndRaisesItsEventsOnce) {
  ASSERT_EQ(filter->SetOperatingMode(2), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  // Waits until the queue is empty, so scan mode must go on taking buffers although nothing is
  // passed on for demultiplexing.
  Feed();
  ASSERT_TRUE(WaitFor([&] { return filter->EventCount(kEventAnalysisDone) == 1; }, 20000));
  EXPECT_EQ(filter->EventCount(kEventDataReceived), 1);
  EXPECT_EQ(filter->EventCount(kEventFirstBufferScanned), 1);
  EXPECT_EQ(filter->demuxThread, nullptr);
  EXPECT_EQ(filter->batchQueue->Count(), 0);
  int32_t programs = 0;
  ASSERT_EQ(filter->GetProgramCount(&programs), S_OK);
  EXPECT_EQ(programs, 1);
  // Starts at values the call must replace, so an output left unwritten fails the checks.
  int32_t layout = -1;
  int32_t size = 0;
  ASSERT_EQ(filter->GetPacketLayout(&layout, &size), S_OK);
  EXPECT_EQ(layout, LayoutPlain);
  EXPECT_EQ(size, 188);
  // Nothing was selected: scan mode makes no choice of its own.
  EXPECT_EQ(filter->videoPid, 0);
}

}  // namespace
