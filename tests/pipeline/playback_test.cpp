// The filter with its real pins in a graph, playing files written by ffmpeg
// into sink filters: the samples must carry exactly the PES payloads of the
// selected PIDs (read here with a small transport-stream reader of its own),
// stamped from their time stamps, with sync points on key pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/event_codes.h"
#include "filter/source_filter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/sink_filter.h"
#include "platform/win32/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pes {
  int64_t pts = -1;
  bool bounded = false;  // the header gives its length
  Bytes payload;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The PES packets of `pid` in 188-byte packets, from the first one that
// starts in the bytes; each with its PTS and the payload after the header.
std::vector<Pes> ReadPes(const Bytes& ts, uint16_t pid) {
  std::vector<Pes> out;
  Bytes current;
  bool open = false;
  auto finish = [&] {
    if (open && current.size() >= 9 && current[0] == 0 && current[1] == 0 && current[2] == 1) {
      const size_t header = 9u + current[8];
      Pes pes;
      pes.bounded = current[4] != 0 || current[5] != 0;
      if ((current[7] & 0x80) != 0 && current.size() >= 14) {
        const uint8_t* p = &current[9];
        pes.pts = (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) |
                  ((p[2] & 0xFE) << 14) | (p[3] << 7) | (p[4] >> 1);
      }
      if (header <= current.size()) {
        pes.payload.assign(current.begin() + static_cast<std::ptrdiff_t>(header), current.end());
        out.push_back(std::move(pes));
      }
    }
    current.clear();
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
    size_t offset = 4;
    if ((p[3] & 0x20) != 0) offset += 1u + p[4];
    if ((p[3] & 0x10) == 0 || offset >= 188) continue;
    if ((p[1] & 0x40) != 0) {
      finish();
      open = true;
    }
    if (open) current.insert(current.end(), p + offset, p + 188);
  }
  finish();
  return out;
}

// Key pictures as a decoder sees them: an H.264 IDR slice, or an MPEG
// picture header of coding type I.
bool HasKeyPicture(const Bytes& b, bool h264) {
  for (size_t i = 0; i + 5 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (h264 && (b[i + 3] & 0x1F) == 5) return true;
    if (!h264 && b[i + 3] == 0x00 && ((b[i + 5] >> 3) & 7) == 1) return true;
  }
  return false;
}

struct Seen {
  Bytes data;
  REFERENCE_TIME start = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool hasType = false;
};

enum PinIndex { kVideo = 0, kAudio = 1 };

