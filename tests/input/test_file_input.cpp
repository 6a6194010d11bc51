// File input: packet framing and duration, the reader's blocks, pausing, and
// seeking, on hand-built files and on files written by ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/receiver.h"
#include "platform/win32/text.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kPeriod = int64_t{1} << 33;

// One 188-byte packet starting a PES packet with a PTS, or, with pts -1, a
// continuation packet of payload.
Bytes Packet(int64_t pts) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = pts >= 0 ? 0x41 : 0x01;
  p[2] = 0x00;
  p[3] = 0x10;
  if (pts < 0) return p;
  const uint8_t pes[14] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05,
                           static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                           static_cast<uint8_t>(pts >> 22),
                           static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
                           static_cast<uint8_t>(pts >> 7),
                           static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE))};
  std::copy(std::begin(pes), std::end(pes), p.begin() + 4);
  return p;
}

// Packets with the given stamps (-1: a packet without one), framed as
// 188-byte packets, 192-byte units with a 4-byte prefix, or 204-byte packets.
Bytes Stream(const std::vector<int64_t>& stamps, int32_t unit, size_t junk = 0) {
  Bytes out(junk, 0x00);
  for (int64_t pts : stamps) {
    if (unit == 192) out.insert(out.end(), {0x00, 0x12, 0x34, 0x56});
    const Bytes p = Packet(pts);
    out.insert(out.end(), p.begin(), p.end());
    if (unit == 204) out.insert(out.end(), 16, 0xAA);
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char dir[] = "/tmp/pelloway-file-XXXXXX";
    path_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<Receiver> FileReceiver(const std::string& path, HANDLE gate = nullptr) {
  auto r = std::make_unique<Receiver>();
  const std::u16string wide = Utf8ToUtf16(path);
  std::copy(wide.begin(), wide.end(), r->filePath);
  r->mode = 2;
  r->flowGateEvent = gate;
  r->Init();
  return r;
}

// A packet of `pid`; with pts >= 0 it begins a video PES with that PTS, and
// says random access (a key picture) when key.
Bytes PesPacket(uint16_t pid, int64_t pts, bool key = false) {
  Bytes p = Packet(pts);
  p[1] = static_cast<uint8_t>((p[1] & 0xE0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  if (!key) return p;
  // An adaptation field of one byte, the random access flag, before the PES.
  p[3] = 0x30;
  Bytes out(p.begin(), p.begin() + 4);
  out.insert(out.end(), {0x01, 0x40});
  out.insert(out.end(), p.begin() + 4, p.end() - 2);
  return out;
}

// Frames of 40 ms from each start stamp on `pid`, every frame one PES packet
// and nine payload packets, every 25th a key picture; positions of the PES
// packets are recorded in `at`.
Bytes Frames(uint16_t pid, const std::vector<int64_t>& starts, int32_t frames,
             std::vector<std::pair<int64_t, int64_t>>* at = nullptr) {
  Bytes out;
  for (const int64_t start : starts) {
    for (int32_t i = 0; i < frames; ++i) {
      const int64_t pts = (start + i * 3600) % kPeriod;
      if (at != nullptr) at->emplace_back(static_cast<int64_t>(out.size()), pts);
      const Bytes pes = PesPacket(pid, pts, i % 25 == 0);
      out.insert(out.end(), pes.begin(), pes.end());
      for (int k = 0; k < 9; ++k) {
        const Bytes more = PesPacket(pid, -1);
        out.insert(out.end(), more.begin(), more.end());
      }
    }
  }
  return out;
}

TEST(FileDuration, FramingAndDurationOfHandBuiltFiles) {
  struct Case {
    const char* name;
    Bytes file;
    int64_t duration;
    int32_t packetSize;
    int32_t syncOffset;
    bool prefix;
  };
  const std::vector<int64_t> stamps = {-1, 900000, -1, -1, 990000, -1};
  Bytes prefixSync = Stream(stamps, 192);
  prefixSync[1] = 0x47;  // the first prefix holds a sync byte value
  Bytes paritySync = Stream(stamps, 204);
  paritySync[188 + 5] = 0x47;  // so do parity bytes
  paritySync[204 + 188 + 11] = 0x47;
  // Two programs, each on its own clock, their frames interleaved.
  Bytes twoClocks;
  for (int32_t i = 0; i < 300; ++i) {
    for (const Bytes& p : {PesPacket(0x100, 900000 + i * 3600), PesPacket(0x200, 5000000000 + i * 3600),
                           PesPacket(0x100, -1), PesPacket(0x200, -1)}) {
      twoClocks.insert(twoClocks.end(), p.begin(), p.end());
    }
  }
  const Case cases[] = {
      {"188", Stream(stamps, 188), 1000, 188, 0, false},
      {"192 with prefix", Stream(stamps, 192), 1000, 192, 4, true},
      {"204", Stream(stamps, 204), 1000, 204, 0, false},
      {"188 behind 7 junk bytes", Stream(stamps, 188, 7), 1000, 188, 7, false},
      {"188 behind 207 junk bytes", Stream(stamps, 188, 207), 1000, 188, 207, false},
      // One frame (or stamps that never move) lasts no time, not the 26.5
      // hours of a whole turn of the 33-bit clock.
      {"equal stamps", Stream({5000, -1, 5000, -1}, 188), 0, 188, 0, false},
      {"wrapped once", Stream({kPeriod - 90000, -1, 90000}, 188), 2000, 188, 0, false},
      // The grid is the one most sync bytes are on, not the first pair's.
      {"192 with a sync byte value in its first prefix", prefixSync, 1000, 192, 4, true},
      {"204 with sync byte values in parity bytes", paritySync, 1000, 204, 0, false},
      // One clock times the file.
      {"two programs on their own clocks", twoClocks, 299 * 40, 188, 0, false},
      // Two recordings joined: 10 s, then stamps from 1,000 s on.
      {"joined recordings", Frames(0x100, {0, 90000000}, 250), 2 * 249 * 40, 188, 0, false},
      {"joined across the wrap", Frames(0x100, {kPeriod - 450000, 3 * 90000000}, 250), 2 * 249 * 40, 188, 0,
       false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto r = FileReceiver(dir.File("f.ts", c.file));
    EXPECT_EQ(r->fileSize, static_cast<int64_t>(c.file.size())) << c.name;
    EXPECT_EQ(r->durationMs, c.duration) << c.name;
    EXPECT_EQ(r->packetSize, c.packetSize) << c.name;
    EXPECT_EQ(r->syncOffset, c.syncOffset) << c.name;
    EXPECT_EQ(r->hasTimecodePrefix, c.prefix) << c.name;
    EXPECT_EQ(r->inputQueue->capacity, 2) << c.name;
  }
}

TEST(FileDuration, FilesWithoutStructureOrStampsGiveNoDuration) {
  TempDir dir;
  auto r = FileReceiver(dir.File("none.ts", Bytes(1000, 0x00)));
  EXPECT_EQ(r->durationMs, 0);
  r->durationMs = 1234;
  r->fileStream.open(dir.Path() + "/none.ts", std::ios::binary);
  EXPECT_EQ(r->ComputeDuration(), -1);
  EXPECT_EQ(r->durationMs, 1234);
  r = FileReceiver(dir.File("nopts.ts", Stream({-1, -1, -1}, 188)));
  EXPECT_EQ(r->durationMs, 0);
  r = FileReceiver(dir.Path() + "/missing.ts");
  EXPECT_EQ(r->fileSize, -1);
}

TEST(FileDuration, AnyPacketSizeFoundIsReadIntoBuffersThatHoldIt) {
  // A lone sync byte 209 or 205 bytes in suggests packets of that size; the
  // packets read at that size must fit the analysis' buffers (AddressSanitizer
  // watches them in the sanitizer build).
  Bytes far(209, 0x00);
  far.push_back(0x47);
  far.insert(far.end(), 187, 0x00);
  Bytes near(205, 0x00);
  near.push_back(0x47);
  TempDir dir;
  for (const Bytes& file : {far, near}) {
    auto r = FileReceiver(dir.File("odd.ts", file));
    EXPECT_EQ(r->durationMs, 0);
    r->SeekToTime(1000);
    r->Stop();
  }
}

// The consumer side: waits up to timeout for the next block and returns its
// bytes, releasing the slot; empty when none came.
Bytes TakeBlock(Receiver& r, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (r.inputQueue->Count() == 0 && std::chrono::steady_clock::now() < deadline) {
    WaitForSingleObject(r.inputQueue->itemAdded, 5);
  }
  if (r.inputQueue->Count() == 0) return {};
  const BufferRecord* slot = r.inputQueue->head->record;
  Bytes bytes(slot->data + slot->start, slot->data + slot->end);
  r.inputQueue->Pop();
  return bytes;
}

// After a seek: the reader's first block holds the file's bytes from the
// position found on; the rest of the file is taken, so that the next seek
// starts with an empty queue.
void ExpectReadingFromSeekPosition(Receiver& r, const Bytes& file) {
  const Bytes block = TakeBlock(r, 5000);
  ASSERT_FALSE(block.empty());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + r.fileStartPos));
  while (!TakeBlock(r, 20).empty()) {
  }
}

Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return b;
}

TEST(FileReader, QueuesTheFileInBlocksAndTheLastWithTheBytesLeft) {
  TempDir dir;
  const Bytes file = Pattern(2 * 192512 + 1000);
  auto r = FileReceiver(dir.File("blocks.ts", file));
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  r->flowGateEvent = gate;
  ASSERT_EQ(r->Start(), S_OK);
  Bytes got;
  std::vector<size_t> sizes;
  for (int i = 0; i < 3; ++i) {
    const Bytes block = TakeBlock(*r, 5000);
    sizes.push_back(block.size());
    got.insert(got.end(), block.begin(), block.end());
  }
  r->Stop();
  EXPECT_EQ(sizes, (std::vector<size_t>{192512, 192512, 1000}));
  EXPECT_TRUE(got == file);
  EXPECT_EQ(r->inputQueue->Count(), 0);
  CloseHandle(gate);
}

// Batches may refer to a block after it left the queue: the reader then
// reads on through the other slot only, and the lent block keeps its bytes
// until its last batch is released.
TEST(FileReader, ALentBlockIsNotRefilledUntilItsLastLoanComesBack) {
  TempDir dir;
  const Bytes file = Pattern(5 * 192512);
  auto r = FileReceiver(dir.File("lent.ts", file));
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  r->flowGateEvent = gate;
  ASSERT_EQ(r->Start(), S_OK);
  PacketQueue& q = *r->inputQueue;
  while (q.Count() == 0) WaitForSingleObject(q.itemAdded, 5);
  const BufferRecord* first = q.head->record;
  const int32_t lent = first->slot;
  const uint8_t* lentBytes = first->data;
  q.LendSlot(lent, 2);
  q.Pop();
  Bytes got(lentBytes, lentBytes + 192512);
  for (int i = 0; i < 2; ++i) {
    while (q.Count() == 0) WaitForSingleObject(q.itemAdded, 5);
    EXPECT_NE(q.head->record->slot, lent);
    if (i == 1) break;
    const Bytes block = TakeBlock(*r, 5000);
    got.insert(got.end(), block.begin(), block.end());
  }
  // The third block waits in the other slot: nothing more is read while
  // both are taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(q.Count(), 1);
  EXPECT_TRUE(std::equal(lentBytes, lentBytes + 192512, file.begin()));
  q.ReturnSlot(lent);
  EXPECT_TRUE(std::equal(lentBytes, lentBytes + 192512, file.begin()));
  q.ReturnSlot(lent);
  for (Bytes block = TakeBlock(*r, 5000); !block.empty(); block = TakeBlock(*r, 300)) {
    got.insert(got.end(), block.begin(), block.end());
  }
  r->Stop();
  EXPECT_TRUE(got == file);
  CloseHandle(gate);
}

TEST(FileReader, AFileCutWhileItPlaysEndsWhereItsDataEnds) {
  TempDir dir;
  const Bytes file = Pattern(4 * 192512);
  const std::string path = dir.File("cut.ts", file);
  auto r = FileReceiver(path);
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  r->flowGateEvent = gate;
  ASSERT_EQ(r->Start(), S_OK);
  ASSERT_EQ(truncate(path.c_str(), 192512 + 96256), 0);
  SetEvent(gate);
  Bytes got;
  for (Bytes block = TakeBlock(*r, 2000); !block.empty(); block = TakeBlock(*r, 300)) {
    got.insert(got.end(), block.begin(), block.end());
  }
  r->Stop();
  EXPECT_EQ(got.size(), 192512u + 96256u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin()));
  CloseHandle(gate);
}

TEST(FileReader, PausedByTheRunEventOrTheGateAndResumesWhereItStopped) {
  TempDir dir;
  const Bytes file = Pattern(12 * 192512);
  auto r = FileReceiver(dir.File("pause.ts", file));
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  r->flowGateEvent = gate;
  ResetEvent(r->fileRunEvent);
  ASSERT_EQ(r->Start(), S_OK);
  EXPECT_TRUE(TakeBlock(*r, 100).empty());
  SetEvent(r->fileRunEvent);
  Bytes got = TakeBlock(*r, 5000);
  ASSERT_EQ(got.size(), 192512u);
  for (HANDLE hold : {r->fileRunEvent, gate}) {
    ResetEvent(hold);
    // A block already past the wait may still come; then nothing until the
    // event is set again.
    for (int i = 0; i < 3; ++i) {
      const Bytes late = TakeBlock(*r, 50);
      got.insert(got.end(), late.begin(), late.end());
    }
    const size_t held = got.size();
    EXPECT_TRUE(TakeBlock(*r, 100).empty());
    EXPECT_LT(held, file.size());
    SetEvent(hold);
    const Bytes next = TakeBlock(*r, 5000);
    got.insert(got.end(), next.begin(), next.end());
    EXPECT_GT(got.size(), held);
  }
  while (got.size() < file.size()) {
    const Bytes next = TakeBlock(*r, 5000);
    if (next.empty()) break;
    got.insert(got.end(), next.begin(), next.end());
  }
  r->Stop();
  EXPECT_TRUE(got == file);
  CloseHandle(gate);
}

// Files written by ffmpeg, with ffprobe's list of PES positions and stamps.
class FfmpegFiles : public ::testing::Test {
 protected:
  struct Probe {
    std::map<int64_t, int64_t> ptsAt;  // byte position of a PES start -> PTS
    std::map<int64_t, bool> keyAt;     // byte position of a PES start -> a key picture
    int64_t first = -1;
    int64_t last = -1;
  };

  static void SetUpTestSuite() {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0) {
      return;
    }
    dir_ = new TempDir;
    const std::string base = "ffmpeg -loglevel error -y -f lavfi -i "
                             "\"testsrc=size=320x240:rate=25,noise=alls=30:allf=t\" -t 12 "
                             "-c:v mpeg2video -qscale:v 3 ";
    // The third starts 95,438 s in, so that its stamps wrap past 2^33 ticks.
    ok_ = std::system((base + "-f mpegts " + dir_->Path() + "/a188.ts").c_str()) == 0 &&
          std::system((base + "-mpegts_m2ts_mode 1 -f mpegts " + dir_->Path() + "/a192.ts").c_str()) == 0 &&
          std::system((base + "-output_ts_offset 95438 -f mpegts " + dir_->Path() + "/wrap.ts").c_str()) == 0;
    // 204-byte packets: 16 bytes appended to every packet of the 188 file.
    const Bytes plain = ReadAll(dir_->Path() + "/a188.ts");
    Bytes padded;
    for (size_t p = 0; p + 188 <= plain.size(); p += 188) {
      padded.insert(padded.end(), plain.begin() + p, plain.begin() + p + 188);
      padded.insert(padded.end(), 16, 0x00);
    }
    dir_->File("a204.ts", padded);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "ffmpeg or ffprobe not available";
  }

  static Probe ProbeFile(const std::string& name) {
    Probe probe;
    const std::string command = "ffprobe -v error -show_entries packet=pts,pos,flags -of csv=p=0 " +
                                dir_->Path() + "/" + name;
    FILE* pipe = popen(command.c_str(), "r");
    char line[128];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      long long pts = 0;
      long long pos = 0;
      char flags[8] = {};
      if (std::sscanf(line, "%lld,%lld,%7[^,]", &pts, &pos, flags) < 2) continue;
      probe.ptsAt[pos] = pts;
      probe.keyAt[pos] = flags[0] == 'K';
      if (probe.first < 0) probe.first = pts;
      probe.last = pts;
    }
    if (pipe != nullptr) pclose(pipe);
    return probe;
  }

  static TempDir* dir_;
  static bool ok_;
};
TempDir* FfmpegFiles::dir_ = nullptr;
bool FfmpegFiles::ok_ = false;

