/*
 * Checks the text side of HTTP input: building a GET request, reading a reply's header, following
 * a redirect, splitting headers and a few string helpers. The larger tests run a table of cases
 * through one call and compare exact bytes or values. The request tests work through a Receiver:
 * SetHttpRequest fills httpHost, httpService and httpRequest, and FollowRedirect rewrites these
 * from what it finds there, so it has to come second. Each table case gets a new Receiver, so no
 * state carries over.
 */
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
  // A path gains a leading slash if it has none, so "live" becomes "/live" and "" becomes "/". A
  // query is joined with exactly one question mark, whether or not it brings its own. The port
  // shows up in httpService but not in the Host header, even when it is 8080.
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
  // The fixed text is 27 bytes, so 4068 letters bring the request to exactly 4095, the longest
  // accepted. One more letter makes 4096, which must be refused without leaving a half-set
  // receiver.
  const std::string fits(4095 - fixed.size(), 'p');
  EXPECT_EQ(r->SetHttpRequest("H", "80", "", ("/" + fits).c_str(), ""), S_OK);
  EXPECT_EQ(r->httpRequest.size(), 4095u);
  auto refused = std::make_unique<Receiver>();
  EXPECT_EQ(refused->SetHttpRequest("H", "80", "", ("/" + fits + "p").c_str(), ""), E_INVALIDARG);
  EXPECT_EQ(refused->isHttp, 0);
  EXPECT_TRUE(refused->httpRequest.empty());
}

TEST(HttpResponse, StatusHeaderEndLengthAndCoding) {
  // The header is head; body is what came after it.
  struct Case {
    std::string head;
    std::string body;
    // Above 0 is the status code, 0 means the header has not ended yet, and -1 means the text
    // cannot be an HTTP reply. "HTT" gives 0 because it may still grow into one; "<htm" already
    // cannot.
    int32_t result;
    bool chunked;
    int64_t contentLength;
  };
  const Case cases[] = {
      {"HTTP/1.0 200", "", 0, false, -1},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", "body", 200, false, -1},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", "", 0, false, -1},
      // Any 2xx is judged by its code, whatever its text, or none.
      {"HTTP/1.1 200 Ok\r\n\r\n", "", 200, false, -1},
      {"HTTP/1.1 200\r\nContent-Length: 35537\r\n\r\n", "", 200, false, 35537},
      {"HTTP/1.1 206 Partial Content\r\n\r\n", "", 206, false, -1},
      {"HTTP/1.1 302 Found\r\nLocation: /b.ts\r\n\r\n", "", 302, false, -1},
      {"HTTP/1.1 404 Not Found\r\n\r\n", "", 404, false, -1},
      {"HTTP/1.1 200 OK\nA: b\n\n", "xy", 200, false, -1},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding:  Chunked  \r\n\r\n", "", 200, true, -1},
      // A chunked body ends at its last chunk; its length is not used.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n", "", 200, true, -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "", 200, false, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", "", 200, false, -1},
      {"HTTP/1.1 20x OK\r\n\r\n", "", -1, false, -1},
      {"ICY 200 OK\r\n\r\n", "", -1, false, -1},
      {"HTT", "", 0, false, -1},
      {"<htm", "", -1, false, -1},
  };
  for (const Case& c : cases) {
    const std::string text = c.head + c.body;
    HttpResponseHead head;
    const int32_t result = ParseHttpResponse(reinterpret_cast<const uint8_t*>(text.data()),
                                             static_cast<int32_t>(text.size()), &head);
    EXPECT_EQ(result, c.result) << text;
    // The chunked and contentLength columns of the rows with 0 or -1 are therefore never compared.
    if (result <= 0) continue;
    EXPECT_EQ(head.status, c.result) << text;
    EXPECT_EQ(head.headerLength, static_cast<int32_t>(c.head.size())) << text;
    EXPECT_EQ(head.chunked, c.chunked) << text;
    EXPECT_EQ(head.contentLength, c.contentLength) << text;
  }
}

