// Stands in for the output-pin factory while the pins are not part of the
// build: the filter is made without pins, so that creation by CLSID, the
// control interface and the property page work already. Replaced by
// filter/pin_factory.cpp as soon as the pin library exists.
#include <new>

#include "filter/source_filter.h"

HRESULT CreateOutputPins(CSource* /*filter*/, PinHost* /*host*/, FilterPins& /*pins*/) {
  return S_OK;
}

CUnknown* CPushSourceUdp::CreateInstance(IUnknown* outer, HRESULT* hr) {
  HRESULT result = S_OK;
  auto* filter = new (std::nothrow) CPushSourceUdp(outer, &result, CreateOutputPins);
  if (filter == nullptr) result = E_OUTOFMEMORY;
  if (hr != nullptr) *hr = result;
  return filter;
}
