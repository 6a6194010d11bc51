/*
 * Turns the raw bytes of an HTTP response into a status, a header length and the few header fields
 * the receiver acts on. The parser keeps no state between calls: the caller passes the whole
 * buffer again after each receive, and 0 means more bytes are needed. The status line is checked
 * first, so a reply that is not HTTP fails before its header is complete. Only then are the lines
 * split into name and value pairs and looked up by upper-case name.
 */
#include "input/http_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "input/input_trace.h"
#include "platform/win32/text.h"

std::string TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string ToLowerCopy(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char other than
  // EOF, which bytes above 0x7F can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void ToUpperInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string WideToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// Appends to the list without clearing it. The status line becomes a pair split at its first
// space, so "HTTP/1.1 200 OK" gives "HTTP/1.1" and "200 OK". When a blank line is found, what
// follows it is added last under an empty name and left out of the returned count.
int32_t SplitHttpHeaders(std::string_view text, HttpHeaderList& list) {
  const size_t blank = text.find("\r\n\r\n");
  const std::string_view head = blank == std::string_view::npos ? text : text.substr(0, blank);
  bool firstLine = true;
  size_t pos = 0;
  while (pos < head.size()) {
    const size_t cut = head.find_first_of("\r\n", pos);
    const size_t stop = cut == std::string_view::npos ? head.size() : cut;
    const std::string_view line = head.substr(pos, stop - pos);
    // Steps over one character only. After a CR the LF then yields an empty line, which is
    // skipped, so CRLF and bare LF endings both work.
    pos = stop + 1;
    if (line.empty()) continue;
    if (firstLine) {
      firstLine = false;
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        list.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
      }
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = TrimSpaces(line.substr(0, colon));
    ToUpperInPlace(name);
    list.emplace_back(std::move(name), TrimSpaces(line.substr(colon + 1)));
  }
  if (blank == std::string_view::npos) return static_cast<int32_t>(list.size());
  const int32_t pairs = static_cast<int32_t>(list.size());
  list.emplace_back(std::string(), std::string(text.substr(blank + 4)));
  return pairs;
}

// The match is exact, so the name must be given in upper case, as the splitter stores it. Of
// duplicates the first wins.
int32_t FindHeader(const HttpHeaderList& list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].first == name) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {

// "HTTP/" digits "." digits, a space and three digits, then a space or the
// end of the line: the status line of any HTTP/1 server. -1 when the bytes
// cannot begin one, 0 when too few have come to tell.
int32_t StatusCode(std::string_view text) {
  static constexpr std::string_view kName = "HTTP/";
  // Compares only the bytes that have come: "HT" may still become a status line, "<h" cannot.
  const size_t known = std::min(text.size(), kName.size());
  if (text.substr(0, known) != kName.substr(0, known)) return -1;
  const size_t lineEnd = text.find_first_of("\r\n");
  if (lineEnd == std::string_view::npos) return 0;
  const std::string_view line = text.substr(0, lineEnd);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 4 > line.size()) return -1;
  int32_t code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (space + 4 < line.size() && line[space + 4] != ' ') return -1;
  // Codes below 100 are refused, which also keeps "000" from being taken for the 0 that means
  // incomplete.
  return code >= 100 ? code : -1;
}

// A Content-Length of decimal digits only; -1 for anything else.
int64_t ContentLength(std::string_view value) {
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so the sum cannot overflow.
  if (value.empty() || value.size() > 18) return -1;
  int64_t n = 0;
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool IsHttpRedirect(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int32_t ParseHttpResponse(const uint8_t* data, int32_t length, HttpResponseHead* head) {
  const std::string_view text(reinterpret_cast<const char*>(data),
                              data != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
  const int32_t status = StatusCode(text);
  if (status < 0) return -1;
  size_t end = text.find("\r\n\r\n");
  size_t marker = 4;
  if (end == std::string_view::npos) {
    end = text.find("\n\n");
    marker = 2;
  }
  if (status == 0 || end == std::string_view::npos) {
    InputTrace(u"Http: Incomplete response.\n");
    return 0;
  }
  *head = HttpResponseHead{};
  head->status = status;
  // The body begins here: with the blank line found at 120, the length is 124, and of 200 bytes
  // received 76 belong to the body.
  head->headerLength = static_cast<int32_t>(end + marker);
  HttpHeaderList list;
  SplitHttpHeaders(text.substr(0, end + marker), list);
  const int32_t coding = FindHeader(list, "TRANSFER-ENCODING");
  if (coding >= 0 && ToLowerCopy(list[static_cast<size_t>(coding)].second) == "chunked") {
    head->chunked = true;
  }
  const int32_t size = FindHeader(list, "CONTENT-LENGTH");
  // A chunked body ends at its last chunk, whatever a length says.
  if (size >= 0 && !head->chunked) {
    head->contentLength = ContentLength(list[static_cast<size_t>(size)].second);
  }
  const int32_t location = FindHeader(list, "LOCATION");
  if (location >= 0) head->location = list[static_cast<size_t>(location)].second;
  if (status / 100 == 2) {
    if (head->chunked) InputTrace(u"Http: Server will send chunked data.\n");
    InputTrace(u"Http: Server returned 200 OK.\n");
  } else if (!IsHttpRedirect(status)) {
    InputTrace(u"Http: Didn't receive expected 200 OK response\n");
  }
  return status;
}
