// The pins on their streaming threads, connected to sink filters in a
// filter graph: delivery, in-band format changes, flow control, the wait
// for the video's base, the DVB decoding thread with the bitmap hand-over,
// and start/pause/run/seek/rate/stop loops that must neither race nor hang.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dvbsub_encoder/dvbsub_encoder.h"
#include "pins_fixture.h"

namespace pins_test {
namespace {

namespace enc = pelloway::dvbsub_encoder;

// What a sink saw of each sample, without keeping the payload.
struct Seen {
  REFERENCE_TIME start = 0;
  bool discontinuity = false;
  bool hasType = false;
  // Stays 0 when the sample brought no type or a format block too short for a VIDEOINFOHEADER2.
  LONG typeWidth = 0;
  size_t size = 0;
  BYTE first = 0;
};

// Collects from a sink's thread and is read from the test's. The mutex guards the list, and each
// arrival wakes the waiters.
class Recorder {
 public:
  // The callback keeps a pointer to this recorder, so the recorder must live until the sink has
  // made its last call.
  SinkCallback Callback() {
    return [this](const SinkEvent& e) {
      if (e.kind != SinkEvent::Kind::Sample) return;
      Seen seen;
      seen.start = e.start;
      seen.discontinuity = e.discontinuity;
      seen.hasType = e.hasMediaType;
      // The length is checked before the copy, since a type may come with a shorter block or none.
      // Copying into a local struct also avoids relying on the block's alignment.
      if (e.hasMediaType && e.mediaType.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        VIDEOINFOHEADER2 info;
        std::memcpy(&info, e.mediaType.pbFormat, sizeof info);
        seen.typeWidth = info.bmiHeader.biWidth;
      }
      seen.size = e.data.size();
      seen.first = e.data.empty() ? 0 : e.data[0];
      // Taken only once the entry is complete, so a waiting test never sees a half-filled one.
      std::lock_guard hold(mutex_);
      samples_.push_back(seen);
      changed_.notify_all();
    };
  }
  // The count is a total since the recorder was made, not a number of new samples. To wait for two
  // more, a caller passes the earlier Count() plus 2. Samples that came before the call are
  // counted, and false means the time ran out.
  bool WaitFor(size_t count, int milliseconds = 5000) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [&] { return samples_.size() >= count; });
  }
  std::vector<Seen> Samples() {
    std::lock_guard hold(mutex_);
    return samples_;
  }
  size_t Count() {
    std::lock_guard hold(mutex_);
    return samples_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> samples_;
};

// The subtitle pin's sinks use this predicate too: its frames travel under the video major type.
bool IsVideo(const CMediaType& t) { return t.majortype == MEDIATYPE_Video; }
bool IsAudio(const CMediaType& t) { return t.majortype == MEDIATYPE_Audio; }

// A graph with the test filter as its source. The rig holds one reference on each and gives them
// back in its destructor.
struct GraphRig {
  // The recorders outlive the graph: sinks call them until it has stopped.
  Recorder videoSeen;
  Recorder audioSeen;
  Recorder subsSeen;
  GraphRig() : graph(new CFilterGraph()), f(new TestFilter()) {
    graph->AddRef();
    f->AddRef();
    graph->AddFilter(f, u"source");
  }
  ~GraphRig() {
    // Stopping first ends the deliveries while the recorders still exist. The filter's own
    // reference is released last, so the filter outlives the graph's use of it.
    graph->Stop();
    graph->Release();  // releases the sinks and its reference on the filter
    f->Release();
  }
  // The graph owns the sink it is given, so the returned pointer is valid only as long as the
  // graph.
  CSinkFilter* AddSink(CBasePin* pin, MediaTypePredicate accept, Recorder& recorder) {
    auto* sink = new CSinkFilter(std::move(accept), recorder.Callback(), RenderMode::AsFast);
    graph->AddFilter(sink, u"sink");
    // Expected rather than asserted, because the fatal form cannot be used in a function that
    // returns a value.
    EXPECT_EQ(graph->Connect(pin, sink->InputPin()), S_OK);
    return sink;
  }
  CFilterGraph* graph;
  TestFilter* f;
};

// The time-out is the page time-out in seconds that is encoded into the display set. The decoding
// thread uses it to decide when the picture disappears.
AccessUnit* Caption(int64_t pts, uint8_t timeOut) {
  const enc::Bytes bytes = enc::EncodeDisplaySet(enc::CaptionDisplaySet("OK", 1, 0, timeOut));
  AccessUnit* unit = NewAccessUnit(bytes.data(), static_cast<int32_t>(bytes.size()));
  unit->pts = pts;
  unit->ptsPresent = true;
  return unit;
}

// Both queues are filled before the graph runs, so whichever pin starts first the audio has to
// wait for the video's first unit to learn the base of 900,000.
TEST(PinsStreaming, VideoAndFollowingAudioDeliverInOrder) {
  GraphRig g;
  g.AddSink(g.f->video, IsVideo, g.videoSeen);
  g.AddSink(g.f->audio, IsAudio, g.audioSeen);
  g.f->audio->SetEnabled(true);
  g.f->audio->SetFollowVideo(true);
  for (int i = 0; i < 5; ++i) {
    UnitSpec wanted;
    wanted.pts = 900'000 + 3'600 * i;
    // The payload is the unit's index, which lets the sink's first byte prove the order of
    // delivery.
    wanted.bytes = {static_cast<uint8_t>(i)};
    g.f->videoQueue.Push(MakeUnit(wanted));
  }
  // Stamps 898,000, 900,880, 903,760 and 906,640: only the first lies before the video's base.
  for (int i = 0; i < 4; ++i) g.f->audioQueue.Push(UnitAt(898'000 + 2'880 * i));
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.videoSeen.WaitFor(5));
  ASSERT_TRUE(g.audioSeen.WaitFor(3));
  const auto v = g.videoSeen.Samples();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v[i].first, i);
    EXPECT_EQ(v[i].start, 1'000'000 + 400'000 * i);
  }
  EXPECT_TRUE(v[0].discontinuity);
  const auto a = g.audioSeen.Samples();
  ASSERT_EQ(a.size(), 3u);  // the unit before the video's base is dropped
  // 880 ticks after the base, so 1,000,000 + 97,777 = 1,097,777.
  EXPECT_EQ(a[0].start, 1'000'000 + (898'000 + 2'880 - 900'000) * 1000 / 9);
  EXPECT_TRUE(a[0].discontinuity);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// The same three units go to a sink that takes any size and to one that insists on a width of 720.
// In both runs all three samples arrive and the size event is raised once; only the attached type
// depends on the sink.
TEST(PinsStreaming, ResolutionChangeCarriesTheTypeWhenTheSinkAcceptsIt) {
  for (const bool accepts : {true, false}) {
    GraphRig g;
    g.AddSink(g.f->video,
              [accepts](const CMediaType& t) {
                if (!IsVideo(t) || t.cbFormat < sizeof(VIDEOINFOHEADER2)) return false;
                VIDEOINFOHEADER2 info;
                std::memcpy(&info, t.pbFormat, sizeof info);
                return accepts || info.bmiHeader.biWidth == 720;
              },
              g.videoSeen);
    // Tells the pin the size it starts with, so the first unit is no change and the second, at
    // 1280 x 720, is the only one.
    g.f->video->SetStreamFormat(0, 0, 1, 1, 720, 576);
    UnitSpec wanted;
    wanted.streamType = 27;
    wanted.width = 720;
    wanted.height = 576;
    wanted.pts = 0;
    g.f->videoQueue.Push(MakeUnit(wanted));
    wanted.width = 1280;
    wanted.height = 720;
    wanted.pts = 3'600;
    g.f->videoQueue.Push(MakeUnit(wanted));
    wanted.pts = 7'200;
    g.f->videoQueue.Push(MakeUnit(wanted));
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_TRUE(g.videoSeen.WaitFor(3));
    const auto v = g.videoSeen.Samples();
    EXPECT_FALSE(v[0].hasType);
    EXPECT_EQ(v[1].hasType, accepts);
    if (accepts) {
      EXPECT_EQ(v[1].typeWidth, 1280);
    }
    // The third unit has the size of the second. The type goes with the first sample of a new size
    // and is not repeated.
    EXPECT_FALSE(v[2].hasType);
    const auto sizes = g.f->Events(pintime::kEventPictureSizeChanged);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].param1, 1280);
    EXPECT_EQ(sizes[0].param2, 720);
    // The units carry no aspect values, so a new picture size alone must not raise the aspect
    // event.
    EXPECT_EQ(g.f->Events(pintime::kEventAspectChanged).size(), 0u);
  }
}

