// The entry points of libpelloway.so, the filter's in-process server: the
// four exports a host calls and the module entry, run by the loader when
// the module is mapped and unmapped.
#include "filter/registration.h"
#include "platform/dshow/module_server.h"

#define PELLOWAY_EXPORT extern "C" __attribute__((visibility("default")))

PELLOWAY_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

PELLOWAY_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

PELLOWAY_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return DllGetClassObjectFromModule(clsid, iid, object);
}

PELLOWAY_EXPORT HRESULT DllCanUnloadNow() { return DllCanUnloadNowFromModule(); }

PELLOWAY_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
  return DllEntryPoint(instance, reason, factoryTemplates, factoryTemplateCount);
}

namespace {

// The module's own address stands for its handle: it finds the file the
// module was loaded from.
__attribute__((constructor)) void ModuleAttach() {
  DllMain(reinterpret_cast<HINSTANCE>(&DllMain), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void ModuleDetach() {
  DllMain(reinterpret_cast<HINSTANCE>(&DllMain), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