TEST_F(FfmpegFiles, DurationIsLastMinusFirstStampWithinAFrame) {
  struct Case {
    const char* name;
    int32_t packetSize;
    bool prefix;
  };
  const Probe probe = ProbeFile("a188.ts");
  ASSERT_GT(probe.last, probe.first);
  for (const Case c : {Case{"a188.ts", 188, false}, Case{"a192.ts", 192, true}, Case{"a204.ts", 204, false}}) {
    auto r = FileReceiver(dir_->Path() + "/" + c.name);
    EXPECT_EQ(r->packetSize, c.packetSize) << c.name;
    EXPECT_EQ(r->hasTimecodePrefix, c.prefix) << c.name;
    EXPECT_EQ(r->firstPts, probe.first) << c.name;
    EXPECT_NEAR(static_cast<double>(r->durationMs), (probe.last - probe.first) / 90.0, 40.0) << c.name;
    EXPECT_NEAR(static_cast<double>(r->durationMs), 12000.0, 200.0) << c.name;
  }
}

TEST_F(FfmpegFiles, DurationAcrossTheStampWrap) {
  auto r = FileReceiver(dir_->Path() + "/wrap.ts");
  EXPECT_LT(r->lastPts, r->firstPts);
  EXPECT_GT(r->firstPts, kPeriod - 90000 * 10);
  EXPECT_EQ(r->durationMs, (r->lastPts - r->firstPts + kPeriod) / 90);
  EXPECT_NEAR(static_cast<double>(r->durationMs), 12000.0, 200.0);
}

