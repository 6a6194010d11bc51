// Subtitle pictures as PNG files, written by libpng: 8-bit RGBA, the image
// data compressed by zlib.
#pragma once
#include <cstdint>
#include <string>

// rgba holds width × height × 4 bytes, rows from the top. False when the
// file could not be written.
bool WritePng(const std::string& path, const uint8_t* rgba, int32_t width, int32_t height);