// The filter, a graph and a sink on each of the video and audio pins.
class Player {
 public:
  Player() {
    HRESULT hr = E_FAIL;
    filter = static_cast<CPushSourceUdp*>(CPushSourceUdp::CreateInstance(nullptr, &hr));
    if (filter == nullptr || hr != S_OK) std::abort();
    filter->NonDelegatingAddRef();
    graph = new CFilterGraph();
    graph->AddRef();
    graph->AddFilter(filter, u"source");
  }
  ~Player() {
    graph->Stop();
    graph->Release();
    filter->NonDelegatingRelease();
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  HRESULT Load(const std::string& path) {
    const std::u16string text = Utf8ToUtf16(path);
    return filter->Load(text.c_str(), nullptr);
  }
  bool WaitForEvent(LONG code, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (Count(code) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  int Count(LONG code) const {
    int n = 0;
    for (const GraphEvent& e : graph->EventHistory()) n += e.code == code ? 1 : 0;
    return n;
  }
  int ConnectSinks() {
    static const char16_t* const names[2] = {u"Video", u"Audio"};
    int connected = 0;
    uint8_t mask = 0;
    for (int k = 0; k < 2; ++k) {
      IPin* pin = nullptr;
      if (filter->FindPin(names[k], &pin) != S_OK) continue;
      auto* sink = new CSinkFilter([](const CMediaType&) { return true; },
                                   [this, k](const SinkEvent& e) { OnEvent(k, e); },
                                   RenderMode::AsFast,
                                   names[k]);
      graph->AddFilter(sink, names[k]);
      if (graph->Connect(pin, sink->InputPin()) == S_OK) {
        ++connected;
        mask |= static_cast<uint8_t>(k == 0 ? 0x04 : 0x08);
      }
      pin->Release();
    }
    filter->EnableOutputs(mask);
    return connected;
  }
  HRESULT Play() {
    const HRESULT hr = graph->Pause();
    return FAILED(hr) ? hr : graph->Run();
  }
  // Moves the seek master (the video pin) back to the start of the file.
  HRESULT Rewind() {
    IPin* pin = nullptr;
    if (filter->FindPin(u"Video", &pin) != S_OK) return E_FAIL;
    IMediaSeeking* seeking = nullptr;
    pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    pin->Release();
    if (seeking == nullptr) return E_NOINTERFACE;
    LONGLONG position = 0;
    const HRESULT hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning);
    seeking->Release();
    return hr;
  }
  // Waits until every connected pin has delivered `count` ends of stream;
  // false when that did not happen within the limit.
  bool WaitForEnds(int count, int limitMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return ended_.wait_for(hold, std::chrono::milliseconds(limitMs),
                           [&] { return ends_[0] >= count && ends_[1] >= count; });
  }
  int Ends(int pin) {
    std::lock_guard<std::mutex> hold(lock_);
    return ends_[pin];
  }
  // Waits until no sample has arrived for `quietMs`.
  void WaitUntilQuiet(int quietMs, int limitMs) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    size_t last = SIZE_MAX;
    while (std::chrono::steady_clock::now() < limit) {
      const size_t now = Total();
      if (now == last && now > 0) return;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
    }
  }
  std::vector<Seen> Samples(int pin) {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_[pin];
  }
  size_t Total() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_[0].size() + seen_[1].size();
  }

  CPushSourceUdp* filter = nullptr;
  CFilterGraph* graph = nullptr;

 private:
  void OnEvent(int pin, const SinkEvent& e) {
    if (e.kind == SinkEvent::Kind::EndOfStream) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++ends_[pin];
      }
      ended_.notify_all();
      return;
    }
    if (e.kind != SinkEvent::Kind::Sample) return;
    Seen s;
    s.data = e.data;
    s.start = e.start;
    s.syncPoint = e.syncPoint;
    s.discontinuity = e.discontinuity;
    s.hasType = e.hasMediaType;
    std::lock_guard<std::mutex> hold(lock_);
    seen_[pin].push_back(std::move(s));
  }
  std::mutex lock_;
  std::condition_variable ended_;
  std::vector<Seen> seen_[2];
  int ends_[2] = {};
};

