// Names in DVB service information (EN 300 468 Annex A): the first byte may
// select a character table; the text is decoded into UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Decodes `length` bytes of a name. Tables: the default (ISO/IEC 6937
// Latin), 0x01-0x0B ISO/IEC 8859-5 to -15, 0x10 with a 16-bit part number of
// ISO/IEC 8859, 0x11 UCS-2 big-endian, 0x12 KS X 1001, 0x13 GB 2312, 0x14
// Big5, 0x15 UTF-8. The control code 0x8A (U+E08A in UCS-2) becomes a line
// break; other control codes (emphasis on and off) are dropped; bytes that
// do not decode become U+FFFD.
std::string DecodeDvbText(const uint8_t* bytes, size_t length);

// A name field as the catalogue stores it: zero-filled, no terminator when
// it uses all of its bytes (UCS-2 names keep their inner zero bytes).
std::string DecodeDvbName(const char* field, size_t fieldSize);
