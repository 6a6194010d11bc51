// Text helpers of the HTTP client: the response check, the header list and
// byte-wise case changes in the default locale.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// Removes leading and trailing spaces (0x20 only).
std::string TrimSpaces(std::string_view text);
std::string ToLowerCopy(std::string_view text);
void ToUpperInPlace(std::string& text);
// UTF-16 to UTF-8; empty when the conversion yields nothing.
std::string WideToUtf8(std::u16string_view text);

// Fills list with (name, value) pairs: the status line's two parts, then
// every "name: value" line with the name upper-cased; when the header block
// is complete, a last pair with an empty name holds the start of the body.
// Returns the number of pairs before that body pair.
int32_t SplitHttpHeaders(std::string_view text, HttpHeaderList& list);
// Index of the first pair whose name equals name byte for byte, or -1.
int32_t FindHeader(const HttpHeaderList& list, std::string_view name);

// What the response header says about the body that follows it.
struct HttpResponseHead {
  int32_t status = 0;          // the three-digit status code
  int32_t headerLength = 0;    // bytes up to and including the blank line
  bool chunked = false;        // Transfer-Encoding: chunked
  int64_t contentLength = -1;  // -1 when the header names no valid length
  std::string location;        // the Location header of a redirect, or empty
};

// Examines the response received so far: 0 = the header is not complete yet,
// -1 = not an HTTP response, otherwise the status code, with head filled.
int32_t ParseHttpResponse(const uint8_t* data, int32_t length, HttpResponseHead* head);

// True for the statuses answered by following the Location header.
bool IsHttpRedirect(int32_t status);