// Ends the process when a test hangs, so that CI fails instead of waiting.
class Watchdog {
 public:
  explicit Watchdog(int seconds) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> hold(lock_);
      if (!done_.wait_for(hold, std::chrono::seconds(seconds), [this] { return finished_; })) {
        std::fprintf(stderr, "watchdog: the test did not end within %d s\n", seconds);
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "pelloway_pipeline_" + std::to_string(getpid()) + "_" + name;
}

// Writes a stream of `seconds` with ffmpeg; video on 0x100, audio on 0x101.
std::string WriteStream(const std::string& name, const std::string& codecs, int seconds) {
  const std::string path = TempPath(name + ".ts");
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t " +
      std::to_string(seconds) + " " + codecs + " -f mpegts " + path + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return path;
}

struct RealCase {
  const char* name;
  const char* codecs;
  bool h264;
  uint16_t videoType;
  uint16_t audioType;
  bool cut;
  const char* extra = "";  // further output options
  int wraps = 0;           // 33-bit wraps the stream's time stamps make
};

// Time stamps extended past 2^33 where they wrap (B-pictures step back less).
void Unwrap(std::vector<Pes>& list) {
  constexpr int64_t kPeriod = int64_t{1} << 33;
  int64_t offset = 0;
  int64_t previous = -1;
  for (Pes& p : list) {
    if (p.pts < 0) continue;
    if (previous >= 0 && p.pts + offset < previous - kPeriod / 2) offset += kPeriod;
    p.pts += offset;
    previous = p.pts;
  }
}

class RealStreams : public ::testing::TestWithParam<RealCase> {};

// Stamps of the pins for a stream played at rate 1 from a start: the video
// base is the first delivered unit's PTS at 1,000,000; the audio, following
// the video, drops what lies before that base and takes its own base at the
// first unit kept.
TEST_P(RealStreams, SamplesAreThePesPayloadsStampedFromTheirTimeStamps) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Watchdog watchdog(60);
  const RealCase& c = GetParam();
  const std::string whole = WriteStream(c.name, std::string(c.codecs) + " " + c.extra, 3);
  ASSERT_FALSE(whole.empty());
  // Cut the first 0.4 s or so so that the file begins inside a group of
  // pictures: H.264 units before the next key picture are held back.
  Bytes ts = ReadFile(whole);
  std::remove(whole.c_str());
  const size_t cut = c.cut ? (ts.size() / 7) / 188 * 188 : 0;
  ts.erase(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(cut));
  const std::string path = TempPath(std::string(c.name) + "_cut.ts");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  }

  std::vector<Pes> video = ReadPes(ts, 0x100);
  std::vector<Pes> audio = ReadPes(ts, 0x101);
  Unwrap(video);
  Unwrap(audio);
  ASSERT_GT(video.size(), 30u);
  ASSERT_GT(audio.size(), 10u);
  if (c.h264) {
    const auto key = std::find_if(video.begin(), video.end(),
                                  [](const Pes& p) { return HasKeyPicture(p.payload, true); });
    ASSERT_NE(key, video.end());
    if (c.cut) {
      ASSERT_NE(key, video.begin()) << "the cut should begin between key pictures";
    }
    video.erase(video.begin(), key);
  }
  const int64_t videoBase = video.front().pts;
  audio.erase(audio.begin(), std::find_if(audio.begin(), audio.end(),
                                          [&](const Pes& p) { return p.pts >= videoBase; }));
  ASSERT_FALSE(audio.empty());

  {
    Player player;
    ASSERT_EQ(player.Load(path), S_OK);
    ASSERT_TRUE(player.WaitForEvent(kEventAnalysisDone, 15000));
    uint16_t videoPid = 0;
    uint16_t audioPid = 0;
    player.filter->GetVideoPid(&videoPid);
    player.filter->GetAudioPid(&audioPid);
    EXPECT_EQ(videoPid, 0x100);
    EXPECT_EQ(audioPid, 0x101);
    EXPECT_EQ(player.filter->videoStreamType, c.videoType);
    EXPECT_EQ(player.filter->audioStreamType, c.audioType);
    ASSERT_EQ(player.ConnectSinks(), 2);
    ASSERT_EQ(player.Play(), S_OK);
    // The file's end ends the stream on both pins, after the last PES.
    ASSERT_TRUE(player.WaitForEnds(1, 30000));
    const std::vector<Seen> v = player.Samples(kVideo);
    const std::vector<Seen> a = player.Samples(kAudio);

    ASSERT_EQ(v.size(), video.size());
    for (size_t i = 0; i < v.size(); ++i) {
      ASSERT_EQ(v[i].data, video[i].payload) << "video sample " << i;
      EXPECT_EQ(v[i].start, 1000000 + (video[i].pts - videoBase) * 1000 / 9) << "video " << i;
      // The first sample is a sync point like every later key picture.
      EXPECT_EQ(v[i].syncPoint, HasKeyPicture(video[i].payload, c.h264)) << "video " << i;
      EXPECT_EQ(v[i].discontinuity, i == 0) << "video " << i;
    }
    EXPECT_TRUE(HasKeyPicture(video.front().payload, c.h264) || !c.h264);
    EXPECT_GE(std::count_if(v.begin(), v.end(), [](const Seen& s) { return s.syncPoint; }), 1);

    ASSERT_EQ(a.size(), audio.size());
    const int64_t audioBaseTime = (audio.front().pts - videoBase) * 1000 / 9 + 1000000;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].data, audio[i].payload) << "audio sample " << i;
      EXPECT_EQ(a[i].start, audioBaseTime + (audio[i].pts - audio.front().pts) * 1000 / 9)
          << "audio " << i;
    }
    EXPECT_TRUE(a.front().discontinuity);
    EXPECT_EQ(player.Count(kEventVideoTimeBase), 1);
    EXPECT_EQ(player.Count(kEventAudioFollowsVideo), 1);
    EXPECT_EQ(player.Count(kEventContinuityBreak), 0);
    EXPECT_EQ(player.Count(kEventTimestampJump), 0);
    int videoWraps = 0;
    int audioWraps = 0;
    for (const GraphEvent& e : player.graph->EventHistory()) {
      if (e.code != kEventTimestampWrap) continue;
      videoWraps += e.param1 == 194 ? 1 : 0;
      audioWraps += e.param1 == 195 ? 1 : 0;
    }
    EXPECT_EQ(videoWraps, c.wraps);
    EXPECT_EQ(audioWraps, c.wraps);
  }
  std::remove(path.c_str());
}

