// Per-stream state of the MPEG-1/2 video and H.264 header parsers, and the
// per-payload picture facts the delivery-time scans hand to the demultiplexer.
#pragma once
#include <cstdint>

// What the slice parser needs to know of a stream's sequence parameter set.
struct SpsFlags {
  bool nalHrdPresent = false;
  bool vclHrdPresent = false;
  bool picStructPresent = false;
  bool separateColourPlane = false;
  int32_t log2MaxFrameNum = 0;
  // Bit lengths of the two delays that open a picture timing message when an
  // HRD is present (cpb_removal_delay, dpb_output_delay).
  int32_t cpbRemovalDelayLength = 24;
  int32_t dpbOutputDelayLength = 24;
};

// What the HEVC delivery scan needs to know of a stream's sequence parameter
// set to count the fields of its pictures.
struct HevcSpsFlags {
  bool fieldSeq = false;           // every picture is a field
  bool frameFieldInfo = false;     // picture timing messages carry pic_struct
};

// Analysis-time state of one video stream (one per program index x stream
// index); all zero at the start and never reset.
struct VideoStreamState {
  static constexpr int32_t kPictureStashSize = 45;
  static constexpr int32_t kSeiStashSize = 900;

  // MPEG-1/2 video.
  bool pictureExtDone = false;  // fieldMode was set from a picture coding extension
  bool pictureStashed = false;  // a picture header came before any sequence header
  int32_t pictureStashLength = 0;
  uint8_t pictureStash[kPictureStashSize] = {};
  int32_t progressiveSequence = 0;
  int32_t fieldsPerPicture = 0;

  // H.264.
  bool spsDone = false;
  bool picTimingDone = false;  // fieldMode was set from a picture timing SEI
  bool seiStashed = false;     // a picture timing SEI came before the SPS
  int32_t seiStashLength = 0;
  uint8_t seiStash[kSeiStashSize] = {};  // the picture timing payload bytes
  SpsFlags spsFlags;

  // HEVC: the stream's SPS has been read; VPS, SPS and PPS kept in the
  // stream's parameter sets.
  bool hevcSpsDone = false;
  HevcSpsFlags hevcFlags;
  bool hevcVpsStored = false;
  bool hevcSpsStored = false;
  bool hevcPpsStored = false;
};

// Result of the MPEG video scan of one PES payload. The caller keeps the record
// between calls and clears fieldCount, keyframe and keyFieldOffset before each.
struct VideoFrameInfo {
  int32_t fieldCount = 0;      // fields displayed by all pictures of the payload
  bool keyframe = false;
  int32_t keyFieldOffset = 0;  // fields before the key picture
  int32_t aspectX = 0;
  int32_t aspectY = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t afd = 0;
};

// Result of the H.264 scan of one PES payload. The caller keeps the record
// between calls and clears auCount and keyframe before each.
struct H264FrameInfo {
  static constexpr int32_t kMaxAccessUnits = 50;

  int32_t keyIndex = 0;  // access-unit index of the key picture
  bool keyframe = false;
  int32_t auPositions[kMaxAccessUnits] = {};  // offset of each unit's first NAL header byte
  int32_t auCount = 0;                        // never more than kMaxAccessUnits
  int32_t sarWidth = 0;
  int32_t sarHeight = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t afd = 0;
};

// Result of the HEVC scan of one PES payload. The caller keeps the record
// between calls and clears auCount, fieldCount and keyframe before each.
struct HevcFrameInfo {
  int32_t keyIndex = 0;    // access units up to and including the key picture's
  bool keyframe = false;   // an IRAP picture (NAL types 16-23) is in the payload
  int32_t auCount = 0;     // access units begun in the payload
  int32_t fieldCount = 0;  // fields the payload's pictures cover
  int32_t sarWidth = 0;
  int32_t sarHeight = 0;
  int32_t width = 0;
  int32_t height = 0;
};
