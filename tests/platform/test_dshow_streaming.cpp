// The streaming thread of CSourceStream against a sink in a filter graph.
#include <algorithm>
#include <thread>

#include "platform/dshow/media_sample.h"

#include "test_dshow_support.h"

namespace dshow_test {
namespace {

using Kind = SinkEvent::Kind;

TEST(SourceStream, PauseStartsThreadAndDeliversSamplesWithTheirMarks) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  Step first = Data({1, 2, 3}, 400000, 0);
  first.sync = true;
  first.discontinuity = true;
  first.attachType = true;
  g.source->pin->Push(first);
  g.source->pin->Push(Data({9}, 800000));

  ASSERT_EQ(g.graph->Pause(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 2));
  EXPECT_EQ(g.source->pin->threadCreates, 1);
  EXPECT_EQ(g.source->pin->startPlays, 1);

  const auto events = g.recorder.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Kind::NewSegment);  // OnThreadStartPlay's segment comes first
  EXPECT_EQ(events[0].segmentStart, 0);
  const SinkEvent& a = events[1];
  EXPECT_EQ(a.data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(a.length, 3u);
  EXPECT_TRUE(a.hasStart && a.hasStop);
  EXPECT_EQ(a.start, 400000);
  EXPECT_EQ(a.stop, 0);
  EXPECT_TRUE(a.syncPoint);
  EXPECT_TRUE(a.discontinuity);
  EXPECT_FALSE(a.preroll);
  ASSERT_TRUE(a.hasMediaType);
  EXPECT_TRUE(a.mediaType == H264Type());
  const SinkEvent& b = events[2];
  EXPECT_EQ(b.data, (std::vector<BYTE>{9}));
  EXPECT_TRUE(b.hasStart);
  EXPECT_FALSE(b.hasStop);
  EXPECT_FALSE(b.syncPoint || b.discontinuity || b.hasMediaType);  // reused buffers start clean

  EXPECT_EQ(g.graph->Stop(), S_OK);
  EXPECT_EQ(g.source->pin->threadDestroys, 1);
  EXPECT_FALSE(g.source->pin->ThreadExists());
}

TEST(SourceStream, EndOfStreamLeavesTheLoopUntilTheNextPause) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  g.source->pin->Push(Data({1}));
  g.source->pin->Push(EndOfStreamStep());
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::EndOfStream, 1));
  GraphEvent event{};
  ASSERT_TRUE(g.graph->WaitForEvent(EC_COMPLETE, 5000, &event));
  EXPECT_EQ(event.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(g.sink)));

  // The loop has ended: queued data waits for the next Pause command.
  const int fills = g.source->pin->fills;
  g.source->pin->Push(Data({2}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(g.source->pin->fills, fills);
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 1u);

  EXPECT_EQ(g.source->pin->Pause(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 2));
  EXPECT_EQ(g.source->pin->startPlays, 2);  // the sample came from the new loop
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(SourceStream, FillBufferErrorEndsStreamAndAbortsWithTheCode) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  Step error;
  error.kind = Step::Error;
  error.error = E_OUTOFMEMORY;
  g.source->pin->Push(error);
  ASSERT_EQ(g.graph->Run(), S_OK);
  GraphEvent event{};
  ASSERT_TRUE(g.graph->WaitForEvent(EC_ERRORABORT, 5000, &event));
  EXPECT_EQ(event.param1, E_OUTOFMEMORY);
  EXPECT_TRUE(g.recorder.WaitFor(Kind::EndOfStream, 1));
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 0u);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// The restart sequence a pin runs on a seek, from a thread other than the
// streaming thread, while FillBuffer is waiting for data.
TEST(SourceStream, StopAndPauseFromAnotherThreadWhileFillBufferWaits) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(Eventually([&] { return g.source->pin->waiting.load(); }));

  ScriptedPin* pin = g.source->pin;
  HRESULT stop = E_FAIL;
  HRESULT pause = E_FAIL;
  std::thread control([&] {
    pin->SetStop(true);
    pin->DeliverBeginFlush();
    stop = pin->Stop();
    pin->DeliverEndFlush();
    pause = pin->Pause();
  });
  control.join();
  EXPECT_EQ(stop, S_OK);
  EXPECT_EQ(pause, S_OK);
  // Pause is answered before the new loop starts on the streaming thread.
  EXPECT_TRUE(Eventually([&] { return pin->startPlays == 2; }));

  pin->Push(Data({7, 7}));
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 1));
  // The stopped loop's end of stream reaches the sink only when the thread
  // saw the stop flag before the flush began; inside the flush it is
  // dropped. The new loop opens a new segment.
  auto kinds = g.recorder.Kinds();
  const auto flush = std::find(kinds.begin(), kinds.end(), Kind::BeginFlush);
  EXPECT_EQ(std::count(flush, kinds.end(), Kind::EndOfStream), 0);
  kinds.erase(std::remove(kinds.begin(), kinds.end(), Kind::EndOfStream), kinds.end());
  const std::vector<Kind> expected = {Kind::NewSegment, Kind::BeginFlush, Kind::EndFlush,
                                      Kind::NewSegment, Kind::Sample};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// Stop right after Run: the stop may land before OnThreadStartPlay clears