// Writes the bytes to a file in the test's temporary folder.
std::string WriteBytes(const std::string& name, const Bytes& ts) {
  const std::string path = TempPath(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  return path;
}

uint16_t PidOf(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

void AddToTimestamp(uint8_t* t, int64_t delta) {
  int64_t v = (static_cast<int64_t>(t[0] & 0x0E) << 29) | (t[1] << 22) | ((t[2] & 0xFE) << 14) |
              (t[3] << 7) | (t[4] >> 1);
  v = (v + delta) & ((int64_t{1} << 33) - 1);
  t[0] = static_cast<uint8_t>((t[0] & 0xF1) | ((v >> 29) & 0x0E));
  t[1] = static_cast<uint8_t>(v >> 22);
  t[2] = static_cast<uint8_t>((t[2] & 0x01) | ((v >> 14) & 0xFE));
  t[3] = static_cast<uint8_t>(v >> 7);
  t[4] = static_cast<uint8_t>((t[4] & 0x01) | ((v << 1) & 0xFE));
}

// Moves every PTS, DTS and PCR from packet `from` on by `delta` ticks.
void ShiftTimes(Bytes& ts, size_t from, int64_t delta) {
  for (size_t at = from * 188; at + 188 <= ts.size(); at += 188) {
    uint8_t* p = &ts[at];
    size_t offset = 4;
    if ((p[3] & 0x20) != 0) {
      if (p[4] >= 7 && (p[5] & 0x10) != 0) {
        int64_t base = (static_cast<int64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) |
                       (p[9] << 1) | (p[10] >> 7);
        base = (base + delta) & ((int64_t{1} << 33) - 1);
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        p[10] = static_cast<uint8_t>((p[10] & 0x7F) | ((base & 1) << 7));
      }
      offset += 1u + p[4];
    }
    const uint16_t pid = PidOf(p);
    if ((p[1] & 0x40) == 0 || (pid != 0x100 && pid != 0x101) || offset + 19 > 188) continue;
    uint8_t* pes = p + offset;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
    if ((pes[7] & 0x80) != 0) AddToTimestamp(pes + 9, delta);
    if ((pes[7] & 0x40) != 0) AddToTimestamp(pes + 14, delta);
  }
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
    const std::string path =
        WriteStream("faults", "-c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a ac3", 3);
    ASSERT_FALSE(path.empty());
    ts = ReadFile(path);
    std::remove(path.c_str());
  }
  // Plays the bytes to their end: until both pins have delivered the end of
  // stream; false when the analysis failed or the end did not come.
  bool PlayAll(Player& player, const Bytes& bytes, const std::string& name) {
    file = WriteBytes(name, bytes);
    if (player.Load(file) != S_OK || !player.WaitForEvent(kEventAnalysisDone, 15000)) return false;
    if (player.ConnectSinks() != 2 || player.Play() != S_OK) return false;
    return player.WaitForEnds(1, 30000);
  }
  void TearDown() override {
    if (!file.empty()) std::remove(file.c_str());
  }
  Bytes ts;
  std::string file;
};

// A video packet lost inside a PES: 800001 with the counters after and
// before the gap, that PES is not delivered, and the next one is marked.
TEST_F(Faults, ContinuityBreakDropsThePesAndMarksTheNextUnit) {
  Watchdog watchdog(60);
  const std::vector<Pes> before = ReadPes(ts, 0x100);
  // The second packet of the video PES that starts just past the middle.
  size_t starts = 0;
  size_t lost = 0;
  size_t lostPes = 0;
  for (size_t at = 0; at + 188 <= ts.size() && lost == 0; at += 188) {
    const uint8_t* p = &ts[at];
    if (PidOf(p) != 0x100) continue;
    if ((p[1] & 0x40) != 0) {
      ++starts;
      continue;
    }
    if (starts > before.size() / 2) {
      lost = at;
      lostPes = starts - 1;
    }
  }
  ASSERT_NE(lost, 0u);
  uint8_t previousCc = 0xFF;
  for (size_t at = lost; at >= 188 && previousCc == 0xFF; at -= 188) {
    if (PidOf(&ts[at - 188]) == 0x100) previousCc = ts[at - 188 + 3] & 0x0F;
  }
  uint8_t nextCc = 0xFF;
  for (size_t at = lost + 188; at + 188 <= ts.size() && nextCc == 0xFF; at += 188) {
    if (PidOf(&ts[at]) == 0x100) nextCc = ts[at + 3] & 0x0F;
  }
  Bytes damaged = ts;
  damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(lost),
                damaged.begin() + static_cast<std::ptrdiff_t>(lost + 188));
  std::vector<Pes> expected = before;
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(lostPes));

  Player player;
  ASSERT_TRUE(PlayAll(player, damaged, "break.ts"));
  const std::vector<Seen> v = player.Samples(kVideo);
  ASSERT_EQ(v.size(), expected.size());
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(v[i].data, expected[i].payload) << "video sample " << i;
    EXPECT_EQ(v[i].start, 1000000 + (expected[i].pts - expected[0].pts) * 1000 / 9) << i;
    EXPECT_EQ(v[i].discontinuity, i == 0 || i == lostPes) << "video sample " << i;
  }
  std::vector<std::pair<intptr_t, intptr_t>> breaks;
  for (const GraphEvent& e : player.graph->EventHistory()) {
    if (e.code == kEventContinuityBreak) breaks.emplace_back(e.param1, e.param2);
  }
  ASSERT_EQ(breaks.size(), 1u);
  EXPECT_EQ(breaks[0].first, nextCc);
  EXPECT_EQ(breaks[0].second, previousCc);
}

