// Filter framework pieces on one thread: samples, allocator properties,
// connection, seeking and the filter state machine's stream time.
#include <cstring>

#include "test_dshow_support.h"
#include "platform/dshow/media_sample.h"
#include "platform/dshow/source_seeking.h"

namespace dshow_test {
namespace {

TEST(MediaSample, TimesFlagsLengthAndAttachedType) {
  auto* allocator = new CMemAllocator();
  allocator->AddRef();
  // One buffer of 64 bytes, alignment 1, no prefix. With a single buffer, the second GetBuffer
  // below must hand out the same sample again, which makes its reset visible.
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t = 500;
  // With a start but no stop, GetTime still succeeds, but under a separate success code that tells
  // the caller the stop is not set.
  sample->SetTime(&t, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 500);
  // A stop of 0 lies before the start of 500 and still counts as set: only a null pointer means
  // that there is no stop time.
  REFERENCE_TIME end = 0;
  sample->SetTime(&t, &end);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 0);

  EXPECT_EQ(sample->GetSize(), 64);
  // One byte more than the buffer holds is refused, while exactly 64 is accepted.
  EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(64), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 64);

  // S_FALSE is a success code too, so the answer has to be compared with S_OK and not tested with
  // SUCCEEDED.
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  sample->SetPreroll(TRUE);
  EXPECT_EQ(sample->IsPreroll(), S_OK);

  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  CMediaType attached = H264Type();
  attached.pbFormat[0] = 42;
  ASSERT_EQ(sample->SetMediaType(&attached), S_OK);
  attached.pbFormat[0] = 0;  // the sample holds its own copy
  ASSERT_EQ(sample->GetMediaType(&type), S_OK);
  EXPECT_EQ(type->pbFormat[0], 42);
  // GetMediaType returned an allocated copy, structure and format block together, which the caller
  // must delete.
  DeleteMediaType(type);

  // Releasing the last reference returns the sample to its allocator instead of destroying it.
  sample->Release();
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);  // reset on return
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  sample->Release();
  allocator->Release();
}

TEST(MemAllocator, GrantsWhatItCanAndRefusesBadRequests) {
  auto* allocator = new CMemAllocator();
  allocator->AddRef();
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT result;
    LONG grantedSize;
  };
  // The request fields are count, size, alignment and prefix. In the first row 1000 is not a
  // multiple of 16 and grows to 1008, which is 63 * 16. In the second the prefix of 8 already
  // brings the total to 1008, so the size stays 1000. An alignment of 0 is accepted, but 3 is
  // refused because it is not a power of two.
  const Case cases[] = {
      {{2, 1000, 16, 0}, S_OK, 1008},  // rounded up to the alignment
      {{2, 1000, 16, 8}, S_OK, 1000},  // prefix plus buffer is aligned
      {{1, 100, 0, 0}, S_OK, 100},
      {{1, 100, 3, 0}, VFW_E_BADALIGN, 0},
      {{-1, 100, 1, 0}, E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    ALLOCATOR_PROPERTIES request = c.request;
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.result) << c.request.cbBuffer;
    // The granted size is compared only for accepted requests; the refused rows hold a placeholder
    // of 0.
    if (c.result == S_OK) {
      EXPECT_EQ(actual.cbBuffer, c.grantedSize);
    }
  }
  IMediaSample* sample = nullptr;
  // Setting the properties is not enough: buffers are handed out only after Commit.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ALLOCATOR_PROPERTIES request{1, 10, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Decommit succeeds while a sample is still out, but the properties stay locked until that
  // sample comes back through Release below.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample->Release();
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  allocator->Release();
}

// An allocator that never grants more than `limit` bytes per buffer.
class CappedAllocator : public CMemAllocator {
 public:
  explicit CappedAllocator(LONG limit) : limit_(limit) {}
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // Works on a copy so that the caller's request keeps the size it asked for.
    ALLOCATOR_PROPERTIES capped = *request;
    capped.cbBuffer = std::min(capped.cbBuffer, limit_);
    // The base class reports the capped size in actual, which is how the asking pin learns that it
    // got less. With a limit of 5'119'999, a request for 5'120'000 is granted one byte short.
    return CMemAllocator::SetProperties(&capped, actual);
  }

 private:
  LONG limit_;
};

