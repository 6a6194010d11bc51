// One completed PES payload with its time stamp, flags and, for video, the
// results of the header scan. Owned by the queue's consumer once taken; it
// frees the payload and the record with FreeAccessUnit.
#pragma once
#include <cstdint>

struct AccessUnit {
  uint8_t* data = nullptr;  // copy of the PES payload, exactly length bytes
  int32_t length = 0;
  int64_t pts = 0;          // 90 kHz; 0 when absent
  bool ptsPresent = false;
  bool discontinuity = false;  // earlier data of this stream was dropped
  uint32_t aspectX = 1;        // video: display aspect (MPEG) or sample aspect (H.264)
  uint32_t aspectY = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t activeFormat = 0;    // video: active format description code
  uint16_t streamType = 0;     // stream_type, 0x8801 for subtitles
  bool randomAccess = false;   // video: the first picture is a key picture
  bool keyFrame = false;       // video: the unit holds a key picture
  int32_t fieldCount = 0;      // MPEG video: field periods; H.264: access units
  bool formatChanged = false;  // audio: first unit after the PID changed
};

// Units live in one allocation with their payload. Freed units of up to
// kUnitPoolMaxBytes of payload room are kept, at most kUnitPoolBuffers of
// them and kUnitPoolBytes of room process-wide, and handed out again, the
// most recently freed first, so that a long run touches only the blocks it
// has in flight at once (a file run queues some 60 video units); larger
// units are allocated and freed as they come.
constexpr int32_t kUnitPoolBuffers = 128;
constexpr int32_t kUnitPoolMaxBytes = 1 << 20;
constexpr int64_t kUnitPoolBytes = 8 << 20;

// A unit (all fields at their defaults) whose payload holds a copy of
// length bytes from payload. Any thread may free it.
AccessUnit* NewAccessUnit(const uint8_t* payload, int32_t length);
void FreeAccessUnit(AccessUnit* unit);

// For a producer that writes the payload in place: a unit of length 0 with
// room for at least `room` bytes, all of them writable until it is sealed.
AccessUnit* NewAccessUnitWithRoom(int32_t room);
// The payload room of a unit.
int32_t UnitRoom(const AccessUnit* unit);
// A unit with room for at least `room` bytes whose payload starts with the
// first `keep` bytes of `unit`'s; `unit` is freed. Its fields are cleared.
AccessUnit* GrowAccessUnit(AccessUnit* unit, int32_t keep, int32_t room);
// Fixes the payload at its first `length` bytes (the room's bytes past them
// are no longer addressable under AddressSanitizer).
void SealAccessUnit(AccessUnit* unit, int32_t length);
// The number of freed units the pool keeps, and their release.
int32_t PooledUnitCount();
void ReleasePooledUnits();
