// The HTTP client against real servers on 127.0.0.1: nginx serving files
// (plain, missing, behind Basic authentication) and a Node.js server sending
// the stream chunked, with hand-made framing, or cut off mid-stream.
#include <arpa/inet.h>
#include <netdb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/input_errors.h"
#include "input/receiver.h"
#include "input/socket_library.h"
#include "platform/win32/trace.h"
#include "support/servers.h"

#ifndef PELLOWAY_TEST_DIR
#define PELLOWAY_TEST_DIR "."
#endif

namespace {

using support::Connectable;
using support::FreePort;
using support::ServerProcess;

std::string MakeDir() {
  char dir[] = "/tmp/pelloway-http-XXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "";
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

struct Result {
  std::string delivered;
  bool finished = false;
  std::vector<std::u16string> trace;
  HRESULT failure = S_OK;  // what the receiver reported, if anything
  Receiver::InputEnd end = Receiver::InputEnd::None;
  std::chrono::milliseconds took{0};
};

// Runs the receiver against the server until the worker has finished (or
// 20 s passed), consuming slots as the parse-and-push thread would. With
// pauseMs the consumer stops taking slots for that long after the first one
// and again after every 2 MB, as a busy parse-and-push thread does.
Result Fetch(uint16_t port, const std::string& path, const std::string& authorization,
             int32_t version, int pauseMs = 0) {
  TraceCapture trace;
  const int users = SocketLibraryUsers();
  auto r = std::make_unique<Receiver>();
  r->httpVersion = version;
  Result out;
  std::atomic<int32_t> failure{S_OK};
  r->onInputFailed = [&failure](HRESULT hr) { failure = hr; };
  const auto begin = std::chrono::steady_clock::now();
  if (r->SetHttpRequest("127.0.0.1", std::to_string(port).c_str(), authorization.c_str(),
                        path.c_str(), "") != S_OK ||
      r->Init() != S_OK || r->Start() != S_OK) {
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t nextPause = 1;
  auto drain = [&] {
    while (r->inputQueue->Count() > 0) {
      if (pauseMs > 0 && out.delivered.size() >= nextPause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        nextPause = out.delivered.size() + 2000000;
      }
      const BufferRecord* slot = r->inputQueue->head->record;
      out.delivered.append(reinterpret_cast<const char*>(slot->data + slot->start),
                           static_cast<size_t>(slot->end - slot->start));
      r->inputQueue->Pop();
    }
  };
  while (!out.finished && std::chrono::steady_clock::now() < deadline) {
    WaitForSingleObject(r->inputQueue->itemAdded, 20);
    drain();
    out.finished = trace.Contains(u"Finished reading HTTP.\n");
  }
  out.end = r->InputEnded();
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  out.failure = failure;
  r->Stop();
  drain();
  out.trace = trace.Lines();
  // Every start of the socket library was matched by one clean-up.
  EXPECT_EQ(SocketLibraryUsers(), users);
  EXPECT_EQ(r->socket, Receiver::kInvalidSocket);
  return out;
}

bool Traced(const Result& r, const std::u16string& line) {
  for (const std::u16string& l : r.trace) {
    if (l == line) return true;
  }
  return false;
}

// A finished reception delivers the body whole, its last partly filled slot
// included.
void ExpectWhole(const Result& r, const std::string& body) {
  EXPECT_TRUE(r.finished);
  ASSERT_EQ(r.delivered.size(), body.size());
  size_t same = 0;
  while (same < body.size() && r.delivered[same] == body[same]) ++same;
  EXPECT_EQ(same, body.size()) << "first difference";
}

class Nginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v nginx >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
      return;
    }
    dir_ = new std::string(MakeDir());
    body_ = new std::string(Pattern(1500000));
    const std::string& d = *dir_;
    std::system(("mkdir -p " + d + "/www/private " + d + "/tmp").c_str());
    WriteFile(d + "/www/a.ts", *body_);
    WriteFile(d + "/www/private/a.ts", *body_);
    std::system(("printf 'user:%s\\n' \"$(openssl passwd -apr1 secret)\" > " + d + "/htpasswd").c_str());
    port_ = FreePort();
    // Served at full speed: the receiver stops reading while its pool is
    // full, so a slow reader loses nothing.
    server_ = support::StartNginx(d, port_, " keepalive_timeout 0;\n",
                                  "  root " + d + "/www;\n  location /private/ {\n" +
                                      "   auth_basic \"pelloway\";\n   auth_basic_user_file " + d +
                                      "/htpasswd;\n  }\n")
                  .release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    if (dir_ != nullptr) std::system(("rm -rf " + *dir_).c_str());
    delete dir_;
    delete body_;
    dir_ = nullptr;
    body_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr || !Connectable(port_)) GTEST_SKIP() << "nginx could not be started";
  }
  static std::string* dir_;
  static std::string* body_;
  static ServerProcess* server_;
  static uint16_t port_;
};
std::string* Nginx::dir_ = nullptr;
std::string* Nginx::body_ = nullptr;
ServerProcess* Nginx::server_ = nullptr;
uint16_t Nginx::port_ = 0;

