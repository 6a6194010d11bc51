/*
 * Checks the pointer and the size, then has libpng's simplified API write the whole picture in one
 * call.
 */
#include "host/png_writer.h"

#include <png.h>

bool WritePng(const std::string& path, const uint8_t* rgba, int32_t width, int32_t height) {
  if (rgba == nullptr || width <= 0 || height <= 0) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Row stride 0 means tightly packed rows of width × 4 bytes.
  const bool written = png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr) != 0;
  png_image_free(&image);
  return written;
}