// the pin's flag; the pending command, seen through CheckRequest, still
// ends FillBuffer.
TEST(SourceStream, StopRightAfterRunIsNeverLost) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_EQ(g.graph->Stop(), S_OK);
  }
  EXPECT_EQ(g.source->pin->threadCreates, 50);
  EXPECT_EQ(g.source->pin->threadDestroys, 50);
}

TEST(SourceStream, GraphStopEndsAWaitingFillBufferAndTheThread) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(Eventually([&] { return g.source->pin->waiting.load(); }));
  EXPECT_EQ(g.graph->Stop(), S_OK);
  EXPECT_FALSE(g.source->pin->ThreadExists());
  EXPECT_EQ(g.source->pin->threadDestroys, 1);
  // Stopped and started again: a new thread and a new loop.
  g.source->pin->Push(Data({5}));
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 1));
  EXPECT_EQ(g.source->pin->threadCreates, 2);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// A sink that holds on to every sample: the streaming thread waits in
// GetDeliveryBuffer, and Stop still ends it (the allocator is decommitted).
TEST(SourceStream, StopEndsAThreadWaitingForAFreeBuffer) {
  SourceToSink g;
  std::vector<IMediaSample*> held;
  ASSERT_EQ(g.Connect(), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(g.sink->InputPin()->GetAllocator(&allocator), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Take every buffer so that the source has none.
  for (;;) {
    ALLOCATOR_PROPERTIES properties{};
    allocator->GetProperties(&properties);
    if (static_cast<LONG>(held.size()) == properties.cBuffers) break;
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    held.push_back(sample);
  }
  g.source->pin->Push(Data({1}));
  ASSERT_EQ(g.graph->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g.source->pin->fills, 0);  // no buffer, no FillBuffer
  EXPECT_EQ(g.graph->Stop(), S_OK);
  EXPECT_FALSE(g.source->pin->ThreadExists());
  for (IMediaSample* sample : held) sample->Release();
  allocator->Release();
}

TEST(SourceStream, AFailedThreadStartLeavesTheFilterStoppedWithNoThreads) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  auto* second = new ScriptedPin(g.source, nullptr);  // owned by the filter
  second->createResult = E_OUTOFMEMORY;
  Recorder otherRecorder;
  auto* otherSink = new CSinkFilter(std::vector<CMediaType>{H264Type()}, otherRecorder.Callback(),
                                    RenderMode::AsFast);
  g.graph->AddFilter(otherSink, u"other sink");
  ASSERT_EQ(g.graph->Connect(second, otherSink->InputPin()), S_OK);

  EXPECT_EQ(g.graph->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(g.graph->State(), State_Stopped);
  for (IBaseFilter* filter : {static_cast<IBaseFilter*>(g.source), static_cast<IBaseFilter*>(g.sink)}) {
    FILTER_STATE state = State_Running;
    filter->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
  }
  // The pin that had started was stopped again with the graph.
  EXPECT_FALSE(g.source->pin->ThreadExists());
  EXPECT_FALSE(second->ThreadExists());
  EXPECT_EQ(g.source->pin->threadCreates, 1);
  EXPECT_EQ(g.source->pin->threadDestroys, 1);

  // Once the fault is gone the graph starts.
  second->createResult = S_OK;
  g.source->pin->Push(Data({1}));
  EXPECT_EQ(g.graph->Run(), S_OK);
  EXPECT_TRUE(g.recorder.WaitFor(Kind::Sample, 1));
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// A sink told not to copy payloads still reports every sample with its
// length and marks, and only the bytes are left out.
TEST(SinkFilter, WithoutPayloadCopiesSamplesKeepTheirLengths) {
  SourceToSink g;
  g.sink->SetCopyPayloads(false);
  ASSERT_EQ(g.Connect(), S_OK);
  Step first = Data({1, 2, 3}, 400000, 0);
  first.sync = true;
  g.source->pin->Push(first);
  g.source->pin->Push(Data({9, 8}));
  g.source->pin->Push(Data({}));
  ASSERT_EQ(g.graph->Pause(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 3));
  EXPECT_EQ(g.graph->Stop(), S_OK);
  std::vector<size_t> lengths;
  for (const SinkEvent& e : g.recorder.Events()) {
    if (e.kind != Kind::Sample) continue;
    lengths.push_back(e.length);
    EXPECT_TRUE(e.data.empty());
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{3, 2, 0}));
  const auto events = g.recorder.Events();
  const auto firstSample = std::find_if(events.begin(), events.end(),
                                        [](const SinkEvent& e) { return e.kind == Kind::Sample; });
  ASSERT_NE(firstSample, events.end());
  EXPECT_TRUE(firstSample->syncPoint && firstSample->hasStart);
  EXPECT_EQ(firstSample->start, 400000);
}

TEST(SinkFilter, RealTimeWaitsForTheStartTimeOnTheClock) {
  SourceToSink g(RenderMode::RealTime);
  auto* clock = new ManualClock();
  clock->AddRef();
  ASSERT_EQ(g.graph->SetClock(clock), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  g.source->pin->Push(Data({1}, 2'000'000));  // due 200 ms into the stream
  ASSERT_EQ(g.graph->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 0u);
  clock->now += 1'999'999;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 0u);
  clock->now += 1;
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 1));
  EXPECT_EQ(g.recorder.Samples()[0].renderedAt, 2'000'000);
  EXPECT_EQ(g.graph->Stop(), S_OK);
  clock->Release();
}

