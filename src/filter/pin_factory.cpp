// The class factory entry and the factory of the real output pins.
#include <new>

#include "filter/source_filter.h"
#include "pins/pins.h"

// Each pin is stored in pins under both of its pointers before hr is tested, so a pin whose
// constructor reported failure, and the pins made before it, are still reachable by the caller
// when this returns early.
HRESULT CreateOutputPins(CSource* filter, PinHost* host, FilterPins& pins) {
  HRESULT hr = S_OK;
  auto* video = new (std::nothrow) CPushPinUdpVideo(&hr, filter, host);
  if (video == nullptr) return E_OUTOFMEMORY;
  pins.video = video;
  pins.videoPin = video;
  if (FAILED(hr)) return hr;
  auto* audio = new (std::nothrow) CPushPinUdpAudio(&hr, filter, host);
  if (audio == nullptr) return E_OUTOFMEMORY;
  pins.audio = audio;
  pins.audioPin = audio;
  if (FAILED(hr)) return hr;
  auto* subtitle = new (std::nothrow) CPushPinUdpSubs(&hr, filter, host);
  if (subtitle == nullptr) return E_OUTOFMEMORY;
  pins.subtitle = subtitle;
  pins.subtitlePin = subtitle;
  return hr;
}

// A filter whose constructor reported failure is still returned, with the failing code in hr; only
// a failed allocation gives null. hr itself may be null.
CUnknown* CPushSourceUdp::CreateInstance(IUnknown* outer, HRESULT* hr) {
  HRESULT result = S_OK;
  auto* filter = new (std::nothrow) CPushSourceUdp(outer, &result, CreateOutputPins);
  if (filter == nullptr) result = E_OUTOFMEMORY;
  if (hr != nullptr) *hr = result;
  return filter;
}
