// IUdpMulticast on a filter with stand-in pins and a hand-filled catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "filter_fixture.h"
#include "ts/ts_parser.h"

namespace {

// Checks the control interface against a filter whose catalogue is filled by hand, so no stream
// has to be received or parsed. The fixture gives the parser one program, 0x21, with a video
// stream on PID 0x100 and a subtitle stream on PID 0x105. Tests act through the interface pointer
// and then read the filter's fields, pins, media types and events directly. The refusal tests
// reuse the fixture, add two audio streams and run once per table row. Expected values therefore
// depend on the records made in SetUp, and changing one of those affects many tests.
class ControlInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts as a failure code, so a constructor that never reports success fails the assertion
    // below.
    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    // The unique_ptr owns the filter and deletes it directly. The extra COM reference keeps a
    // balanced AddRef and Release during a test from bringing the count to zero and deleting it
    // early.
    filter->NonDelegatingAddRef();
    control = filter.get();
    StreamRecord video;
    video.streamType = 2;
    video.pid = 0x100;
    video.width = 720;
    video.height = 576;
    StreamRecord subtitles;
    subtitles.streamType = 6;
    subtitles.pid = 0x105;
    SubtitleEntry entry;
    // Copies just the three letters; the literal's terminating NUL is left out.
    std::memcpy(entry.language, "deu", 3);
    entry.compositionPageId = 7;
    entry.ancillaryPageId = 8;
    subtitles.subtitles.push_back(entry);
    ProgramRecord program;
    program.programNumber = 0x21;
    program.streams = {video, subtitles};
    filter->parser->programs.push_back(program);
    // The program record above is given no PMT PID. 0x1000 is held here and tied to the program by
    // the number 0x21; GetProgram and SelectStreams are later expected to yield it.
    filter->parser->patEntries.push_back(PatEntry{0x21, 0x1000, true});
    // The hand-filled catalogue stands for one whose analysis has ended.
    filter->parser->analysisReported = true;
  }
  std::unique_ptr<RecordingFilter> filter;
  // Borrowed from filter, so it must not be released or used after the filter is gone.
  IUdpMulticast* control = nullptr;
};

// The value 2 turns on all three outputs. The later call with 0x04 alone must leave audio and
// subtitles on, which shows that a mask adds outputs and does not replace the earlier set.
TEST_F(ControlInterfaceTest, EnableOutputsNeverClearsAFlag) {
  ASSERT_EQ(control->EnableOutputs(2), S_OK);
  ASSERT_EQ(control->EnableOutputs(0x04), S_OK);
  EXPECT_EQ(filter->videoOutputActive, 1);
  EXPECT_EQ(filter->audioOutputActive, 1);
  EXPECT_EQ(filter->subtitleOutputActive, 1);
  EXPECT_TRUE(filter->Pin(1)->enabled);
  EXPECT_FALSE(filter->Pin(1)->followVideo);  // no video selected yet
  // A zero timeout polls the event, so a missing signal fails the test instead of hanging it.
  EXPECT_EQ(WaitForSingleObject(filter->demuxStartEvent, 0), WAIT_OBJECT_0);
}

// Unlike the test above, a video stream is selected first and the mask has no audio bit: 0x04 is
// video and 0x10 subtitles. Pin 1 then follows the video and is not enabled itself.
TEST_F(ControlInterfaceTest, EnableOutputsBitsAndFollowingTheVideo) {
  ASSERT_EQ(control->SelectStreams(0x100, 0, 0), S_OK);
  ASSERT_EQ(control->EnableOutputs(0x04 | 0x10), S_OK);
  EXPECT_EQ(filter->videoOutputActive, 1);
  EXPECT_EQ(filter->audioOutputActive, 0);
  EXPECT_EQ(filter->subtitleOutputActive, 1);
  EXPECT_TRUE(filter->Pin(1)->followVideo);
  EXPECT_FALSE(filter->Pin(1)->enabled);
}