TEST(PinsStreaming, BlockHoldsTheAudioPinUntilReleased) {
  GraphRig g;
  g.AddSink(g.f->audio, IsAudio, g.audioSeen);
  g.f->audio->SetEnabled(true);
  // Set before the graph runs, so the pin's thread meets the block before its first delivery.
  g.f->audio->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
  g.f->audioQueue.Push(UnitAt(0));
  ASSERT_EQ(g.graph->Run(), S_OK);
  // The unit is already queued, so only the block can hold it back. The pause gives a pin that
  // ignores the block time to deliver.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g.audioSeen.Count(), 0u);
  // A flag value of 0 lifts the block, and the waiting unit must then come through.
  g.f->audio->Block(0, nullptr);
  EXPECT_TRUE(g.audioSeen.WaitFor(1));
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// No video pin is connected here, so the base comes only from the test's own call and the audio
// can be watched waiting for it.
TEST(PinsStreaming, FollowingAudioWaitsForTheVideosBaseAndStillStops) {
  GraphRig g;
  g.AddSink(g.f->audio, IsAudio, g.audioSeen);
  g.f->audio->SetEnabled(true);
  g.f->audio->SetFollowVideo(true);
  g.f->audioQueue.Push(UnitAt(90'000));
  ASSERT_EQ(g.graph->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g.audioSeen.Count(), 0u);
  g.f->audio->SetVideoBasePts(0);
  ASSERT_TRUE(g.audioSeen.WaitFor(1));
  // The unit is 90,000 ticks, one second, after the base of 0: 1,000,000 + 10,000,000.
  EXPECT_EQ(g.audioSeen.Samples()[0].start, 11'000'000);
  g.f->audioQueue.Push(UnitAt(180'000));
  ASSERT_TRUE(g.audioSeen.WaitFor(2));
  // Waiting for data again: the filter's stop sets the stop event first.
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

TEST(PinsStreaming, DecodingThreadHandsOverEachPictureOnce) {
  Held<TestFilter> f(new TestFilter());
  f->subs->SetPageIds(1, 1);
  f->manualTime = 0;
  // The filter starts no decoding thread itself. The test runs it and must end it through
  // stopEvent before the filter is released.
  std::thread decoding([&] { f->subs->RunDecodingThread(); });
  f->subs->SetTimeBase(0, 0);
  f->subtitleQueue.Push(Caption(0, 9));  // t = 1,000,000
  std::vector<uint8_t> pixels;
  // At stream time 0 the caption is not yet due, so the state is still 3.
  EXPECT_EQ(f->TakeBitmap(&pixels), 3);
  f->manualTime = 2'000'000;
  ASSERT_TRUE(Eventually([&] {
    // The decoding thread changes the state under the same lock.
    CAutoLock state(&f->stateLock);
    return f->subtitleFrameState == 2;
  }));
  EXPECT_EQ(f->TakeBitmap(&pixels), 2);
  ASSERT_EQ(pixels.size(), 720u * 576u * 4u);
  int64_t opaque = 0;
  // Looks at the fourth byte of each pixel, its opacity. At least one pixel that is not
  // transparent shows that the caption was really drawn.
  for (size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] != 0;
  EXPECT_GT(opaque, 0);
  // Emptied so that a second copy would show: the next call returns 1 and must leave the vector
  // alone.
  pixels.clear();
  EXPECT_EQ(f->TakeBitmap(&pixels), 1);
  EXPECT_TRUE(pixels.empty());
  // A 9 s page time-out is held for 6 s in the thread.
  f->manualTime = 61'000'000;
  // The picture began at 1,000,000, so 61,000,000 is exactly 6 s later and still inside its time.
  // The wait gives the thread room to clear it too early; one unit later it has to go.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(f->TakeBitmap(&pixels), 1);
  f->manualTime = 61'000'001;
  EXPECT_TRUE(Eventually([&] {
    CAutoLock state(&f->stateLock);
    return f->subtitleFrameState == 3;
  }));
  SetEvent(f->subs->stopEvent);
  decoding.join();
}

// A unit due far in the future must stay in the queue instead of being taken out and held by the
// thread.
TEST(PinsStreaming, DecodingThreadKeepsUnitsFarAhead) {
  Held<TestFilter> f(new TestFilter());
  f->subs->SetPageIds(1, 1);
  f->manualTime = 1'000'000;
  f->subs->SetTimeBase(0, 0);
  // 1,800,000 ticks are 20 s, so the caption is due at 201,000,000.
  f->subtitleQueue.Push(Caption(90'000 * 20, 5));  // 20 s ahead
  std::thread decoding([&] { f->subs->RunDecodingThread(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(f->subtitleQueue.Count(), 1);
  std::vector<uint8_t> pixels;
  EXPECT_EQ(f->TakeBitmap(&pixels), 3);
  // 2.9 s after the due time: late enough to be decoded and well within the page's 5 s, so the
  // picture is not removed again.
  f->manualTime = 230'000'000;
  EXPECT_TRUE(Eventually([&] { return f->subtitleQueue.Count() == 0; }));
  SetEvent(f->subs->stopEvent);
  // An empty queue shows only that the unit was taken. Joining makes sure that its decoding is
  // finished before the state is read.
  decoding.join();
  EXPECT_EQ(f->TakeBitmap(&pixels), 2);
}

// Both pins' threads wait on empty queues when the rate is set. The call has to get them out of
// that wait, otherwise it would never return.
TEST(PinsStreaming, RateChangeReturnsWhileThePinsWaitForData) {
  GraphRig g;
  g.AddSink(g.f->video, IsVideo, g.videoSeen);
  g.AddSink(g.f->audio, IsAudio, g.audioSeen);
  g.f->audio->SetEnabled(true);
  g.f->video->SetSeekMaster(true);
  g.f->video->SetSourceKind(2);
  ASSERT_EQ(g.graph->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both wait for units
  EXPECT_EQ(g.f->video->SetRate(2.0), S_OK);
  g.f->videoQueue.Push(UnitAt(0));
  ASSERT_TRUE(g.videoSeen.WaitFor(1));
  // The first unit after the change starts at 1,000,000 divided by the rate of 2.
  EXPECT_EQ(g.videoSeen.Samples()[0].start, 500'000);
  EXPECT_FALSE(g.f->paused);  // the video's new loop cleared it
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// Plays the pins' two restarts by hand in the unfavourable order, audio first. The audio must not
// use the base the video had before the rate change, although that base came from 50 units already
// played.
TEST(PinsStreaming, AfterARateChangeTheAudioWaitsForTheVideosNewBase) {
  Held<TestFilter> f(new TestFilter());
  SampleBox videoBox(4096);
  // Each pin gets its own box, since the two Fill calls below overlap in time.
  SampleBox audioBox(4096);
  f->audio->SetEnabled(true);
  f->audio->SetFollowVideo(true);
  f->video->SetSeekMaster(true);
  f->video->SetSourceKind(2);
  f->audio->SetSourceKind(2);
  for (int64_t pts = 90'000; pts < 270'000; pts += 3'600) {
    f->videoQueue.Push(UnitAt(pts));
    videoBox.Fill(f->video);
    f->audioQueue.Push(UnitAt(pts));
    audioBox.Fill(f->audio);
  }
  ASSERT_EQ(f->video->SetRate(2.0), S_OK);
  // The audio's buffer loop starts again before the video's, with a unit
  // waiting in its queue.
  f->audio->OnThreadStartPlay();
  // The unit must still be in the queue after the pause below: a count of 1 shows that the audio
  // is waiting for a base and has not consumed it.
  f->audioQueue.Push(UnitAt(360'000));
  FilledSample audio;
  // On its own thread because this call blocks until the video has filled its first sample.
  std::thread audioThread([&] { audio = audioBox.Fill(f->audio); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(f->audioQueue.Count(), 1) << "the audio took a base from the video's old one";
  // The video's loop starts only now, and its first unit, 342,000, becomes the new base.
  f->video->OnThreadStartPlay();
  f->videoQueue.Push(UnitAt(342'000));
  const FilledSample video = videoBox.Fill(f->video);
  audioThread.join();
  EXPECT_EQ(video.start, 500'000);
  // The audio is 18,000 ticks or 2,000,000 units after the new base: 3,000,000 at the old pace,
  // 1,500,000 at double rate.
  EXPECT_EQ(audio.start, (1'000'000 + 18'000 * 1000 / 9) / 2);
}

TEST(PinsStreaming, StopSetJustBeforeTheBufferLoopStartsStillStopsThePin) {
  GraphRig g;
  g.AddSink(g.f->video, IsVideo, g.videoSeen);
  {
    // The loop's start waits for the pin's lock while the stop event is set,
    // as when a halt follows a resume at once; the start clears the event.
    CAutoLock hold(&g.f->video->lock);
    // Run returns although the video's loop is held up at its start by the lock taken above.
    ASSERT_EQ(g.graph->Run(), S_OK);
    // Set while the lock is still held, so it comes before the loop's start, which will clear it
    // again.
    SetEvent(g.f->video->stopEvent);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting for a unit
  std::atomic<bool> answered{false};
  // Stop is called from another thread so that a hang shows up as a failed expectation and does
  // not freeze the test run.
  std::thread command([&] {
    // This is the pin's own Stop. It does not pass through TestFilter::Stop, which would set the
    // event a second time and hide the loss.
    g.f->video->Stop();
    answered = true;
  });
  const bool stopped = Eventually([&] { return answered.load(); });
  if (!stopped) SetEvent(g.f->video->stopEvent);  // free the command for the teardown
  command.join();
  EXPECT_TRUE(stopped) << "Stop waited for a pin that had lost its stop event";
}

// No time base is ever set, so the thread sits in its wait for one. It must still react to the
// stop event within 400 ms.
TEST(PinsStreaming, DecodingThreadEndsWhileWaitingForABase) {
  Held<TestFilter> f(new TestFilter());
  std::thread decoding([&] { f->subs->RunDecodingThread(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Taken before the event is set, so the measured time covers the whole way from the request to
  // the thread's end.
  const auto asked = std::chrono::steady_clock::now();
  SetEvent(f->subs->stopEvent);
  decoding.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(400));
}

// Nothing is queued, so frames flow even without subtitles. The first one announces the type and
// the following ones leave it out.
TEST(PinsStreaming, SubtitlePinAttachesItsTypeToTheFirstFrame) {
  GraphRig g;
  g.AddSink(g.f->subs, IsVideo, g.subsSeen);
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.subsSeen.WaitFor(3));
  const auto s = g.subsSeen.Samples();
  EXPECT_TRUE(s[0].hasType);
  EXPECT_EQ(s[0].typeWidth, 720);
  EXPECT_EQ(s[0].size, 720u * 576u * 4u);
  EXPECT_FALSE(s[1].hasType);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// The size is fixed when the pin is connected, because the sink's buffers are agreed then: an HD
// frame takes 8,294,400 bytes, an SD frame 1,658,880.
TEST(PinsStreaming, SubtitleFramesKeepTheSizeTheyWereConnectedWith) {
  GraphRig g;
  const RECT hd{0, 0, 1920, 1080};
  const RECT sd{0, 0, 720, 576};
  g.f->subs->SetSubtitleFormat(0, &hd, nullptr, 16, 9);  // HD video
  g.AddSink(g.f->subs, IsVideo, g.subsSeen);
  // A later selection of SD video finds the pin connected: its buffers hold
  // HD frames, and the frames stay HD.
  g.f->subs->SetSubtitleFormat(0, &sd, nullptr, 4, 3);
  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.subsSeen.WaitFor(2));
  const auto s = g.subsSeen.Samples();
  EXPECT_EQ(s[0].typeWidth, 1920);
  EXPECT_EQ(s[0].size, 1920u * 1080u * 4u);
  EXPECT_EQ(s[1].size, 1920u * 1080u * 4u);
  // The decoder's canvas has to stay with the frame size as well, otherwise its pictures would not
  // match the frames delivered.
  EXPECT_EQ(g.f->subs->decoder.canvasWidth, 1920);
  EXPECT_EQ(g.graph->Stop(), S_OK);
}

// Keeps the queues fed while the graph changes state around it.
class Feeder {
 public:
  explicit Feeder(TestFilter* f) : f_(f), thread_([this] { Run(); }) {}
  // The flag is set before the join, since the loop ends on nothing else. A feeder must be
  // destroyed before the filter whose queues it fills.
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    int64_t pts = 900'000;
    while (!stop_) {
      // The limits keep the queues from growing without bound while the graph is stopped.
      if (f_->videoQueue.Count() < 20) f_->videoQueue.Push(UnitAt(pts));
      if (f_->audioQueue.Count() < 20) f_->audioQueue.Push(UnitAt(pts + 100));
      if (f_->subtitleQueue.Count() < 3) f_->subtitleQueue.Push(Caption(pts, 2));
      // Advances in each pass, even when the queues were full and nothing was pushed. The pins
      // therefore also meet gaps in the time stamps, 40 ms for every pass left out.
      pts += 3'600;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
  TestFilter* f_;
  std::atomic<bool> stop_{false};
  // Declared last because members are initialised in this order: the thread starts at once and
  // reads the two members above.
  std::thread thread_;
};

// Each round pauses, runs, seeks, changes the rate and stops while the feeder and the decoding
// thread keep working. The waits for new video samples turn a pin that got stuck into a failure
// after 5 seconds.
TEST(PinsStreaming, StartPauseRunSeekRateStopLoopsNeitherRaceNorHang) {
  GraphRig g;
  g.AddSink(g.f->video, IsVideo, g.videoSeen);
  g.AddSink(g.f->audio, IsAudio, g.audioSeen);
  g.AddSink(g.f->subs, IsVideo, g.subsSeen);
  // Uses the filter's real stream time, since a fixed time would not move with the changes of
  // state.
  g.f->manualTime = -1;
  g.f->subs->SetPageIds(1, 1);
  g.f->audio->SetEnabled(true);
  g.f->audio->SetFollowVideo(true);
  g.f->video->SetSeekMaster(true);
  g.f->video->SetSourceKind(2);
  g.f->audio->SetSourceKind(2);
  // Runs across all rounds, independent of the graph's state. Stopping the graph does not end it.
  std::thread decoding([&] { g.f->subs->RunDecodingThread(); });
  {
    Feeder feeder(g.f);
    for (int round = 0; round < 12; ++round) {
      const size_t before = g.videoSeen.Count();
      ASSERT_EQ(g.graph->Pause(), S_OK);
      ASSERT_EQ(g.graph->Run(), S_OK);
      ASSERT_TRUE(g.videoSeen.WaitFor(before + 2)) << round;
      LONGLONG start = 10'000'000 * round;
      EXPECT_EQ(g.f->video->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning),
                S_OK);
      // Rates of 2.0 and 1.0 alternate, so each round is a real change and restarts the pins'
      // loops.
      EXPECT_EQ(g.f->video->SetRate(round % 2 == 0 ? 2.0 : 1.0), S_OK);
      // Counted after the rate call, so the sample awaited next arrived after that call had
      // returned.
      const size_t afterRate = g.videoSeen.Count();
      ASSERT_TRUE(g.videoSeen.WaitFor(afterRate + 1)) << round;
      // Rounds 0, 3, 6 and 9 stop from the paused state, the others directly from running.
      if (round % 3 == 0) {
        ASSERT_EQ(g.graph->Pause(), S_OK);
      }
      ASSERT_EQ(g.graph->Stop(), S_OK);
    }
    EXPECT_GT(g.audioSeen.Count(), 0u);
    EXPECT_GT(g.subsSeen.Count(), 0u);
    ASSERT_EQ(g.graph->Run(), S_OK);  // left running for the teardown
    ASSERT_TRUE(g.videoSeen.WaitFor(g.videoSeen.Count() + 1));
  }
  // The feeder is already gone at the end of its scope. The decoding thread has to end as well
  // before the rig frees the filter it works on.
  SetEvent(g.f->subs->stopEvent);
  decoding.join();
  EXPECT_EQ(g.f->seeks.size(), 12u);
}

// The test takes no reference on the filter or the sinks, so releasing the graph ends them all
// while the threads are active. The recorders are declared before the graph is made and remain
// valid until its last callback.
TEST(PinsStreaming, FilterDestroyedWhileItsPinsRun) {
  for (int round = 0; round < 5; ++round) {
    Recorder video;
    Recorder subs;
    auto* graph = new CFilterGraph();
    graph->AddRef();
    auto* f = new TestFilter();
    graph->AddFilter(f, u"source");
    auto* vsink = new CSinkFilter(MediaTypePredicate(IsVideo), video.Callback(), RenderMode::AsFast);
    auto* ssink = new CSinkFilter(MediaTypePredicate(IsVideo), subs.Callback(), RenderMode::AsFast);
    graph->AddFilter(vsink, u"v");
    graph->AddFilter(ssink, u"s");
    ASSERT_EQ(graph->Connect(f->video, vsink->InputPin()), S_OK);
    ASSERT_EQ(graph->Connect(f->subs, ssink->InputPin()), S_OK);
    // The only unit. Once it is delivered the video pin waits on an empty queue, and the teardown
    // has to wake it from there.
    f->videoQueue.Push(UnitAt(0));
    ASSERT_EQ(graph->Run(), S_OK);
    // Makes sure the video's thread is really streaming before the graph is released.
    ASSERT_TRUE(video.WaitFor(1));
    graph->Release();  // stops the graph and frees the filter with its pins
  }
}

}  // namespace
}  // namespace pins_test
