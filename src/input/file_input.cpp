// File input: opening the file, its duration from the first and the last
// presentation time stamp, the reader that queues 192,512-byte blocks through
// slots 0 and 1 and reports the end of the file, and seeking by searching time stamps near the target.
#include <algorithm>
#include <memory>

#include "input/input_trace.h"
#include "input/receiver.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "ts/ts_parser.h"

namespace {

constexpr int64_t kPtsPeriod = int64_t{1} << 33;
constexpr int64_t kTailScan = 512000;
constexpr int64_t kHalfSecond = 45000;
// The largest packet size the layout search below can find (188 + 21): every
// packet read goes into a buffer of this size, whatever size was found.
constexpr int32_t kMaxPacketSize = 209;

// The first position at or after from whose offset modulo size is sync.
int64_t AlignUp(int64_t from, int32_t size, int32_t sync) {
  const int64_t rest = ((sync - from % size) % size + size) % size;
  return from + rest;
}

// targetPts - pts on the 33-bit clock: a file whose stamps wrap has stamps
// on both sides of the wrap, and their distance is the short way round.
int64_t StampDistance(int64_t targetPts, int64_t pts) {
  int64_t d = targetPts - pts;
  if (d > kPtsPeriod / 2) d -= kPtsPeriod;
  if (d <= -kPtsPeriod / 2) d += kPtsPeriod;
  return d;
}

// The PTS of the PES packet that begins in the packet read, through the
// analyser's PES header reader in info mode; a packet cut short by the end of
// the file is not read.
bool PacketPts(TsParser& parser, const uint8_t* packet, int32_t got, int64_t* pts) {
  if (got < TsParser::kPacketSize) return false;
  PesInfo info{};
  if (parser.ParsePesPacket(packet, 0, -1, -1, &info, 0) != S_OK || !info.ptsPresent) return false;
  *pts = info.pts;
  return true;
}

}  // namespace

bool Receiver::OpenFileStream() {
  if (fileStream.is_open()) fileStream.close();
  fileStream.clear();
  fileStream.open(Utf16ToUtf8(filePath), std::ios::in | std::ios::binary);
  if (!fileStream.is_open()) {
    fileSize = -1;
    return false;
  }
  fileStream.seekg(0, std::ios::end);
  fileSize = static_cast<int64_t>(fileStream.tellg());
  fileStream.seekg(0, std::ios::beg);
  return true;
}

bool Receiver::ReadAt(int64_t pos, uint8_t* buffer, int32_t length, int32_t* got) {
  *got = 0;
  if (!fileStream.is_open() || pos < 0) return false;
  fileStream.clear();
  fileStream.seekg(pos, std::ios::beg);
  if (!fileStream) return false;
  fileStream.read(reinterpret_cast<char*>(buffer), length);
  *got = static_cast<int32_t>(fileStream.gcount());
  return *got > 0;
}

HRESULT Receiver::OpenFile() {
  inputQueue->capacity = 2;
  if (!OpenFileStream()) return S_OK;
  ComputeDuration();
  fileStream.close();
  return S_OK;
}

int64_t Receiver::ComputeDuration() {
  int32_t candidate = 188;
  int64_t last = -1;
  uint8_t head[398] = {};
  int32_t got = 0;
  ReadAt(0, head, sizeof head, &got);
  // The framing is found anew for every file.
  syncOffset = 0;
  hasTimecodePrefix = false;
  auto at = [&](int32_t i) { return i < got ? head[i] : 0; };
  if (at(0) != 0x47) {
    for (int32_t i = 0; i < 188; ++i) {
      if (at(i) == 0x47) {
        syncOffset = i;
        break;
      }
    }
  }
  if (at(syncOffset + 188) != 0x47) {
    bool hit = false;
    for (int32_t i = 0; i <= 21; ++i) {
      if (at(syncOffset + 188 + i) == 0x47) {
        candidate = 188 + i;
        hit = true;
        break;
      }
    }
    if (!hit) return -1;
    if (candidate == 192 && syncOffset == 4) hasTimecodePrefix = true;
  }
  auto parser = std::make_unique<TsParser>();
  packetSize = candidate;

  uint8_t packet[kMaxPacketSize];
  int64_t first = -1;
  for (int64_t pos = syncOffset; pos < fileSize; pos += packetSize) {
    int64_t pts = -1;
    if (!ReadAt(pos, packet, packetSize, &got)) break;
    if (PacketPts(*parser, packet, got, &pts) && pts != -1) {
      first = pts;
      break;
    }
  }
  if (first == -1) return -1;
  firstPts = first;

  int64_t start = AlignUp(std::max<int64_t>(fileSize - kTailScan, 0), packetSize, syncOffset);
  for (; start < fileSize; start += packetSize) {
    int64_t pts = -1;
    if (!ReadAt(start, packet, packetSize, &got)) break;
    if (PacketPts(*parser, packet, got, &pts)) last = pts;
  }
  lastPts = last;

  const int64_t d = lastPts > firstPts ? lastPts - firstPts : lastPts - firstPts + kPtsPeriod;
  durationMs = d / 90;
  return durationMs;
}

