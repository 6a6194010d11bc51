#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "input/http_text.h"
#include "input/receiver.h"

namespace {

TEST(HttpRequest, ExactBytes) {
  struct Case {
    int32_t version;
    const char* auth;
    const char* path;
    const char* query;
    const char* request;
  };
  const Case cases[] = {
      {0, "", "/live/a.ts", "", "GET /live/a.ts HTTP/1.0\r\nHost: H\r\n\r\n"},
      {1, "", "live", "", "GET /live HTTP/1.1\r\nHost: H\r\n\r\n"},
      {0, "", "/", "", "GET / HTTP/1.0\r\nHost: H\r\n\r\n"},
      {0, "", "", "", "GET / HTTP/1.0\r\nHost: H\r\n\r\n"},
      {0, "", "/s", "a=1", "GET /s?a=1 HTTP/1.0\r\nHost: H\r\n\r\n"},
      {0, "", "/s", "?a=1", "GET /s?a=1 HTTP/1.0\r\nHost: H\r\n\r\n"},
      {1, "Basic dTpw", "/s", "",
       "GET /s HTTP/1.1\r\nHost: H\r\nAuthorization: Basic dTpw\r\n\r\n"},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<Receiver>();
    r->httpVersion = c.version;
    ASSERT_EQ(r->SetHttpRequest("H", "8080", c.auth, c.path, c.query), S_OK);
    EXPECT_EQ(r->httpRequest, c.request);
    EXPECT_EQ(r->httpHost, "H");
    EXPECT_EQ(r->httpService, "8080");
    EXPECT_EQ(r->isHttp, 1);
  }
}

TEST(HttpRequest, RequestLongerThanTheSendBufferIsRefused) {
  auto r = std::make_unique<Receiver>();
  const std::string fixed = "GET / HTTP/1.0\r\nHost: H\r\n\r\n";
  const std::string fits(4095 - fixed.size(), 'p');
  EXPECT_EQ(r->SetHttpRequest("H", "80", "", ("/" + fits).c_str(), ""), S_OK);
  EXPECT_EQ(r->httpRequest.size(), 4095u);
  auto refused = std::make_unique<Receiver>();
  EXPECT_EQ(refused->SetHttpRequest("H", "80", "", ("/" + fits + "p").c_str(), ""), E_INVALIDARG);
  EXPECT_EQ(refused->isHttp, 0);
  EXPECT_TRUE(refused->httpRequest.empty());
}

int32_t Parse(const std::string& text, int32_t* headerLength, int32_t* chunked) {
  *headerLength = -1;
  *chunked = 0;
  return ParseHttpResponse(reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<int32_t>(text.size()), headerLength, chunked);
}

TEST(HttpResponse, StatusHeaderEndAndChunkedDetection) {
  struct Case {
    std::string text;
    int32_t result;
    int32_t headerLength;
    int32_t chunked;
  };
  const Case cases[] = {
      {"HTTP/1.0 200", 0, -1, 0},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody", 200, 30, 0},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", 0, -1, 0},
      {"HTTP/1.1 200 Ok\r\n\r\n", -1, -1, 0},
      {"HTTP/1.1 302 Found\r\n\r\n", -1, -1, 0},
      {"HTTP/1.1 200 OK\nA: b\n\nxy", 200, 22, 0},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding:  Chunked  \r\n\r\n", 200, 50, 1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 200, 53, 0},
  };
  for (const Case& c : cases) {
    int32_t headerLength;
    int32_t chunked;
    EXPECT_EQ(Parse(c.text, &headerLength, &chunked), c.result) << c.text;
    EXPECT_EQ(headerLength, c.headerLength) << c.text;
    EXPECT_EQ(chunked, c.chunked) << c.text;
  }
}

TEST(HttpHeaders, SplitTrimsUpperCasesNamesAndKeepsTheBodyStart) {
  HttpHeaderList list;
  const int32_t pairs =
      SplitHttpHeaders("HTTP/1.1 200 OK\r\n  content-Type : video/mp2t \r\nX-Empty:\r\n\r\nBODY", list);
  ASSERT_EQ(pairs, 3);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"HTTP/1.1", "200 OK"}));
  EXPECT_EQ(list[1], (std::pair<std::string, std::string>{"CONTENT-TYPE", "video/mp2t"}));
  EXPECT_EQ(list[2], (std::pair<std::string, std::string>{"X-EMPTY", ""}));
  EXPECT_EQ(list[3], (std::pair<std::string, std::string>{"", "BODY"}));
  EXPECT_EQ(FindHeader(list, "CONTENT-TYPE"), 1);
  EXPECT_EQ(FindHeader(list, "Content-Type"), -1);
}

TEST(HttpText, TrimAndCase) {
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(TrimSpaces(" a b \t"), "a b \t");
  EXPECT_EQ(ToLowerCopy("ChUnKeD"), "chunked");
  std::string upper = "Transfer-encoding";
  ToUpperInPlace(upper);
  EXPECT_EQ(upper, "TRANSFER-ENCODING");
  EXPECT_EQ(WideToUtf8(u"h\u00e9"), "h\xc3\xa9");
  EXPECT_EQ(WideToUtf8(u""), "");
}

}  // namespace