// The results 3, 2 and 1 are frame states. All are non-negative, so SUCCEEDED holds for each of
// them and a caller has to compare the number itself.
TEST_F(ControlInterfaceTest, SubtitleBitmapStateIsReturnedNotAnHresult) {
  uint8_t pixels[16] = {};
  int32_t width = -1;
  int32_t height = -1;
  EXPECT_EQ(control->GetSubtitleBitmap(pixels, sizeof pixels, &width, &height), 3);
  // Reading state 2 returns 2 and lowers the field to 1, so the next read returns 1: a frame is
  // announced as new once.
  filter->subtitleFrameState = 2;
  EXPECT_EQ(control->GetSubtitleBitmap(pixels, sizeof pixels, &width, &height), 2);
  EXPECT_EQ(filter->subtitleFrameState, 1);
  EXPECT_EQ(control->GetSubtitleBitmap(pixels, sizeof pixels, &width, &height), 1);
  EXPECT_EQ(width, 0);
}

TEST_F(ControlInterfaceTest, CatalogueGettersCheckTheirIndices) {
  int32_t count = 0;
  ASSERT_EQ(control->GetProgramCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(control->GetStreamCount(0, &count), S_OK);
  EXPECT_EQ(count, 2);
  // Index 1 equals the program count and is the first one out of range.
  EXPECT_EQ(control->GetStreamCount(1, &count), E_INVALIDARG);
  StreamInfo info;
  ASSERT_EQ(control->GetStreamInfo(0, 1, &info), S_OK);
  EXPECT_EQ(info.pid, 0x105);
  EXPECT_EQ(info.subtitleCount, 1);
  EXPECT_EQ(control->GetStreamInfo(0, 2, &info), E_INVALIDARG);
  EXPECT_EQ(control->GetStreamInfo(-1, 0, &info), E_INVALIDARG);
  SubtitleEntry entry;
  ASSERT_EQ(control->GetSubtitleEntry(0, 1, 0, &entry), S_OK);
  EXPECT_EQ(entry.compositionPageId, 7);
  EXPECT_EQ(control->GetSubtitleEntry(0, 1, 1, &entry), E_INVALIDARG);
  TeletextEntry teletext;
  // Stream 1 has subtitle entries but no teletext, so even entry 0 is refused.
  EXPECT_EQ(control->GetTeletextEntry(0, 1, 0, &teletext), E_INVALIDARG);
  uint16_t number = 0;
  uint16_t pmt = 0;
  ASSERT_EQ(control->GetProgram(0, &number, &pmt), S_OK);
  EXPECT_EQ(number, 0x21);
  EXPECT_EQ(pmt, 0x1000);
  uint16_t pid = 0;
  uint32_t type = 0;
  ASSERT_EQ(control->GetStreamPid(0, 0, &pid, &type), S_OK);
  EXPECT_EQ(pid, 0x100);
  EXPECT_EQ(type, 2u);
  // An empty list is a valid answer with count 0; asking for its entry 0 below is the error.
  EXPECT_EQ(control->GetServiceCount(&count), S_OK);
  char provider[255];
  char name[255];
  EXPECT_EQ(control->GetService(0, provider, name, &pid), E_INVALIDARG);
  EXPECT_EQ(control->GetCaEntry(0, &pid, &pid), E_INVALIDARG);
}

// Until the analysis has been reported finished, every catalogue read says
// that what it returns may still grow; refusals stay errors.
TEST_F(ControlInterfaceTest, CatalogueReadsBeforeTheAnalysisEndedAnswerSFalse) {
  filter->parser->analysisReported = false;
  int32_t count = 0;
  // S_FALSE is a success code and the count is still filled in. A caller that tests only SUCCEEDED
  // would take a growing catalogue for a final one.
  EXPECT_EQ(control->GetProgramCount(&count), S_FALSE);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(control->GetStreamCount(0, &count), S_FALSE);
  StreamInfo info;
  EXPECT_EQ(control->GetStreamInfo(0, 1, &info), S_FALSE);
  EXPECT_EQ(control->GetStreamInfo(0, 2, &info), E_INVALIDARG);
  VideoInfo video;
  EXPECT_EQ(control->GetVideoInfo(0, 0, &video), S_FALSE);
  uint16_t pid = 0;
  EXPECT_EQ(control->GetNetworkPid(&pid), S_FALSE);
  EXPECT_EQ(control->GetServiceCount(&count), S_FALSE);
  EXPECT_EQ(control->GetCaEntryCount(&count), S_FALSE);
  EXPECT_EQ(control->GetTransportStreamCount(&count), S_FALSE);
  int32_t layout = 0;
  int32_t size = 0;
  EXPECT_EQ(control->GetPacketLayout(&layout, &size), S_FALSE);
  // Only the flag changes here, not the catalogue, so the switch to S_OK hangs on the flag alone.
  filter->parser->analysisReported = true;
  EXPECT_EQ(control->GetProgramCount(&count), S_OK);
  EXPECT_EQ(control->GetPacketLayout(&layout, &size), S_OK);
}

// Index -1 means the network itself, and 0 upwards its transport streams. None has been added, so
// 0 is refused. The preset 0xBEEF shows that the second value is not written for the network.
TEST_F(ControlInterfaceTest, TransportStreamIdsOfTheNetworkLeaveTheSecondValue) {
  filter->parser->network.networkId = 0x3001;
  uint16_t first = 0;
  uint16_t second = 0xBEEF;
  ASSERT_EQ(control->GetTransportStreamIds(-1, &first, &second), S_OK);
  EXPECT_EQ(first, 0x3001);
  EXPECT_EQ(second, 0xBEEF);
  EXPECT_EQ(control->GetTransportStreamIds(0, &first, &second), E_INVALIDARG);
  char name[255];
  int32_t found = -1;
  ASSERT_EQ(control->GetNetworkName(-1, name, &found), S_OK);
  // A network without a name is no error: the call returns S_OK and clears found.
  EXPECT_EQ(found, 0);
}

TEST_F(ControlInterfaceTest, BufferedDurationFollowsTheClockReference) {
  int64_t ms = -1;
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_EQ(ms, 0);
  // PTS values count at 90 kHz, so the queue spans 990000 - 900000 = 90000 ticks, or 1000 ms. That
  // span is reported only with clock reference 1; with 0 or 2 the same queued units give 0.
  for (const int64_t pts : {900000, 990000}) {
    AccessUnit* unit = NewAccessUnit(nullptr, 0);
    unit->pts = pts;
    filter->videoQueue->Push(unit);
  }
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_EQ(ms, 0);  // still no clock reference
  filter->clockReference = 1;
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_EQ(ms, 1000);
  filter->clockReference = 2;
  ASSERT_EQ(control->GetBufferedDuration(&ms), S_OK);
  EXPECT_EQ(ms, 0);
}

TEST_F(ControlInterfaceTest, PreferencesAndSettings) {
  // Selector 0 is audio and 1 subtitles; 2 is refused with E_FAIL, an overlong code with
  // E_INVALIDARG. The empty string checked below shows that the refused text was not stored in
  // part.
  EXPECT_EQ(control->SetPreferredLanguage(2, "eng"), E_FAIL);
  EXPECT_EQ(control->SetPreferredLanguage(0, "english"), E_INVALIDARG);
  EXPECT_STREQ(filter->preferredAudioLanguage, "");
  ASSERT_EQ(control->SetPreferredLanguage(0, "eng"), S_OK);
  ASSERT_EQ(control->SetPreferredLanguage(1, "fi"), S_OK);
  EXPECT_STREQ(filter->preferredAudioLanguage, "eng");
  EXPECT_STREQ(filter->preferredSubtitleLanguage, "fi");
  ASSERT_EQ(control->SetPreferredAudioType(0x81), S_OK);
  EXPECT_EQ(filter->preferredAudioType, 0x81);
  ASSERT_EQ(control->SetOptions(0x3F), S_OK);
  EXPECT_EQ(filter->options, 0x3Fu);
  ASSERT_EQ(control->SetTimestampMode(0), S_OK);
  EXPECT_EQ(filter->TimestampMode(), 0);
  ASSERT_EQ(control->SetStartCorrection(0), S_OK);
  EXPECT_EQ(filter->Pin(0)->startCorrectionOff, 0);
  // One character more than MAX_PATH (260), even before the terminator. The refusal is tested
  // before the valid path because auxiliaryPathSet would already be 1 afterwards.
  std::u16string longPath(261, u'a');
  EXPECT_EQ(control->SetAuxiliaryPath(longPath.c_str()), E_INVALIDARG);
  EXPECT_EQ(filter->auxiliaryPathSet, 0);
  ASSERT_EQ(control->SetAuxiliaryPath(u"/tmp/x"), S_OK);
  EXPECT_EQ(filter->auxiliaryPathSet, 1);
  EXPECT_EQ(std::u16string(filter->auxiliaryPath), u"/tmp/x");
  EXPECT_EQ(control->SetFile(u""), E_FAIL);
  EXPECT_EQ(filter->inputKind, kInputFile);  // set even for the empty path
  int64_t time = -1;
  ASSERT_EQ(control->GetStreamTime(&time), S_OK);
  EXPECT_EQ(time, 0);
}

// The PID is looked up in the catalogue, and the page ids 7 and 8 of its subtitle entry go to pin
// 2. An unknown PID such as 0x999 still returns S_OK but resets the selection to 0, whereas
// SelectStreams refuses it.
TEST_F(ControlInterfaceTest, SubtitlePidSelection) {
  ASSERT_EQ(control->SetSubtitlePid(0x105), S_OK);
  uint16_t pid = 0;
  ASSERT_EQ(control->GetSubtitlePid(&pid), S_OK);
  EXPECT_EQ(pid, 0x105);
  EXPECT_EQ(filter->lastSubtitlePid, 0x105);
  EXPECT_EQ(filter->Pin(2)->compositionPageId, 7);
  EXPECT_EQ(filter->Pin(2)->ancillaryPageId, 8);
  EXPECT_EQ(filter->subtitleDecodingActive, 0);  // option 0x01 not set
  ASSERT_EQ(control->SetSubtitlePid(0x999), S_OK);
  ASSERT_EQ(control->GetSubtitlePid(&pid), S_OK);
  EXPECT_EQ(pid, 0);
}

// A PID of 0 means that no stream of that kind is wanted. It is not looked up, so the all-zero
// call at the end succeeds and clears the video selection.
TEST_F(ControlInterfaceTest, SelectStreamsBuildsTheVideoTypeAndSignalsIt) {
  filter->SetOptions(0x02);
  ASSERT_EQ(control->SelectStreams(0x100, 0, 0x105), S_OK);
  EXPECT_EQ(filter->videoSelected, 1);
  EXPECT_EQ(filter->videoPid, 0x100);
  // Not passed in: it follows from video PID 0x100, which belongs to program 0x21, whose PAT entry
  // holds 0x1000.
  EXPECT_EQ(filter->pmtPid, 0x1000);
  EXPECT_EQ(filter->Pin(0)->formatWidth, 720);
  EXPECT_EQ(filter->Pin(2)->subtitleKind, 16);
  EXPECT_EQ(filter->videoMediaType.majortype, MEDIATYPE_Video);
  EXPECT_EQ(filter->videoMediaType.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(filter->audioMediaType.majortype, GUID_NULL);  // no audio wanted
  EXPECT_EQ(WaitForSingleObject(filter->videoTypeReadyEvent, 0), WAIT_OBJECT_0);
  // No video wanted: nothing is routed to the video pin, whose type keeps
  // only its major type.
  ASSERT_EQ(control->SelectStreams(0, 0, 0), S_OK);
  EXPECT_EQ(filter->videoMediaType.majortype, MEDIATYPE_Video);
  EXPECT_EQ(filter->videoMediaType.subtype, GUID_NULL);
  EXPECT_EQ(filter->videoPid, 0);
  EXPECT_EQ(filter->videoSelected, 0);
}

// A PID that no catalogued stream has, or one of the wrong kind, is refused
// and leaves the selection, the routing and both media types as they were.
struct Refusal {
  // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
  const char* name;
  // In the argument order of SelectStreams; 0 asks for no stream of that kind.
  uint16_t video, audio, subtitles;
  HRESULT select;      // SelectStreams
  uint16_t audioPid;   // SetAudioPid
  HRESULT setAudio;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SelectionRefusals : public ControlInterfaceTest,
                          public ::testing::WithParamInterface<Refusal> {};

StreamRecord AudioRecord(uint16_t streamType, uint16_t pid, uint16_t channels) {
  StreamRecord s;
  s.streamType = streamType;
  s.pid = pid;
  s.channels = channels;
  s.sampleRate = 48000;
  return s;
}

TEST_P(SelectionRefusals, ChangeNothing) {
  {
    // Held just for the two insertions, which may reallocate the stream list, and released before
    // the control calls begin.
    CAutoLock catalogue(&filter->parser->catalogueLock);
    filter->parser->programs[0].streams.push_back(AudioRecord(3, 0x101, 2));
    filter->parser->programs[0].streams.push_back(AudioRecord(0x81, 0x102, 6));
  }
  // This selection has to succeed first, so that the refused calls have something to leave
  // unchanged.
  ASSERT_EQ(control->SelectStreams(0x100, 0x101, 0x105), S_OK);
  // CMediaType copies the format block too, so the comparisons below are with the old contents and
  // not with shared memory.
  const CMediaType video = filter->videoMediaType;
  const CMediaType audio = filter->audioMediaType;
  const Refusal& r = GetParam();
  EXPECT_EQ(control->SelectStreams(r.video, r.audio, r.subtitles), r.select);
  EXPECT_EQ(control->SetAudioPid(r.audioPid), r.setAudio);
  EXPECT_EQ(filter->videoPid, 0x100);
  EXPECT_EQ(filter->videoSelected, 1);
  EXPECT_EQ(filter->audioPid, 0x101);
  // Most rows pass 0 for subtitles, which would clear this PID if applied. In UnknownAudio the
  // video 0x100 is valid and only 0x777 fails, yet 0x105 must stay: a call is refused as a whole.
  EXPECT_EQ(filter->subtitlePid, 0x105);
  EXPECT_TRUE(filter->videoMediaType == video);
  EXPECT_TRUE(filter->audioMediaType == audio);
  // Stream type 3 gives this subtype, which proves that the equality above did not merely compare
  // two empty types.
  EXPECT_EQ(filter->audioMediaType.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
}

// Each row has exactly one bad PID for SelectStreams. A PID that no stream has gives
// VFW_E_NOT_FOUND; one of another kind gives E_INVALIDARG. The audio PIDs 0x101 and 0x102 exist
// only because the test body adds them.
const Refusal kRefusals[] = {
    {"UnknownVideo", 0x700, 0x101, 0, VFW_E_NOT_FOUND, 0x777, VFW_E_NOT_FOUND},
    {"AudioPidAsVideo", 0x101, 0x101, 0, E_INVALIDARG, 0x100, E_INVALIDARG},
    {"UnknownAudio", 0x100, 0x777, 0, VFW_E_NOT_FOUND, 0x105, E_INVALIDARG},
    {"VideoPidAsAudio", 0x100, 0x100, 0, E_INVALIDARG, 0x700, VFW_E_NOT_FOUND},
    {"UnknownSubtitles", 0x100, 0x101, 0x999, VFW_E_NOT_FOUND, 0x100, E_INVALIDARG},
    {"AudioPidAsSubtitles", 0x100, 0x101, 0x102, E_INVALIDARG, 0x105, E_INVALIDARG},
};

INSTANTIATE_TEST_SUITE_P(Pids, SelectionRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A real switch of the audio stream succeeds with S_OK and rebuilds the type.
TEST_F(ControlInterfaceTest, SetAudioPidSwitchesToAnotherAudioStream) {
  filter->parser->programs[0].streams.push_back(AudioRecord(0x81, 0x102, 6));
  ASSERT_EQ(control->SetAudioPid(0x102), S_OK);
  EXPECT_EQ(filter->audioPid, 0x102);
  EXPECT_EQ(filter->audioRestart, 1);
  EXPECT_EQ(filter->audioMediaType.subtype, MEDIASUBTYPE_DOLBY_AC3);
  // Must be fatal, since the memcpy below reads through this pointer.
  ASSERT_NE(filter->audioMediaType.pbFormat, nullptr);
  WAVEFORMATEX format;
  std::memcpy(&format, filter->audioMediaType.pbFormat, sizeof format);
  // The 6 comes from the catalogue record, so the format block was built from the newly chosen
  // stream.
  EXPECT_EQ(format.nChannels, 6);
}

}  // namespace
