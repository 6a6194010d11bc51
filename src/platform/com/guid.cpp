/*
 * Compares, prints, parses and hashes GUIDs field by field. Parsing checks the length and
 * punctuation first, then reads the hex groups at fixed offsets, so text made by GuidToString
 * parses back to an equal value.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cstring>

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

std::string GuidToString(const GUID& g) {
  // The text is 38 characters, 32 digits with four dashes and two braces, plus the terminating
  // null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits at `pos`; false on any non-hex character.
bool ReadHex(std::string_view text, size_t pos, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return false;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31. Eight
    // digits fill the 32 bits.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

// Accepts the braced form "{8-4-4-4-12}" only, digits in either case.
std::optional<GUID> GuidFromString(std::string_view text) {
  // The length is tested first, as the fixed offsets used below are only valid in a text of 38
  // characters.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
  GUID g{};
  uint32_t v = 0;
  if (!ReadHex(text, 1, 8, &v)) return std::nullopt;
  g.Data1 = v;
  if (!ReadHex(text, 10, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  // The offsets of the last eight bytes step over the dash at 24, hence 22 is followed by 25.
  static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

size_t GuidHash::operator()(const GUID& g) const {
  // FNV-1a over the fields, independent of struct padding.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  // Shifting takes the low byte first on every platform: 0x11223344 is mixed as 0x44, 0x33, 0x22,
  // 0x11.
  for (int i = 0; i < 4; ++i) mix((g.Data1 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) mix((g.Data2 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) mix((g.Data3 >> (8 * i)) & 0xFF);
  for (uint8_t b : g.Data4) mix(b);
  return static_cast<size_t>(h);
}
