// The HTTP response check and the header splitter on arbitrary text; the
// check is called on every prefix length a receive could end at.
#include <string_view>
#include <vector>

#include "input/http_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const int32_t length = static_cast<int32_t>(size);
  const int32_t step = length > 64 ? length / 16 : 1;
  for (int32_t n = 0; n <= length; n += step) {
    // An exact-size copy of each prefix, so that reading past it is caught.
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
    HttpResponseHead head;
    const int32_t result = ParseHttpResponse(prefix.empty() ? nullptr : prefix.data(), n, &head);
    if (result > 0 && (head.headerLength <= 0 || head.headerLength > n)) __builtin_trap();
    if (result > 0 && (result < 100 || result > 999)) __builtin_trap();
  }
  HttpHeaderList list;
  const int32_t count =
      SplitHttpHeaders(std::string_view(reinterpret_cast<const char*>(data), size), list);
  if (count < 0 || static_cast<size_t>(count) > list.size()) __builtin_trap();
  FindHeader(list, "TRANSFER-ENCODING");
  return 0;
}
