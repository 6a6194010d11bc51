// The file's duration and seek analysis on arbitrary bytes: the packet grid,
// the timing PID, the clock stretches and the seek positions, read from a file
// that holds exactly the input.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "input/receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In memory where the machine has a tmpfs for it: one file written per run.
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/pelloway-fuzz-duration-" + std::to_string(getpid()) + ".ts";
  static Receiver* const receiver = new Receiver;  // 2.5 MB of buffers: made once
  Receiver& r = *receiver;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  r.fileStream.close();
  r.fileStream.clear();
  r.fileStream.open(path, std::ios::in | std::ios::binary);
  r.fileSize = static_cast<int64_t>(size);
  r.durationMs = 0;
  const int64_t duration = r.ComputeDuration();
  if (duration < 0) return 0;
  if (r.syncOffset < 0 || r.syncOffset >= r.fileSize) __builtin_trap();
  if (r.stretchCount < 1 || r.stretchCount > Receiver::kMaxStretches) __builtin_trap();
  int64_t total = 0;
  for (int32_t i = 0; i < r.stretchCount; ++i) {
    const Receiver::ClockStretch& s = r.stretches[i];
    if (s.startMs != total || s.lengthMs < 0 || s.startPos > s.endPos || s.endPos > r.fileSize) __builtin_trap();
    total += s.lengthMs;
  }
  if (total != duration) __builtin_trap();
  for (const int64_t ms : {int64_t{1}, duration / 3, duration / 2, duration - 1, duration}) {
    const int64_t pos = r.FindSeekPosition(ms);
    if (pos < -1 || pos >= r.fileSize + (r.fileSize == 0 ? 1 : 0)) __builtin_trap();
  }
  return 0;
}
