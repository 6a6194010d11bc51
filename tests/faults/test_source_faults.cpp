// Faults of HTTP servers (Node on 127.0.0.1) and of files: each ends the
// reception with the trace or the outcome the input gives, delivers what
// arrived whole, and leaves a filter that is destroyed within its bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "faults/rig.h"
#include "filter/event_codes.h"
#include "platform/win32/trace.h"
#include "support/servers.h"

namespace {

using faults::Rig;

using support::FreePort;

// node bad_http.js PORT FILE MODE, until the test ends.
class BadServer {
 public:
  BadServer(const std::string& file, const std::string& mode) : port_(FreePort()) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const std::string script = std::string(PELLOWAY_FAULTS_DIR) + "/bad_http.js";
      const std::string port = std::to_string(port_);
      execlp("node", "node", script.c_str(), port.c_str(), file.c_str(), mode.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    char text[16] = {};
    ready_ = read(out[0], text, sizeof text - 1) > 0 && std::string(text).find("listening") == 0;
    close(out[0]);
  }
  ~BadServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }

 private:
  uint16_t port_;
  int pid_ = -1;
  bool ready_ = false;
};

bool WaitForTrace(const TraceCapture& trace, const std::u16string& line, int milliseconds) {
  for (int waited = 0; !trace.Contains(line); waited += 10) {
    if (waited >= milliseconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool HaveNode() { return std::system("node --version > /dev/null 2>&1") == 0; }

struct HttpCase {
  const char* mode;
  bool analysed;  // enough of the stream arrives for the analysis to finish
  const char16_t* trace;
};

class HttpFaults : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpFaults, ReceptionEndsCleanly) {
  const HttpCase c = GetParam();
  const std::string file = faults::StreamFile(8);
  if (file.empty()) GTEST_SKIP() << "ffmpeg missing";
  if (!HaveNode()) GTEST_SKIP() << "node missing";
  BadServer server(file, c.mode);
  ASSERT_TRUE(server.Ready());
  const auto payloads = faults::PesPayloads(file, 0x100);
  const faults::PayloadSet pes(payloads.begin(), payloads.end());
  TraceCapture trace;
  faults::Watchdog watchdog(40, std::string("the HTTP case ") + c.mode);
  {
    Rig rig;
    ASSERT_EQ(rig.Load(server.Url()), S_OK);
    ASSERT_TRUE(WaitForTrace(trace, u"Finished reading HTTP.\n", 10000))
        << "reception did not end";
    if (c.trace != nullptr) {
      EXPECT_TRUE(trace.Contains(c.trace));
    }
    if (!c.analysed) {
      EXPECT_FALSE(rig.WaitForEvent(kEventAnalysisDone, 300));
      return;
    }
    ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 10000));
    ASSERT_GE(rig.ConnectSinks(), 1);
    ASSERT_EQ(rig.Play(), S_OK);
    rig.WaitForSamples(faults::kVideo, payloads.size(), 1500);
    rig.Stop();
    const auto video = rig.Samples(faults::kVideo);
    EXPECT_GT(video.size(), 10u);
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_TRUE(pes.count(video[i].data) > 0) << "video sample " << i << " is not whole";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpFaults,
    ::testing::Values(HttpCase{"midchunk", true, nullptr},
                      HttpCase{"header", false, u"Http: Incomplete response.\n"},
                      // A size whose CR LF would not fit the counters ends the body
                      // before it; one that fits is a body the close ends.
                      HttpCase{"hugechunk", false, nullptr},
                      HttpCase{"bigchunk", true, nullptr}),
    [](const ::testing::TestParamInfo<HttpCase>& info) { return std::string(info.param.mode); });

TEST(FileFaults, FileTruncatedWhileItPlays) {
  const std::string source = faults::StreamFile(20);
  if (source.empty()) GTEST_SKIP() << "ffmpeg missing";
  const std::string file = faults::TempPath("truncated.ts");
  std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
  const auto size = std::filesystem::file_size(file);
  faults::Watchdog watchdog(40, "the truncated-file case");
  {
    Rig rig;
    rig.SetDeliveryDelay(5);
    ASSERT_EQ(rig.Load(file), S_OK);
    ASSERT_TRUE(rig.WaitForEvent(kEventAnalysisDone, 10000));
    ASSERT_GE(rig.ConnectSinks(), 1);
    ASSERT_EQ(rig.Play(), S_OK);
    ASSERT_TRUE(rig.WaitForSamples(faults::kVideo, 10, 10000));
    std::filesystem::resize_file(file, size / 3);
    // Delivery comes to rest: nothing new for a second.
    size_t seen = 0;
    for (int i = 0; i < 30; ++i) {
      const size_t now = rig.SampleCount(faults::kVideo);
      if (now == seen && i > 0) break;
      seen = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(rig.SampleCount(faults::kVideo), seen) << "delivery did not come to rest";
    // What was read before the cut arrives whole, and nothing after it.
    const auto payloads = faults::PesPayloads(source, 0x100);
    const faults::PayloadSet pes(payloads.begin(), payloads.end());
    // A reader that got ahead may have read the whole file before the cut.
    EXPECT_LE(seen, payloads.size());
    const auto video = rig.Samples(faults::kVideo);
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_TRUE(pes.count(video[i].data) > 0) << "video sample " << i << " is not whole";
    }
    rig.Stop();
  }
  std::remove(file.c_str());
}

TEST(FileFaults, PathThatDoesNotExist) {
  faults::Watchdog watchdog(30, "the missing-file case");
  const std::string missing = faults::TempPath("missing/none.ts");
  Rig rig;
  // An unopenable file is no error of Load: the reader ends at once.
  EXPECT_EQ(rig.Load(missing), S_OK);
  LPWSTR current = nullptr;
  ASSERT_EQ(rig.filter->GetCurFile(&current, nullptr), S_OK);
  CoTaskMemFree(current);
  EXPECT_FALSE(rig.WaitForEvent(kEventDataReceived, 300));
  EXPECT_EQ(rig.EventCount(kEventAnalysisDone), 0);
  EXPECT_EQ(rig.Play(), S_OK);
  EXPECT_EQ(rig.Stop(), S_OK);
}

TEST(FileFaults, LocationsThatAreNoSource) {
  faults::Watchdog watchdog(30, "the refused locations");
  for (const char* location : {"ftp://host/x.ts", "http://", "relative.ts", "/no/extension"}) {
    Rig rig;
    EXPECT_EQ(rig.Load(location), E_FAIL) << location;
    EXPECT_EQ(rig.EventCount(kEventReceiverStarted), 0) << location;
  }
}

}  // namespace
