/*
 * Loads a filter module with dlopen, keeps its entry points as function pointers, and creates COM
 * objects through its class factories. A load comes first: LoadFor picks the path from the
 * registry file or falls back to the default, Load fills the pointers, and until then the calls
 * that forward to them answer E_UNEXPECTED. One loader holds one module at a time, and Unload
 * clears the pointers once the module agrees. Separate functions read the registry file into lists
 * without loading anything. ShowFilterProperties joins both sides: the filter names its page
 * classes and the loader creates them.
 */
#include "host/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/com/registry_file.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/module_server.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/property_page.h"

namespace {

std::string RegistryPathOr(const std::string& path) {
  return path.empty() ? RegistryFile::DefaultPath() : path;
}

// Only the exact text "1" is true; a missing key, "true" or "01" is false.
bool Flag(const RegistryFile& registry, const std::string& section, const std::string& key) {
  return registry.Value(section, key).value_or("0") == "1";
}

// Reads the leading number, so "3x" gives 3. Anything outside 1 to 64 becomes 0 and is not
// clamped: "65" yields no entries at all, as does text without a number.
int Count(const RegistryFile& registry, const std::string& section, const std::string& key) {
  const std::string text = registry.Value(section, key).value_or("0");
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // A count is bounded, whatever the file says.
  return end != text.c_str() && n > 0 && n <= 64 ? static_cast<int>(n) : 0;
}

}  // namespace

// If the module declines, the handle is left open, and the module stays loaded after the loader is
// gone.
ModuleLoader::~ModuleLoader() { Unload(); }

std::string ModuleLoader::DefaultModulePath() {
  char self[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  // A bare name without a slash makes dlopen search the system's library paths.
  if (n <= 0) return "libpelloway.so";
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // Keeps the slash: /opt/app/pelloway gives /opt/app/libpelloway.so.
  return path.substr(0, slash + 1) + "libpelloway.so";
}

// An unreadable registry file and a class without a module value give the same empty result as an
// unregistered class, and LoadFor treats them alike.
std::string ModuleLoader::RegisteredModulePath(REFCLSID clsid, const std::string& registryPath) {
  RegistryFile registry;
  if (FAILED(registry.Load(RegistryPathOr(registryPath)))) return "";
  return registry.Value(ClassSectionName(clsid), "module").value_or("");
}

HRESULT ModuleLoader::Load(const std::string& path) {
  // The paths are compared as text, so another spelling of the same file counts as another module
  // and is refused until Unload succeeds.
  if (handle_ != nullptr && path == path_) return S_OK;
  if (handle_ != nullptr) {
    error_ = "another module is loaded";
    return E_UNEXPECTED;
  }
  // The module stays mapped after its last handle closes: a thread of it
  // still winding down, or an object a caller forgot, must not find its code
  // and data gone.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror clears its state when read, so it is called once and its text copied into error_.
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : "cannot load " + path;
    return E_FAIL;
  }
  // The entry points go into locals first; members change only after all four are found, so a
  // failed load leaves the loader empty and able to try again.
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<NoArgumentFn>(dlsym(handle, "DllCanUnloadNow"));
  auto registerServer = reinterpret_cast<NoArgumentFn>(dlsym(handle, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<NoArgumentFn>(dlsym(handle, "DllUnregisterServer"));
  if (getClassObject == nullptr || canUnloadNow == nullptr || registerServer == nullptr ||
      unregisterServer == nullptr) {
    dlclose(handle);
    error_ = path + " is not a filter module (an entry point is missing)";
    return E_FAIL;
  }
  handle_ = handle;
  path_ = path;
  error_.clear();
  getClassObject_ = getClassObject;
  canUnloadNow_ = canUnloadNow;
  registerServer_ = registerServer;
  unregisterServer_ = unregisterServer;
  // Optional, hence outside the check above: a module without it still loads, and ModuleVersion
  // returns null.
  version_ = reinterpret_cast<VersionFn>(dlsym(handle, "PellowayModuleVersion"));
  return S_OK;
}

// The default module is used only when no path is registered. A registered path that fails to load
// is reported as a failure, not retried with the default.
HRESULT ModuleLoader::LoadFor(REFCLSID clsid, const std::string& registryPath) {
  const std::string registered = RegisteredModulePath(clsid, registryPath);
  return Load(registered.empty() ? DefaultModulePath() : registered);
}

HRESULT ModuleLoader::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return getClassObject_ != nullptr ? getClassObject_(clsid, iid, object) : E_UNEXPECTED;
}

HRESULT ModuleLoader::CanUnloadNow() {
  return canUnloadNow_ != nullptr ? canUnloadNow_() : E_UNEXPECTED;
}

HRESULT ModuleLoader::RegisterServer() {
  return registerServer_ != nullptr ? registerServer_() : E_UNEXPECTED;
}

HRESULT ModuleLoader::UnregisterServer() {
  return unregisterServer_ != nullptr ? unregisterServer_() : E_UNEXPECTED;
}

// The text belongs to the module; it must not be freed.
const char* ModuleLoader::ModuleVersion() { return version_ != nullptr ? version_() : nullptr; }

HRESULT ModuleLoader::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  // The factory serves this one creation and is released whether or not it succeeded. On success
  // the caller owns the reference in *object.
  factory->Release();
  return hr;
}

