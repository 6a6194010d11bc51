// The property-page interfaces: a page shown in a property frame, and the
// frame's site through which a page reports its state.
#pragma once
#include "platform/com/unknown.h"
#include "platform/ui/dialog.h"
#include "platform/win32/types.h"

extern const IID IID_IPropertyPage;
extern const IID IID_IPropertyPageSite;

struct SIZE {
  LONG cx;
  LONG cy;
};

struct PROPPAGEINFO {
  ULONG cb;
  LPWSTR pszTitle;  // CoTaskMemAlloc'd; the caller frees it
  SIZE size;        // pixels
  LPWSTR pszDocString;
  LPWSTR pszHelpFile;
  DWORD dwHelpContext;
};

constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOW = 5;

class IPropertyPageSite : public IUnknown {
 public:
  virtual HRESULT OnStatusChange(DWORD flags) = 0;

 protected:
  ~IPropertyPageSite() = default;
};

class IPropertyPage : public IUnknown {
 public:
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  // One object connects the page, none disconnects it.
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT command) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCWSTR helpDir) = 0;
  virtual HRESULT TranslateAccelerator(void* message) = 0;

 protected:
  ~IPropertyPage() = default;
};