// Every time stamp 20 s later from the middle on: the video reports the
// jump in ms and marks the sample; the stream time neither steps back nor
// plays the 20 s gap out.
TEST_F(Faults, ForwardJumpOfTwentySecondsIsReportedAndMarked) {
  Watchdog watchdog(60);
  const std::vector<Pes> original = ReadPes(ts, 0x100);
  size_t starts = 0;
  size_t from = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    if (PidOf(&ts[at]) == 0x100 && (ts[at + 1] & 0x40) != 0 && ++starts == original.size() / 2) {
      from = at / 188;
      break;
    }
  }
  ASSERT_NE(from, 0u);
  Bytes jumped = ts;
  ShiftTimes(jumped, from, 20 * 90000);
  const std::vector<Pes> expected = ReadPes(jumped, 0x100);

  Player player;
  ASSERT_TRUE(PlayAll(player, jumped, "jump.ts"));
  const std::vector<Seen> v = player.Samples(kVideo);
  ASSERT_EQ(v.size(), expected.size());
  const size_t at = original.size() / 2 - 1;
  ASSERT_GT(v.size(), at + 10);
  // Until the audio pin offers its resynchronised base the video keeps
  // resynchronising, so how many samples after the jump are marked depends
  // on the threads; the first marked one is the jump's.
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_EQ(v[i].data, expected[i].payload) << "video sample " << i;
    if (i < at) {
      EXPECT_FALSE(v[i].discontinuity) << "video sample " << i;
    } else {
      EXPECT_GE(v[i].start, v[at - 1].start) << "video sample " << i;
      EXPECT_LT(v[i].start, v[at - 1].start + 100000000) << "video sample " << i;
    }
  }
  EXPECT_TRUE(v[at].discontinuity);
  int videoJumps = 0;
  for (const GraphEvent& e : player.graph->EventHistory()) {
    if (e.code != kEventTimestampJump || e.param1 != 194) continue;
    ++videoJumps;
    // 20 s plus the frame period between the two units.
    EXPECT_EQ(e.param2, (expected[at].pts - expected[at - 1].pts) / 90);
    EXPECT_EQ(e.param2, 20040);
  }
  EXPECT_EQ(videoJumps, 1);
}

