/*
 * Implements the reference counting and identity shared by COM objects, plus the counters that
 * tell whether the module may unload. The object count follows construction and destruction of
 * CUnknown, whereas the lock count moves only through ModuleLockServer.
 */
#include "platform/com/unknown.h"

#include <cstdlib>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
std::atomic<int32_t> objectCount{0};
std::atomic<int32_t> lockCount{0};
}  // namespace

int32_t ModuleObjectCount() { return objectCount.load(); }
int32_t ModuleLockCount() { return lockCount.load(); }

void ModuleLockServer(bool lock) {
  if (lock) {
    ++lockCount;
  } else {
    --lockCount;
  }
}

bool ModuleCanUnload() { return objectCount.load() == 0 && lockCount.load() == 0; }

CUnknown::CUnknown(const char16_t* /*name*/, IUnknown* outer)
    : owner_(outer != nullptr ? outer : &face_) {
  ++objectCount;
}

CUnknown::~CUnknown() { --objectCount; }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Answers with the object's own face, not its owner, so an outer object gets a pointer that
  // controls the inner object's own count.
  if (iid == IID_IUnknown) return GetInterface(&face_, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

// The count starts at zero, so a new object needs a first reference before any release.
uint32_t CUnknown::NonDelegatingAddRef() {
  return static_cast<uint32_t>(refCount_.fetch_add(1) + 1);
}

uint32_t CUnknown::NonDelegatingRelease() {
  const int32_t count = refCount_.fetch_sub(1) - 1;
  if (count == 0) {
    // A destructor that adds and releases a reference must not delete twice.
    refCount_.store(1);
    delete this;
    return 0;
  }
  return static_cast<uint32_t>(count);
}

HRESULT GetInterface(IUnknown* unknown, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = unknown;
  unknown->AddRef();
  return S_OK;
}

// malloc may return null for size zero; asking for one byte leaves null to mean failure.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* memory) { std::free(memory); }
