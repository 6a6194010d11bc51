// The real filter object (made by its factory routine) and its property
// page, as a property frame would hold them.
#pragma once
#include <arpa/inet.h>

#include "filter/property_page.h"
#include "filter/source_filter.h"
#include "filter/udp_multicast.h"

// Makes a filter and its property page and holds one counted reference per interface pointer,
// given back on destruction; copying is deleted because a copy would release them twice. The
// helpers set and read the filter directly through control, so they show what has reached the
// filter and not what the page holds. Addresses are in network byte order.
struct FilterAndPage {
  FilterAndPage() {
    HRESULT hr = S_OK;
    CUnknown* made = CPushSourceUdp::CreateInstance(nullptr, &hr);
    made->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&filter));
    filter->QueryInterface(IID_IUdpMulticast, reinterpret_cast<void**>(&control));
    // The page is not connected to the filter yet; that takes a later SetObjects call, made
    // directly or by a property frame.
    CUnknown* pageObject = CUdpFilterProp::CreateInstance(nullptr, &hr);
    pageObject->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page));
  }
  ~FilterAndPage() {
    page->Release();
    control->Release();
    filter->Release();
  }
  FilterAndPage(const FilterAndPage&) = delete;
  FilterAndPage& operator=(const FilterAndPage&) = delete;

  void SetSource(const char* group, const char* nic, uint16_t port) {
    control->SetMulticastAddress(inet_addr(group));
    control->SetInterfaceAddress(inet_addr(nic));
    control->SetPort(port);
  }
  uint32_t Group() {
    uint32_t a = 0;
    control->GetMulticastAddress(&a);
    return a;
  }
  uint32_t Nic() {
    uint32_t a = 0;
    control->GetInterfaceAddress(&a);
    return a;
  }
  uint16_t Port() {
    uint16_t p = 0;
    control->GetPort(&p);
    return p;
  }

  IUnknown* filter = nullptr;
  IUdpMulticast* control = nullptr;
  IPropertyPage* page = nullptr;
};
