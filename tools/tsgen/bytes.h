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
inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace tsgen
