// pelloway register | unregister | list | properties [LOCATION]: the
// module's registration and the filter's property page.
#include <arpa/inet.h>

#include <cstdio>

#include "filter/guids.h"
#include "host/commands.h"
#include "host/filter_factory.h"
#include "host/module_loader.h"
#include "host/source_open.h"
#include "platform/com/registry_file.h"

namespace {

// Casting to unsigned prints a failure code as its bit pattern: E_FAIL comes out as 0x80004005,
// not as a negative number. Ten characters and the terminator fit in the 16 bytes.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The value goes into in_addr without a byte swap, so it must already be in network order. On a
// little-endian machine 0x010000EF has the bytes EF 00 00 01 and prints as 239.0.0.1.
std::string Dotted(uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Works on the module beside the executable, even when the registry file names another path for
// the class. Unregistering therefore goes through that same default module.
int RunRegistration(bool add) {
  ModuleLoader loader;
  const std::string path = ModuleLoader::DefaultModulePath();
  if (FAILED(loader.Load(path))) {
    Complain("cannot load %s: %s", path.c_str(), loader.Error().c_str());
    return kExitFailure;
  }
  const HRESULT hr = add ? loader.RegisterServer() : loader.UnregisterServer();
  if (FAILED(hr)) {
    Complain("%s of %s failed (error %s)", add ? "registration" : "unregistration", path.c_str(),
             Hex(hr).c_str());
    return kExitFailure;
  }
  std::printf("%s %s in %s\n", add ? "registered" : "unregistered", path.c_str(),
              RegistryFile::DefaultPath().c_str());
  return kExitOk;
}

int RunList() {
  const auto classes = ListRegisteredClasses();
  const auto filters = ListRegisteredFilters();
  std::printf("registry: %s\n", RegistryFile::DefaultPath().c_str());
  // An unreadable registry file also yields an empty list, so this line covers that case too, and
  // the command still succeeds.
  if (classes.empty()) std::printf("no classes registered\n");
  for (const RegisteredClass& c : classes) {
    std::printf("class %s  %s\n  module %s (%s)\n", GuidToString(c.clsid).c_str(), c.name.c_str(),
                c.module.c_str(), c.threading.c_str());
  }
  for (const RegisteredFilter& f : filters) {
    std::printf("filter %s  %s, merit 0x%08X\n", GuidToString(f.clsid).c_str(), f.name.c_str(), f.merit);
    for (const RegisteredPin& p : f.pins) {
      std::printf("  pin %s%s, %zu media type(s)\n", p.name.c_str(), p.output ? " (output)" : "",
                  p.mediaTypes.size());
    }
  }
  return kExitOk;
}

int RunProperties(int argc, char** argv) {
  if (argc > 3) {
    Complain("usage: pelloway properties [LOCATION]");
    return kExitFailure;
  }
  SourceFilter source;
  std::string error;
  if (!source.Create(error)) {
    Complain("%s", error.c_str());
    return kExitFailure;
  }
  // argv[2] is the optional LOCATION; without it the page shows the filter as Create left it.
  if (argc == 3) {
    OpenedSource opened;
    if (!ConfigureSource(source.control, argv[2], SourceSettings{}, opened, error)) {
      Complain("%s", error.c_str());
      return kExitFailure;
    }
  }
  // Declared after source, so it is destroyed first: its destructor asks the module whether it can
  // unload while source still exists.
  ModuleLoader loader;
  if (FAILED(loader.LoadFor(CLSID_UdpPropertyPage))) {
    Complain("cannot load the module for the property page: %s", loader.Error().c_str());
    return kExitFailure;
  }
  const HRESULT hr = ShowFilterProperties(loader, source.filter, u"Pelloway source", &error);
  if (FAILED(hr)) {
    // Some failures, such as that of GetPages, set no text, and then the code itself is shown. The
    // temporary from Hex lives until the whole call has ended.
    Complain("cannot show the property page: %s", error.empty() ? Hex(hr).c_str() : error.c_str());
    return kExitFailure;
  }
  // Read after the window has closed, so the output reflects the settings the filter holds by
  // then, not those it was opened with.
  uint32_t group = 0;
  uint32_t nic = 0;
  uint16_t port = 0;
  source.control->GetMulticastAddress(&group);
  source.control->GetInterfaceAddress(&nic);
  source.control->GetPort(&port);
  std::printf("group %s\ninterface %s\nport %u\n", Dotted(group).c_str(), Dotted(nic).c_str(), port);
  return kExitOk;
}

}  // namespace

// Any command other than the first three falls through to the property page, so the caller must
// pass only names that belong here.
int RunModuleCommand(const std::string& command, int argc, char** argv) {
  if (command == "register") return RunRegistration(true);
  if (command == "unregister") return RunRegistration(false);
  if (command == "list") return RunList();
  return RunProperties(argc, argv);
}
