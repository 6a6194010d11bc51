// What the three pins share: names, offered and accepted types, buffer
// negotiation, seeking and rate on the seek master and elsewhere, and the
// wrap test of consecutive time stamps.
#include "pins_fixture.h"
#include "platform/win32/trace.h"

namespace pins_test {
namespace {

// An allocator of a downstream pin that grants a fixed buffer size.
class GrantingAllocator : public IMemAllocator, public CUnknown {
 public:
  // The grant is fixed at construction and reported whatever the pin asks for, so a test can place
  // it exactly at or one byte below the pin's need. The object starts without references: each
  // test adds one and frees it with Release.
  explicit GrantingAllocator(LONG grant) : CUnknown(u"GrantingAllocator", nullptr), grant_(grant) {}
  DECLARE_IUNKNOWN
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // Keeps the request as the pin sent it, since that shows how the pin changed the properties it
    // was given.
    asked = *request;
    *actual = *request;
    // Only the size is replaced. Count, alignment and prefix are granted as requested, so a
    // refusal by the pin can come from the size alone.
    actual->cbBuffer = grant_;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked{};

 private:
  LONG grant_;
};

TEST(PinFramework, PinsReportTheirNamesInCreationOrder) {
  Held<TestFilter> f(new TestFilter());
  // Asserted, not just expected, because the lines below call methods on pins 0 to 2.
  ASSERT_EQ(f->GetPinCount(), 3);
  EXPECT_EQ(f->GetPin(0)->Name(), u"Video");
  EXPECT_EQ(f->GetPin(1)->Name(), u"Audio");
  EXPECT_EQ(f->GetPin(2)->Name(), u"DVB-Subtitles");
}

// The same type object receives the video type and then the audio type, so the second call also
// has to replace a format block that is already there.
TEST(PinFramework, OfferedTypesAreCopiesOfTheFiltersTypes) {
  Held<TestFilter> f(new TestFilter());
  CMediaType type;
  ASSERT_EQ(f->video->GetMediaType(0, &type), S_OK);
  EXPECT_TRUE(type == f->videoType);
  // Equal contents at different addresses: each type frees its own block, and a shared one would
  // be freed twice.
  EXPECT_NE(type.pbFormat, f->videoType.pbFormat);
  ASSERT_EQ(f->audio->GetMediaType(0, &type), S_OK);
  EXPECT_TRUE(type == f->audioType);
  // Each pin offers one type at position 0, so position 1 is already past the end. That is a
  // success code, not an error.
  EXPECT_EQ(f->video->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f->video->GetMediaType(nullptr), E_POINTER);
}

// One row of the acceptance table: a pair of GUIDs, the pin asked and its answer. A refusal is
// S_FALSE, which FAILED() would not catch.
struct CheckCase {
  const GUID* major;
  const GUID* sub;
  int pin;  // 0 video, 1 audio
  HRESULT expected;
};

// Both GUIDs have to fit. H264 under the audio major type is refused by the video pin and AC3
// under the video major type by the audio pin, although each subtype is accepted under its own
// major type.
TEST(PinFramework, VideoAndAudioCheckOnlyMajorTypeAndSubtype) {
  const CheckCase cases[] = {
      {&MEDIATYPE_Video, &MEDIASUBTYPE_H264, 0, S_OK},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1, 0, S_OK},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO, 0, S_OK},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video, 0, S_OK},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_AYUV, 0, S_FALSE},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_H264, 0, S_FALSE},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO, 1, S_OK},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3, 1, S_OK},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio, 1, S_OK},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_LATM_AAC, 1, S_OK},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload, 1, S_OK},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, 1, S_FALSE},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_DOLBY_AC3, 1, S_FALSE},
  };
  Held<TestFilter> f(new TestFilter());
  for (const CheckCase& c : cases) {
    CMediaType type(c.major);
    type.SetSubtype(c.sub);  // no format block: it is not examined
    // A new capture for each case, so a line traced for an earlier case cannot satisfy the check
    // of this one.
    TraceCapture trace;
    const HRESULT hr = c.pin == 0 ? f->video->CheckMediaType(&type) : f->audio->CheckMediaType(&type);
    EXPECT_EQ(hr, c.expected);
    // The text is matched to the letter, including the lower-case "video" beside the capital
    // "Audio" and the line end.
    const std::u16string line =
        c.pin == 0 ? (hr == S_OK ? u"Checking Media Type for video: OK\n"
                                 : u"Checking Media Type for video: Failed\n")
                   : (hr == S_OK ? u"Checking Media Type for Audio: OK\n"
                                 : u"Checking Media Type for Audio: Failed\n");
    EXPECT_TRUE(trace.Contains(line));
  }
}

