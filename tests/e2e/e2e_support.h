// Running the pelloway command as a user would, and reading streams
// independently of it: transport packets, PES payloads and their PTS.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/json_value.h"
#include "support/servers.h"

namespace e2e {

struct CommandResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 not started
  std::string out;
  std::string err;
  long peakKb = 0;  // peak resident memory of the program
};

// build/pelloway with these arguments, waiting at most timeoutMs.
CommandResult RunPelloway(const std::vector<std::string>& args, int timeoutMs = 30000);
// Any program; output captured the same way.
CommandResult RunCapture(const std::vector<std::string>& argv, int timeoutMs = 30000);

std::string MakeTempDir();
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<std::string> ReadLines(const std::string& path);
bool HaveProgram(const std::string& name);
// The committed sample stream.
std::string SamplePath();

// ffmpeg -nostdin -v error -y ARGS...; true on success.
bool Ffmpeg(const std::vector<std::string>& args);

using support::Connectable;
using support::FreePort;
using support::ServerProcess;

// nginx serving `root` on 127.0.0.1:port from a temporary prefix.
// A stream ffmpeg writes once for a whole test suite, in a folder of its
// own; the suite's tests skip when ffmpeg could not write it. A suite derives
// from StreamSuite<ItsOwnClass> (so that each keeps its own stream) and calls
// WriteStream from its SetUpTestSuite.
template <typename Suite, typename Base = ::testing::Test>
class StreamSuite : public Base {
 protected:
  // ffmpeg ARGS... DIR/name; file_ is set when it succeeded.
  static void WriteStream(const std::string& name, std::vector<std::string> args) {
    dir_ = new std::string(MakeTempDir());
    const std::string path = *dir_ + "/" + name;
    args.push_back(path);
    if (HaveProgram("ffmpeg") && Ffmpeg(args)) file_ = new std::string(path);
  }
  static void TearDownTestSuite() {
    if (dir_ != nullptr) RemoveTree(*dir_);
    delete dir_;
    delete file_;
    dir_ = nullptr;
    file_ = nullptr;
  }
  void SetUp() override {
    if (file_ == nullptr) GTEST_SKIP() << "ffmpeg could not write the test stream";
  }

  static inline std::string* dir_ = nullptr;
  static inline std::string* file_ = nullptr;
};

// A StreamSuite whose tests each write their outputs into a folder of
// their own, out_, removed after the test.
template <typename Suite, typename Base = ::testing::Test>
class OutputSuite : public StreamSuite<Suite, Base> {
 protected:
  void SetUp() override {
    StreamSuite<Suite, Base>::SetUp();
    out_ = MakeTempDir();
  }
  void TearDown() override { RemoveTree(out_); }

  std::string out_;
};

class Nginx {
 public:
  explicit Nginx(const std::string& root);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  bool Ready() const { return server_ != nullptr && server_->Ready(); }
  std::string Url(const std::string& path) const;

 private:
  std::string dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

struct Pes {
  bool hasPts = false;
  int64_t pts = 0;
  std::vector<uint8_t> payload;
};

// The PES packets of one PID of a file of 188-byte packets, in order.
std::vector<Pes> ReadPes(const std::string& path, uint16_t pid);
std::vector<uint8_t> Concatenate(const std::vector<Pes>& pes);

// Where the bytes a pin delivered are the concatenation of
// pes[first, first + count): pins deliver whole PES payloads in order.
struct PesRun {
  size_t first = 0;
  size_t count = 0;
};
std::optional<PesRun> FindRun(const std::vector<Pes>& pes, const std::vector<uint8_t>& played);

// The delivery covers the stream from at most maxSkipped PES after its start
// to its last PES; tailBytes may be missing at the end (an HTTP source hands
// on its input in slots of 50,008 bytes, and the last part slot of a
// response that ends is not passed on).
void ExpectWholeStream(const std::vector<Pes>& pes, const std::vector<uint8_t>& played,
                       size_t maxSkipped, size_t tailBytes = 0);

std::vector<uint8_t> FileBytes(const std::string& path);

// The pixels of a PNG, read by libpng as 8-bit RGBA; empty when unreadable.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};
Picture ReadPng(const std::string& path);

// probe --json of a location, parsed; fails the test when it does not parse.
Json ProbeJson(const std::string& location, int* status = nullptr);

}  // namespace e2e
