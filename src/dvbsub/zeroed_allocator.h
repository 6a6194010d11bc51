// An allocator for pixel buffers that start out transparent (all zero). Its
// memory comes zeroed from calloc, which takes fresh pages from the system
// without writing them, and a pixel made without a value is left as it is:
// a canvas costs resident memory only where something is drawn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

template <typename T>
struct ZeroedAllocator {
  using value_type = T;

  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    void* bytes = std::calloc(n, sizeof(T));
    if (bytes == nullptr) throw std::bad_alloc();
    return static_cast<T*>(bytes);
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  // Only a buffer made whole at its size is all zero this way: one that
  // shrinks and grows again keeps what it held.
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

// Pixels row by row, all zero when made with a size.
using DvbCanvas = std::vector<uint32_t, ZeroedAllocator<uint32_t>>;
