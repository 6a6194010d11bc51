// Host side of the filter module: finds libpelloway.so through the registry
// file (or beside the running executable), loads it, and creates the filter
// and its property page by CLSID through the module's DllGetClassObject.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/ui/window_surface.h"

class ModuleLoader {
 public:
  ModuleLoader() = default;
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // libpelloway.so in the folder of the running executable.
  static std::string DefaultModulePath();
  // The module registered for `clsid` in the registry file at
  // `registryPath` (RegistryFile::DefaultPath() when empty); empty when the
  // class is not registered.
  static std::string RegisteredModulePath(REFCLSID clsid, const std::string& registryPath = "");

  // Loads the module and finds its entry points; fails with E_FAIL (reason
  // in Error()) when the file cannot be loaded or lacks an entry point.
  HRESULT Load(const std::string& path);
  // Loads the module registered for `clsid`, else the default module.
  HRESULT LoadFor(REFCLSID clsid, const std::string& registryPath = "");
  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

  // The module's exports; E_UNEXPECTED when no module is loaded.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
  HRESULT CanUnloadNow();
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  // The module's version text, or null.
  const char* ModuleVersion();
  // Class factory of `clsid`, then its CreateInstance.
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object);

  // Lets the module go when it says it can (S_OK): its handle is closed
  // and the loader may load another, though the code stays mapped for the
  // life of the process. Otherwise keeps it, as objects of it are alive,
  // and returns S_FALSE.
  HRESULT Unload();

 private:
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  using NoArgumentFn = HRESULT (*)();
  using VersionFn = const char* (*)();

  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
  GetClassObjectFn getClassObject_ = nullptr;
  NoArgumentFn canUnloadNow_ = nullptr;
  NoArgumentFn registerServer_ = nullptr;
  NoArgumentFn unregisterServer_ = nullptr;
  VersionFn version_ = nullptr;
};

struct RegisteredClass {
  CLSID clsid{};
  std::string name;
  std::string module;
  std::string threading;
};

struct RegisteredPin {
  std::string name;
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  std::vector<std::pair<GUID, GUID>> mediaTypes;  // (major type, subtype)
};

struct RegisteredFilter {
  CLSID clsid{};
  std::string name;
  uint32_t merit = 0;
  std::vector<RegisteredPin> pins;
};

// What the registry file at `registryPath` (default path when empty) holds.
std::vector<RegisteredClass> ListRegisteredClasses(const std::string& registryPath = "");
std::vector<RegisteredFilter> ListRegisteredFilters(const std::string& registryPath = "");

// Shows the property pages of `filter` (ISpecifyPropertyPages) in a frame
// window; each page is created through `loader`. `script` may drive the
// shown window (tests). Returns when the window has closed.
HRESULT ShowFilterProperties(ModuleLoader& loader, IUnknown* filter, const std::u16string& caption,
                             std::string* error, FrameScript script = nullptr,
                             void* context = nullptr);
