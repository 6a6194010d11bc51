/*
 * Hosts the dialog of one property page and turns the calls of the surrounding frame into the
 * page's hooks. The frame gives a site and one object, Activate builds the dialog, Apply passes
 * changes on, and Deactivate takes the dialog down. Calls out of order, such as Activate with a
 * dialog already up or Apply without an object, answer E_UNEXPECTED. Messages find their page
 * through the pointer kept in the window's DWLP_USER slot.
 */
#include "platform/ui/base_property_page.h"

#include <algorithm>

#include "platform/win32/text.h"

// {B196B28D-BAB4-101A-B69C-00AA00341D07}
const IID IID_IPropertyPage = {
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B28C-BAB4-101A-B69C-00AA00341D07}
const IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

CBasePropertyPage::CBasePropertyPage(const WCHAR* name, IUnknown* outer, int dialogId, int titleId,
                                     const ResourceTable* resources)
    : CUnknown(name, outer), dialogId(dialogId), titleId(titleId), resources(resources) {}

// The page's overrides are already gone here: the WM_DESTROY sent by DestroyWindow reaches the
// base OnReceiveMessage, and OnDeactivate is not called. A page that relies on either must be
// deactivated first.
CBasePropertyPage::~CBasePropertyPage() {
  if (hwnd != nullptr) DestroyWindow(hwnd);
  if (pageSite != nullptr) pageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

INT_PTR CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Activate passes the page as lParam. CreateDialogParamW sends this message before it returns,
  // so hwnd is still null while the page handles it; the handler must use its window argument.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
  if (page == nullptr) return 0;
  return page->OnReceiveMessage(window, message, wParam, lParam);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site != nullptr) {
    // A site must be cleared with null before another can be set, which keeps AddRef and Release
    // paired.
    if (pageSite != nullptr) return E_UNEXPECTED;
    pageSite = site;
    pageSite->AddRef();
    return S_OK;
  }
  if (pageSite == nullptr) return E_UNEXPECTED;
  pageSite->Release();
  pageSite = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (objects == nullptr || objects[0] == nullptr) return E_POINTER;
    const HRESULT hr = OnConnect(objects[0]);
    // A failed OnConnect leaves the page without an object, so Apply refuses.
    objectSet = SUCCEEDED(hr);
    return hr;
  }
  if (count == 0) {
    objectSet = false;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Activate(HWND parent, const RECT* rect, BOOL /*modal*/) {
  if (hwnd != nullptr) return E_UNEXPECTED;
  hwnd =
      CreateDialogParamW(resources, dialogId, parent, DialogProc, reinterpret_cast<LPARAM>(this));
  if (hwnd == nullptr) return E_OUTOFMEMORY;
  // OnActivate runs with hwnd set but before Show, so it can fill the controls.
  const HRESULT hr = OnActivate();
  // A page that cannot fill its dialog is not shown half-filled.
  if (FAILED(hr)) {
    DestroyWindow(hwnd);
    hwnd = nullptr;
    return hr;
  }
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

HRESULT CBasePropertyPage::Deactivate() {
  if (hwnd == nullptr) return E_UNEXPECTED;
  const HRESULT hr = OnDeactivate();
  // A hook that fails keeps the dialog up, and Deactivate can be called again.
  if (FAILED(hr)) return hr;
  DestroyWindow(hwnd);
  hwnd = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  const DialogTemplate* dialog = FindDialogResource(resources, dialogId);
  const WCHAR* title = FindStringResource(resources, titleId);
  if (title == nullptr) title = u"";
  const size_t units = static_cast<size_t>(lstrlenW(title)) + 1;
  // The caller frees the title, hence the COM task allocator. The count includes the terminator: a
  // title of 3 characters takes 4 units, or 8 bytes.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::copy_n(title, units, copy);
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = copy;
  info->size.cx = dialog != nullptr ? DialogUnitsToPixelsX(dialog->cx) : 0;
  info->size.cy = dialog != nullptr ? DialogUnitsToPixelsY(dialog->cy) : 0;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT CBasePropertyPage::Show(UINT command) {
  if (hwnd == nullptr) return E_UNEXPECTED;
  if (command != SW_HIDE && command != SW_SHOW && command != SW_SHOWNORMAL) return E_INVALIDARG;
  hwnd->SetVisible(command != SW_HIDE);
  return S_OK;
}

HRESULT CBasePropertyPage::Move(const RECT* rect) {
  if (rect == nullptr) return E_POINTER;
  if (hwnd == nullptr) return E_UNEXPECTED;
  return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
  if (!objectSet || pageSite == nullptr) return E_UNEXPECTED;
  if (!dirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // After a failure the page stays dirty, so the next Apply tries again.
  if (SUCCEEDED(hr)) dirty = false;
  return hr;
}