TEST(SinkFilter, RealTimeHoldsWhilePausedAndDropsOnStop) {
  SourceToSink g(RenderMode::RealTime);
  auto* clock = new ManualClock();
  clock->AddRef();
  ASSERT_EQ(g.graph->SetClock(clock), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  g.source->pin->Push(Data({1}, 0));
  ASSERT_EQ(g.graph->Pause(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 0u);  // due, but the graph is paused
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 1));

  g.source->pin->Push(Data({2}, 36'000'000'000));  // an hour away
  ASSERT_TRUE(Eventually([&] { return g.source->pin->fills >= 2; }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(g.graph->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 1u);
  clock->Release();
}

TEST(SinkFilter, FlushEndsARealTimeWaitAndDropsTheSample) {
  SourceToSink g(RenderMode::RealTime);
  ASSERT_EQ(g.Connect(), S_OK);
  ScriptedPin* pin = g.source->pin;
  pin->Push(Data({1}, 36'000'000'000));  // an hour away
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(Eventually([&] { return pin->fills >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The flush makes Receive give up the sample, so the streaming thread
  // can answer Stop.
  EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(pin->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(pin->DeliverEndFlush(), S_OK);
  EXPECT_EQ(g.recorder.Count(Kind::Sample), 0u);

  pin->Push(Data({2}, 0));  // already due
  EXPECT_EQ(pin->Pause(), S_OK);
  ASSERT_TRUE(g.recorder.WaitFor(Kind::Sample, 1));
  EXPECT_EQ(g.recorder.Samples()[0].data, std::vector<BYTE>{2});
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(MemAllocatorThreads, GetBufferWaitsForAReleaseAndFailsOnDecommit) {
  auto* allocator = new CMemAllocator();
  allocator->AddRef();
  ALLOCATOR_PROPERTIES request{1, 100, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* first = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    IMediaSample* second = nullptr;
    if (allocator->GetBuffer(&second, nullptr, nullptr, 0) == S_OK) {
      got = true;
      second->Release();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  first->Release();  // back to the pool: the waiter takes it
  waiter.join();
  EXPECT_TRUE(got);

  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  HRESULT blocked = S_OK;
  std::thread late([&] {
    IMediaSample* none = nullptr;
    blocked = allocator->GetBuffer(&none, nullptr, nullptr, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(allocator->Decommit(), S_OK);
  late.join();
  EXPECT_EQ(blocked, VFW_E_NOT_COMMITTED);
  first->Release();  // the last sample out frees the buffers
  allocator->Release();
}

// Streaming and demux threads ask a pin for its peer without the pin's lock
// while the graph, stopped, disconnects and reconnects it: every answer is
// either no peer or a peer that stays valid until released.
TEST(PinConnection, PeerAskedFromAnotherThreadWhileReconnecting) {
  SourceToSink g;
  ASSERT_EQ(g.Connect(), S_OK);
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::thread asker([&] {
    while (!done.load()) {
      IPin* peer = nullptr;
      if (g.source->pin->ConnectedTo(&peer) == S_OK) {
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        EXPECT_EQ(peer->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, PINDIR_INPUT);
        peer->Release();
        answers.fetch_add(1);
      } else {
        EXPECT_EQ(peer, nullptr);
      }
    }
  });
  // Cycles go on until the asker has had answers among them (it may start
  // late), within a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; i < 500 || (answers.load() < 50 && std::chrono::steady_clock::now() < deadline);
       ++i) {
    // No ASSERT here: the asker must be joined whatever happens.
    const bool cycled = g.graph->Disconnect(g.source->pin) == S_OK &&
                        g.graph->Disconnect(g.sink->InputPin()) == S_OK && g.Connect() == S_OK;
    if (!cycled) {
      ADD_FAILURE() << "reconnection " << i << " failed";
      break;
    }
  }
  done.store(true);
  asker.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_TRUE(g.source->pin->IsConnected());
}

}  // namespace
}  // namespace dshow_test