// An input pin that insists on its own, capped allocator.
class CappedInputPin : public CBaseInputPin {
 public:
  CappedInputPin(CBaseFilter* filter, CCritSec* lock, LONG limit)
      : CBaseInputPin(nullptr, filter, lock, nullptr, u"In") {
    auto* allocator = new CappedAllocator(limit);
    // The new allocator has no reference yet; this query stores the first one in m_pAllocator.
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator,
                                           reinterpret_cast<void**>(&m_pAllocator));
    own_ = m_pAllocator;
    own_->AddRef();  // one reference for own_, one for m_pAllocator
  }
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT GetAllocator(IMemAllocator** allocator) override {
    *allocator = own_;
    // The caller receives a reference of its own and has to release it.
    own_->AddRef();
    return S_OK;
  }
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
    // Refusing every other allocator closes the way out by which the output pin would offer one of
    // its own. The connection then depends on the capped allocator alone.
    if (allocator != own_) return E_FAIL;
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
  }
  HRESULT BreakConnect() override { return S_OK; }  // keeps its allocator
  // Matches the AddRef made for own_ in the constructor.
  ~CappedInputPin() override { own_->Release(); }

 private:
  IMemAllocator* own_;
};

class CappedSink : public CBaseFilter {
 public:
  explicit CappedSink(LONG limit)
      : CBaseFilter(u"CappedSink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, limit) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
  CappedInputPin* Pin() { return &pin_; }

 private:
  // Declared before pin_, so it is constructed earlier and destroyed later than the pin that is
  // given its address.
  CCritSec lock_;
  CappedInputPin pin_;
};

TEST(Connection, AllocatorGrantingLessThanAskedFailsTheConnection) {
  auto* graph = new CFilterGraph();
  graph->AddRef();
  auto* source = new ScriptedSource();
  // One byte more than the limit of the first sink, the smallest shortfall possible.
  source->pin->bufferSize = 5'120'000;
  auto* sink = new CappedSink(5'119'999);
  graph->AddFilter(source, u"source");
  graph->AddFilter(sink, u"sink");
  EXPECT_EQ(graph->Connect(source->pin, sink->Pin()), E_FAIL);
  // The sink's allocator granted too little; it refused the pin's own one.
  ASSERT_FALSE(source->pin->grantedSizes.empty());
  // The first entry belongs to the attempt with the sink's allocator, so the refusal came after a
  // real grant.
  EXPECT_EQ(source->pin->grantedSizes[0], 5'119'999);
  EXPECT_FALSE(source->pin->IsConnected());
  EXPECT_FALSE(sink->Pin()->IsConnected());

  // The limit now equals the request exactly. The same source pin is used again, so the failed
  // attempt must have left it fit for a new connection.
  auto* roomy = new CappedSink(5'120'000);
  graph->AddFilter(roomy, u"roomy");
  EXPECT_EQ(graph->Connect(source->pin, roomy->Pin()), S_OK);
  EXPECT_EQ(source->pin->grantedSizes.back(), 5'120'000);
  graph->Release();
}

TEST(Connection, RefusedMediaTypeFailsTheConnection) {
  CMediaType audio(&MEDIATYPE_Audio);
  // The list holds the types the sink accepts. The source offers H.264 video, so no common type
  // exists.
  SourceToSink g(RenderMode::AsFast, {audio});
  EXPECT_EQ(g.Connect(), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(g.source->pin->IsConnected());
  EXPECT_FALSE(g.sink->InputPin()->IsConnected());
  IPin* peer = nullptr;
  EXPECT_EQ(g.source->pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  const CMediaType video = H264Type();
  // QueryAccept works on an unconnected pin and reports a refusal as S_FALSE, not as an error
  // code.
  EXPECT_EQ(g.sink->InputPin()->QueryAccept(&video), S_FALSE);
  EXPECT_EQ(g.sink->InputPin()->QueryAccept(&audio), S_OK);
}

TEST(Connection, ConnectsWithTheSourceTypeAndRefusesOthersItDoesNotOffer) {
  CMediaType anyVideo(&MEDIATYPE_Video);  // partial: any subtype and format
  SourceToSink g(RenderMode::AsFast, {anyVideo});
  // The major type is video, which the sink's partial type would admit, so the refusal has to come
  // from the source.
  CMediaType mpeg2(&MEDIATYPE_Video);
  mpeg2.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mpeg2.SetFormatType(&FORMAT_MPEG2Video);
  mpeg2.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO));
  EXPECT_EQ(g.graph->ConnectDirect(g.source->pin, g.sink->InputPin(), &mpeg2),
            VFW_E_TYPE_NOT_ACCEPTED);  // the source's own CheckMediaType refuses it
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.Connect(), VFW_E_ALREADY_CONNECTED);
  AM_MEDIA_TYPE used{};
  ASSERT_EQ(g.sink->InputPin()->ConnectionMediaType(&used), S_OK);
  // The temporary CMediaType makes its own copy, so the format block in used still has to be freed
  // afterwards. FreeMediaType releases just that block, since the structure itself is on the
  // stack.
  EXPECT_TRUE(CMediaType(used) == H264Type());
  FreeMediaType(used);
  IPin* peer = nullptr;
  ASSERT_EQ(g.sink->InputPin()->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(g.source->pin));
  peer->Release();
  // Starts with the wrong direction, so a call that writes nothing fails the check.
  PIN_DIRECTION direction = PINDIR_INPUT;
  g.source->pin->QueryDirection(&direction);
  EXPECT_EQ(direction, PINDIR_OUTPUT);
  ASSERT_EQ(g.graph->Run(), S_OK);
  // A connection can be broken only while the filter is stopped.
  EXPECT_EQ(g.source->pin->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(Connection, TwoOutputsOrTwoInputsDoNotConnect) {
  auto* graph = new CFilterGraph();
  graph->AddRef();
  auto* a = new ScriptedSource();
  auto* b = new ScriptedSource();
  graph->AddFilter(a, u"a");
  graph->AddFilter(b, u"b");
  // Both pins are outputs, so the attempt ends on their direction before a media type matters.
  EXPECT_EQ(graph->Connect(a->pin, b->pin), VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(a->pin->IsConnected());
  graph->Release();
}

TEST(BaseFilter, FindPinEnumPinsAndInfo) {
  SourceToSink g;
  IPin* pin = nullptr;
  EXPECT_EQ(g.source->FindPin(u"Out", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(g.source->pin));
  pin->Release();
  // Pin ids are matched with regard to case, and a miss clears the output pointer.
  EXPECT_EQ(g.source->FindPin(u"out", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(g.source->FindPin(u"Out", nullptr), E_POINTER);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(g.source->EnumPins(&pins), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  // Two pins are requested but the filter has one. S_FALSE reports the shortfall, and fetched
  // tells how many entries of the array are valid.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  // Every pin handed out by Next carries a reference that the caller has to drop.
  got[0]->Release();
  pins->Release();

  PIN_INFO info{};
  ASSERT_EQ(g.source->pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Out");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(g.source));
  // The filter pointer in PIN_INFO is counted, so leaving out this release would keep the filter
  // alive.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(g.source->pin->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  // The id string is allocated for the caller, who frees it with the task allocator.
  CoTaskMemFree(id);

  FILTER_INFO filterInfo{};
  ASSERT_EQ(g.sink->QueryFilterInfo(&filterInfo), S_OK);
  EXPECT_EQ(std::u16string(filterInfo.achName), u"sink");
  EXPECT_EQ(filterInfo.pGraph, static_cast<IFilterGraph*>(g.graph));
  filterInfo.pGraph->Release();
  LPWSTR vendor = nullptr;
  EXPECT_EQ(g.source->QueryVendorInfo(&vendor), E_NOTIMPL);
}

TEST(BaseFilter, NotifyEventReachesTheGraphWithBothParameters) {
  SourceToSink g;
  // The parameters differ, and one is negative, so swapped values or a lost sign would show.
  EXPECT_EQ(g.source->NotifyEvent(EC_USER + 3, 17, -2), S_OK);
  GraphEvent event{};
  ASSERT_TRUE(g.graph->WaitForEvent(0, &event));
  EXPECT_EQ(event.code, EC_USER + 3);
  EXPECT_EQ(event.param1, 17);
  EXPECT_EQ(event.param2, -2);
  // A timeout of 0 polls without waiting. The event has left the queue by now, but the history
  // still lists it.
  EXPECT_FALSE(g.graph->WaitForEvent(0, &event));
  EXPECT_EQ(g.graph->EventHistory().size(), 1u);

  ScriptedSource alone;  // not in a graph; on the stack, never released
  EXPECT_EQ(alone.NotifyEvent(EC_USER, 0, 0), E_NOTIMPL);
}

TEST(BaseFilter, StreamTimeAdvancesWhileRunningAndHoldsWhilePaused) {
  SourceToSink g;
  auto* clock = new ManualClock();
  clock->AddRef();
  REFERENCE_TIME t = -1;
  // Without a clock there is nothing to measure against, so StreamTime reports an error instead of
  // a time.
  ASSERT_EQ(g.graph->SetClock(nullptr), S_OK);
  EXPECT_EQ(g.source->StreamTime(t), VFW_E_NO_CLOCK);
  ASSERT_EQ(g.graph->SetClock(clock), S_OK);
  ASSERT_EQ(g.source->StreamTime(t), S_OK);
  EXPECT_EQ(t, 0);  // stopped

  ASSERT_EQ(g.graph->Run(), S_OK);
  g.source->StreamTime(t);
  EXPECT_EQ(t, 0);
  // Reference times count in units of 100 ns, so this is a tenth of a second. The clock moves only
  // when the test changes it, which allows exact comparisons.
  clock->now += 1'000'000;
  g.source->StreamTime(t);
  EXPECT_EQ(t, 1'000'000);

  ASSERT_EQ(g.graph->Pause(), S_OK);
  // Time passing during the pause must not reach the stream time, neither now nor after the next
  // Run.
  clock->now += 5'000'000;
  g.source->StreamTime(t);
  EXPECT_EQ(t, 1'000'000);
  REFERENCE_TIME graphTime = 0;
  g.graph->StreamTime(&graphTime);
  EXPECT_EQ(graphTime, 1'000'000);

  ASSERT_EQ(g.graph->Run(), S_OK);  // continues where the pause left it
  // Of the 6'000'250 units since the first start, 5'000'000 fell into the pause. That leaves
  // 1'000'250 as the stream time.
  clock->now += 250;
  g.source->StreamTime(t);
  EXPECT_EQ(t, 1'000'250);
  // The sink must agree exactly with the source, or samples stamped by one would be early or late
  // for the other.
  g.sink->StreamTime(t);
  EXPECT_EQ(t, 1'000'250);

  ASSERT_EQ(g.graph->Stop(), S_OK);
  // Stopping discards the position, unlike pausing.
  g.source->StreamTime(t);
  EXPECT_EQ(t, 0);
  ASSERT_EQ(g.graph->Run(), S_OK);  // a new run starts at 0
  g.source->StreamTime(t);
  EXPECT_EQ(t, 0);
  g.graph->Stop();
  clock->Release();
}

TEST(BaseFilter, StatesFollowTheGraph) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  FILTER_STATE state = State_Running;
  // Each step calls one graph method and names the state expected after it. The last two go
  // straight from stopped to running and back, without a pause requested in between.
  const struct {
    HRESULT (CFilterGraph::*change)();
    FILTER_STATE expected;
  } steps[] = {{&CFilterGraph::Pause, State_Paused},
               {&CFilterGraph::Run, State_Running},
               {&CFilterGraph::Pause, State_Paused},
               {&CFilterGraph::Stop, State_Stopped},
               {&CFilterGraph::Run, State_Running},
               {&CFilterGraph::Stop, State_Stopped}};
  for (const auto& step : steps) {
    // The inner parentheses are needed because a function call binds tighter than the ->*
    // operator.
    ASSERT_EQ((g.graph->*step.change)(), S_OK);
    for (IBaseFilter* filter : {static_cast<IBaseFilter*>(g.source), static_cast<IBaseFilter*>(g.sink)}) {
      // With a timeout of 0 the call cannot wait, so S_OK means that the change was already
      // complete when the graph method returned.
      ASSERT_EQ(filter->GetState(0, &state), S_OK);
      EXPECT_EQ(state, step.expected);
    }
    EXPECT_EQ(g.graph->State(), step.expected);
  }
}

// Records the order of the Change calls and the positions each one saw.
class RecordingSeeking : public CSourceSeeking {
 public:
  RecordingSeeking() : CSourceSeeking(nullptr, nullptr, nullptr, &lock_) {}
  struct Call {
    char what;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    double rate;
  };
  std::vector<Call> calls;
  // Lets a test make ChangeStop fail; the other two calls always succeed.
  HRESULT stopResult = S_OK;

 protected:
  HRESULT ChangeStart() override { return Record('a', S_OK); }
  HRESULT ChangeStop() override { return Record('o', stopResult); }
  HRESULT ChangeRate() override { return Record('r', S_OK); }

 private:
  // Copies the members at the moment of the call. A position stored only after the Change call
  // would therefore show up with its old value.
  HRESULT Record(char what, HRESULT result) {
    calls.push_back({what, m_rtStart, m_rtStop, m_dRateSeeking});
    return result;
  }
  CCritSec lock_;
};

TEST(SourceSeeking, SetPositionsStoresThenCallsChangeStopThenChangeStart) {
  struct Case {
    const char* name;
    bool giveStart;
    DWORD startFlags;
    bool giveStop;
    DWORD stopFlags;
    HRESULT result;
    const char* calls;
    REFERENCE_TIME start, stop;
  };
  // Every case starts from 100 to 1000 and passes 300 and 900. Relative positions add to the old
  // ones: 100 + 300 = 400 and 1000 + 900 = 1900. An incremental stop counts from the new start, so
  // 300 + 900 = 1200. In the last case the flags ask for a start but the pointer is null, so
  // neither position changes and no Change call runs.
  const Case cases[] = {
      {"both", true, AM_SEEKING_AbsolutePositioning, true, AM_SEEKING_AbsolutePositioning, S_OK,
       "oa", 300, 900},
      {"start only", true, AM_SEEKING_AbsolutePositioning, false, AM_SEEKING_NoPositioning, S_OK,
       "a", 300, 1000},
      {"stop only", false, AM_SEEKING_NoPositioning, true, AM_SEEKING_AbsolutePositioning, S_OK,
       "o", 100, 900},
      {"relative", true, AM_SEEKING_RelativePositioning, true, AM_SEEKING_RelativePositioning,
       S_OK, "oa", 400, 1900},
      {"incremental stop", true, AM_SEEKING_AbsolutePositioning, true,
       AM_SEEKING_IncrementalPositioning, S_OK, "oa", 300, 1200},
      {"missing start", false, AM_SEEKING_AbsolutePositioning, true,
       AM_SEEKING_AbsolutePositioning, E_POINTER, "", 100, 1000},
  };
  for (const auto& c : cases) {
    RecordingSeeking seeking;  // on the stack: never released
    LONGLONG start = 100;
    LONGLONG stop = 1000;
    ASSERT_EQ(seeking.SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                   AM_SEEKING_AbsolutePositioning),
              S_OK);
    // Removes the calls made by the setup, so that only those of the case are compared.
    seeking.calls.clear();
    LONGLONG newStart = 300;
    LONGLONG newStop = 900;
    EXPECT_EQ(seeking.SetPositions(c.giveStart ? &newStart : nullptr, c.startFlags,
                                   c.giveStop ? &newStop : nullptr, c.stopFlags),
              c.result)
        << c.name;
    std::string order;
    for (const auto& call : seeking.calls) {
      order += call.what;
      // Both positions are stored before either Change call runs.
      EXPECT_EQ(call.start, c.start) << c.name;
      EXPECT_EQ(call.stop, c.stop) << c.name;
    }
    // The letters spell the call order: o for the stop, a for the start. An empty string means
    // that no Change call was made.
    EXPECT_EQ(order, c.calls) << c.name;
    LONGLONG current = 0;
    LONGLONG end = 0;
    seeking.GetPositions(&current, &end);
    EXPECT_EQ(current, c.start) << c.name;
    EXPECT_EQ(end, c.stop) << c.name;
  }
}

TEST(SourceSeeking, RateFormatsAndCapabilities) {
  RecordingSeeking seeking;
  EXPECT_EQ(seeking.SetRate(2.0), S_OK);
  ASSERT_EQ(seeking.calls.size(), 1u);
  EXPECT_EQ(seeking.calls[0].what, 'r');
  // ChangeRate already sees the new rate, so it is stored before the call.
  EXPECT_EQ(seeking.calls[0].rate, 2.0);

  LONGLONG value = 0;
  EXPECT_EQ(seeking.GetCurrentPosition(&value), E_NOTIMPL);
  EXPECT_EQ(seeking.IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  const GUID frames = {0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
  EXPECT_EQ(seeking.IsFormatSupported(&frames), S_FALSE);
  // Asking about an unsupported format gives S_FALSE, but selecting it is an error.
  EXPECT_EQ(seeking.SetTimeFormat(&frames), E_INVALIDARG);
  EXPECT_EQ(seeking.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);

  DWORD caps = 0;
  // The ability to report the current position is absent from the set, in line with the E_NOTIMPL
  // from GetCurrentPosition above.
  seeking.GetCapabilities(&caps);
  EXPECT_EQ(caps, AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                      AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                      AM_SEEKING_CanGetDuration);
  DWORD asked = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  // The mask is both input and output: it is reduced to the capabilities that exist. S_FALSE means
  // that some of those asked for are present, and E_FAIL that none are.
  EXPECT_EQ(seeking.CheckCapabilities(&asked), S_FALSE);
  EXPECT_EQ(asked, AM_SEEKING_CanSeekAbsolute);
  asked = AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(seeking.CheckCapabilities(&asked), E_FAIL);

  // A failing ChangeStop is reported; ChangeStart still runs.
  seeking.calls.clear();
  seeking.stopResult = E_FAIL;
  LONGLONG start = 1;
  LONGLONG stop = 2;
  EXPECT_EQ(seeking.SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                 AM_SEEKING_AbsolutePositioning),
            E_FAIL);
  // Both calls ran, so the error from ChangeStop was kept although ChangeStart succeeded after it.
  EXPECT_EQ(seeking.calls.size(), 2u);
}


// The shape of the product's pins: a CSourceStream that also carries
// CSourceSeeking with the pin as its controlling object.
class SeekingPin : public CSourceStream, public CSourceSeeking {
 public:
  // CSourceStream is the first base and therefore complete when this is converted to IPin for the
  // second. The member lock is constructed after both bases, so at this point only its address may
  // be used.
  SeekingPin(CSource* filter, HRESULT* hr)
      : CSourceStream(nullptr, hr, filter, u"Video"),
        CSourceSeeking(nullptr, static_cast<IPin*>(this), hr, &lock) {}
  // Both bases bring their own version of this method, so the pin has to choose. IMediaSeeking
  // goes to the seeking base and all other interfaces to the stream base; without the first branch
  // the pin could not be asked for seeking.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(iid, object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
  }
  // The stubs only make the class concrete. No data flows in the test that uses it.
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
  HRESULT ChangeStart() override { return S_OK; }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
  CCritSec lock;
};

TEST(SourceSeeking, OnAPinAnswersThroughThePinAndCountsOnTheFilter) {
  auto* filter = new CSource(u"source", nullptr, GUID_NULL);
  filter->AddRef();
  // Constructing the pin also adds it to the filter, which then owns it; the test never deletes
  // it.
  auto* pin = new SeekingPin(filter, nullptr);
  IPin* asPin = pin;

  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(asPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  EXPECT_EQ(seeking, static_cast<IMediaSeeking*>(pin));
  IPin* back = nullptr;
  // The way back from seeking to the pin works because the seeking part passes queries on to its
  // controlling object.
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, asPin);
  // Two references taken through the pin's interfaces, both on the filter.
  EXPECT_EQ(filter->AddRef(), 4u);
  // The 4 is made up of the first AddRef, the references in seeking and back, and the one just
  // taken, which is dropped here.
  filter->Release();
  back->Release();
  seeking->Release();
  EXPECT_EQ(filter->GetPinCount(), 1);
  EXPECT_EQ(filter->GetPin(0), static_cast<CBasePin*>(pin));
  filter->Release();  // deletes the filter and with it the pin
}

}  // namespace
}  // namespace dshow_test
