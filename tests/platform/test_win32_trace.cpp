/*
 * Checks where a line given to OutputDebugStringW ends up: in the live captures, in the installed
 * callback, and on the target that PELLOWAY_TRACE names. Captures and targets end with their
 * scope, but the callback has to be removed by hand. All of this is state of the whole process, so
 * a test that left any of it behind would affect the next ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/trace.h"

namespace {

// Sets PELLOWAY_TRACE for one test and restores the previous target after.
class TraceTarget {
 public:
  explicit TraceTarget(const char* value) {
    // The old value is copied, since changing the environment may invalidate the pointer from
    // getenv.
    if (const char* old = std::getenv("PELLOWAY_TRACE")) saved_ = old, hadValue_ = true;
    Apply(value);
  }
  ~TraceTarget() { Apply(hadValue_ ? saved_.c_str() : nullptr); }

 private:
  static void Apply(const char* value) {
    if (value != nullptr) {
      setenv("PELLOWAY_TRACE", value, 1);
    } else {
      unsetenv("PELLOWAY_TRACE");
    }
    // Changing the variable is not enough: the trace code is told to pick up the new target, both
    // on entry and on restore.
    ReloadTraceTarget();
  }
  std::string saved_;
  // Tells a variable that was unset from one that was set but empty, so that the destructor
  // restores the right one.
  bool hadValue_ = false;
};

std::u16string LineOf(int thread, int index) {
  return Utf8ToUtf16("Worker " + std::to_string(thread) + " wrote line " + std::to_string(index) +
                     ".\n");
}

TEST(Trace, LinesFromSeveralThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  TraceCapture capture;
  std::vector<std::u16string> callbackLines;
  // The vector has no lock of its own, so the test relies on the callback running for one line at
  // a time. Comparing it with the capture later also shows that both saw the same order.
  SetTraceCallback([&](const std::u16string& line) { callbackLines.push_back(line); });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) OutputDebugStringW(LineOf(t, i).c_str());
    });
  }
  for (auto& w : workers) w.join();
  // Removed once the workers are joined and before `callbackLines` goes away, because the callback
  // holds a reference to it.
  SetTraceCallback({});

  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(callbackLines, lines);
  // Threads may interleave freely, but within one thread the indexes must run 0, 1, 2 and so on; a
  // missing entry starts at 0.
  std::map<int, int> next;  // per thread, the index expected next
  for (const auto& line : lines) {
    const std::string text = Utf16ToUtf8(line);
    int thread = -1;
    int index = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "Worker %d wrote line %d.", &thread, &index), 2) << text;
    // sscanf ignores whatever follows the second number, so the line is rebuilt and compared whole
    // to catch a damaged ending.
    ASSERT_EQ(line, LineOf(thread, index));
    EXPECT_EQ(index, next[thread]++);
  }
}

TEST(Trace, CaptureSeesOnlyWhatIsTracedWhileItLives) {
  OutputDebugStringW(u"Before.\n");
  TraceCapture capture;
  OutputDebugStringW(u"During.\n");
  EXPECT_TRUE(capture.Contains(u"During.\n"));
  EXPECT_FALSE(capture.Contains(u"Before.\n"));
  EXPECT_FALSE(capture.Contains(u"During."));  // exact texts only
  {
    TraceCapture inner;
    OutputDebugStringW(u"Both.\n");
    EXPECT_EQ(inner.Lines(), std::vector<std::u16string>{u"Both.\n"});
  }
  EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{u"During.\n", u"Both.\n"}));
  capture.Clear();
  EXPECT_TRUE(capture.Lines().empty());
  OutputDebugStringW(nullptr);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(Trace, SilentByDefaultAndOnStandardErrorWhenAsked) {
  {
    TraceTarget target(nullptr);
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"Nobody hears this.\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  TraceTarget target("stderr");
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"Receiver: caf\u00e9 \u20ac.\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Receiver: caf\xc3\xa9 \xe2\x82\xac.\n");
}

TEST(Trace, AppendsToTheFileNamedByTheEnvironment) {
  // The process id keeps test runs going on at the same time out of each other's file.
  const std::string path = testing::TempDir() + "pelloway_trace_" + std::to_string(getpid());
  {
    // The inner scope closes the stream, so this text is in the file before the trace appends to
    // it.
    std::ofstream existing(path);
    existing << "earlier\n";
  }
  {
    TraceTarget target(path.c_str());
    OutputDebugStringW(u"First line.\n");
    OutputDebugStringW(u"Second line.\n");
  }
  OutputDebugStringW(u"Not in the file.\n");
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "earlier\nFirst line.\nSecond line.\n");
  std::remove(path.c_str());
}

}  // namespace
