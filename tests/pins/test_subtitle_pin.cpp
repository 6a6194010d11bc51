// The subtitle pin on the test thread with a stream time set by the test:
// its media type and canvas sizing, and the blank, repeat, drop and decode
// choices by presentation time, wrap count and page time-out.
#include "dvbsub/broadcast_scenes.h"
#include "dvbsub_encoder/dvbsub_encoder.h"
#include "pins_fixture.h"
#include "platform/win32/trace.h"

namespace pins_test {
namespace {

namespace enc = pelloway::dvbsub_encoder;

// One 720 x 576 picture at 4 bytes a pixel, 1,658,880 bytes; rigs that ask for no other size get
// sample buffers this big.
constexpr int64_t kFrame = 720 * 576 * 4;

// Encodes the caption "HI" on page 1, the page SubsRig selects, so the pin's decoder accepts it.
// pts counts 90 kHz ticks and timeOut whole seconds. The tests push the unit into the filter's
// queue and do not free it themselves.
AccessUnit* CaptionUnit(int64_t pts, uint8_t timeOut, uint8_t version = 0) {
  const enc::Bytes bytes = enc::EncodeDisplaySet(enc::CaptionDisplaySet("HI", 1, version, timeOut));
  AccessUnit* unit = NewAccessUnit(bytes.data(), static_cast<int32_t>(bytes.size()));
  unit->pts = pts;
  unit->ptsPresent = true;
  return unit;
}

// A unit that parses but completes no picture: a CLUT definition only.
AccessUnit* ClutOnlyUnit(int64_t pts) {
  // The segment carries no page composition, so it brings neither a picture nor a page time-out.
  // That lets a test take a unit off the queue without changing what is shown.
  enc::Clut clut;
  clut.id = 1;
  const enc::Bytes bytes = enc::PesDataField(enc::ClutDefinitionSegment(1, clut));
  AccessUnit* unit = NewAccessUnit(bytes.data(), static_cast<int32_t>(bytes.size()));
  unit->pts = pts;
  return unit;
}

// Counts the pixels with a non-zero fourth byte, which is alpha in ARGB32 memory order (blue,
// green, red, alpha). A partly transparent pixel counts as well, and an empty vector gives 0.
int64_t OpaquePixels(const std::vector<BYTE>& frame) {
  int64_t n = 0;
  for (size_t i = 3; i < frame.size(); i += 4) n += frame[i] != 0 ? 1 : 0;
  return n;
}

// Does for any display set what CaptionUnit does for its fixed caption, so that tests can queue
// single sets out of a broadcast scene.
AccessUnit* SetUnit(const enc::DisplaySet& set, int64_t pts) {
  const enc::Bytes bytes = enc::EncodeDisplaySet(set);
  AccessUnit* unit = NewAccessUnit(bytes.data(), static_cast<int32_t>(bytes.size()));
  unit->pts = pts;
  unit->ptsPresent = true;
  return unit;
}

// Fills every byte of the box's buffer with a marker.
void Mark(SampleBox& box, BYTE marker) {
  IMediaSample* sample = nullptr;
  // A fatal assertion needs a void function and leaves only this helper, so the calling test runs
  // on after a failure here.
  ASSERT_EQ(box.allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  std::memset(buffer, marker, static_cast<size_t>(sample->GetSize()));
  // Releasing hands the buffer back to the pool with the marker still in it. The tests count on
  // the next fill from this box getting that same buffer.
  sample->Release();
}

// A sample of a downstream's own allocator: here the pool's sample behind
// another face, so that its buffer is one the pin has written before.
class ForeignSample final : public IMediaSample {
 public:
  // Takes no reference on the inner sample, so the caller has to keep that one alive for as long
  // as the wrapper is in use.
  explicit ForeignSample(IMediaSample* inner) : inner_(inner) {}
  // Refusing every interface leaves the pin with IMediaSample only, and nothing reached through it
  // can lead back to the pool's sample object.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The wrapper lives on the stack, so the reference counts are constants and Release destroys
  // nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // From here on each call goes to the inner sample. What the pin writes or sets, such as the
  // actual data length, can therefore be read back from the pool's sample afterwards.
  HRESULT GetPointer(BYTE** buffer) override { return inner_->GetPointer(buffer); }
  LONG GetSize() override { return inner_->GetSize(); }
  HRESULT GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return inner_->GetTime(a, b); }
  HRESULT SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return inner_->SetTime(a, b); }
  HRESULT IsSyncPoint() override { return inner_->IsSyncPoint(); }
  HRESULT SetSyncPoint(BOOL v) override { return inner_->SetSyncPoint(v); }
  HRESULT IsPreroll() override { return inner_->IsPreroll(); }
  HRESULT SetPreroll(BOOL v) override { return inner_->SetPreroll(v); }
  LONG GetActualDataLength() override { return inner_->GetActualDataLength(); }
  HRESULT SetActualDataLength(LONG n) override { return inner_->SetActualDataLength(n); }
  HRESULT GetMediaType(AM_MEDIA_TYPE** t) override { return inner_->GetMediaType(t); }
  HRESULT SetMediaType(AM_MEDIA_TYPE* t) override { return inner_->SetMediaType(t); }
  HRESULT IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
  HRESULT SetDiscontinuity(BOOL v) override { return inner_->SetDiscontinuity(v); }
  HRESULT GetMediaTime(LONGLONG* a, LONGLONG* b) override { return inner_->GetMediaTime(a, b); }
  HRESULT SetMediaTime(LONGLONG* a, LONGLONG* b) override { return inner_->SetMediaTime(a, b); }

