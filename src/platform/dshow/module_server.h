// The in-process server side of a module: the module entry that records the
// module and its factory-template table, the class-object and unload
// answers over that table, and the registration of the table's classes and
// filters in the registry file (platform/com/registry_file.h).
#pragma once
#include <string>

#include "platform/com/factory.h"
#include "platform/dshow/setup_data.h"

using HINSTANCE = void*;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// On attach records the module (an address inside it) with its templates
// and runs their initialisation routines; on detach runs them again with
// false. The table must outlive the module.
BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, const CFactoryTemplate* templates, int count);
// The absolute path of the recorded module, empty when none is recorded.
std::string ModuleFileName();

HRESULT DllGetClassObjectFromModule(REFCLSID clsid, REFIID iid, void** object);
// S_OK when no object lives and no server lock is held, else S_FALSE.
HRESULT DllCanUnloadNowFromModule();

// Registers (TRUE) or removes (FALSE) every template's class ("Both"
// threading, the module's path) and every template's filter description in
// the registry file at RegistryFile::DefaultPath(). Registering twice
// leaves one set of entries; removal touches only those entries.
HRESULT AMovieDllRegisterServer2(BOOL doRegister);
// The same against a registry file of the caller's choice.
HRESULT RegisterTemplates(const std::string& registryPath, const std::string& modulePath,
                          const CFactoryTemplate* templates, int count, bool doRegister);

// Section names of the registry file.
std::string ClassSectionName(REFCLSID clsid);
std::string FilterSectionName(REFCLSID clsid);
