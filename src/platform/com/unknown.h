// IUnknown and the aggregation-aware object base CUnknown: an object answers
// QueryInterface, AddRef and Release through its outer (aggregating) object
// when it has one, and through its own non-delegating implementation
// otherwise.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

extern const IID IID_IUnknown;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class INonDelegatingUnknown {
 public:
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual uint32_t NonDelegatingAddRef() = 0;
  virtual uint32_t NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Base of every COM object of the project. Counts itself in the module's
// object count (DllCanUnloadNow) for its lifetime.
class CUnknown : public INonDelegatingUnknown {
 public:
  CUnknown(const char16_t* name, IUnknown* outer);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  IUnknown* GetOwner() const { return owner_; }

 private:
  // The object's own IUnknown face, forwarding to the non-delegating
  // methods: the owner of a stand-alone object, and what an aggregating
  // outer object holds to reach and release its inner object.
  class NonDelegatingFace final : public IUnknown {
   public:
    explicit NonDelegatingFace(CUnknown* object) : object_(object) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
      return object_->NonDelegatingQueryInterface(iid, object);
    }
    uint32_t AddRef() override { return object_->NonDelegatingAddRef(); }
    uint32_t Release() override { return object_->NonDelegatingRelease(); }

   private:
    CUnknown* object_;
  };

  NonDelegatingFace face_{this};
  IUnknown* owner_;  // outer object, or face_
  std::atomic<int32_t> refCount_{0};
};

// Hands out an interface pointer with a reference added.
HRESULT GetInterface(IUnknown* unknown, void** object);

// Declares the delegating IUnknown methods of a class deriving from CUnknown.
#define DECLARE_IUNKNOWN                                                      \
  HRESULT QueryInterface(REFIID iid, void** object) override {               \
    return GetOwner()->QueryInterface(iid, object);                           \
  }                                                                           \
  uint32_t AddRef() override { return GetOwner()->AddRef(); }                 \
  uint32_t Release() override { return GetOwner()->Release(); }

// Process-wide count of live objects and server locks (DllCanUnloadNow).
int32_t ModuleObjectCount();
int32_t ModuleLockCount();
void ModuleLockServer(bool lock);
// True when no object lives and no server lock is held.
bool ModuleCanUnload();

void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);
