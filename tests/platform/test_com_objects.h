// Small COM objects shared by the COM tests: an interface with one method,
// a plain implementation and an outer object that aggregates it.
#pragma once
#include "platform/com/unknown.h"

inline constexpr IID IID_ITestValue = {0x5A1E0001, 0x0000, 0x4000,
                                       {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

class ITestValue : public IUnknown {
 public:
  virtual int Value() = 0;

 protected:
  ~ITestValue() = default;
};

class CTestValue : public ITestValue, public CUnknown {
 public:
  CTestValue(IUnknown* outer, int value, bool* destroyed = nullptr)
      : CUnknown(u"Test value", outer), value_(value), destroyed_(destroyed) {}
  ~CTestValue() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_ITestValue) return GetInterface(static_cast<ITestValue*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  int Value() override { return value_; }

 private:
  int value_;
  bool* destroyed_;
};

// Exposes ITestValue of an inner object it aggregates and owns.
class COuter : public CUnknown {
 public:
  explicit COuter(bool* innerDestroyed) : CUnknown(u"Outer", nullptr) {
    auto* inner = new CTestValue(GetOwner(), 42, innerDestroyed);
    inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_));
  }
  ~COuter() override { inner_->Release(); }

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_ITestValue) return inner_->QueryInterface(iid, object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

 private:
  IUnknown* inner_ = nullptr;  // the inner object's non-delegating face
};
