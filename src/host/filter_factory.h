// Making the source filter for the command: by its CLSID, through the
// module libpelloway.so (the registered one, else the one beside the
// command).
#pragma once
#include <string>

#include "filter/udp_multicast.h"
#include "host/module_loader.h"
#include "platform/dshow/interfaces.h"

// The filter's faces the command uses; each holds one reference. The module
// stays loaded while they live.
class SourceFilter {
 public:
  SourceFilter() = default;
  ~SourceFilter();
  SourceFilter(const SourceFilter&) = delete;
  SourceFilter& operator=(const SourceFilter&) = delete;

  // Creates the filter; on failure returns false with a one-line reason.
  // The registered module is used, else `fallbackModule` (a host that is
  // not beside the module names it), else the one beside the executable.
  bool Create(std::string& error, const std::string& fallbackModule = "");
  void Release();

  IBaseFilter* filter = nullptr;
  IUdpMulticast* control = nullptr;
  IFileSourceFilter* file = nullptr;

 private:
  ModuleLoader loader_;
};
