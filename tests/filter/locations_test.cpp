#include "filter/locations.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct MulticastCase {
  const char16_t* location;
  const char* group;  // dotted text, or null for the all-ones value
  uint16_t port;
};

TEST(MulticastLocation, TakesGroupAndPort) {
  const MulticastCase cases[] = {
      {u"udp://239.1.2.3:1234", "239.1.2.3", 1234},
      {u"udp://@239.1.2.3:1234", "239.1.2.3", 1234},
      {u"rtp://@239.1.2.3:1234", "239.1.2.3", 1234},
      {u"rtp://239.1.2.3:1234", "239.1.2.3", 1234},
      {u"udp://@239.1.2.3", "239.1.2.3", 0},          // no ":" after the address
      {u"udp://@239.1.2.3:5004abc", "239.1.2.3", 5004}, // digits, then text
      {u"udp://@239.1.2.3:70000", "239.1.2.3", 70000 & 0xFFFF},
      {u"udp://@not-an-address:99", nullptr, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location, c.location + std::char_traits<char16_t>::length(c.location)));
    ASSERT_EQ(ClassifyLocation(c.location), LocationForm::Multicast);
    const MulticastLocation got = ParseMulticastLocation(c.location);
    EXPECT_EQ(got.groupAddress, c.group != nullptr ? inet_addr(c.group) : 0xFFFFFFFFu);
    EXPECT_EQ(got.port, c.port);
  }
}

struct HttpCase {
  const char16_t* location;
  bool accepted;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* authorization;
};

TEST(HttpLocation, PassesTheRequestParts) {
  const HttpCase cases[] = {
      {u"http://user:secret@example.org:8080/live/tv.ts?ch=1#frag", true, "example.org",
       "8080", "live/tv.ts", "ch=1", "Basic dXNlcjpzZWNyZXQ="},
      {u"http://example.org/tv.ts", true, "example.org", "80", "tv.ts", "", ""},
      {u"http://example.org/", true, "example.org", "80", "", "", ""},
      {u"http://example.org", true, "example.org", "80", "", "", ""},
      // credentials go with or without a path after the host or port
      {u"http://user:secret@example.org", true, "example.org", "80", "", "", "Basic dXNlcjpzZWNyZXQ="},
      {u"http://user:secret@example.org:81", true, "example.org", "81", "", "", "Basic dXNlcjpzZWNyZXQ="},
      // a user name without a password is sent with an empty one ("user:")
      {u"http://user@example.org/a", true, "example.org", "80", "a", "", "Basic dXNlcjo="},
      // the last "@" before the host ends the password; escapes are decoded
      // ("u@x:pa@ss" both times)
      {u"http://u@x:pa@ss@example.org/a", true, "example.org", "80", "a", "", "Basic dUB4OnBhQHNz"},
      {u"http://u%40x:pa%40ss@example.org/a", true, "example.org", "80", "a", "", "Basic dUB4OnBhQHNz"},
      {u"http://u:100%25@example.org/a", true, "example.org", "80", "a", "", "Basic dToxMDAl"},
      {u"http://u:50%zz@example.org/a", true, "example.org", "80", "a", "", "Basic dTo1MCV6eg=="},
      {u"http://[::1]:8081/stream", true, "[::1]", "8081", "stream", "", ""},
      {u"http://host:/p", true, "host", "", "p", "", ""},
      {u"http://@/x", false, nullptr, nullptr, nullptr, nullptr, nullptr},
      {u"http://[::1]x/", false, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location, c.location + std::char_traits<char16_t>::length(c.location)));
    ASSERT_EQ(ClassifyLocation(c.location), LocationForm::Http);
    const auto got = ParseHttpLocation(c.location);
    ASSERT_EQ(got.has_value(), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->query, c.query);
    EXPECT_EQ(got->authorization, c.authorization);
  }
}

TEST(SplitUrl, FieldsAndRefusals) {
  ParsedUrl* url = SplitUrl("HtTp+x://u:p@h:1/a/b?q=1#f?g");
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url->scheme, "http+x");
  EXPECT_STREQ(url->username, "u");
  EXPECT_STREQ(url->password, "p");
  EXPECT_STREQ(url->host, "h");
  EXPECT_STREQ(url->port, "1");
  EXPECT_STREQ(url->path, "a/b");
  EXPECT_STREQ(url->query, "q=1");
  EXPECT_STREQ(url->fragment, "f?g");
  FreeParsedUrl(url);

  // No "@" before the first "/": no user information, "p:q" is the port.
  url = SplitUrl("http://u:p:q/x");
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url->host, "u");
  EXPECT_STREQ(url->port, "p:q");
  EXPECT_EQ(url->username, nullptr);
  FreeParsedUrl(url);

  // The last "@" before the first "/" ends the user information.
  url = SplitUrl("http://u:p@s:s@h/x@y");
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url->username, "u");
  EXPECT_STREQ(url->password, "p@s:s");
  EXPECT_STREQ(url->host, "h");
  EXPECT_STREQ(url->path, "x@y");
  FreeParsedUrl(url);

  url = SplitUrl("http://h");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->path, nullptr);
  EXPECT_EQ(url->port, nullptr);
  EXPECT_EQ(url->username, nullptr);
  FreeParsedUrl(url);

  for (const char* bad : {"h264://host/x", "http:/host/x", "no-colon", "http://", "http://:80/",
                          "http://u:p@"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SplitUrl(bad), nullptr);
  }
}

struct FileCase {
  const char16_t* location;
  LocationForm form;
};

TEST(FileLocation, DriveAndPosixFormsNeedAnExtensionText) {
  const FileCase cases[] = {
      {u"C:\\video\\clip.TS", LocationForm::File},
      {u"C:\\video\\clip.ts", LocationForm::File},
      {u"D:\\a\\b.mpeg", LocationForm::File},
      {u"D:\\a\\b.MPG", LocationForm::File},
      {u"C:\\rec.ts\\clip.bin", LocationForm::File},  // folder name holds ".ts"
      {u"C:\\video\\clip.avi", LocationForm::Unknown},
      {u"\\\\server\\share\\clip.ts", LocationForm::Unknown},
      {u"clip.ts", LocationForm::Unknown},
      {u"C:/video/clip.ts", LocationForm::Unknown},
      {u"/srv/media/clip.ts", LocationForm::File},
      {u"/srv/media/clip.MPEG", LocationForm::File},
      {u"/srv/rec.ts/clip.bin", LocationForm::File},
      {u"/srv/media/clip.mkv", LocationForm::Unknown},
      {u"media/clip.ts", LocationForm::Unknown},
      {u"ftp://host/clip.ts", LocationForm::Unknown},
      {u"UDP://239.1.1.1:1", LocationForm::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location, c.location + std::char_traits<char16_t>::length(c.location)));
    EXPECT_EQ(ClassifyLocation(c.location), c.form);
  }
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"},  {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(in), std::strlen(in)), out);
  }
  const uint8_t high[] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ(Base64Encode(high, 3), "//79");
}

}  // namespace