 private:
  IMediaSample* inner_;
};

// What FillBuffer leaves in a foreign sample around the box's buffer.
std::vector<BYTE> FillForeign(SampleBox& box, CPushPinUdpSubs* pin) {
  IMediaSample* sample = nullptr;
  // With no buffer to be had the result is empty, which fails a comparison with a real picture.
  if (box.allocator->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) return {};
  ForeignSample foreign(sample);
  pin->FillBuffer(&foreign);
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // The bytes are copied out before Release, because after it the pool may give the buffer to
  // someone else.
  std::vector<BYTE> data(buffer, buffer + sample->GetActualDataLength());
  sample->Release();
  return data;
}

// The scenes are built on the first call and kept until the program ends, so the returned
// reference and references to its sets stay valid. A name that isn't found yields the first scene.
const scenes::Scene& SceneNamed(const std::string& name) {
  static const std::vector<scenes::Scene> all = scenes::BroadcastScenes();
  for (const scenes::Scene& scene : all) {
    if (scene.name == name) return scene;
  }
  return all.front();
}

// One filter with its subtitle pin and a box of sample buffers. Pin state carries over from one At
// call to the next, so a test reads as a sequence of stream times, and table cases build a new rig
// each.
struct SubsRig {
  // The buffer size has to fit the frame the pin delivers; the HD test passes 1920 * 1080 * 4 for
  // that reason.
  explicit SubsRig(LONG frame = kFrame) : f(new TestFilter()), box(frame) {
    f->subs->SetPageIds(1, 1);
  }
  FilledSample At(REFERENCE_TIME now) {
    // The stream time must be set before the fill, since the pin picks blank, repeat, drop or
    // decode by the time it reads during that call.
    f->manualTime = now;
    return box.Fill(f->subs);
  }
  Held<TestFilter> f;
  SampleBox box;
};

// Returns a copy, which does not follow later changes of the pin's type, so tests call it again
// after SetSubtitleFormat. The format block must hold at least a whole VIDEOINFOHEADER2.
VIDEOINFOHEADER2 HeaderOf(const AM_MEDIA_TYPE& type) {
  VIDEOINFOHEADER2 info;
  std::memcpy(&info, type.pbFormat, sizeof info);
  return info;
}

// Builds a type as a downstream filter could offer it. The block is laid out as VIDEOINFOHEADER2
// whatever format GUID is given, so a case with FORMAT_VideoInfo differs from the good one in its
// GUID alone.
CMediaType Offered(const GUID& subtype, LONG width, LONG height, const GUID& format,
                   RECT source = {}) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&format);
  BYTE* block = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
  // Zeroing leaves biSizeImage at 0, so an image size found in the pin's type later was worked out
  // by the pin and not copied from the offer.
  VIDEOINFOHEADER2 info{};
  info.rcSource = source;
  info.dwPictAspectRatioX = 16;
  info.dwPictAspectRatioY = 9;
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  std::memcpy(block, &info, sizeof info);
  return type;
}