TEST_F(Nginx, FileWithContentLengthArrivesWithoutItsHeader) {
  for (int32_t version : {0, 1}) {
    SCOPED_TRACE(version);
    const Result r = Fetch(port_, "/a.ts", "", version);
    ExpectWhole(r, *body_);
    EXPECT_TRUE(Traced(r, u"Http: Server returned 200 OK.\n"));
    EXPECT_EQ(r.trace.front(), u"Receiver constructor called.\n");
    EXPECT_TRUE(Traced(r, u"Create HTTP Socket called.\n"));
    EXPECT_TRUE(Traced(r, u"Creating completion port.\n"));
    EXPECT_FALSE(Traced(r, u"Http: Server will send chunked data.\n"));
  }
}

TEST_F(Nginx, MissingFileIsRefusedAndNothingQueued) {
  const Result r = Fetch(port_, "/missing.ts", "", 1);
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.delivered.empty());
  EXPECT_TRUE(Traced(r, u"Http: Didn't receive expected 200 OK response\n"));
}

TEST_F(Nginx, BasicCredentialsReachTheServerAndNeverTheTrace) {
  // "user:secret" and "user:wrong" in Base64.
  const Result good = Fetch(port_, "/private/a.ts", "Basic dXNlcjpzZWNyZXQ=", 1);
  ExpectWhole(good, *body_);
  const Result bad = Fetch(port_, "/private/a.ts", "Basic dXNlcjp3cm9uZw==", 1);
  EXPECT_TRUE(bad.delivered.empty());
  EXPECT_TRUE(Traced(bad, u"Http: Didn't receive expected 200 OK response\n"));
  for (const Result* r : {&good, &bad}) {
    for (const std::u16string& line : r->trace) {
      EXPECT_EQ(line.find(u"dXNlcj"), std::u16string::npos);
      EXPECT_EQ(line.find(u"Authorization"), std::u16string::npos);
    }
  }
}