// The video pin turns a request of 0 buffers of 0 bytes into 1 buffer of 5,120,000. The first
// allocator grants 5,119,999, one byte less, and the negotiation fails. The second part shows the
// audio pin content with 1,024,000 bytes and leaving a count of 3 alone.
TEST(PinFramework, VideoBufferSmallerThanAskedFailsTheNegotiation) {
  Held<TestFilter> f(new TestFilter());
  {
    auto* small = new GrantingAllocator(5'119'999);
    small->AddRef();
    ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
    TraceCapture trace;
    EXPECT_EQ(f->video->DecideBufferSize(small, &request), E_FAIL);
    EXPECT_EQ(small->asked.cBuffers, 1);
    EXPECT_EQ(small->asked.cbBuffer, 5'120'000);
    // Compares the complete list of lines, so any further trace from the pin during the failed
    // negotiation also breaks the test. The granted size is the one reported, not the size asked
    // for.
    EXPECT_EQ(trace.Lines(), (std::vector<std::u16string>{
                                 u"Decide buffer size for Video Output:\n",
                                 u"Actual buffer size 5119999 \n"}));
    small->Release();
  }
  auto* enough = new GrantingAllocator(1'024'000);
  enough->AddRef();
  ALLOCATOR_PROPERTIES request{3, 0, 1, 0};
  TraceCapture trace;
  EXPECT_EQ(f->audio->DecideBufferSize(enough, &request), S_OK);
  EXPECT_EQ(enough->asked.cBuffers, 3);
  EXPECT_TRUE(trace.Contains(u"Audio buffer size set."));
  EXPECT_EQ(f->audio->DecideBufferSize(nullptr, &request), E_POINTER);
  enough->Release();
}

TEST(PinFramework, SubtitleBufferIsTheCanvasFrame) {
  Held<TestFilter> f(new TestFilter());
  // Exactly 720 x 576 x 4 bytes, which also shows that a grant equal to the need is enough.
  auto* allocator = new GrantingAllocator(1'658'880);
  allocator->AddRef();
  ALLOCATOR_PROPERTIES request{-1, 0, 1, 0};
  TraceCapture trace;
  EXPECT_EQ(f->subs->DecideBufferSize(allocator, &request), S_OK);
  EXPECT_EQ(allocator->asked.cbBuffer, 720 * 576 * 4);
  EXPECT_EQ(allocator->asked.cBuffers, -1);  // only a count of 0 becomes 1
  EXPECT_TRUE(trace.Contains(u"Deciding buffer size for Subtitle Output:\n"));
  allocator->Release();
}

// Three steps on one filter, each relying on the state left by the one before: a pin that is not
// the master, a master asked for less than 1, and a master of a file source that takes the rate.
TEST(PinFramework, RateChangesOnlyOnTheSeekMasterAndNeverBelowOne) {
  Held<TestFilter> f(new TestFilter());
  // The call still reports success, so a caller can learn only from GetRate that nothing changed.
  EXPECT_EQ(f->audio->SetRate(2.0), S_OK);  // not the master: nothing stored
  double rate = 0;
  f->audio->GetRate(&rate);
  EXPECT_EQ(rate, 1.0);

  f->video->SetSeekMaster(true);
  // Refused before anything is stored: both the pin's rate and the filter's remain 1.0.
  EXPECT_EQ(f->video->SetRate(0.5), E_INVALIDARG);
  f->video->GetRate(&rate);
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(f->playbackRate, 1.0);

  // Kind 2 is a file source. Without this line the next call would succeed without effect, as the
  // live source test below shows.
  f->video->SetSourceKind(2);
  EXPECT_EQ(f->video->SetRate(2.0), S_OK);
  // The rate is set on the video pin alone but must be reported by all three. The casts give the
  // list a single element type.
  for (IMediaSeeking* pin : {static_cast<IMediaSeeking*>(f->video),
                             static_cast<IMediaSeeking*>(f->audio),
                             static_cast<IMediaSeeking*>(f->subs)}) {
    pin->GetRate(&rate);
    EXPECT_EQ(rate, 2.0);
  }
  EXPECT_EQ(f->playbackRate, 2.0);
  EXPECT_TRUE(f->paused);  // until the video's loop starts again
}

