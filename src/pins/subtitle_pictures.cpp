/*
 * Remembers the last few buffers written in a small ring searched by address, and separately
 * counts changes of picture from one sample to the next.
 */
#include "pins/subtitle_pictures.h"

SubtitlePictures::Held* SubtitlePictures::Find(const BYTE* buffer) {
  for (Held& entry : held_) {
    if (entry.buffer == buffer) return &entry;
  }
  return nullptr;
}

bool SubtitlePictures::Holds(const BYTE* buffer, int64_t picture, LONG length) const {
  // Null marks an empty slot, so it must not reach the search.
  if (buffer == nullptr) return false;
  for (const Held& entry : held_) {
    if (entry.buffer == buffer) return entry.picture == picture && entry.length == length;
  }
  return false;
}

void SubtitlePictures::Wrote(const BYTE* buffer, int64_t picture, LONG length) {
  if (buffer == nullptr) return;
  Held* entry = Find(buffer);
  // A known buffer is overwritten in place, keeping one entry per address; a fifth distinct buffer
  // replaces the slot filled first.
  if (entry == nullptr) {
    entry = &held_[nextSlot_];
    nextSlot_ = (nextSlot_ + 1) % held_.size();
  }
  *entry = Held{buffer, picture, length};
}

void SubtitlePictures::Forget(const BYTE* buffer) {
  if (buffer == nullptr) return;
  if (Held* entry = Find(buffer)) *entry = Held{};
}

void SubtitlePictures::ForgetBuffers() { held_.fill(Held{}); }

int64_t SubtitlePictures::Number(int64_t picture) {
  // Only the previous picture is compared: 7, 7, 8, 7 from the initial state gives 0, 0, 1, 2.
  if (picture != previous_) ++number_;
  previous_ = picture;
  return number_;
}