HRESULT ModuleLoader::Unload() {
  if (handle_ == nullptr) return S_OK;
  // Anything but S_OK keeps the module, a failure code included.
  if (CanUnloadNow() != S_OK) return S_FALSE;
  dlclose(handle_);
  handle_ = nullptr;
  // The code stays mapped, so old pointers would still reach it; clearing them makes later calls
  // answer E_UNEXPECTED until the next Load.
  getClassObject_ = nullptr;
  canUnloadNow_ = registerServer_ = unregisterServer_ = nullptr;
  version_ = nullptr;
  path_.clear();
  return S_OK;
}

std::vector<RegisteredClass> ListRegisteredClasses(const std::string& registryPath) {
  std::vector<RegisteredClass> classes;
  RegistryFile registry;
  if (FAILED(registry.Load(RegistryPathOr(registryPath)))) return classes;
  const std::string prefix = "CLSID\\";
  for (const std::string& section : registry.SectionNames()) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (section.rfind(prefix, 0) != 0) continue;
    const auto clsid = GuidFromString(section.substr(prefix.size()));
    if (!clsid) continue;
    classes.push_back(RegisteredClass{*clsid, registry.Value(section, "name").value_or(""),
                                      registry.Value(section, "module").value_or(""),
                                      registry.Value(section, "threading").value_or("")});
  }
  return classes;
}

// Pins are stored flat in the filter's section: with pins = 2 the names are under pin.0 and pin.1,
// the flags under keys such as pin.0.output, and the media types under pin.0.type.0 and so on.
std::vector<RegisteredFilter> ListRegisteredFilters(const std::string& registryPath) {
  std::vector<RegisteredFilter> filters;
  RegistryFile registry;
  if (FAILED(registry.Load(RegistryPathOr(registryPath)))) return filters;
  const std::string prefix = "Filter\\";
  for (const std::string& section : registry.SectionNames()) {
    if (section.rfind(prefix, 0) != 0) continue;
    const auto clsid = GuidFromString(section.substr(prefix.size()));
    if (!clsid) continue;
    RegisteredFilter filter;
    filter.clsid = *clsid;
    filter.name = registry.Value(section, "name").value_or("");
    // Base 0 accepts both notations: "0x200000" and "2097152" give the same merit.
    filter.merit = static_cast<uint32_t>(
        std::strtoul(registry.Value(section, "merit").value_or("0").c_str(), nullptr, 0));
    const int pins = Count(registry, section, "pins");
    // A pin whose keys are missing is still added, with an empty name and false flags, so list
    // positions match the numbers in the file.
    for (int p = 0; p < pins; ++p) {
      const std::string key = "pin." + std::to_string(p);
      RegisteredPin pin;
      pin.name = registry.Value(section, key).value_or("");
      pin.rendered = Flag(registry, section, key + ".rendered");
      pin.output = Flag(registry, section, key + ".output");
      pin.zero = Flag(registry, section, key + ".zero");
      pin.many = Flag(registry, section, key + ".many");
      const int types = Count(registry, section, key + ".types");
      for (int t = 0; t < types; ++t) {
        const std::string pair =
            registry.Value(section, key + ".type." + std::to_string(t)).value_or("");
        const size_t space = pair.find(' ');
        if (space == std::string::npos) continue;
        const auto major = GuidFromString(pair.substr(0, space));
        const auto minor = GuidFromString(pair.substr(space + 1));
        // A pair counts only if both halves parse, so mediaTypes may be shorter than the stored
        // count.
        if (major && minor) pin.mediaTypes.emplace_back(*major, *minor);
      }
      filter.pins.push_back(std::move(pin));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The loader must already hold a module that can create the filter's page classes. The caller
// keeps its own reference to the filter.
HRESULT ShowFilterProperties(ModuleLoader& loader, IUnknown* filter, const std::u16string& caption,
                             std::string* error, FrameScript script, void* context) {
  if (filter == nullptr) return E_POINTER;
  ISpecifyPropertyPages* specify = nullptr;
  HRESULT hr =
      filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (FAILED(hr)) {
    if (error != nullptr) *error = "the filter has no property pages";
    return hr;
  }
  CAUUID pages{0, nullptr};
  hr = specify->GetPages(&pages);
  specify->Release();
  if (FAILED(hr)) return hr;
  CPropertyFrame frame(caption, filter);
  // The first page that cannot be created ends the loop, and no window is shown, not even with the
  // pages already added.
  for (ULONG i = 0; i < pages.cElems && SUCCEEDED(hr); ++i) {
    IPropertyPage* page = nullptr;
    hr = loader.CreateInstance(pages.pElems[i], nullptr, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page));
    if (SUCCEEDED(hr)) {
      frame.AddPage(page);
      // Gives up the local reference; from here the page lives only through references held
      // elsewhere.
      page->Release();
    } else if (error != nullptr) {
      *error = "the property page " + GuidToString(pages.pElems[i]) + " cannot be created";
    }
  }
  // GetPages allocated the array for its caller, so it is freed here, before the failure check, to
  // cover both outcomes.
  CoTaskMemFree(pages.pElems);
  if (FAILED(hr)) return hr;
  return ShowPropertyFrame(frame, script, context, error);
}