TEST(PinFramework, RateChangeOnALiveSourceSucceedsAndChangesNothing) {
  Held<TestFilter> f(new TestFilter());
  SampleBox box(4096);
  f->video->SetSeekMaster(true);
  f->videoQueue.Push(UnitAt(0));
  // Filling one sample first gives the pin a time base, so the test can tell whether the rate call
  // discards it.
  box.Fill(f->video);
  EXPECT_EQ(f->video->SetRate(2.0), S_OK);
  for (IMediaSeeking* pin : {static_cast<IMediaSeeking*>(f->video),
                             static_cast<IMediaSeeking*>(f->audio),
                             static_cast<IMediaSeeking*>(f->subs)}) {
    double rate = 0;
    pin->GetRate(&rate);
    EXPECT_EQ(rate, 1.0);
  }
  EXPECT_EQ(f->playbackRate, 1.0);
  EXPECT_FALSE(f->paused);
  // The time base stays: the next unit follows the first at the pace of
  // its time stamps.
  f->videoQueue.Push(UnitAt(90'000));
  // The first unit was at 1,000,000 and 90,000 ticks are one second, hence 11,000,000. At double
  // rate the start would have been halved.
  EXPECT_EQ(box.Fill(f->video).start, 11'000'000);
}

// The seek needs both conditions. They are tried one at a time, first the master on a live source
// and then a file source's pin that is not the master, before the call that meets both.
TEST(PinFramework, SeekRunsOnlyOnAFileSourcesMaster) {
  Held<TestFilter> f(new TestFilter());
  f->video->SetSeekMaster(true);
  LONGLONG start = 50'000'000;
  EXPECT_EQ(f->video->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(f->flushes, 0);  // live source

  f->video->SetSourceKind(2);
  // The audio becomes a file source too, so that not being the seek master is the only reason left
  // for it to do nothing.
  f->audio->SetSourceKind(2);
  EXPECT_EQ(f->audio->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(f->flushes, 0);  // not the master

  // One unit in each queue, because a seek asked of the video pin has to empty the queues of all
  // three.
  f->videoQueue.Push(UnitAt(100));
  f->audioQueue.Push(UnitAt(100));
  f->subtitleQueue.Push(UnitAt(100));
  start = 123'456'789;
  EXPECT_EQ(f->video->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(f->flushes, 1);
  // Positions come in units of 100 ns and go on in milliseconds, rounded down: 123,456,789 /
  // 10,000 is 12,345.
  EXPECT_EQ(f->seeks, (std::vector<int64_t>{12'345}));
  EXPECT_EQ(f->videoQueue.Count() + f->audioQueue.Count() + f->subtitleQueue.Count(), 0);
}

TEST(PinFramework, DurationIsTheStopPositionExceptOnSubtitles) {
  Held<TestFilter> f(new TestFilter());
  f->video->SetStopPosition(600'000'000);
  // Set on the subtitle pin as well, so its 0 below is its real answer and not a stop position
  // that was never given. The variable still holds 600,000,000 from the video when that call
  // overwrites it.
  f->subs->SetStopPosition(600'000'000);
  LONGLONG duration = 0;
  EXPECT_EQ(f->video->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 600'000'000);
  EXPECT_EQ(f->subs->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 0);
}

// Asks through IPin, as a graph or a downstream filter would. Flow control is answered by the
// audio pin and refused by the video pin.
TEST(PinFramework, AudioAnswersFlowControlAndEveryPinSeeking) {
  Held<TestFilter> f(new TestFilter());
  IPin* audio = f->audio;
  IPinFlowControl* flow = nullptr;
  ASSERT_EQ(audio->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void**>(&flow)), S_OK);
  // Accepted although no thread is running: the call sets the block and returns. No event is
  // passed for the pin to signal.
  EXPECT_EQ(flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);
  flow->Release();
  IPin* video = f->video;
  void* none = nullptr;
  EXPECT_EQ(video->QueryInterface(IID_IPinFlowControl, &none), E_NOINTERFACE);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(video->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  // A successful QueryInterface adds a reference, which has to be returned before the filter is
  // freed.
  seeking->Release();
  Quality q{};
  EXPECT_EQ(f->video->Notify(nullptr, q), E_FAIL);
}

// Time stamps have 33 bits and wrap at 8,589,934,592. A step counts as a wrap when the two values
// lie at least 8,589,034,592 apart, that is when the way across the wrap is at most 900,000 ticks.
// From 8,589,934,000 to 100 is 692 ticks forward; the same pair in reverse order is a wrap
// backward. A difference one tick smaller than the limit is Other.
TEST(PinFramework, WrapTestBetweenConsecutiveTimeStamps) {
  struct Case {
    int64_t last;
    int64_t pts;
    pintime::Step step;
  } const cases[] = {
      {8'589'934'000, 100, pintime::Step::ForwardWrap},
      {100, 8'589'934'000, pintime::Step::BackwardWrap},
      {8'589'034'592 + 10, 10, pintime::Step::ForwardWrap},
      {8'589'034'592 + 9, 10, pintime::Step::Other},     // one tick short of the window
      {1'000'000, 900'000, pintime::Step::Other},        // 900,000 is outside the wrap window
      {200'000, 100'000, pintime::Step::Other},
  };
  // The table lists the earlier stamp first, while ClassifyStep takes the new one first.
  for (const Case& c : cases) EXPECT_EQ(pintime::ClassifyStep(c.pts, c.last), c.step) << c.pts;
}

}  // namespace
}  // namespace pins_test