// Pins the type offered before any video size is known: a 4:3 standard definition frame with an
// empty source rectangle.
TEST(SubtitlePin, InitialTypeIsArgb32On720x576) {
  Held<TestFilter> f(new TestFilter());
  CMediaType type;
  ASSERT_EQ(f->subs->GetMediaType(0, &type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_ARGB32);
  EXPECT_EQ(type.formattype, FORMAT_VideoInfo2);
  EXPECT_TRUE(type.bFixedSizeSamples);
  EXPECT_FALSE(type.bTemporalCompression);
  // 112 bytes is the size of VIDEOINFOHEADER2, including its 40-byte bitmap header.
  ASSERT_EQ(type.cbFormat, 112u);
  const VIDEOINFOHEADER2 info = HeaderOf(type);
  // In units of 100 ns, so 200 ms a frame or five frames a second.
  EXPECT_EQ(info.AvgTimePerFrame, 2'000'000);
  EXPECT_EQ(info.dwPictAspectRatioX, 4u);
  EXPECT_EQ(info.dwPictAspectRatioY, 3u);
  EXPECT_EQ(info.rcSource.right, 0);
  EXPECT_EQ(info.bmiHeader.biSize, 40u);
  EXPECT_EQ(info.bmiHeader.biWidth, 720);
  EXPECT_EQ(info.bmiHeader.biHeight, 576);
  EXPECT_EQ(info.bmiHeader.biPlanes, 1);
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);
  EXPECT_EQ(info.bmiHeader.biSizeImage, 1'658'880u);
}

// A picture smaller than 720 x 576 in either direction gives E_FAIL, and a foreign subtype or
// format gives S_FALSE. 100,000 x 100,000 pixels would need 40,000,000,000 bytes, more than 32
// bits can hold, and fails too. A height of -576, a top-down picture, passes, so its magnitude is
// what counts.
TEST(SubtitlePin, CheckMediaTypeRefusesSmallAndForeignTypes) {
  struct Case {
    GUID subtype;
    LONG width;
    LONG height;
    GUID format;
    HRESULT expected;
    // The two refusals differ in the case of the word: "FAILED" goes with E_FAIL, "Failed" with
    // S_FALSE.
    const char16_t* line;
  } const cases[] = {
      {MEDIASUBTYPE_ARGB32, 704, 576, FORMAT_VideoInfo2, E_FAIL,
       u"Checking Media Type for DVB Subtitles: FAILED\n"},
      {MEDIASUBTYPE_ARGB32, 720, 480, FORMAT_VideoInfo2, E_FAIL,
       u"Checking Media Type for DVB Subtitles: FAILED\n"},
      {MEDIASUBTYPE_ARGB32, 720, 576, FORMAT_VideoInfo, S_FALSE,
       u"Checking Media Type for DVB Subtitles: Failed\n"},
      {MEDIASUBTYPE_RGB32, 720, 576, FORMAT_VideoInfo2, S_FALSE,
       u"Checking Media Type for DVB Subtitles: Failed\n"},
      {MEDIASUBTYPE_AYUV, 100'000, 100'000, FORMAT_VideoInfo2, E_FAIL,
       u"Checking Media Type for DVB Subtitles: FAILED\n"},
      {MEDIASUBTYPE_ARGB32, 720, -576, FORMAT_VideoInfo2, S_OK,
       u"Checking Media Type for DVB Subtitles: OK\n"},
  };
  for (const Case& c : cases) {
    // A fresh filter for each case, because an accepted type changes the pin's own type and
    // canvas.
    Held<TestFilter> f(new TestFilter());
    const CMediaType type = Offered(c.subtype, c.width, c.height, c.format);
    TraceCapture trace;
    // Compares the exact code, since S_FALSE would count as success under SUCCEEDED.
    EXPECT_EQ(f->subs->CheckMediaType(&type), c.expected) << c.width;
    EXPECT_EQ(trace.Lines(), std::vector<std::u16string>{c.line}) << c.width;
  }
}

TEST(SubtitlePin, FullHdTypeSizesACentredCanvas) {
  Held<TestFilter> f(new TestFilter());
  const CMediaType type = Offered(MEDIASUBTYPE_AYUV, 1920, 1080, FORMAT_VideoInfo2,
                                  RECT{0, 0, 1920, 1080});
  // CheckMediaType does more than answer here: on acceptance it resizes the decoder's canvas and
  // updates the pin's media type, which the lines below read.
  ASSERT_EQ(f->subs->CheckMediaType(&type), S_OK);
  EXPECT_EQ(f->subs->decoder.canvasWidth, 1920);
  EXPECT_EQ(f->subs->decoder.canvasHeight, 1080);
  // The 720 x 576 subtitle area is centred: (1920 - 720) / 2 = 600 across and (1080 - 576) / 2 =
  // 252 down.
  EXPECT_EQ(f->subs->decoder.offsetX, 600);
  EXPECT_EQ(f->subs->decoder.offsetY, 252);
  const VIDEOINFOHEADER2 info = HeaderOf(f->subs->mediaType);
  EXPECT_EQ(info.bmiHeader.biSizeImage, 8'294'400u);
  EXPECT_EQ(info.bmiHeader.biWidth, 1920);
  EXPECT_EQ(info.rcSource.right, 1920);
  EXPECT_EQ(info.rcSource.bottom, 1080);
  EXPECT_EQ(info.dwPictAspectRatioX, 16u);
  EXPECT_EQ(f->subs->mediaType.subtype, MEDIASUBTYPE_ARGB32);  // subtype unchanged
  int32_t w = 0;
  int32_t h = 0;
  // With no buffer and a length of 0, CopyFrame just reports the canvas size.
  f->subs->CopyFrame(nullptr, 0, &w, &h);
  EXPECT_EQ(w * h * 4, 8'294'400);
}

