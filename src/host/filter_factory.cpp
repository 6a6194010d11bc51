/*
 * Loads the filter module, creates the filter from it and asks the filter for its two other
 * interfaces. Called on an empty object, Create either fills all three pointers or leaves them
 * null.
 */
#include "host/filter_factory.h"

#include <cstdio>

#include "filter/guids.h"

// The body runs before loader_ is destroyed, so the references are given up while the loader still
// exists.
SourceFilter::~SourceFilter() { Release(); }

void SourceFilter::Release() {
  if (control != nullptr) control->Release();
  if (file != nullptr) file->Release();
  if (filter != nullptr) filter->Release();
  control = nullptr;
  file = nullptr;
  filter = nullptr;
}

bool SourceFilter::Create(std::string& error, const std::string& fallbackModule) {
  std::string path = ModuleLoader::RegisteredModulePath(CLSID_PushSourceUdp);
  if (path.empty()) path = fallbackModule.empty() ? ModuleLoader::DefaultModulePath() : fallbackModule;
  if (FAILED(loader_.Load(path))) {
    error = "cannot load the filter module: " + loader_.Error();
    return false;
  }
  const HRESULT hr = loader_.CreateInstance(CLSID_PushSourceUdp, nullptr, IID_IBaseFilter,
                                            reinterpret_cast<void**>(&filter));
  if (FAILED(hr) || filter == nullptr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    error = "cannot create the source filter from " + loader_.Path() + " (error " + code + ")";
    filter = nullptr;
    return false;
  }
  filter->QueryInterface(IID_IUdpMulticast, reinterpret_cast<void**>(&control));
  filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
  // One interface may have been obtained without the other, so Release drops whatever was got, the
  // filter included.
  if (control == nullptr || file == nullptr) {
    Release();
    error = "the source filter lacks its control interfaces";
    return false;
  }
  return true;
}
