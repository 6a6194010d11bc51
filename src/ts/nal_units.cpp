// Annex B NAL unit framing: start code search and emulation prevention.
#include "ts/nal_units.h"

#include <algorithm>
#include <cstring>

#include "ts/start_codes.h"

// The first 00 00 01 or 00 00 00 01 beginning in [from, to - 4). Every such
// start code holds 00 00 01, beginning at its first byte or one after it, so
// one search for 00 00 01 finds both: a zero byte before it makes it the
// four-byte form.
NalStart FindNalStart(const uint8_t* data, int32_t from, int32_t to) {
  const int32_t last = to - 4;
  const int32_t first = std::max(from, 0);
  if (first >= last) return {};
  const int32_t prefix = FindStartCodePrefix(data, first, last + 1);
  if (prefix < 0) return {};
  if (prefix > first && data[prefix - 1] == 0) return {prefix + 3, 4};
  if (prefix < last) return {prefix + 3, 3};
  return {};
}

// Copies the unit without its emulation prevention bytes; at most `capacity`
// bytes. The bytes between two 00 00 03 go over in one copy.
int32_t UnescapeNal(const uint8_t* data, int32_t start, int32_t length, uint8_t* out,
                    int32_t capacity) {
  const uint8_t* unit = data + start;
  int32_t written = 0;
  int32_t i = 0;
  while (i < length && written < capacity) {
    const int32_t escape = FindZeroZeroThen(unit, i, length - 2, 3);
    const int32_t run = std::min((escape < 0 ? length : escape) - i, capacity - written);
    std::memcpy(out + written, unit + i, static_cast<size_t>(run));
    written += run;
    i += run;
    if (escape < 0 || written == capacity) break;
    out[written++] = 0;
    if (written < capacity) out[written++] = 0;
    i += 3;
  }
  return written;
}
