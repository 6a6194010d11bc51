/*
 * Sorts a source location by its leading text and takes multicast and HTTP forms apart into plain
 * values. HTTP text is converted to UTF-8 and passed to SplitUrl, whose heap-allocated parts are
 * copied into an HttpLocation and then freed. Credentials are percent-decoded only after the split
 * and then base64-encoded, so escaped delimiters cannot move a field boundary. The functions keep
 * no state between calls.
 */
#include "filter/locations.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/win32/text.h"

namespace {

// substr clamps its count to the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Matched exactly as written, so a mixed-case ending such as ".Ts" is not recognised.
constexpr std::u16string_view kExtensions[] = {u".mpg", u".mpeg", u".ts",
                                               u".MPG", u".MPEG", u".TS"};

// The digits at the start of the text as atoi reads them, truncated to 16
// bits (strtoll avoids atoi's undefined result on overflow).
uint16_t PortFromText(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Keeps the low 16 bits: 70000 becomes 4464.
  return static_cast<uint16_t>(value);
}

// An empty range still gives an owned empty string, which keeps a present but empty field distinct
// from an absent (null) one.
char* CopyRange(const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, begin, n);
  copy[n] = '\0';
  return copy;
}

bool IsSchemeChar(char c) {
  // The cast matters because isalpha is undefined for negative values, which UTF-8 bytes above
  // 0x7F become where char is signed.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// First of the stop characters at or after p, or the terminating zero.
const char* FindFirst(const char* p, const char* stops) {
  while (*p != '\0' && std::strchr(stops, *p) == nullptr) ++p;
  return p;
}

// Fills one field; false when the copy could not be made.
bool Take(char*& field, const char* begin, const char* end) {
  field = CopyRange(begin, end);
  return field != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bounds test comes before both digit reads. For "%40" the result is 4 * 16 + 0 = 64, the
    // "@" byte. Output is not scanned again, so "%2540" yields "%40".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Lets each error path in SplitUrl release the partly filled result and return null in one
// expression.
ParsedUrl* Fail(ParsedUrl* url) {
  FreeParsedUrl(url);
  return nullptr;
}

}  // namespace

bool IsFileLocation(std::u16string_view location) {
  // A drive form has its first backslash at index 2, as in "C:\"; a path starting with two
  // backslashes has it at 0 and is refused.
  const size_t firstBackslash = location.find(u'\\');
  const bool driveForm = firstBackslash == 2;
  const bool posixForm = !location.empty() && location[0] == u'/';
  if (!driveForm && !posixForm) return false;
  for (const auto extension : kExtensions) {
    if (location.find(extension) != std::u16string_view::npos) return true;
  }
  return false;
}

LocationForm ClassifyLocation(std::u16string_view location) {
  if (StartsWith(location, u"udp://") || StartsWith(location, u"rtp://")) {
    return LocationForm::Multicast;
  }
  if (StartsWith(location, u"http://")) return LocationForm::Http;
  if (IsFileLocation(location)) return LocationForm::File;
  return LocationForm::Unknown;
}

MulticastLocation ParseMulticastLocation(std::u16string_view location) {
  size_t s = location.find(u'@');
  if (s == std::u16string_view::npos) {
    const size_t slash = location.find(u'/');
    s = slash == std::u16string_view::npos ? 0 : slash + 1;
  }
  const size_t addressStart = std::min(s + 1, location.size());
  const size_t colon = location.find(u':', addressStart);
  std::u16string_view addressText;
  std::u16string_view portText;
  if (colon == std::u16string_view::npos) {
    addressText = location.substr(addressStart);
    // Without a colon the whole location is parsed as the port; its leading "udp" or "rtp" holds
    // no digits, which gives 0.
    portText = location;
  } else {
    addressText = location.substr(addressStart, colon - addressStart);
    portText = location.substr(colon + 1);
  }
  MulticastLocation result;
  result.groupAddress = inet_addr(Utf16ToUtf8(addressText).c_str());
  result.port = PortFromText(Utf16ToUtf8(portText));
  return result;
}

std::optional<HttpLocation> ParseHttpLocation(std::u16string_view location) {
  const std::string url = Utf16ToUtf8(location);
  ParsedUrl* parts = SplitUrl(url.c_str());
  if (parts == nullptr) return std::nullopt;
  HttpLocation result;
  // The host needs no null test, since SplitUrl fails on an empty one.
  result.host = parts->host;
  result.port = parts->port != nullptr ? parts->port : "80";
  if (parts->path != nullptr) result.path = parts->path;
  // Credentials are sent whenever a user is named, with or without a
  // password and a path; escapes such as "%40" stand for the byte itself.
  std::string credentials;
  const bool named = (parts->username != nullptr && parts->username[0] != '\0') ||
                     parts->password != nullptr;
  if (named) {
    credentials = PercentDecode(parts->username != nullptr ? parts->username : "") + ":" +
                  PercentDecode(parts->password != nullptr ? parts->password : "");
  }
  if (parts->query != nullptr) result.query = parts->query;
  if (!credentials.empty()) {
    result.authorization =
        "Basic " + Base64Encode(reinterpret_cast<const uint8_t*>(credentials.data()),
                                credentials.size());
  }
  FreeParsedUrl(parts);
  return result;
}

// The cursor p moves left to right, and each stage leaves it on the delimiter that decides the
// next. Fields not reached stay null; the caller owns the result.
ParsedUrl* SplitUrl(const char* u) {
  if (u == nullptr) return nullptr;
  const char* colon = std::strchr(u, ':');
  if (colon == nullptr) return nullptr;
  for (const char* c = u; c < colon; ++c) {
    if (!IsSchemeChar(*c)) return nullptr;
  }
  auto* url = new (std::nothrow) ParsedUrl;
  if (url == nullptr) return nullptr;
  if (!Take(url->scheme, u, colon)) return Fail(url);
  for (char* c = url->scheme; *c != '\0'; ++c) {
    *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  // The order of the tests stops at a terminator right after the colon, before colon[2] is read.
  if (colon[1] != '/' || colon[2] != '/') return Fail(url);
  const char* p = colon + 3;

  // The user information ends at the last "@" before the first "/": a
  // password may hold "@" and ":" of its own.
  const char* authorityEnd = FindFirst(p, "/");
  const char* at = nullptr;
  for (const char* c = p; c < authorityEnd; ++c) {
    if (*c == '@') at = c;
  }
  if (at != nullptr) {
    const char* nameEnd = p;
    while (nameEnd < at && *nameEnd != ':') ++nameEnd;
    if (!Take(url->username, p, nameEnd)) return Fail(url);
    // The first colon splits the name from the password: "u:p@x:1@h" gives "u" and "p@x:1".
    // Without a colon the password stays null.
    if (nameEnd < at && !Take(url->password, nameEnd + 1, at)) return Fail(url);
    p = at + 1;
  }

  const char* hostEnd;
  // A bracketed host may contain colons, so it runs to "]" and keeps its brackets: "[::1]:8080"
  // gives "[::1]".
  if (*p == '[') {
    hostEnd = FindFirst(p, "]");
    if (*hostEnd == ']') ++hostEnd;
  } else {
    hostEnd = FindFirst(p, ":/");
  }
  if (hostEnd == p) return Fail(url);
  if (!Take(url->host, p, hostEnd)) return Fail(url);
  p = hostEnd;

  if (*p == ':') {
    const char* portEnd = FindFirst(p + 1, "/");
    if (!Take(url->port, p + 1, portEnd)) return Fail(url);
    p = portEnd;
  }
  if (*p == '\0') return url;
  // Reached only by stray text after a bracketed host, since the other scans stop at a delimiter
  // or the end.
  if (*p != '/') return Fail(url);

  const char* pathEnd = FindFirst(p + 1, "?#");
  // A bare trailing "/" gives an empty path, not a null one.
  if (!Take(url->path, p + 1, pathEnd)) return Fail(url);
  p = pathEnd;
  if (*p == '?') {
    const char* queryEnd = FindFirst(p + 1, "#");
    if (!Take(url->query, p + 1, queryEnd)) return Fail(url);
    p = queryEnd;
  }
  if (*p == '#') {
    if (!Take(url->fragment, p + 1, p + 1 + std::strlen(p + 1))) return Fail(url);
  }
  return url;
}

void FreeParsedUrl(ParsedUrl* url) {
  if (url == nullptr) return;
  for (char* field : {url->scheme, url->host, url->port, url->path, url->query, url->fragment,
                      url->username, url->password}) {
    // Fields come from new[] in CopyRange, and delete[] accepts the null ones.
    delete[] field;
  }
  delete url;
}

std::string Base64Encode(const uint8_t* bytes, size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 4 bytes reserve 8.
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t n = std::min<size_t>(3, length - i);
    // Missing bytes of the last group count as zero bits. The single byte 0x61 makes 0x610000,
    // whose top sextets 24 and 16 give "YQ", then "==".
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += n > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  return out;
}
