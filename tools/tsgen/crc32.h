// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no
// reflection, no final xor. A section with its CRC appended checks to 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tsgen/bytes.h"

namespace tsgen {

uint32_t Crc32Mpeg2(const uint8_t* data, size_t length, uint32_t crc = 0xFFFFFFFFu);
inline uint32_t Crc32Mpeg2(const Bytes& data) { return Crc32Mpeg2(data.data(), data.size()); }

}  // namespace tsgen
