#include "input/http_text.h"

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
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void ToUpperInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string WideToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

int32_t SplitHttpHeaders(std::string_view text, HttpHeaderList& list) {
  const size_t blank = text.find("\r\n\r\n");
  const std::string_view head = blank == std::string_view::npos ? text : text.substr(0, blank);
  bool firstLine = true;
  size_t pos = 0;
  while (pos < head.size()) {
    const size_t cut = head.find_first_of("\r\n", pos);
    const size_t stop = cut == std::string_view::npos ? head.size() : cut;
    const std::string_view line = head.substr(pos, stop - pos);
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

int32_t FindHeader(const HttpHeaderList& list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].first == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t ParseHttpResponse(const uint8_t* data, int32_t length, int32_t* headerLength,
                          int32_t* chunked) {
  if (length < 15) {
    InputTrace(u"Http: Incomplete response.\n");
    return 0;
  }
  if (std::memcmp(data + 9, "200 OK", 6) != 0) {
    InputTrace(u"Http: Didn't receive expected 200 OK response\n");
    return -1;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  size_t end = text.find("\r\n\r\n");
  size_t marker = 4;
  if (end == std::string_view::npos) {
    end = text.find("\n\n");
    marker = 2;
  }
  if (end == std::string_view::npos) {
    InputTrace(u"Http: Incomplete response.\n");
    return 0;
  }
  *headerLength = static_cast<int32_t>(end + marker);
  HttpHeaderList list;
  SplitHttpHeaders(text, list);
  const int32_t index = FindHeader(list, "TRANSFER-ENCODING");
  if (index >= 0 && ToLowerCopy(list[static_cast<size_t>(index)].second) == "chunked") {
    *chunked = 1;
    InputTrace(u"Http: Server will send chunked data.\n");
  }
  InputTrace(u"Http: Server returned 200 OK.\n");
  return 200;
}
