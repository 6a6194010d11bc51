// A small PNG encoder: 8-bit RGBA, filter type 0, the image data in zlib
// stored (uncompressed) blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// rgba holds width × height × 4 bytes, rows from the top.
std::vector<uint8_t> EncodePng(const uint8_t* rgba, int32_t width, int32_t height);
bool WritePng(const std::string& path, const uint8_t* rgba, int32_t width, int32_t height);
