// CBasePropertyPage: the IPropertyPage plumbing under a concrete page. It
// builds the page's dialog from its resource on Activate, keeps the dirty
// flag and the page site, and routes the dialog's messages to the page's
// OnReceiveMessage. A page overrides the On* hooks.
#pragma once
#include "platform/ui/dialog.h"
#include "platform/ui/property_page.h"
#include "platform/ui/resources.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(const WCHAR* name, IUnknown* outer, int dialogId, int titleId,
                    const ResourceTable* resources);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  virtual HRESULT OnConnect(IUnknown* /*object*/) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Messages of the page's dialog; the base handles none (answers 0).
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT command) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override { return dirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;
  HRESULT Help(LPCWSTR /*helpDir*/) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(void* /*message*/) override { return E_NOTIMPL; }

  HWND Dialog() const { return hwnd; }

 protected:
  HWND hwnd = nullptr;
  IPropertyPageSite* pageSite = nullptr;
  bool dirty = false;
  bool objectSet = false;
  const int dialogId;
  const int titleId;
  const ResourceTable* const resources;

 private:
  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
