// The URL splitter on a terminated copy of the input, and the location
// parsers behind Load on the same bytes read as UTF-16 and as Latin-1.
#include <cstring>
#include <string>
#include <vector>

#include "filter/locations.h"

namespace {

void ParseAll(std::u16string_view text) {
  switch (ClassifyLocation(text)) {
    case LocationForm::Multicast: ParseMulticastLocation(text); break;
    case LocationForm::Http: ParseHttpLocation(text); break;
    default: IsFileLocation(text); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  ParsedUrl* url = SplitUrl(text.data());
  if (url != nullptr) FreeParsedUrl(url);

  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  ParseAll(wide);
  std::u16string latin(data, data + size);
  ParseAll(latin);
  return 0;
}
