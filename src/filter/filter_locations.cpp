// IFileSourceFilter on the filter: Load stores a location in one of the
// accepted forms and starts the pipeline; GetCurFile returns the last file.
#include <cstring>

#include "filter/locations.h"
#include "filter/source_filter.h"
#include "platform/win32/text.h"

namespace {

constexpr DWORD kVideoTypeWaitMs = 6500;

}  // namespace

HRESULT CPushSourceUdp::ParseLocation(LPCWSTR location) {
  if (location == nullptr) return E_POINTER;
  const std::u16string_view text(location, static_cast<size_t>(lstrlenW(location)));
  switch (ClassifyLocation(text)) {
    case LocationForm::Multicast: {
      const MulticastLocation m = ParseMulticastLocation(text);
      CAutoLock settings(&settingsLock);
      groupAddress = m.groupAddress;
      port = m.port;
      inputKind = kInputNetwork;
      return S_OK;
    }
    case LocationForm::Http: {
      const auto http = ParseHttpLocation(text);
      if (!http) return E_FAIL;
      return SetHttpSource(http->host.c_str(), http->port.c_str(), http->authorization.c_str(),
                           http->path.c_str(), http->query.c_str());
    }
    case LocationForm::File:
      if (text.size() >= static_cast<size_t>(kPathUnits)) return E_INVALIDARG;
      return SetFile(location);
    case LocationForm::Unknown:
      break;
  }
  return E_FAIL;
}

HRESULT CPushSourceUdp::Load(LPCWSTR location, const AM_MEDIA_TYPE* /*type*/) {
  HRESULT hr;
  {
    CAutoLock settings(&settingsLock);
    hr = ParseLocation(location);
    if (hr != S_OK) return hr;
    hr = StartPipeline();
  }
  // Waited for without settingsLock: the parse-and-push thread takes it to
  // select the streams that make the video type ready.
  if (hr == S_OK) WaitForSingleObject(videoTypeReadyEvent, kVideoTypeWaitMs);
  return hr;
}

HRESULT CPushSourceUdp::GetCurFile(LPWSTR* location, AM_MEDIA_TYPE* /*type*/) {
  if (location == nullptr) return E_POINTER;
  CAutoLock settings(&settingsLock);
  const int length = lstrlenW(filePath);
  if (length == 0) return E_FAIL;
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc(sizeof(char16_t) * (length + 1)));
  if (copy == nullptr) return E_FAIL;
  std::memcpy(copy, filePath, sizeof(char16_t) * (length + 1));
  *location = copy;
  return S_OK;
}