// The subtype, biCompression and the decoder's output format have to change together, or the pin
// would announce one pixel layout and deliver another. Format 16 selects AYUV here, 17 selects
// ARGB32, and 0 leaves the choice as it is.
TEST(SubtitlePin, SubtitleFormatSwitchesTheSubtypeAndDecoderLayout) {
  Held<TestFilter> f(new TestFilter());
  const RECT target{0, 0, 1280, 720};
  f->subs->SetSubtitleFormat(16, nullptr, &target, 16, 9);
  EXPECT_EQ(f->subs->mediaType.subtype, MEDIASUBTYPE_AYUV);
  EXPECT_EQ(f->subs->decoder.outputFormat, kDvbOutputAyuv);
  VIDEOINFOHEADER2 info = HeaderOf(f->subs->mediaType);
  EXPECT_EQ(info.bmiHeader.biCompression, MAKEFOURCC('A', 'Y', 'U', 'V'));
  EXPECT_EQ(info.rcTarget.right, 1280);
  EXPECT_EQ(info.dwPictAspectRatioX, 16u);
  f->subs->SetSubtitleFormat(0, nullptr, nullptr, 0, 0);  // no change
  EXPECT_EQ(f->subs->mediaType.subtype, MEDIASUBTYPE_AYUV);
  f->subs->SetSubtitleFormat(17, nullptr, nullptr, 0, 0);
  info = HeaderOf(f->subs->mediaType);
  EXPECT_EQ(f->subs->mediaType.subtype, MEDIASUBTYPE_ARGB32);
  EXPECT_EQ(info.bmiHeader.biCompression, 0u);
  // Both calls since the first passed an aspect ratio of 0:0, which keeps the 16:9 already set.
  EXPECT_EQ(info.dwPictAspectRatioX, 16u);
}

// No SetTimeBase call is made, so a unit's PTS cannot be turned into stream time. The pin still
// has to deliver full-size frames, and it leaves the queued unit alone until a base exists.
TEST(SubtitlePin, WithoutAVideoBaseEveryCallSendsABlankFrame) {
  SubsRig r;
  r.f->subtitleQueue.Push(CaptionUnit(0, 5));
  for (int i = 0; i < 3; ++i) {
    TraceCapture trace;
    const FilledSample s = r.At(50'000'000);
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(static_cast<int64_t>(s.data.size()), kFrame);
    EXPECT_EQ(OpaquePixels(s.data), 0);
    EXPECT_FALSE(s.hasStart);
    EXPECT_TRUE(trace.Contains(u"Sub-pin: Presentation time can't be determined yet.\n"));
  }
  EXPECT_EQ(r.f->subtitleQueue.Count(), 1);
}

