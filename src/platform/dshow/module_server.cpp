/*
 * Keeps one static record of the module's handle and factory-template table, and answers
 * class-object and self-registration calls from it. DllEntryPoint fills the record on attach and
 * clears it on detach, so those calls have a table only in between. Registration loads the
 * registry file, writes or removes a class section per template, plus a filter section where the
 * template carries filter setup, and saves once at the end. RegisterTemplates works purely from
 * its arguments and leaves the record alone.
 */
#include "platform/dshow/module_server.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/com/registry_file.h"
#include "platform/win32/text.h"

namespace {

// What the module entry recorded: the base classes' module state.
struct ModuleRecord {
  HINSTANCE instance = nullptr;
  const CFactoryTemplate* templates = nullptr;
  int count = 0;
};

// The local static is constructed on first use, so an entry call made during static initialisation
// still finds a valid record.
ModuleRecord& Module() {
  static ModuleRecord record;
  return record;
}

std::string Hex32(DWORD value) {
  // The prefix, eight digits and the terminator take 11 of the 16 bytes; MERIT_NORMAL comes out as
  // 0x00600000.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

std::string Text(LPCWSTR text) { return text != nullptr ? Utf16ToUtf8(text) : ""; }

RegistryFile::Entries FilterEntries(const AMOVIESETUP_FILTER& filter) {
  RegistryFile::Entries entries = {{"name", Text(filter.strName)},
                                   {"merit", Hex32(filter.dwMerit)},
                                   {"pins", std::to_string(filter.nPins)}};
  // A null lpPin yields no pin entries, although "pins" above still records nPins.
  for (UINT p = 0; p < filter.nPins && filter.lpPin != nullptr; ++p) {
    const AMOVIESETUP_PIN& pin = filter.lpPin[p];
    const std::string key = "pin." + std::to_string(p);
    entries.emplace_back(key, Text(pin.strName));
    entries.emplace_back(key + ".rendered", pin.bRendered ? "1" : "0");
    entries.emplace_back(key + ".output", pin.bOutput ? "1" : "0");
    entries.emplace_back(key + ".zero", pin.bZero ? "1" : "0");
    entries.emplace_back(key + ".many", pin.bMany ? "1" : "0");
    // A null class pointer is written as CLSID_NULL, so the key exists for each pin listed.
    entries.emplace_back(
        key + ".connectsToFilter",
        GuidToString(pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL));
    entries.emplace_back(key + ".connectsToPin", Text(pin.strConnectsToPin));
    entries.emplace_back(key + ".types", std::to_string(pin.nMediaTypes));
    for (UINT t = 0; t < pin.nMediaTypes && pin.lpMediaType != nullptr; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      // The second type of the first pin gets the key "pin.0.type.1"; its value is the major and
      // minor GUIDs separated by a space.
      entries.emplace_back(
          key + ".type." + std::to_string(t),
          GuidToString(type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL) + " " +
              GuidToString(type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL));
    }
  }
  return entries;
}

}  // namespace

std::string ClassSectionName(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }
std::string FilterSectionName(REFCLSID clsid) { return "Filter\\" + GuidToString(clsid); }

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, const CFactoryTemplate* templates, int count) {
  ModuleRecord& module = Module();
  if (reason == DLL_PROCESS_ATTACH) {
    // Recorded before the init routines run, so a routine that asks for the module's path or table
    // already gets an answer.
    module = ModuleRecord{instance, templates, count};
    RunTemplateInitRoutines(templates, count, true);
  } else if (reason == DLL_PROCESS_DETACH) {
    // Detach uses the recorded table, not the arguments, and clears the record only after the
    // routines have run.
    RunTemplateInitRoutines(module.templates, module.count, false);
    module = ModuleRecord{};
  }
  return TRUE;
}

std::string ModuleFileName() {
  Dl_info info{};
  if (Module().instance == nullptr || dladdr(Module().instance, &info) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  // With a null buffer realpath allocates the result with malloc, hence the free deleter. If it
  // cannot resolve the path, the name reported by dladdr is returned instead.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr),
                                                       &std::free);
  return resolved != nullptr ? resolved.get() : info.dli_fname;
}

HRESULT DllGetClassObjectFromModule(REFCLSID clsid, REFIID iid, void** object) {
  return GetClassObjectFromTemplates(Module().templates, Module().count, clsid, iid, object);
}

// S_FALSE is itself a success code, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT DllCanUnloadNowFromModule() { return ModuleCanUnload() ? S_OK : S_FALSE; }

HRESULT RegisterTemplates(const std::string& registryPath, const std::string& modulePath,
                          const CFactoryTemplate* templates, int count, bool doRegister) {
  if (templates == nullptr || count <= 0) return E_UNEXPECTED;
  // Only registration needs the path; removal finds its sections by CLSID alone.
  if (doRegister && modulePath.empty()) return E_UNEXPECTED;
  RegistryFile registry;
  HRESULT hr = registry.Load(registryPath);
  if (FAILED(hr)) return hr;
  for (int i = 0; i < count; ++i) {
    const CFactoryTemplate& t = templates[i];
    if (t.clsid == nullptr) continue;
    // filterSetup must point to an AMOVIESETUP_FILTER or be null; null means the class is
    // registered without a filter section.
    const auto* filter = static_cast<const AMOVIESETUP_FILTER*>(t.filterSetup);
    if (!doRegister) {
      registry.RemoveSection(ClassSectionName(*t.clsid));
      if (filter != nullptr) registry.RemoveSection(FilterSectionName(*t.clsid));
      continue;
    }
    registry.SetSection(ClassSectionName(*t.clsid),
                        {{"name", Text(t.name)}, {"module", modulePath}, {"threading", "Both"}});
    if (filter != nullptr) registry.SetSection(FilterSectionName(*t.clsid), FilterEntries(*filter));
  }
  return registry.Save();
}

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
  const ModuleRecord& module = Module();
  return RegisterTemplates(RegistryFile::DefaultPath(), ModuleFileName(), module.templates,
                           module.count, doRegister != FALSE);
}
