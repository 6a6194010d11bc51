// Byte vectors and a big-endian appender used by every builder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsgen {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
inline void Put16(Bytes& out, uint32_t v) {
  Put8(out, v >> 8);
  Put8(out, v);
}
inline void Put24(Bytes& out, uint32_t v) {
  Put8(out, v >> 16);
  Put16(out, v);
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v);
}
// Element loops rather than range inserts: g++ 12 at -O2 reports false
// out-of-bounds copies for range inserts into short vectors.
inline void Append(Bytes& out, const Bytes& more) {
  out.reserve(out.size() + more.size());
  for (const uint8_t b : more) out.push_back(b);
}
inline void Append(Bytes& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
}

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace tsgen