// Replaces the payload of video PES `index` by `payload` (unbounded PES,
// new packets in place of the old ones, the video counters renumbered).
Bytes ReplaceVideoPes(const Bytes& ts, size_t index, const Bytes& payload) {
  Bytes out;
  size_t starts = 0;
  bool inside = false;
  Bytes header;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (PidOf(p) == 0x100 && (p[1] & 0x40) != 0) {
      inside = starts++ == index;
      if (inside) {
        const size_t offset = (p[3] & 0x20) != 0 ? 5u + p[4] : 4u;
        header.assign(p + offset, p + offset + 9 + p[offset + 8]);
        header[4] = header[5] = 0;
        Bytes pes = header;
        pes.insert(pes.end(), payload.begin(), payload.end());
        for (size_t done = 0; done < pes.size();) {
          uint8_t packet[188];
          const size_t n = std::min<size_t>(184, pes.size() - done);
          packet[0] = 0x47;
          packet[1] = static_cast<uint8_t>((done == 0 ? 0x40 : 0) | 0x01);
          packet[2] = 0x00;
          size_t offset2 = 4;
          if (n < 184) {
            packet[3] = 0x30;
            packet[4] = static_cast<uint8_t>(183 - n);
            if (packet[4] > 0) {
              packet[5] = 0;
              std::memset(packet + 6, 0xFF, packet[4] - 1u);
            }
            offset2 = 188 - n;
          } else {
            packet[3] = 0x10;
          }
          std::memcpy(packet + offset2, pes.data() + done, n);
          out.insert(out.end(), packet, packet + 188);
          done += n;
        }
        continue;
      }
    }
    if (inside && PidOf(p) == 0x100) continue;
    out.insert(out.end(), p, p + 188);
  }
  uint8_t cc = 0;
  for (size_t at = 0; at + 188 <= out.size(); at += 188) {
    uint8_t* p = &out[at];
    if (PidOf(p) != 0x100 || (p[3] & 0x10) == 0) continue;
    p[3] = static_cast<uint8_t>((p[3] & 0xF0) | cc);
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
  }
  return out;
}

// A 600,000-byte video PES grows the assembly buffer once (800005) and is
// delivered whole as one sample. One of exactly 10,240,000 bytes still
// fits the grown buffer but not a video sample: the pin drops it whole and
// marks the next. One byte more reaches the ceiling: 800006, and the
// demux marks the next unit.
TEST_F(Faults, LargePesIsDeliveredWholeAndOnePastTheCeilingIsDropped) {
  Watchdog watchdog(90);
  const std::vector<Pes> original = ReadPes(ts, 0x100);
  const size_t index = original.size() / 2;
  struct Case {
    size_t size;
    bool delivered;
    int grown;
    int dropped;
  };
  for (const Case c : {Case{600000, true, 1, 0}, Case{10240000, false, 19, 0},
                       Case{10240001, false, 19, 1}}) {
    SCOPED_TRACE(c.size);
    Bytes payload = original[index].payload;
    payload.resize(c.size, 0);
    const Bytes stream = ReplaceVideoPes(ts, index, payload);
    std::vector<Pes> expected = ReadPes(stream, 0x100);
    ASSERT_EQ(expected.size(), original.size());
    ASSERT_EQ(expected[index].payload.size(), c.size);
    if (!c.delivered) expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(index));

    Player player;
    ASSERT_TRUE(PlayAll(player, stream, "large.ts"));
    const std::vector<Seen> v = player.Samples(kVideo);
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < v.size(); ++i) {
      ASSERT_EQ(v[i].data, expected[i].payload) << "video sample " << i;
      EXPECT_EQ(v[i].discontinuity, i == 0 || (!c.delivered && i == index)) << "sample " << i;
    }
    EXPECT_EQ(player.Count(kEventPesBufferGrown), c.grown);
    EXPECT_EQ(player.Count(kEventPesDropped), c.dropped);
    EXPECT_EQ(player.Count(kEventContinuityBreak), 0);
  }
}

