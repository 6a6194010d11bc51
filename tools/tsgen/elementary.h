// Elementary streams cut into access units with 90 kHz times, ready for the
// multiplexer: H.264 (Annex B), MPEG-1/2 video, MPEG audio and AC-3 frames
// split at their headers, fixed-size chunks of any payload, and synthetic
// silent MPEG audio.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

struct AccessUnit {
  Bytes data;
  int64_t pts = 0;             // 90 kHz ticks from the stream start, before any origin or delay
  std::optional<int64_t> dts;  // when it differs from pts
  bool randomAccess = false;
};

// Annex B byte stream in decode order. A unit starts at an access unit
// delimiter, SPS, PPS or SEI after a slice, or at a slice with
// first_mb_in_slice 0. Times are index × period: streams with B-frames
// need reordering this does not do, so encode them without B-frames.
std::vector<AccessUnit> SplitH264(const Bytes& es, double frameRate);

// MPEG-1/2 video; a unit is a picture with the sequence and GOP headers
// before it. PTS follows temporal_reference within each GOP (one frame of
// reorder delay), DTS the decode order. frameRate 0: from the sequence header.
std::vector<AccessUnit> SplitMpegVideo(const Bytes& es, double frameRate = 0);

// MPEG-1/2/2.5 audio, layers I-III; bytes between frames are skipped.
std::vector<AccessUnit> SplitMpegAudio(const Bytes& es);

// AC-3 sync frames (syncword 0x0B77, 1,536 samples each).
std::vector<AccessUnit> SplitAc3(const Bytes& es);

// LOAS AudioSyncStream frames (11-bit sync 0x2B7, 13-bit length), each
// carrying `samplesPerFrame` samples at `sampleRate` (AAC: 1,024).
std::vector<AccessUnit> SplitLatm(const Bytes& es, int sampleRate = 48000, int samplesPerFrame = 1024);

// Chunks of `chunkSize` bytes, one every `period` ticks.
std::vector<AccessUnit> SplitFixed(const Bytes& data, size_t chunkSize, int64_t period);

// Silent MPEG-1 Layer II frames: 48 kHz, 192 kbit/s, stereo, 576 bytes and
// 2,160 ticks each, valid and decodable (no bits allocated).
std::vector<AccessUnit> SilentMpegAudio(double seconds);

// Frame length in bytes and samples of an MPEG audio header, or nothing.
struct MpegAudioFrame {
  size_t length = 0;
  int samples = 0;
  int sampleRate = 0;
};
std::optional<MpegAudioFrame> ReadMpegAudioHeader(const uint8_t* h, size_t available);

}  // namespace tsgen