TEST_F(FfmpegFiles, SeeksLandOnTheLastKeyPictureAtOrBeforeTheTarget) {
  for (const char* name : {"a188.ts", "a192.ts", "wrap.ts"}) {
    const Probe probe = ProbeFile(name);
    const Bytes file = ReadAll(dir_->Path() + "/" + name);
    HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    auto r = FileReceiver(dir_->Path() + "/" + name, gate);
    ASSERT_GT(r->durationMs, 0);
    // wrap.ts wraps about 4.3 s in: 4400 ms lies just behind the wrap.
    for (int64_t ms : {int64_t{0}, r->durationMs / 2, int64_t{4400}, int64_t{7300},
                       r->durationMs + 5000}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(ms));
      r->SeekToTime(ms);
      if (ms == 0) {
        EXPECT_EQ(r->fileStartPos, 0);  // the start is the start of the file
      } else {
        const int64_t target = (std::min(ms, r->durationMs) * 90 + r->firstPts) % kPeriod;
        // ffprobe gives the position of the unit, prefix included, and
        // shows stamps before a wrap as negative ones.
        const auto found = probe.ptsAt.find(r->fileStartPos);
        ASSERT_NE(found, probe.ptsAt.end()) << r->fileStartPos;
        EXPECT_TRUE(probe.keyAt.at(r->fileStartPos));
        int64_t d = target - (found->second + kPeriod) % kPeriod;
        if (d > kPeriod / 2) d -= kPeriod;
        if (d <= -kPeriod / 2) d += kPeriod;
        // At or before the target, and no key picture between it and the
        // target (ffmpeg's MPEG-2 groups are 12 pictures, 0.48 s).
        EXPECT_GE(d, 0);
        EXPECT_LT(d, 45000);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectReadingFromSeekPosition(*r, file));
    }
    r->Stop();
    CloseHandle(gate);
  }
}

