/*
 * Turns DVB name fields into UTF-8 in three steps: the leading byte picks a character table, iconv
 * converts the text to code points, and those are written out as UTF-8 with control codes removed.
 * DecodeDvbName only works out how many bytes of a fixed-size field belong to the name, then hands
 * them to DecodeDvbText, which does the rest.
 */
#include "host/dvb_text.h"

#include <iconv.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace {

struct Table {
  std::string charset;  // iconv name
  size_t skip = 0;      // selector bytes before the text
  bool singleByte = true;
};

Table SelectTable(const uint8_t* bytes, size_t length) {
  if (length == 0 || bytes[0] >= 0x20) return {"ISO_6937", 0, true};
  const uint8_t selector = bytes[0];
  if (selector >= 0x01 && selector <= 0x0B) {
    // The part number is the selector plus 4: 0x01 gives part 5 and 0x0B gives part 15.
    return {"ISO-8859-" + std::to_string(selector + 4), 1, true};
  }
  switch (selector) {
    case 0x10: {
      // A selector cut short leaves no text: the empty charset makes DecodeDvbText return an empty
      // string.
      if (length < 3) return {"", length, true};
      const int part = bytes[1] << 8 | bytes[2];
      // Bytes 10 00 02 give part 2. There is no part 12, so it falls back to the default table, as
      // does a number outside 1 to 16; the three selector bytes are skipped either way.
      if (part < 1 || part > 16 || part == 12) return {"ISO_6937", 3, true};
      return {"ISO-8859-" + std::to_string(part), 3, true};
    }
    case 0x11: return {"UCS-2BE", 1, false};
    case 0x12: return {"EUC-KR", 1, false};
    case 0x13: return {"GB2312", 1, false};
    case 0x14: return {"BIG5", 1, false};
    case 0x15: return {"UTF-8", 1, false};
    default: return {"ISO_6937", 1, true};  // reserved selector: the default table
  }
}

void AppendUtf8(std::string& out, uint32_t c) {
  // Each byte after the first carries six bits: 0xE9 becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Converts to code points, replacing what the table cannot decode.
std::vector<uint32_t> ToCodePoints(const std::string& charset, const uint8_t* data, size_t length) {
  std::vector<uint32_t> points;
  iconv_t cd = iconv_open("UTF-32LE", charset.c_str());
  // Without a converter for the charset, ASCII bytes are kept and each other byte becomes one
  // U+FFFD.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < length; ++i) points.push_back(data[i] < 0x80 ? data[i] : kReplacement);
    return points;
  }
  std::vector<char> in(data, data + length);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  std::vector<char> out(length * 4 + 16);
  while (inLeft > 0) {
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const size_t produced = out.size() - outLeft;
    for (size_t i = 0; i + 4 <= produced; i += 4) {
      const auto* b = reinterpret_cast<const uint8_t*>(out.data() + i);
      points.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    if (result != static_cast<size_t>(-1)) break;
    // The output buffer is full; iconv has moved inPtr and inLeft past what it converted, so the
    // next round resumes there.
    if (errno == E2BIG) continue;
    // An invalid or cut sequence: one replacement, then go on past its first byte.
    points.push_back(kReplacement);
    ++inPtr;
    --inLeft;
    // Resets the conversion state so that the bad bytes do not affect what follows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return points;
}

bool IsControl(uint32_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE080 && c <= 0xE09F); }

}  // namespace

std::string DecodeDvbText(const uint8_t* bytes, size_t length) {
  const Table table = SelectTable(bytes, length);
  std::string out;
  if (table.skip >= length || table.charset.empty()) return out;
  const uint8_t* text = bytes + table.skip;
  const size_t textLength = length - table.skip;
  // Control codes 0x80-0x9F are not characters of the single-byte tables.
  std::vector<uint8_t> clean;
  std::vector<uint32_t> points;
  // Here control bytes can be dropped before conversion. In a multi-byte table such as UTF-8 the
  // same values can be part of a character, so there they are filtered as code points in the last
  // loop.
  if (table.singleByte) {
    for (size_t i = 0; i < textLength; ++i) {
      if (text[i] == 0x8A) {
        clean.push_back('\n');
      } else if (text[i] < 0x80 || text[i] > 0x9F) {
        clean.push_back(text[i]);
      }
    }
    points = ToCodePoints(table.charset, clean.data(), clean.size());
  } else {
    points = ToCodePoints(table.charset, text, textLength);
  }
  for (const uint32_t c : points) {
    if (c == 0x8A || c == 0xE08A) {
      out += '\n';
    } else if (!IsControl(c)) {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string DecodeDvbName(const char* field, size_t fieldSize) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(field);
  size_t length = 0;
  if (fieldSize > 0 && bytes[0] == 0x11) {
    // UCS-2: the text ends at the last non-zero byte, rounded up to whole units.
    length = fieldSize;
    while (length > 1 && bytes[length - 1] == 0) --length;
    // Stripping zeros can cut a unit in half: 11 01 00 00 00 shrinks to two bytes and is raised to
    // three, which keeps U+0100.
    if ((length - 1) % 2 != 0) ++length;
    if (length > fieldSize) length = fieldSize;
  } else {
    // A 0x10 selector is followed by a 16-bit table number that holds a zero.
    if (fieldSize >= 3 && bytes[0] == 0x10) length = 3;
    while (length < fieldSize && bytes[length] != 0) ++length;
  }
  return DecodeDvbText(bytes, length);
}
