// The process-wide trace sink behind OutputDebugStringW. Silent unless the
// environment variable PELLOWAY_TRACE is "stderr" or a file path, or a host
// installs a callback. Each call is one whole line (the Parts' texts end in
// "\n"); calls from several threads never interleave.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

void OutputDebugStringW(LPCWSTR text);

// Callback receiving every traced text as UTF-16, exactly as written.
using TraceCallback = std::function<void(const std::u16string&)>;
// Installs (or, with an empty function, removes) the host's callback.
void SetTraceCallback(TraceCallback callback);
// Reads PELLOWAY_TRACE again (it is otherwise read once, at the first trace).
void ReloadTraceTarget();

// Collects trace texts for tests while it lives.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  std::vector<std::u16string> Lines() const;
  bool Contains(const std::u16string& line) const;
  void Clear();

  struct State;  // the collected lines; registered with the sink

 private:
  State* state_;
};
