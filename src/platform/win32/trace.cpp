// The process-wide trace sink. One lock serialises every receiver, so each
// traced text reaches each of them whole and in the same order.
#include "platform/win32/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/text.h"

// Has its own lock, so reading a capture does not wait for the sink. Where both locks are needed,
// the sink's is taken first.
struct TraceCapture::State {
  std::mutex lock;
  std::vector<std::u16string> lines;
};

namespace {

struct Sink {
  // Recursive so that a callback that traces does not deadlock.
  std::recursive_mutex lock;
  bool configured = false;
  bool toStderr = false;
  FILE* file = nullptr;
  TraceCallback callback;
  std::vector<TraceCapture::State*> captures;

  // Reads PELLOWAY_TRACE once, at the first trace.
  void Configure() {
    if (configured) return;
    configured = true;
    toStderr = false;
    // A file is open here only on a reload, since the first call starts with none.
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    const char* target = std::getenv("PELLOWAY_TRACE");
    if (target == nullptr || *target == '\0') return;
    if (std::strcmp(target, "stderr") == 0) {
      toStderr = true;
      return;
    }
    // Appends to what the file already holds. If the open fails, file stays null and texts skip it
    // until the next reload.
    file = std::fopen(target, "a");
  }
};

// Never destroyed: threads may trace while the process exits.
Sink& TheSink() {
  static auto* sink = new Sink;
  return *sink;
}

void WriteWhole(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed after each text, so that what was traced has left the stdio buffer if the process then
  // aborts.
  std::fflush(stream);
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  const std::u16string line(text);
  Sink& sink = TheSink();
  std::lock_guard lock(sink.lock);
  sink.Configure();
  if (sink.toStderr || sink.file != nullptr) {
    const std::string utf8 = Utf16ToUtf8(line);
    if (sink.toStderr) WriteWhole(stderr, utf8);
    if (sink.file != nullptr) WriteWhole(sink.file, utf8);
  }
  // Runs with the sink's lock held, so other tracing threads wait for it. Captures come
  // afterwards: if the callback traces "b" while handling "a", they store "b" first.
  if (sink.callback) sink.callback(line);
  for (auto* capture : sink.captures) {
    std::lock_guard captureLock(capture->lock);
    capture->lines.push_back(line);
  }
}

void SetTraceCallback(TraceCallback callback) {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.lock);
  sink.callback = std::move(callback);
}

void ReloadTraceTarget() {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.lock);
  // Clearing the flag makes Configure run again; both steps share one lock, so no trace sees the
  // target half changed.
  sink.configured = false;
  sink.Configure();
}

TraceCapture::TraceCapture() : state_(new State) {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.lock);
  sink.captures.push_back(state_);
}

TraceCapture::~TraceCapture() {
  {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.lock);
    auto& captures = sink.captures;
    // The constructor registered state_ and copying is deleted, so the search finds it.
    // OutputDebugStringW walks the list under this same lock, so once the entry is gone no tracing
    // thread can still reach the state deleted below.
    captures.erase(std::find(captures.begin(), captures.end(), state_));
  }
  delete state_;
}

std::vector<std::u16string> TraceCapture::Lines() const {
  std::lock_guard lock(state_->lock);
  // Returns a copy, which the caller can walk while other threads go on tracing.
  return state_->lines;
}

bool TraceCapture::Contains(const std::u16string& line) const {
  std::lock_guard lock(state_->lock);
  // Matches a whole traced text, including its trailing newline, not a part of one.
  return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
}

void TraceCapture::Clear() {
  std::lock_guard lock(state_->lock);
  state_->lines.clear();
}
