// CUdpFilterProp: the filter's property page. It shows and edits the
// multicast group address, the interface (NIC) address and the UDP port,
// and talks to the filter only through IUdpMulticast. Edited values are
// kept in the page on Apply and written to the filter when the page is
// disconnected.
#pragma once
#include <cstdint>

#include "filter/udp_multicast.h"
#include "platform/ui/base_property_page.h"

// Resource identifiers of the page.
constexpr int IDD_UDP_PROPERTIES = 100;
constexpr int IDS_UDP_PROPERTIES_TITLE = 40000;
// Control identifiers of dialog 100.
constexpr int IDC_MULTICAST_ADDRESS = 1000;
constexpr int IDC_PORT = 1001;
constexpr int IDC_NIC_ADDRESS = 1002;
constexpr int IDC_AUDIO_PID = 1003;
constexpr int IDC_VIDEO_PID = 1004;
constexpr int IDC_AUTO_DEMULTIPLEXER = 1005;

// The page's dialog and string resources.
const ResourceTable* UdpPropertyPageResources();

class CUdpFilterProp : public CBasePropertyPage {
 public:
  // Class factory entry.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  explicit CUdpFilterProp(IUnknown* outer);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  IUdpMulticast* control = nullptr;
  uint32_t multicastAddress = 0;       // network byte order
  uint32_t multicastControlValue = 0;  // host byte order
  uint32_t interfaceAddress = 0;       // network byte order
  uint32_t interfaceControlValue = 0;
  uint16_t port = 0;
  uint16_t portControlValue = 0;
};