// The end of the file ends the stream on both pins once, after the last PES
// (whose end is the file's); a seek after the end plays the file again from
// its start, with its first key picture a sync point, and ends it again.
TEST_F(Faults, EndOfFileEndsTheStreamsAndASeekPlaysAgain) {
  Watchdog watchdog(60);
  const std::vector<Pes> video = ReadPes(ts, 0x100);
  const std::vector<Pes> audio = ReadPes(ts, 0x101);
  ASSERT_FALSE(video.back().bounded) << "the last video PES should end with the file";
  Player player;
  ASSERT_TRUE(PlayAll(player, ts, "end.ts"));
  // Nothing follows the end of stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(player.Ends(kVideo), 1);
  EXPECT_EQ(player.Ends(kAudio), 1);
  const std::vector<Seen> first = player.Samples(kVideo);
  ASSERT_EQ(first.size(), video.size());
  EXPECT_EQ(first.back().data, video.back().payload);
  EXPECT_EQ(player.Samples(kAudio).back().data, audio.back().payload);

  // As a graph manager seeks a running graph: paused, moved, run again.
  ASSERT_EQ(player.graph->Pause(), S_OK);
  ASSERT_EQ(player.Rewind(), S_OK);
  ASSERT_EQ(player.graph->Run(), S_OK);
  ASSERT_TRUE(player.WaitForEnds(2, 30000));
  const std::vector<Seen> all = player.Samples(kVideo);
  ASSERT_EQ(all.size(), 2 * video.size());
  for (size_t i = 0; i < video.size(); ++i) {
    ASSERT_EQ(all[video.size() + i].data, video[i].payload) << "video sample " << i;
  }
  EXPECT_TRUE(all[video.size()].syncPoint);
  EXPECT_TRUE(all[video.size()].discontinuity);
}

