/*
 * Lets a user view and change the two addresses and the port through a dialog described by
 * constant tables. OnConnect obtains the control interface, OnActivate copies the settings into
 * the fields and the dialog, OnApplyChanges reads the dialog back into the fields, and
 * OnDisconnect passes the fields on and releases the interface. The fields hold addresses in
 * network byte order while the dialog controls work in host order, so each crossing converts.
 */
#include "filter/property_page.h"

#include <arpa/inet.h>

#include <new>

#include "platform/ui/common_controls.h"

namespace {

// Entries with id -1 are labels that no method addresses. The methods below read and write only
// the two address controls and the port.
constexpr ControlTemplate kControls[] = {
    {IDC_MULTICAST_ADDRESS, ControlKind::IpAddress, nullptr, 83, 23, 100, 15, true, 0},
    {IDC_NIC_ADDRESS, ControlKind::IpAddress, nullptr, 83, 43, 100, 15, true, 0},
    {IDC_PORT, ControlKind::Edit, nullptr, 83, 63, 40, 14, true, ES_NUMBER},
    {-1, ControlKind::Static, u"Multicast address", 22, 30, 56, 8, true, 0},
    {-1, ControlKind::Static, u"NIC address", 22, 50, 40, 8, true, 0},
    {-1, ControlKind::Static, u"Port", 22, 69, 14, 8, true, 0},
    {IDC_AUDIO_PID, ControlKind::Edit, nullptr, 83, 97, 40, 14, false, ES_NUMBER},
    {IDC_VIDEO_PID, ControlKind::Edit, nullptr, 83, 116, 40, 14, false, ES_NUMBER},
    {IDC_AUTO_DEMULTIPLEXER, ControlKind::CheckBox,
     u"Auto add and configure Microsoft MPEG-2 demultiplexer", 22, 82, 194, 10, false, 0},
    {-1, ControlKind::Static, u"Audio PID", 22, 103, 32, 8, false, 0},
    {-1, ControlKind::Static, u"Video PID", 22, 122, 32, 8, false, 0},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_UDP_PROPERTIES, u"Properties", 238, 209, u"Ms Shell Dlg 2", 8,
     static_cast<int>(sizeof(kControls) / sizeof(kControls[0])), kControls},
};

constexpr StringResource kStrings[] = {
    {IDS_UDP_PROPERTIES_TITLE, u"Basic settings"},
};

// Both counts are literals and must be raised by hand when kDialogs or kStrings gains an entry;
// the control count in kDialogs follows its array by itself.
constexpr ResourceTable kResources = {1, kDialogs, 1, kStrings};

}  // namespace

const ResourceTable* UdpPropertyPageResources() { return &kResources; }

// hr is written only when the allocation fails, so the caller must set it to a success code
// beforehand.
CUnknown* CUdpFilterProp::CreateInstance(IUnknown* outer, HRESULT* hr) {
  auto* page = new (std::nothrow) CUdpFilterProp(outer);
  if (page == nullptr && hr != nullptr) *hr = E_OUTOFMEMORY;
  return page;
}

CUdpFilterProp::CUdpFilterProp(IUnknown* outer)
    : CBasePropertyPage(nullptr, outer, IDD_UDP_PROPERTIES, IDS_UDP_PROPERTIES_TITLE, &kResources) {
}

// The reference that QueryInterface adds is held in control until OnDisconnect releases it.
HRESULT CUdpFilterProp::OnConnect(IUnknown* object) {
  if (object == nullptr) return E_POINTER;
  return object->QueryInterface(IID_IUdpMulticast, reinterpret_cast<void**>(&control));
}

HRESULT CUdpFilterProp::OnActivate() {
  // The IP address controls belong to a window class that this call registers; without it their
  // messages would have no receiver.
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_INTERNET_CLASSES};
  if (!InitCommonControlsEx(&init)) return E_FAIL;
  if (control == nullptr) return E_UNEXPECTED;
  if (SUCCEEDED(control->GetMulticastAddress(&multicastAddress))) {
    SendDlgItemMessageW(hwnd, IDC_MULTICAST_ADDRESS, IPM_SETADDRESS, 0,
                        static_cast<LPARAM>(htonl(multicastAddress)));
  }
  if (SUCCEEDED(control->GetInterfaceAddress(&interfaceAddress))) {
    SendDlgItemMessageW(hwnd, IDC_NIC_ADDRESS, IPM_SETADDRESS, 0,
                        static_cast<LPARAM>(htonl(interfaceAddress)));
  }
  // Only the port's result is returned; an address that cannot be read just leaves its control as
  // it was.
  const HRESULT hr = control->GetPort(&port);
  if (SUCCEEDED(hr)) SetDlgItemInt(hwnd, IDC_PORT, port, FALSE);
  return hr;
}

INT_PTR CUdpFilterProp::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Address controls report edits through WM_NOTIFY, while a plain edit field such as the port
  // uses WM_COMMAND with its id in the low word.
  const bool edited = message == WM_NOTIFY || (message == WM_COMMAND && LOWORD(wParam) == IDC_PORT);
  if (!edited) return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  dirty = true;
  if (pageSite != nullptr) pageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  return 1;
}

HRESULT CUdpFilterProp::OnApplyChanges() {
  // Without its dialog the page has nothing to read: keep what it holds
  // rather than taking empty controls for zero addresses.
  if (hwnd == nullptr) return S_OK;
  DWORD value = 0;
  SendDlgItemMessageW(hwnd, IDC_MULTICAST_ADDRESS, IPM_GETADDRESS, 0,
                      reinterpret_cast<LPARAM>(&value));
  multicastControlValue = value;
  // Cleared so that the multicast address cannot pass for the NIC address if the next message
  // writes nothing.
  value = 0;
  SendDlgItemMessageW(hwnd, IDC_NIC_ADDRESS, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
  interfaceControlValue = value;
  portControlValue = static_cast<uint16_t>(GetDlgItemInt(hwnd, IDC_PORT, nullptr, FALSE));
  multicastAddress = htonl(multicastControlValue);
  interfaceAddress = htonl(interfaceControlValue);
  port = portControlValue;
  return S_OK;
}

HRESULT CUdpFilterProp::OnDisconnect() {
  if (control == nullptr) return S_OK;
  control->SetMulticastAddress(multicastAddress);
  control->SetInterfaceAddress(interfaceAddress);
  control->SetPort(port);
  // Balances the reference taken in OnConnect; with control null afterwards, a second call returns
  // at once.
  control->Release();
  control = nullptr;
  return S_OK;
}