// A PTS of 90,000 is one second, or 10,000,000 units of 100 ns, and a fixed 100 ms is added,
// giving t = 11,000,000. At stream time 10,000,000 the unit is exactly 1,000,000 ahead and is
// decoded, so the limit is inclusive. At 9,000,000 it stays queued for a later call.
TEST(SubtitlePin, UnitsAreShownUpTo100msEarly) {
  struct Case {
    REFERENCE_TIME ahead;  // t - stream time
    bool decoded;
  } const cases[] = {{500'000, true}, {1'000'000, true}, {2'000'000, false}};
  for (const Case& c : cases) {
    SubsRig r;
    r.f->subs->SetTimeBase(0, 0);
    r.f->subtitleQueue.Push(CaptionUnit(90'000, 5));  // t = 10,000,000 + 1,000,000
    const FilledSample s = r.At(11'000'000 - c.ahead);
    EXPECT_EQ(OpaquePixels(s.data) > 0, c.decoded) << c.ahead;
    EXPECT_EQ(r.f->subtitleQueue.Count(), c.decoded ? 0 : 1);
    // The display start is the stream time of the call that decoded the unit, not the unit's own
    // t: 10,500,000 in the first case.
    EXPECT_EQ(r.f->subs->displayStart, c.decoded ? 11'000'000 - c.ahead : 0);
  }
}

// The time-out runs from the decoding call, not from the PTS. Decoded at 100,000,000 with 3 s, the
// picture lasts through 130,000,000 and goes one unit later. Counted from the PTS at 90,000,000 it
// would already be gone by then.
TEST(SubtitlePin, PictureRepeatsUntilItsPageTimeOutThenClearsOnce) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(CaptionUnit(810'000, 3));  // early = 90,000,000 + 10 s
  const FilledSample shown = r.At(100'000'000);
  const int64_t opaque = OpaquePixels(shown.data);
  ASSERT_GT(opaque, 0);
  EXPECT_EQ(r.f->subs->displayDuration, 30'000'000u);
  EXPECT_EQ(OpaquePixels(r.At(120'000'000).data), opaque);
  EXPECT_EQ(OpaquePixels(r.At(130'000'000).data), opaque);  // exactly 3 s: still shown
  EXPECT_EQ(OpaquePixels(r.At(130'000'001).data), 0);
  EXPECT_FALSE(r.f->subs->onScreen);
  // The canvas itself has been wiped, so later repeats of it stay blank without another expiry.
  EXPECT_TRUE(r.f->subs->decoder.cleared);
  EXPECT_EQ(OpaquePixels(r.At(140'000'000).data), 0);
}

// The duration is the smaller of the page's time-out and 5 s, in units of 100 ns: 9 s becomes
// 50,000,000, while 1 s stays 10,000,000.
TEST(SubtitlePin, LongPageTimeOutsStopAtFiveSeconds) {
  struct Case {
    uint8_t timeOut;
    uint32_t duration;
  } const cases[] = {{9, 50'000'000}, {5, 50'000'000}, {1, 10'000'000}};
  for (const Case& c : cases) {
    SubsRig r;
    r.f->subs->SetTimeBase(0, 0);
    r.f->subtitleQueue.Push(CaptionUnit(0, c.timeOut));
    // A PTS of 0 gives t = 1,000,000, which is 999,000 ahead of this time and so just inside the
    // 100 ms window. Other tests use 1,000 in the same way.
    r.At(1'000);
    EXPECT_EQ(r.f->subs->displayDuration, c.duration);
  }
}

// A unit that carries no page must not reset the running time-out. Otherwise a mere colour update
// would shorten or lengthen the picture on screen.
TEST(SubtitlePin, UnitWithoutPageKeepsThePagesTimeOut) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(CaptionUnit(0, 2));
  r.At(1'000);
  ASSERT_EQ(r.f->subs->displayDuration, 20'000'000u);
  r.f->subtitleQueue.Push(ClutOnlyUnit(9'000));
  TraceCapture trace;
  // 9,000 ticks are 100 ms, so t = 1,000,000 + 1,000,000, exactly this stream time. The unit is
  // taken, yields no picture and leaves the queue empty, hence the trace below.
  r.At(2'000'000);
  EXPECT_TRUE(trace.Contains(u"Sub-pin: Subtitle not decoded - no new packets.\n"));
  EXPECT_EQ(r.f->subs->displayDuration, 20'000'000u);
  EXPECT_EQ(r.f->subs->displayStart, 1'000);  // no picture: unchanged
}

// One call goes on taking due units until a picture is complete, but stops after ten, which bounds
// the work for a single sample. Of the twelve units two are left for the next call.
TEST(SubtitlePin, GivesUpAfterTenUndecodedUnits) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  for (int i = 0; i < 12; ++i) r.f->subtitleQueue.Push(ClutOnlyUnit(0));
  TraceCapture trace;
  r.At(1'000);
  EXPECT_TRUE(trace.Contains(u"Sub-pin: Subtitle not decoded even after 10 packets.\n"));
  EXPECT_EQ(r.f->subtitleQueue.Count(), 2);
}

// The 33-bit PTS wraps at 8,589,934,592, and this unit's 8,589,900,000 lies just before that.
// Until stream time 105,000,000 it counts with no wrap: t = 100,000,000 + 1,000,000, which is
// 999,900 ahead of the first case's time. After that one wrap is counted, which puts the unit some
// 26.5 hours ahead, so it isn't decoded.
TEST(SubtitlePin, UnitsBeforeTheVideosWrapUseTheOldWrapCount) {
  const int64_t base = 8'589'000'000;
  struct Case {
    REFERENCE_TIME now;
    bool decoded;
  } const cases[] = {{100'000'100, true}, {106'000'000, false}};
  for (const Case& c : cases) {
    SubsRig r;
    r.f->subs->SetTimeBase(base, 0);
    r.f->subs->SetWrapState(1, 105'000'000);
    r.f->subtitleQueue.Push(CaptionUnit(base + 900'000, 5));  // 10 s after the base
    const FilledSample s = r.At(c.now);
    EXPECT_EQ(OpaquePixels(s.data) > 0, c.decoded) << c.now;
  }
}

// The wrap count is still 0 though the subtitle PTS has wrapped, so the plain difference to the
// base is hugely negative. One period added gives 1,000 + 8,589,934,592 - 8,589,000,000 = 935,592
// ticks, about 10.4 s. With the 100 ms this is t = 104,954,666, about a second before the call and
// recent enough to show.
TEST(SubtitlePin, WrappedTimeStampAheadOfTheWrapCountIsMovedOnePeriod) {
  SubsRig r;
  const int64_t base = 8'589'000'000;
  r.f->subs->SetTimeBase(base, 0);
  r.f->subtitleQueue.Push(CaptionUnit(1'000, 5));  // already past 2^33
  TraceCapture trace;
  const FilledSample s = r.At(106'000'000);
  EXPECT_TRUE(trace.Contains(u"Sub-pin: Checking for PTS wrap.\n"));
  EXPECT_GT(OpaquePixels(s.data), 0);
}

TEST(SubtitlePin, LateAndFarAheadUnitsAreDroppedOnePerCall) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(CaptionUnit(0, 5));      // early = 0: 60 s late at 60 s
  r.f->subtitleQueue.Push(CaptionUnit(90'000, 5));
  FilledSample s = r.At(600'000'000);
  EXPECT_EQ(OpaquePixels(s.data), 0);
  // The second unit is 59 s late as well, yet it is still queued: a call that drops a unit ends
  // with that one and does not go on to the next.
  EXPECT_EQ(r.f->subtitleQueue.Count(), 1);

  // After a rebase a unit more than 30 s ahead goes too.
  r.f->subs->SetTimeBase(0, 1'000'000);  // a rebase clears the queue
  EXPECT_TRUE(r.f->subs->rebased);
  EXPECT_EQ(r.f->subtitleQueue.Count(), 0);
  // 40 s of ticks against a stream time at the new base: well past the 30 s limit, so the unit is
  // removed instead of waiting in the queue.
  r.f->subtitleQueue.Push(CaptionUnit(90'000 * 40, 5));
  s = r.At(1'000'000);
  EXPECT_EQ(r.f->subtitleQueue.Count(), 0);
}

// Starting the thread arms the flag, and the first decoded picture uses it up. The repeat at 2,000
// must not carry it again.
TEST(SubtitlePin, DiscontinuityAfterAStartIsMarkedOnTheFirstDecode) {
  SubsRig r;
  r.f->subs->OnThreadStartPlay();  // no peer: the segment goes nowhere
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(CaptionUnit(0, 5));
  TraceCapture trace;
  EXPECT_TRUE(r.At(1'000).discontinuity);
  EXPECT_TRUE(trace.Contains(u"Sub-pin: DISCONTINUITY.\n"));
  EXPECT_FALSE(r.At(2'000).discontinuity);
}

// The stream declares a 1920 x 1080 display while the agreed frame is 720 x 576. If the canvas
// followed the stream, the frame would no longer fit the sample buffer.
TEST(SubtitlePin, DisplayDefinitionLargerThanTheFrameKeepsTheFrame) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  enc::DisplaySet set = enc::CaptionDisplaySet("HI", 1, 0, 5);
  set.displayDefinition = enc::DisplayDefinition{0, 1920, 1080};
  const enc::Bytes bytes = enc::EncodeDisplaySet(set);
  AccessUnit* unit = NewAccessUnit(bytes.data(), static_cast<int32_t>(bytes.size()));
  r.f->subtitleQueue.Push(unit);
  const FilledSample s = r.At(1'000);
  ASSERT_EQ(s.hr, S_OK);
  // The canvas stays the frame the pin delivers, and the caption is on it.
  EXPECT_EQ(r.f->subs->decoder.CanvasPixels(), 720 * 576);
  EXPECT_EQ(static_cast<int64_t>(s.data.size()), kFrame);
  EXPECT_GT(OpaquePixels(s.data), 0);
  EXPECT_EQ(r.At(2'000).data, s.data);  // the repeat too
}

TEST(SubtitlePin, HdVideoGivesHdFramesWithHdSubtitlesInPlace) {
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  SubsRig r(kWidth * kHeight * 4);
  const RECT video{0, 0, kWidth, kHeight};
  const RECT empty{};
  // Format 0 keeps the subtype; the source rectangle alone takes the frame from 720 x 576 to 1920
  // x 1080.
  r.f->subs->SetSubtitleFormat(0, &video, &empty, 16, 9);
  const VIDEOINFOHEADER2 info = HeaderOf(r.f->subs->mediaType);
  EXPECT_EQ(info.bmiHeader.biWidth, kWidth);
  EXPECT_EQ(info.bmiHeader.biHeight, kHeight);
  EXPECT_EQ(info.bmiHeader.biSizeImage, 8'294'400u);
  EXPECT_EQ(info.rcSource.right, kWidth);
  EXPECT_EQ(r.f->subs->decoder.offsetX, 600);  // SD subtitles stay centred

  // The service's first display set: a 1600 x 40 region at (160, 960) of its
  // 1920 x 1080 display.
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(SetUnit(SceneNamed("hd_display_definition").sets[0], 0));
  const FilledSample s = r.At(1'000);
  ASSERT_EQ(static_cast<int64_t>(s.data.size()), int64_t{kWidth} * kHeight * 4);
  int64_t inside = 0, outside = 0;
  for (int32_t row = 0; row < kHeight; ++row) {
    for (int32_t col = 0; col < kWidth; ++col) {
      // Alpha of the pixel at (col, row), with rows stored from the top and no padding between
      // them.
      const bool opaque = s.data[(static_cast<size_t>(row) * kWidth + col) * 4 + 3] != 0;
      const bool inRegion = col >= 160 && col < 1760 && row >= 960 && row < 1000;
      (inRegion ? inside : outside) += opaque;
    }
  }
  // Each of the region's 64,000 pixels is opaque and none lies outside it, so a set with its own
  // HD display is placed without the 600 and 252 offsets. With them the region would run past the
  // right edge.
  EXPECT_EQ(inside, 1600 * 40);  // the region's box fill and its word
  EXPECT_EQ(outside, 0);
}

// The sets after the first are updates that build on an earlier page. A flush discards that page,
// so they can be decoded without anything to show until a set that starts afresh arrives.
TEST(SubtitlePin, AfterAFlushNothingShowsUntilAnAcquisitionPoint) {
  const std::vector<enc::DisplaySet>& sets = SceneNamed("word_by_word").sets;
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(SetUnit(sets[0], 0));  // the acquisition point
  ASSERT_GT(OpaquePixels(r.At(1'000).data), 0);
  r.f->subs->FlushAndReset();
  // The flush also dropped the time base. Without a new one the frames below would be blank for
  // that reason and prove nothing about the epoch.
  r.f->subs->SetTimeBase(0, 0);
  // Updates of the epoch the seek left: nothing to show them on.
  r.f->subtitleQueue.Push(SetUnit(sets[1], 9'000));
  r.f->subtitleQueue.Push(SetUnit(sets[2], 18'000));
  EXPECT_EQ(OpaquePixels(r.At(2'000'000).data), 0);
  EXPECT_EQ(OpaquePixels(r.At(3'000'000).data), 0);
  r.f->subtitleQueue.Push(SetUnit(sets[5], 27'000));  // the next acquisition point
  // 27,000 ticks give t = 3,000,000 + 1,000,000, exactly this call's stream time.
  EXPECT_GT(OpaquePixels(r.At(4'000'000).data), 0);
}

TEST(SubtitlePin, FlushClearsQueueBaseAndPicture) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(CaptionUnit(0, 5));
  ASSERT_GT(OpaquePixels(r.At(1'000).data), 0);
  // Queued after the first picture so that the flush has a waiting unit to remove as well as a
  // shown one.
  r.f->subtitleQueue.Push(CaptionUnit(9'000, 5));
  r.f->subs->FlushAndReset();
  EXPECT_EQ(r.f->subtitleQueue.Count(), 0);
  int64_t pts = 0;
  r.f->subs->GetTimeBase(&pts, nullptr);
  // A PTS of -1 stands for no time base. The second output is not wanted here and is passed as
  // null.
  EXPECT_EQ(pts, -1);
  EXPECT_EQ(r.f->subs->displayStart, 0);
  EXPECT_FALSE(r.f->subs->onScreen);
  EXPECT_EQ(OpaquePixels(r.At(2'000).data), 0);  // repeat of the cleared canvas
}

// The media time serves as a picture number: start n, stop n + 1, with n rising only when the
// content changes. The six steps give 0, 0, 1, 1, 2, 2, so equal numbers mean an equal picture.
// The caption is about 9 s ahead at first and simply waits.
TEST(SubtitlePin, SamplesNumberTheirPicturesInTheMediaTime) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  r.f->subtitleQueue.Push(CaptionUnit(810'000, 3));  // early = 90,000,000 + 10 s
  struct Step {
    REFERENCE_TIME now;
    bool newPicture;
    const char* what;
  } const steps[] = {
      {1'000, true, "the empty canvas"},       {2'000, false, "its repeat"},
      {100'000'000, true, "the decoded caption"}, {110'000'000, false, "its repeat"},
      {130'000'001, true, "the expiry's blank"}, {140'000'000, false, "blank again"},
  };
  // Starting at -1 makes the first step expect number 0.
  LONGLONG previous = -1;
  for (const Step& step : steps) {
    const FilledSample s = r.At(step.now);
    ASSERT_TRUE(s.hasMediaTime) << step.what;
    EXPECT_FALSE(s.hasStart) << step.what;  // still no time stamps
    EXPECT_EQ(s.mediaStop, s.mediaStart + 1) << step.what;
    EXPECT_EQ(s.mediaStart, step.newPicture ? previous + 1 : previous) << step.what;
    previous = s.mediaStart;
  }
  // After a flush the frame is a picture of its own.
  r.f->subs->FlushAndReset();
  // The canvas was blank before the flush and is blank after it, but the number still moves on,
  // here to 3.
  EXPECT_EQ(r.At(150'000'000).mediaStart, previous + 1);
}

// The pin may leave out the copy only if the very buffer it gets still holds the current picture.
// Filling buffers with 0xAB between calls shows which happened: the marker survives a skipped copy
// and is gone after a real one.
TEST(SubtitlePin, OnlyAPoolBufferStillHoldingThePictureSkipsItsCopy) {
  SubsRig r;
  r.f->subs->SetTimeBase(0, 0);
  // A time-out of 1 s ends this picture at 10,001,000, so the last call at 20,000,000 finds it
  // expired.
  r.f->subtitleQueue.Push(CaptionUnit(0, 1));
  const std::vector<BYTE> picture = r.At(1'000).data;
  ASSERT_GT(OpaquePixels(picture), 0);
  const std::vector<BYTE> marked(static_cast<size_t>(kFrame), 0xAB);
  // The repeat into the buffer that holds the picture leaves it alone.
  Mark(r.box, 0xAB);
  EXPECT_EQ(r.At(2'000).data, marked);
  // Another buffer gets the whole picture.
  SampleBox other(kFrame);
  Mark(other, 0xAB);
  EXPECT_EQ(other.Fill(r.f->subs).data, picture);
  // A sample of another allocator always does, and its buffer is no longer
  // taken to hold anything.
  EXPECT_EQ(FillForeign(r.box, r.f->subs), picture);
  // This is the buffer the pin has just filled through the foreign sample. If the pin still took
  // it to hold the picture by its earlier record, the marker would come back below.
  Mark(r.box, 0xAB);
  EXPECT_EQ(r.At(3'000).data, picture);
  // A new picture (the expiry's blank) is written.
  Mark(r.box, 0xAB);
  // Expects zero in all four bytes of each pixel, not in alpha alone.
  EXPECT_EQ(r.At(20'000'000).data, std::vector<BYTE>(static_cast<size_t>(kFrame), 0));
}

// With nothing queued, a pin called in a tight loop would keep a processor busy while the stream
// time hardly moves. When it advances by a 40 ms frame period the calls must not wait; when it
// moves 0.5 ms or not at all they must.
TEST(SubtitlePin, EmptyQueuePausesOnlyWhileTheStreamTimeStandsStill) {
  struct Case {
    const char* name;
    REFERENCE_TIME step;  // stream time between calls
    bool paused;
  } const cases[] = {{"a frame period", 400'000, false},
                     {"half a millisecond", 5'000, true},
                     {"standing still", 0, true}};
  constexpr int kCalls = 100;
  for (const Case& c : cases) {
    SubsRig r;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      r.f->manualTime = 10'000'000 + i * c.step;
      IMediaSample* sample = nullptr;
      // Takes and fills the sample directly instead of through At, so that copying the frame into
      // a vector is not part of the measured time.
      ASSERT_EQ(r.box.allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
      EXPECT_EQ(r.f->subs->FillBuffer(sample), S_OK);
      sample->Release();
    }
    const auto took = std::chrono::steady_clock::now() - begin;
    if (c.paused) {
      // At least 1 ms a call on average, 100 ms over the 100 calls. The other branch must stay
      // below 50 ms, which leaves a clear gap between the two.
      EXPECT_GE(took, std::chrono::milliseconds(kCalls)) << c.name;
    } else {
      EXPECT_LT(took, std::chrono::milliseconds(kCalls / 2)) << c.name;
    }
  }
}

}  // namespace
}  // namespace pins_test