// A host that plays a file without outputs (to read its tables) learns from
// the filter that the whole file has passed: one EC_COMPLETE after the end,
// from the filter itself. With outputs the renderers report it, the filter
// does not.
TEST_F(Faults, FilterReportsTheCompletionOnlyWithoutOutputs) {
  Watchdog watchdog(60);
  Player bare;
  file = WriteBytes("bare.ts", ts);
  ASSERT_EQ(bare.Load(file), S_OK);
  ASSERT_TRUE(bare.WaitForEvent(kEventAnalysisDone, 15000));
  ASSERT_EQ(bare.filter->EnableOutputs(0), S_OK);
  ASSERT_EQ(bare.Play(), S_OK);
  ASSERT_TRUE(bare.WaitForEvent(EC_COMPLETE, 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(bare.Count(EC_COMPLETE), 1);
  EXPECT_EQ(bare.graph->EventHistory().back().code, EC_COMPLETE);
  std::remove(file.c_str());

  Player player;
  ASSERT_TRUE(PlayAll(player, ts, "outputs.ts"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(player.Count(EC_COMPLETE), 2);  // one from each sink
}

// The statistics options, read through the control interface: without
// them nothing is measured; with 0x04 and 0x08 every routed PID, the
// selected ones included, has one entry that reports the total beside it.
TEST_F(Faults, StatisticsAreKeptOnlyWithTheirOptions) {
  Watchdog watchdog(60);
  for (const uint8_t options : {uint8_t{0}, uint8_t{0x04 | 0x08}}) {
    SCOPED_TRACE(options);
    Player player;
    IUdpMulticast* control = nullptr;
    ASSERT_EQ(player.filter->NonDelegatingQueryInterface(IID_IUdpMulticast,
                                                         reinterpret_cast<void**>(&control)),
              S_OK);
    control->SetOptions(options);
    file = WriteBytes("rates.ts", ts);
    ASSERT_EQ(player.Load(file), S_OK);
    ASSERT_TRUE(player.WaitForEvent(kEventAnalysisDone, 15000));
    ASSERT_EQ(player.ConnectSinks(), 2);
    ASSERT_EQ(player.Play(), S_OK);
    player.WaitUntilQuiet(300, 30000);
    uint32_t total = 0;
    int32_t count = -1;
    ASSERT_EQ(control->GetTotalBitrate(&total), S_OK);
    ASSERT_EQ(control->GetPidStatisticCount(&count), S_OK);
    std::map<uint32_t, uint32_t> rates;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t pid = 0;
      uint32_t rate = 0;
      uint32_t reportedTotal = 0;
      ASSERT_EQ(control->GetPidStatistic(i, &pid, &rate, &reportedTotal), S_OK);
      EXPECT_EQ(reportedTotal, total);
      EXPECT_EQ(rates.count(pid), 0u) << "PID " << pid << " listed twice";
      rates[pid] = rate;
    }
    uint32_t pid = 0;
    uint32_t rate = 0;
    uint32_t reportedTotal = 0;
    EXPECT_EQ(control->GetPidStatistic(count, &pid, &rate, &reportedTotal), E_INVALIDARG);
    control->Release();
    if (options == 0) {
      EXPECT_EQ(total, 0u);
      EXPECT_EQ(count, 0);
      continue;
    }
    EXPECT_EQ(rates.count(0x100), 1u);
    EXPECT_EQ(rates.count(0x101), 1u);
    EXPECT_EQ(rates.count(0x000), 1u);
  }
}

// Start, pause, run, stop, flush and destruction in loops, with samples
// flowing: nothing races (under ThreadSanitizer), nothing hangs.
TEST_F(Faults, StateChangesInLoopsNeitherRaceNorHang) {
  Watchdog watchdog(90);
  file = WriteBytes("loops.ts", ts);
  for (int round = 0; round < 4; ++round) {
    Player player;
    ASSERT_EQ(player.Load(file), S_OK);
    ASSERT_TRUE(player.WaitForEvent(kEventAnalysisDone, 15000));
    ASSERT_EQ(player.ConnectSinks(), 2);
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(player.graph->Pause(), S_OK);
      ASSERT_EQ(player.graph->Run(), S_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + (i * 7 + round) % 9));
      if (i % 2 == 0) {
        player.filter->FlushPipeline();
      }
      ASSERT_EQ(player.graph->Pause(), S_OK);
      ASSERT_EQ(player.graph->Run(), S_OK);
      if (i % 3 == 2) {
        ASSERT_EQ(player.graph->Stop(), S_OK);
      }
    }
    ASSERT_EQ(player.graph->Stop(), S_OK);
    const size_t before = player.Total();
    ASSERT_EQ(player.Rewind(), S_OK);
    ASSERT_EQ(player.Play(), S_OK);
    // Destroyed while running in the odd rounds; in the even ones after a
    // wait for more samples.
    if (round % 2 == 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (player.Total() <= before && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_GT(player.Total(), before) << "no samples after the loops, round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RealStreams,
    ::testing::Values(
        RealCase{"h264_ac3", "-c:v libx264 -preset ultrafast -g 25 -bf 2 -c:a ac3 -b:a 128k", true,
                 0x1B, 0x81, true},
        RealCase{"mpeg2_mp2", "-c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 128k", false, 2,
                 3, true},
        // Played from its start: the LATM stream mux configuration is not in every frame.
        RealCase{"h264_latm",
                 "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 96k -mpegts_flags latm", true,
                 0x1B, 0x11, false},
        // Time stamps start 2.9 s before 2^33 and wrap inside the played part.
        RealCase{"h264_ac3_wrap", "-c:v libx264 -preset ultrafast -g 25 -bf 2 -c:a ac3", true, 0x1B,
                 0x81, true, "-output_ts_offset 95440.8", 1}),
    [](const ::testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

}  // namespace
