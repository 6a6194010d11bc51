// Keeps freed large blocks for the next input of the same size. The parsers
// allocate megabytes per object, and without this the fuzzers spend most of
// their time mapping and unmapping them. Small blocks keep the sanitizer's
// full checking; a large block is handed out again only after it was freed.
// Include in exactly one file of a fuzz target.
#pragma once
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace fuzz_block_cache {

constexpr size_t kLarge = size_t{1} << 18;
constexpr int kBlocks = 16;
struct Block {
  void* pointer;
  size_t size;
};
inline Block blocks[kBlocks];

inline void* Allocate(size_t size) {
  if (size >= kLarge) {
    for (Block& b : blocks) {
      if (b.pointer != nullptr && b.size == size) {
        void* p = b.pointer;
        b.pointer = nullptr;
        return p;
      }
    }
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

inline void Release(void* p) noexcept {
  if (p == nullptr) return;
  const size_t size = malloc_usable_size(p);
  if (size >= kLarge) {
    for (Block& b : blocks) {
      if (b.pointer == nullptr) {
        b = {p, size};
        return;
      }
    }
  }
  std::free(p);
}

}  // namespace fuzz_block_cache

void* operator new(size_t size) { return fuzz_block_cache::Allocate(size); }
void* operator new[](size_t size) { return fuzz_block_cache::Allocate(size); }
void operator delete(void* p) noexcept { fuzz_block_cache::Release(p); }
void operator delete[](void* p) noexcept { fuzz_block_cache::Release(p); }
void operator delete(void* p, size_t) noexcept { fuzz_block_cache::Release(p); }
void operator delete[](void* p, size_t) noexcept { fuzz_block_cache::Release(p); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return fuzz_block_cache::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { fuzz_block_cache::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { fuzz_block_cache::Release(p); }