void Receiver::FileReadThread() {
  if (!fileStream.is_open()) OpenFileStream();
  for (int32_t i = 0; i < 2; ++i) {
    std::fill(std::begin(fileBuffers[i]), std::end(fileBuffers[i]), uint8_t{0});
    slots[i].data = fileBuffers[i];
    slots[i].end = kFileBlockSize;
    slots[i].slot = i;
  }
  int64_t pos = fileStartPos;
  while (pos < fileSize) {
    WaitForSingleObject(fileRunEvent, INFINITE);
    if (flowGateEvent != nullptr) WaitForSingleObject(flowGateEvent, INFINITE);
    if (WaitForSingleObject(fileStopEvent, 0) == WAIT_OBJECT_0) return;
    // Waits at most the 1 ms polling interval, waking as soon as the
    // parse-and-push thread takes a buffer.
    const uint64_t removals = inputQueue->Removals();
    if (inputQueue->Count() > 2) {
      inputQueue->WaitForRemoval(removals, 1);
      continue;
    }
    if (currentSlot == -1) currentSlot = inputQueue->FirstFreeSlot();
    if (currentSlot == -1) {
      inputQueue->WaitForRemoval(removals, 1);
      continue;
    }
    int32_t got = 0;
    ReadAt(pos, fileBuffers[currentSlot] + fillOffset, kFileBlockSize, &got);
    // A file cut while it plays ends where its data now ends: only the bytes
    // read are handed on, never what an earlier block left in the buffer.
    if (got <= 0) break;
    BufferRecord* slot = &slots[currentSlot];
    slot->end = static_cast<int32_t>(std::min<int64_t>(got, fileSize - pos));
    currentSlot = inputQueue->Push(slot);
    if (slot->end < std::min<int64_t>(kFileBlockSize, fileSize - pos)) break;
    pos += kFileBlockSize;
  }
  // Reached only at the end of the data, never on a stop (which returns
  // above): a file that cannot be opened or is empty ends at once. A file
  // that now ends before the size it had when opened was cut.
  ReportEndOfInput(pos >= fileSize);
}

void Receiver::SeekToTime(int64_t ms) {
  const int64_t t = std::min(ms, durationMs);
  Stop();
  if (!fileStream.is_open() || !fileStream.good()) OpenFileStream();

  // Without a duration there is nothing to estimate from: play from the start.
  if (durationMs <= 0) {
    fileStartPos = 0;
  } else {
    const int64_t percent = (t * 100) / durationMs;
    const int64_t target = percent * fileSize / 100;
    const int64_t start = AlignUp(std::max<int64_t>(target - kTailScan, 0), packetSize, syncOffset);
    auto parser = std::make_unique<TsParser>();
    int64_t targetPts = t * 90 + firstPts;
    if (targetPts >= kPtsPeriod) targetPts -= kPtsPeriod;

    uint8_t packet[kMaxPacketSize];
    int32_t got = 0;
    int64_t found = -1;
    int64_t p = start;
    bool backward = false;
    for (; p < fileSize; p += packetSize) {
      int64_t pts = -1;
      if (!ReadAt(p, packet, packetSize, &got)) break;
      if (!PacketPts(*parser, packet, got, &pts)) continue;
      const int64_t d = StampDistance(targetPts, pts);
      if (d > -kHalfSecond && d < kHalfSecond) {
        found = p;
        break;
      }
      if (d <= -kHalfSecond) {
        backward = true;
        break;
      }
    }
    for (; backward && p > 0; p -= packetSize) {
      int64_t pts = -1;
      if (ReadAt(p, packet, packetSize, &got) && PacketPts(*parser, packet, got, &pts) &&
          StampDistance(targetPts, pts) > 0) {
        found = p;
        break;
      }
    }
    // A search that found nothing keeps the previous start, already moved to
    // its prefix; only a new position is moved.
    if (found >= 0) {
      fileStartPos = found;
      if (hasTimecodePrefix && fileStartPos >= 4) fileStartPos -= 4;
    }
  }
  if (fileStopEvent != nullptr) ResetEvent(fileStopEvent);
  Start();
}
