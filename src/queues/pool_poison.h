// Marks memory kept in a reuse pool as unusable for AddressSanitizer, so that
// pooling does not hide a use after release; no-ops in other builds.
#pragma once
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define PELLOWAY_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLOWAY_POOL_POISONING 1
#endif
#endif

#ifdef PELLOWAY_POOL_POISONING
#include <sanitizer/asan_interface.h>
inline void PoisonPooled(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void UnpoisonPooled(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void PoisonPooled(const void*, size_t) {}
inline void UnpoisonPooled(const void*, size_t) {}
#endif
