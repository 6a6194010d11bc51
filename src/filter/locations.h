// Source locations: telling the accepted forms apart, taking multicast and
// HTTP locations apart, the URL splitter and the Basic credentials encoder.
// Pure functions; the filter stores what they return (filter_locations.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class LocationForm { Multicast, Http, File, Unknown };

// Tested in this order, case-sensitively: "udp://", "rtp://", "http://",
// then a file path (a drive form "X:\..." or an absolute POSIX path) that
// contains one of the transport-stream extension texts anywhere.
LocationForm ClassifyLocation(std::u16string_view location);
bool IsFileLocation(std::u16string_view location);

struct MulticastLocation {
  uint32_t groupAddress = 0;  // network byte order, as inet_addr returns it
  uint16_t port = 0;          // host byte order
};

// "udp://[@]address[:port]" and the same with "rtp://". An unparsable
// address gives the all-ones value; a missing port gives 0.
MulticastLocation ParseMulticastLocation(std::u16string_view location);

// The five byte strings handed to the HTTP request builder.
struct HttpLocation {
  std::string host;
  std::string port;           // "80" when the URL names none
  std::string authorization;  // "Basic ..." or empty
  std::string path;           // without its leading "/"
  std::string query;
};

// Nothing when the URL splitter refuses the location.
std::optional<HttpLocation> ParseHttpLocation(std::u16string_view location);

// Result of SplitUrl: each field absent (null) or an owned, terminated
// string. Released as a whole by FreeParsedUrl.
struct ParsedUrl {
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  char* fragment = nullptr;
  char* username = nullptr;
  char* password = nullptr;
};

// Splits "scheme://[user[:password]@]host[:port][/path][?query][#fragment]".
// Returns null for a malformed URL; never reads past the terminating zero.
ParsedUrl* SplitUrl(const char* url);
void FreeParsedUrl(ParsedUrl* url);

// RFC 4648 base64 with "=" padding.
std::string Base64Encode(const uint8_t* bytes, size_t length);