TEST(FileSeek, SeeksInJoinedRecordingsLandOnTheKeyPictureBeforeTheTargetOfItsOwnStretch) {
  std::vector<std::pair<int64_t, int64_t>> at;
  const Bytes file = Frames(0x100, {900000, 90000000}, 250, &at);
  TempDir dir;
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  auto r = FileReceiver(dir.File("joined.ts", file), gate);
  ASSERT_EQ(r->durationMs, 2 * 249 * 40);
  ASSERT_EQ(r->stretchCount, 2);
  struct Case {
    int64_t ms;
    int32_t frame;  // the frame the reader starts at
  };
  // Key pictures are frames 0, 25, 50, ... of each recording (250 frames,
  // 9,960 ms); 15,000 ms is 5,040 ms into the second, at its frame 126.
  for (const Case c : {Case{500, 0}, Case{1000, 25}, Case{2100, 50}, Case{9960, 250},
                       Case{15000, 250 + 125}, Case{19920, 250 + 225}}) {
    SCOPED_TRACE(c.ms);
    r->SeekToTime(c.ms);
    EXPECT_EQ(r->fileStartPos, at[static_cast<size_t>(c.frame)].first);
    ASSERT_NO_FATAL_FAILURE(ExpectReadingFromSeekPosition(*r, file));
  }
  r->Stop();
  CloseHandle(gate);
}

TEST(FileSeek, WithoutADurationTheReaderRestartsAtTheBeginning) {
  TempDir dir;
  const Bytes file = Pattern(300000);
  HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  auto r = FileReceiver(dir.File("plain.bin", file), gate);
  ASSERT_EQ(r->durationMs, 0);
  r->fileStartPos = 4000;
  r->SeekToTime(5000);
  EXPECT_EQ(r->fileStartPos, 0);
  const Bytes block = TakeBlock(*r, 5000);
  ASSERT_EQ(block.size(), 192512u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin()));
  r->Stop();
  CloseHandle(gate);
}

}  // namespace
