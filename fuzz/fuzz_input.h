// A cursor over a fuzzer input: option bytes taken from the front, and the
// rest cut into pieces whose lengths the input chooses too.
#pragma once
#include <cstddef>
#include <cstdint>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte, 0 once the input is used up.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Here() const { return data_ + pos_; }
  // Takes up to n bytes; returns how many were taken.
  size_t Take(size_t n) {
    const size_t taken = n < Left() ? n : Left();
    pos_ += taken;
    return taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
