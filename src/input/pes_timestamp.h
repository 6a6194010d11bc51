// Reads the presentation time stamp of a PES packet that starts in one
// 188-byte transport packet, for the file's duration and seek searches.
// Bounded by length: a packet cut short by the end of the file yields none.
#pragma once
#include <cstdint>

// True with pts set when the packet begins a PES packet carrying a PTS.
bool ReadPesTimestamp(const uint8_t* packet, int32_t length, int64_t* pts);