TEST(HttpConnect, StopEndsAConnectThatGetsNoAnswer) {
  // A listener whose accept queue is full drops further SYNs, so a connect
  // to it waits for the kernel's time-out of minutes.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  TraceCapture trace;
  auto r = std::make_unique<Receiver>();
  ASSERT_EQ(r->SetHttpRequest("127.0.0.1", std::to_string(ntohs(a.sin_port)).c_str(), "", "/", ""),
            S_OK);
  ASSERT_EQ(r->Init(), S_OK);
  ASSERT_EQ(r->Start(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(trace.Contains(u"Invalid socket.\n"));  // still connecting
  const auto before = std::chrono::steady_clock::now();
  r->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_TRUE(trace.Contains(u"Invalid socket.\n"));
  EXPECT_FALSE(trace.Contains(u"Finished reading HTTP.\n"));
  EXPECT_EQ(r->socket, Receiver::kInvalidSocket);
  for (int fd : fillers) close(fd);
  close(listener);
}

class NodeServer : public ::testing::TestWithParam<const char*> {};

TEST_P(NodeServer, DeliversTheFileBytesWithoutFraming) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  const std::string dir = MakeDir();
  const std::string body = Pattern(1200000);
  WriteFile(dir + "/a.ts", body);
  const uint16_t port = FreePort();
  Result r;
  {
    ServerProcess server({"node", PELLOWAY_TEST_DIR "/http_server.js", std::to_string(port), dir + "/a.ts",
                          GetParam()},
                         port);
    ASSERT_TRUE(Connectable(port));
    r = Fetch(port, "/a.ts", "", 1);
  }
  std::system(("rm -rf " + dir).c_str());
  const std::string mode = GetParam();
  if (mode == "cut") {
    // The server drops the connection half-way: reception ends by itself.
    EXPECT_TRUE(r.finished);
    const std::string half = body.substr(0, body.size() / 2);
    ExpectWhole(r, half);
    EXPECT_EQ(r.end, Receiver::InputEnd::Cut);
    return;
  }
  if (mode == "split") {
    // The header came in pieces: the first were too short to judge.
    EXPECT_TRUE(Traced(r, u"Http: Incomplete response.\n"));
    EXPECT_FALSE(Traced(r, u"Http: Server will send chunked data.\n"));
  } else {
    EXPECT_TRUE(Traced(r, u"Http: Server will send chunked data.\n"));
  }
  ExpectWhole(r, body);
  // The end of the body ends the input, as the end of a file does.
  EXPECT_EQ(r.end, Receiver::InputEnd::Whole);
}

INSTANTIATE_TEST_SUITE_P(Modes, NodeServer, ::testing::Values("chunked", "framed", "cut", "split"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace

namespace {

// Two instances of the misbehaving server: the main one, and another host
// (another port) that its redirects point to.
class Misbehaving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return;
    dir_ = new std::string(MakeDir());
    body_ = new std::string(Pattern(5618380));
    WriteFile(*dir_ + "/a.ts", *body_);
    port_ = FreePort();
    other_ = FreePort();
    const std::string script = PELLOWAY_TEST_DIR "/misbehaving_http.py";
    server_ = new ServerProcess({"python3", script, std::to_string(port_), *dir_ + "/a.ts",
                                 std::to_string(other_)},
                                port_);
    otherServer_ = new ServerProcess({"python3", script, std::to_string(other_), *dir_ + "/a.ts"}, other_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete otherServer_;
    server_ = otherServer_ = nullptr;
    if (dir_ != nullptr) std::system(("rm -rf " + *dir_).c_str());
    delete dir_;
    delete body_;
    dir_ = body_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr || !server_->Ready() || !otherServer_->Ready()) {
      GTEST_SKIP() << "python3 could not start the test servers";
    }
  }
  static std::string* dir_;
  static std::string* body_;
  static ServerProcess* server_;
  static ServerProcess* otherServer_;
  static uint16_t port_;
  static uint16_t other_;
};
std::string* Misbehaving::dir_ = nullptr;
std::string* Misbehaving::body_ = nullptr;
ServerProcess* Misbehaving::server_ = nullptr;
ServerProcess* Misbehaving::otherServer_ = nullptr;
uint16_t Misbehaving::port_ = 0;
uint16_t Misbehaving::other_ = 0;

// "u@x:pa@ss" in Base64, as the location parser builds it.
constexpr const char* kCredentials = "Basic dUB4OnBhQHNz";

void ExpectNoCredentials(const Result& r) {
  for (const std::u16string& line : r.trace) {
    EXPECT_EQ(line.find(u"dUB4OnBhQHNz"), std::u16string::npos);
    EXPECT_EQ(line.find(u"pa@ss"), std::u16string::npos);
  }
}

TEST_F(Misbehaving, APausingConsumerLosesNoByte) {
  // The pool holds 1 MB; the server sends 5.6 MB as fast as TCP lets it
  // while the consumer sleeps half a second at a time.
  for (const char* path : {"/plain.ts", "/chunked.ts"}) {
    SCOPED_TRACE(path);
    const Result r = Fetch(port_, path, "", 1, 500);
    ExpectWhole(r, *body_);
    EXPECT_EQ(r.failure, S_OK);
    EXPECT_EQ(r.end, Receiver::InputEnd::Whole);
  }
}

TEST_F(Misbehaving, BodyEndsAtItsContentLengthOnAKeptAliveConnection) {
  const Result r = Fetch(port_, "/keepalive.ts", "", 1);
  ExpectWhole(r, *body_);
  EXPECT_EQ(r.end, Receiver::InputEnd::Whole);
  // The server keeps the connection open for 30 s after the body.
  EXPECT_LT(r.took, std::chrono::seconds(10));
}

TEST_F(Misbehaving, AnswersAreJudgedByTheirStatusCode) {
  struct Case {
    const char* path;
    HRESULT failure;  // S_OK: the body arrives whole
  };
  const Case cases[] = {
      {"/ok-lower.ts", S_OK},
      {"/bare.ts", S_OK},
      {"/hop/5/x.ts", S_OK},  // five redirects are followed
      {"/hops-abs/3/x.ts", S_OK},
      {"/hop/6/x.ts", kHttpTooManyRedirects},
      {"/missing.ts", HttpStatusResult(404)},
      {"/teapot.ts", HttpStatusResult(418)},
      {"/header/60000.ts", S_OK},  // a long header within the 64 KB bound
      {"/header/70000.ts", kHttpHeaderTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = Fetch(port_, c.path, "", 1);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.failure, c.failure);
    if (c.failure == S_OK) {
      ExpectWhole(r, *body_);
    } else {
      EXPECT_TRUE(r.delivered.empty());
      EXPECT_LT(r.took, std::chrono::seconds(5));
      EXPECT_EQ(r.end, Receiver::InputEnd::None);
    }
  }
}

TEST_F(Misbehaving, CredentialsFollowRedirectsOnlyToTheirOwnServer) {
  // /to-private.ts redirects on the same server, which wants the
  // credentials; /away.ts to another, which refuses any.
  for (const char* path : {"/private.ts", "/to-private.ts", "/away.ts"}) {
    SCOPED_TRACE(path);
    const Result r = Fetch(port_, path, kCredentials, 1);
    ExpectWhole(r, *body_);
    EXPECT_EQ(r.failure, S_OK);
    ExpectNoCredentials(r);
  }
  const Result refused = Fetch(port_, "/private.ts", "", 1);
  EXPECT_EQ(refused.failure, HttpStatusResult(401));
}

TEST(HttpConnect, ARefusedConnectionAndAnUnknownHostFailAtOnce) {
  struct Case {
    const char* host;
    const char* service;
    HRESULT failure;
  };
  // Port 1 of the loopback has no listener here; ".invalid" never resolves.
  const Case cases[] = {
      {"127.0.0.1", "1", HResultFromSocketError(ECONNREFUSED)},
      {"nosuchhost.invalid", "80", HResultFromSocketError(EAI_NONAME)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = std::make_unique<Receiver>();
    std::atomic<int32_t> failure{S_OK};
    r->onInputFailed = [&failure](HRESULT hr) { failure = hr; };
    ASSERT_EQ(r->SetHttpRequest(c.host, c.service, "", "/x.ts", ""), S_OK);
    ASSERT_EQ(r->Init(), S_OK);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(r->Start(), S_OK);
    while (failure == S_OK && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    r->Stop();
  }
}

}  // namespace
