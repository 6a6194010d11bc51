// What the subtitle pin has sent: which picture each sample buffer still
// holds, so that a repeat into a buffer that already holds it is not copied
// again, and the picture numbers the samples carry in their media times, so
// that a downstream tells a repeated frame from a new picture without
// comparing the frames.
//
// A picture is the blank frame (kBlankPicture) or the decoder's canvas at one
// canvas version, at one copied length.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/dshow/interfaces.h"

class SubtitlePictures {
 public:
  static constexpr int64_t kBlankPicture = -1;

  // The buffer still holds this picture at this length.
  bool Holds(const BYTE* buffer, int64_t picture, LONG length) const;
  // The buffer now holds this picture (one of the last few buffers written).
  void Wrote(const BYTE* buffer, int64_t picture, LONG length);
  // The buffer's contents are unknown (written by someone else, or anew).
  void Forget(const BYTE* buffer);
  // Every buffer's contents are unknown (the pool may have been made anew).
  void ForgetBuffers();

  // The number of a sample that carries this picture: the previous sample's
  // number while the picture is the same, the next one when it differs.
  int64_t Number(int64_t picture);
  // The next sample gets a new number whatever it carries.
  void StartAnew() { previous_ = kNoPicture; }

 private:
  static constexpr int64_t kNoPicture = -2;
  struct Held {
    const BYTE* buffer = nullptr;
    int64_t picture = kNoPicture;
    LONG length = 0;
  };
  Held* Find(const BYTE* buffer);

  std::array<Held, 4> held_{};
  size_t nextSlot_ = 0;
  int64_t previous_ = kNoPicture;
  int64_t number_ = -1;
};
