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

// Examines the response received so far: 0 = incomplete, -1 = refused,
// 200 = accepted, with headerLength and chunked set.
int32_t ParseHttpResponse(const uint8_t* data, int32_t length, int32_t* headerLength,
                          int32_t* chunked);