TEST(HttpResponse, RedirectTargets) {
  struct Case {
    const char* location;
    const char* host;
    const char* service;
    const char* request;
  };
  const Case cases[] = {
      {"/b.ts", "H", "8080", "GET /b.ts HTTP/1.1\r\nHost: H\r\nAuthorization: Basic dTpw\r\n\r\n"},
      {"c.ts?x=1", "H", "8080", "GET /live/c.ts?x=1 HTTP/1.1\r\nHost: H\r\nAuthorization: Basic dTpw\r\n\r\n"},
      {"http://h:8080/d", "h", "8080", "GET /d HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n\r\n"},
      // Another server never gets the user's credentials, nor any named in
      // the location.
      {"http://other/e.ts#f", "other", "80", "GET /e.ts HTTP/1.1\r\nHost: other\r\n\r\n"},
      {"http://x:y@H:81", "H", "81", "GET / HTTP/1.1\r\nHost: H\r\n\r\n"},
      {"//[::1]:9/g", "[::1]", "9", "GET /g HTTP/1.1\r\nHost: [::1]\r\n\r\n"},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<Receiver>();
    r->httpVersion = 1;
    // The base for relative targets is the directory of this path, so "c.ts?x=1" becomes
    // "/live/c.ts?x=1", and the old query q=1 is dropped. Credentials stay only if host and port
    // both match: "h" equals "H", but port 81 instead of 8080 loses them.
    ASSERT_EQ(r->SetHttpRequest("H", "8080", "Basic dTpw", "live/a.ts", "q=1"), S_OK);
    ASSERT_TRUE(r->FollowRedirect(c.location)) << c.location;
    EXPECT_EQ(r->httpHost, c.host) << c.location;
    EXPECT_EQ(r->httpService, c.service) << c.location;
    EXPECT_EQ(r->httpRequest, c.request) << c.location;
  }
  auto r = std::make_unique<Receiver>();
  ASSERT_EQ(r->SetHttpRequest("H", "80", "", "a.ts", ""), S_OK);
  // A refused target, here https or an empty one, must leave the earlier request as it was.
  EXPECT_FALSE(r->FollowRedirect("https://H/a.ts"));
  EXPECT_FALSE(r->FollowRedirect(""));
  EXPECT_EQ(r->httpRequest, "GET /a.ts HTTP/1.0\r\nHost: H\r\n\r\n");
}

TEST(HttpHeaders, SplitTrimsUpperCasesNamesAndKeepsTheBodyStart) {
  HttpHeaderList list;
  const int32_t pairs =
      SplitHttpHeaders("HTTP/1.1 200 OK\r\n  content-Type : video/mp2t \r\nX-Empty:\r\n\r\nBODY", list);
  // The text after the blank line is stored as a fourth entry with an empty name, but is not
  // counted as a pair.
  ASSERT_EQ(pairs, 3);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"HTTP/1.1", "200 OK"}));
  EXPECT_EQ(list[1], (std::pair<std::string, std::string>{"CONTENT-TYPE", "video/mp2t"}));
  EXPECT_EQ(list[2], (std::pair<std::string, std::string>{"X-EMPTY", ""}));
  EXPECT_EQ(list[3], (std::pair<std::string, std::string>{"", "BODY"}));
  EXPECT_EQ(FindHeader(list, "CONTENT-TYPE"), 1);
  // The lookup compares case exactly, so callers must pass the name in upper case, as the split
  // stores it.
  EXPECT_EQ(FindHeader(list, "Content-Type"), -1);
}

TEST(HttpText, TrimAndCase) {
  EXPECT_EQ(TrimSpaces("   "), "");
  // Only spaces are trimmed: the tab at the end stays and also shields the space before it.
  EXPECT_EQ(TrimSpaces(" a b \t"), "a b \t");
  EXPECT_EQ(ToLowerCopy("ChUnKeD"), "chunked");
  std::string upper = "Transfer-encoding";
  ToUpperInPlace(upper);
  EXPECT_EQ(upper, "TRANSFER-ENCODING");
  EXPECT_EQ(WideToUtf8(u"h\u00e9"), "h\xc3\xa9");
  EXPECT_EQ(WideToUtf8(u""), "");
}

}  // namespace
