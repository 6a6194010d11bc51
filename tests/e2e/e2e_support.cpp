/*
 * Runs programs as child processes with a time limit, and takes transport stream files apart so
 * tests can compare them with what a program delivered. RunCapture is the base for the command
 * helpers: it sends both outputs to files in a temporary folder, waits, then reads them back. On
 * the stream side, ReadPes cuts a file into PES payloads, FindRun locates delivered bytes among
 * them, and ExpectWholeStream turns that into test failures.
 */
#include "e2e/e2e_support.h"

#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace e2e {

namespace {

// Polls every 5 ms, since wait4 with WNOHANG returns 0 while the child runs. Past the deadline the
// child is killed and then waited for, so no zombie is left; the result is -1 and peakKb stays as
// it was. Death by signal 11 gives 128 + 11 = 139.
int WaitWithTimeout(pid_t pid, int timeoutMs, long* peakKb) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *peakKb = usage.ru_maxrss;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

CommandResult RunCapture(const std::vector<std::string>& argv, int timeoutMs) {
  CommandResult result;
  const std::string dir = MakeTempDir();
  const std::string out = dir + "/out", err = dir + "/err";
  const pid_t pid = fork();
  // Output goes to files, so a talkative program cannot block on a full pipe while the parent
  // merely polls for its exit. Input from /dev/null gives end of file at once.
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(in, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 is the shell's status for a command not found. _exit
    // skips the exit handlers and buffered output that fork copied from the test process.
    _exit(127);
  }
  if (pid > 0) result.status = WaitWithTimeout(pid, timeoutMs, &result.peakKb);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  RemoveTree(dir);
  return result;
}

CommandResult RunPelloway(const std::vector<std::string>& args, int timeoutMs) {
  std::vector<std::string> argv = {PELLOWAY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCapture(argv, timeoutMs);
}

std::string MakeTempDir() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/pelloway-e2e-XXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "/tmp";
}

void RemoveTree(const std::string& path) {
  // With an error code, a failed removal is ignored and does not throw.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes can be read back
  // straight away.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string SamplePath() { return std::string(PELLOWAY_SOURCE_DIR) + "/samples/demo.ts"; }

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // A missing ffmpeg (127) and a run stopped after 60 seconds (-1) both count as failure.
  return RunCapture(argv, 60000).status == 0;
}

Nginx::Nginx(const std::string& root) : dir_(MakeTempDir()), port_(FreePort()) {
  // Without nginx, server_ stays null and Ready() is false.
  if (!HaveProgram("nginx")) return;
  server_ = support::StartNginx(dir_, port_, "", "  root " + root + ";\n");
}

Nginx::~Nginx() {
  // The server goes first, because its folder must outlast it.
  server_.reset();
  RemoveTree(dir_);
}

std::string Nginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<Pes> ReadPes(const std::string& path, uint16_t pid) {
  const std::string data = ReadFile(path);
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  std::vector<Pes> out;
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    const uint8_t* p = b + at;
    // The PID is 13 bits: the low five of the second byte, then the third. 0x41, 0x00 gives 0x100.
    if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != pid) continue;
    const bool start = (p[1] & 0x40) != 0;
    const int control = p[3] >> 4 & 3;
    // Bit 0 means the packet has a payload, bit 1 that an adaptation field comes before it.
    if ((control & 1) == 0) continue;
    size_t offset = 4;
    // The length byte does not count itself: a field of 7 puts the payload at 4 + 1 + 7 = 12.
    if ((control & 2) != 0) offset += 1 + p[4];
    if (offset >= 188) continue;
    const uint8_t* payload = p + offset;
    size_t length = 188 - offset;
    if (start) {
      if (length < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) continue;
      Pes pes;
      // Nine fixed bytes plus the optional part, whose length is in the ninth: 5 bytes of PTS make
      // 14.
      const size_t header = 9 + payload[8];
      if ((payload[7] & 0x80) != 0) {
        const uint8_t* t = payload + 9;
        pes.hasPts = true;
        // The 33 bits are spread as 3, 8, 7, 8 and 7, with marker bits between. 0x21, 0x00, 0x05,
        // 0xBF, 0x21 gives 65536 + 24448 + 16 = 90000, one second.
        pes.pts = (int64_t{t[0]} >> 1 & 7) << 30 | int64_t{t[1]} << 22 | (int64_t{t[2]} >> 1) << 15 |
                  int64_t{t[3]} << 7 | t[4] >> 1;
      }
      if (header > length) continue;
      pes.payload.assign(payload + header, payload + length);
      out.push_back(std::move(pes));
    } else if (!out.empty()) {
      out.back().payload.insert(out.back().payload.end(), payload, payload + length);
    }
  }
  return out;
}

std::vector<uint8_t> Concatenate(const std::vector<Pes>& pes) {
  std::vector<uint8_t> all;
  for (const Pes& p : pes) all.insert(all.end(), p.payload.begin(), p.payload.end());
  return all;
}

// Tries each PES as the start and matches whole payloads until one differs or would overrun. With
// payloads of 3, 4 and 5 bytes, 9 played bytes equal to the last two give {1, 2}. Bytes that end
// inside a payload give no run.
std::optional<PesRun> FindRun(const std::vector<Pes>& pes, const std::vector<uint8_t>& played) {
  for (size_t first = 0; first < pes.size(); ++first) {
    size_t at = 0;
    size_t i = first;
    while (i < pes.size() && at + pes[i].payload.size() <= played.size() &&
           std::equal(pes[i].payload.begin(), pes[i].payload.end(),
                      played.begin() + static_cast<std::ptrdiff_t>(at))) {
      at += pes[i].payload.size();
      ++i;
    }
    if (at == played.size() && i > first) return PesRun{first, i - first};
  }
  return std::nullopt;
}

void ExpectWholeStream(const std::vector<Pes>& pes, const std::vector<uint8_t>& played,
                       size_t maxSkipped, size_t tailBytes) {
  const auto run = FindRun(pes, played);
  // ASSERT leaves this function on failure, so run is not read when empty.
  ASSERT_TRUE(run.has_value()) << "the delivered bytes are no run of whole PES payloads";
  EXPECT_LE(run->first, maxSkipped) << "PES skipped at the start";
  size_t missing = 0;
  for (size_t i = run->first + run->count; i < pes.size(); ++i) missing += pes[i].payload.size();
  EXPECT_LE(missing, tailBytes) << "PES missing at the end: " << pes.size() - run->first - run->count;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return {s.begin(), s.end()};
}

Json ProbeJson(const std::string& location, int* status) {
  const CommandResult r = RunPelloway({"probe", location, "--json", "--timeout", "8"});
  if (status != nullptr) *status = r.status;
  const auto json = ParseJson(r.out);
  // EXPECT is used because ASSERT cannot return from a function with a value; the caller then gets
  // an empty Json.
  EXPECT_TRUE(json.has_value()) << "probe printed no JSON: " << r.out << r.err;
  return json.value_or(Json{});
}

Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return picture;
  // The format must be set before PNG_IMAGE_SIZE, which depends on it: 4 bytes per pixel, so 4 x 2
  // pixels need 32.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  // The size is filled in only after the pixels were read, so a failed read leaves the picture
  // empty.
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0) {
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba = std::move(rgba);
  }
  png_image_free(&image);
  return picture;
}


}  // namespace e2e
