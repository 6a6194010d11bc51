// libpelloway.so as a host meets it: loaded with dlopen, objects made by
// CLSID through DllGetClassObject, the unload answer, and registration in a
// registry file.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "filter/guids.h"
#include "filter/udp_multicast.h"
#include "host/module_loader.h"
#include "platform/dshow/media_types.h"
#include "platform/ui/property_page.h"

namespace {

// Loads the built library through ModuleLoader and uses it as a host would: class objects,
// instances, unload answers, exports and registration. ModuleTest loads the module afresh for each
// test, and RegistrationTest adds a temporary registry file that the environment variable
// PELLOWAY_REGISTRY points to. Objects made here run code inside the module, so they have to be
// released before it is unloaded. Registration is checked twice over, as raw text in the file and
// as the parsed lists of classes and filters.
constexpr CLSID kUnknownClsid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ModuleTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the test framework skip the test body, so the tests can assume
  // a loaded module.
  void SetUp() override { ASSERT_EQ(loader.Load(PELLOWAY_MODULE_PATH), S_OK) << loader.Error(); }
  ModuleLoader loader;
};

TEST_F(ModuleTest, TheFilterFactoryMakesAWorkingFilter) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(loader.GetClassObject(CLSID_PushSourceUdp, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&filter)),
            S_OK);
  // The factory goes first; the filter it made must keep working without it.
  factory->Release();
  IUdpMulticast* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUdpMulticastValue, reinterpret_cast<void**>(&control)),
            S_OK);
  EXPECT_EQ(control->SetMulticastAddress(inet_addr("239.4.5.6")), S_OK);
  EXPECT_EQ(control->SetPort(5004), S_OK);
  uint32_t group = 0;
  uint16_t port = 0;
  EXPECT_EQ(control->GetMulticastAddress(&group), S_OK);
  EXPECT_EQ(control->GetPort(&port), S_OK);
  // The address travels in network byte order, as inet_addr returns it, while the port is a plain
  // host-order number.
  EXPECT_EQ(group, inet_addr("239.4.5.6"));
  EXPECT_EQ(port, 5004);
  control->Release();
  filter->Release();
}

TEST_F(ModuleTest, ThePageFactoryMakesAPageThatEditsTheFilter) {
  IUnknown* filter = nullptr;
  ASSERT_EQ(loader.CreateInstance(CLSID_PushSourceUdp, nullptr, IID_IUnknown,
                                  reinterpret_cast<void**>(&filter)),
            S_OK);
  IPropertyPage* page = nullptr;
  ASSERT_EQ(loader.CreateInstance(CLSID_UdpPropertyPage, nullptr, IID_IPropertyPage,
                                  reinterpret_cast<void**>(&page)),
            S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Basic settings");
  // The title is handed over to the caller, who frees it with the COM task allocator.
  CoTaskMemFree(info.pszTitle);
  IUnknown* objects[1] = {filter};
  EXPECT_EQ(page->SetObjects(1, objects), S_OK);
  // An empty object list disconnects the page, so it lets go of the filter before both are
  // released.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  page->Release();
  filter->Release();
}

TEST_F(ModuleTest, AnUnknownClassIsNotAvailable) {
  // Starts as a non-null value to show that the failing call clears the output pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(loader.GetClassObject(kUnknownClsid, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ModuleTest, TheModuleCanUnloadOnlyWithoutLiveObjectsOrLocks) {
  EXPECT_EQ(loader.CanUnloadNow(), S_OK);
  IUnknown* filter = nullptr;
  ASSERT_EQ(loader.CreateInstance(CLSID_PushSourceUdp, nullptr, IID_IUnknown,
                                  reinterpret_cast<void**>(&filter)),
            S_OK);
  EXPECT_EQ(loader.CanUnloadNow(), S_FALSE);
  // S_FALSE means the module stayed in memory, which the Release below needs because its code
  // lives there.
  EXPECT_EQ(loader.Unload(), S_FALSE);  // kept loaded under the live object
  filter->Release();
  EXPECT_EQ(loader.CanUnloadNow(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(loader.GetClassObject(CLSID_UdpPropertyPage, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock has to outlast the factory it was taken through: after the Release no object is left,
  // yet the module still answers S_FALSE.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(loader.CanUnloadNow(), S_FALSE);
  ASSERT_EQ(loader.GetClassObject(CLSID_UdpPropertyPage, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory)),
            S_OK);
  // The unlock goes through a newly fetched factory, so the lock count must belong to the module
  // and not to one factory object.
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(loader.CanUnloadNow(), S_OK);
  EXPECT_EQ(loader.Unload(), S_OK);
  EXPECT_FALSE(loader.Loaded());
}

class RegistrationTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    char pattern[] = "/tmp/pelloway-registry-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern is a writable array and holds the
    // real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // The "sub" folder does not exist yet. A test that registers without creating it depends on
    // registration making the missing folder.
    path = folder + "/sub/registry";
    setenv("PELLOWAY_REGISTRY", path.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process; left set, it would point later tests at a folder
    // that has been removed.
    unsetenv("PELLOWAY_REGISTRY");
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::string path;
};

TEST_F(RegistrationTest, RegisterListAndUnregister) {
  // An entry of another product with a comment line above it. Registering and unregistering must
  // leave this text unchanged, byte for byte.
  const std::string other =
      "; registry of this machine\n[CLSID\\{00000000-1111-2222-3333-444444444444}]\n"
      "name=Another filter\nmodule=/opt/other.so\n\n";
  std::filesystem::create_directories(folder + "/sub");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // registration reads the file.
  std::ofstream(path) << other;

  ASSERT_EQ(loader.RegisterServer(), S_OK);
  // Registering a second time must replace the entries, not append them; the counts of 1 below
  // depend on it.
  ASSERT_EQ(loader.RegisterServer(), S_OK);
  const std::string text = ReadFile(path);
  EXPECT_EQ(Occurrences(text, "[CLSID\\" + GuidToString(CLSID_PushSourceUdp) + "]"), 1);
  EXPECT_EQ(Occurrences(text, "[CLSID\\" + GuidToString(CLSID_UdpPropertyPage) + "]"), 1);
  EXPECT_EQ(Occurrences(text, "[Filter\\" + GuidToString(CLSID_PushSourceUdp) + "]"), 1);
  // The property page is registered as a class but not as a filter, so a single Filter section is
  // expected in the whole file.
  EXPECT_EQ(Occurrences(text, "[Filter\\"), 1);
  // Searching backwards from position 0 can match only at the start, which makes this a "starts
  // with" check.
  EXPECT_EQ(text.rfind(other, 0), 0u) << text;

  char resolved[PATH_MAX];
  // The registry holds the absolute path with links resolved, so the build path is resolved the
  // same way before comparing.
  ASSERT_NE(realpath(PELLOWAY_MODULE_PATH, resolved), nullptr);
  const auto classes = ListRegisteredClasses();
  // The lists follow the order in the file: the foreign entry is at index 0, the filter at 1 and
  // the page at 2.
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[1].clsid, CLSID_PushSourceUdp);
  EXPECT_EQ(classes[1].name, "Pelloway (Orlenta)");
  EXPECT_EQ(classes[1].module, resolved);
  EXPECT_EQ(classes[1].threading, "Both");
  EXPECT_EQ(classes[2].clsid, CLSID_UdpPropertyPage);
  EXPECT_EQ(classes[2].name, "Filter Properties");
  EXPECT_EQ(classes[2].threading, "Both");
  EXPECT_EQ(ModuleLoader::RegisteredModulePath(CLSID_UdpPropertyPage), resolved);

  const auto filters = ListRegisteredFilters();
  ASSERT_EQ(filters.size(), 1u);
  const RegisteredFilter& f = filters[0];
  EXPECT_EQ(f.clsid, CLSID_PushSourceUdp);
  EXPECT_EQ(f.name, "Pelloway (Orlenta)");
  EXPECT_EQ(f.merit, 0x200000u);
  ASSERT_EQ(f.pins.size(), 3u);
  // Vectors compare element by element, so the order of pins and of the media types within a pin
  // is checked as well as their content.
  const std::vector<std::pair<std::string, std::vector<std::pair<GUID, GUID>>>> expected = {
      {"Output-video",
       {{MEDIATYPE_Video, MEDIASUBTYPE_H264},
        {MEDIATYPE_Video, MEDIASUBTYPE_AVC1},
        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO},
        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Video}}},
      {"Output-audio",
       {{MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO},
        {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3},
        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload},
        {MEDIATYPE_Audio, FourCCGuid(0x01FF)},
        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio}}},
      {"Output-subtitles", {{MEDIATYPE_Video, GUID_NULL}}},
  };
  for (size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(expected[p].first);
    EXPECT_EQ(f.pins[p].name, expected[p].first);
    EXPECT_TRUE(f.pins[p].output);
    EXPECT_FALSE(f.pins[p].rendered);
    EXPECT_FALSE(f.pins[p].zero);
    EXPECT_FALSE(f.pins[p].many);
    EXPECT_EQ(f.pins[p].mediaTypes, expected[p].second);
  }

  ASSERT_EQ(loader.UnregisterServer(), S_OK);
  EXPECT_EQ(ReadFile(path), other);
  EXPECT_TRUE(ListRegisteredFilters().empty());
  EXPECT_EQ(ModuleLoader::RegisteredModulePath(CLSID_PushSourceUdp), "");
}

TEST_F(RegistrationTest, TheRegisteredModuleIsTheOneLoadedForTheClass) {
  ASSERT_EQ(loader.RegisterServer(), S_OK);
  ModuleLoader second;
  // This loader is given only a class id and has to find the file through the registry entry
  // written by the first loader.
  ASSERT_EQ(second.LoadFor(CLSID_PushSourceUdp), S_OK) << second.Error();
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(PELLOWAY_MODULE_PATH, resolved), nullptr);
  EXPECT_EQ(second.Path(), resolved);
  IUnknown* filter = nullptr;
  EXPECT_EQ(second.CreateInstance(CLSID_PushSourceUdp, nullptr, IID_IUnknown,
                                  reinterpret_cast<void**>(&filter)),
            S_OK);
  // The creation check is not fatal, so the pointer may still be null here.
  if (filter != nullptr) filter->Release();
}

TEST_F(ModuleTest, OnlyTheEntryPointsAreExported) {
  // RTLD_NOLOAD gives a handle only if the library is already in memory, which SetUp made sure of.
  // The handle still counts as a reference, hence the dlclose at the end.
  void* handle = dlopen(PELLOWAY_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject",
                           "DllCanUnloadNow", "DllMain", "PellowayModuleVersion"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  // The platform inside the module keeps its own object count: a host's
  // copy must not be bound in its place, nor the module's leak out.
  EXPECT_EQ(dlsym(handle, "_Z15ModuleCanUnloadv"), nullptr);
  // dlsym on a handle also searches the libraries it depends on, so null means that none of them
  // offers the name.
  EXPECT_EQ(dlsym(handle, "_Z12GetInterfaceP8IUnknownPPv"), nullptr);
  EXPECT_STREQ(loader.ModuleVersion(), PELLOWAY_VERSION_TEXT);
  dlclose(handle);
}

TEST(ModuleLoaderErrors, AFileThatIsNotAModuleIsRefusedWithAReason) {
  ModuleLoader loader;
  EXPECT_EQ(loader.Load("/nonexistent/libpelloway.so"), E_FAIL);
  EXPECT_FALSE(loader.Error().empty());
  // A real shared library that opens but lacks the module's functions, so the refusal comes from
  // the entry point check and not from opening the file.
  EXPECT_EQ(loader.Load("libc.so.6"), E_FAIL);
  EXPECT_NE(loader.Error().find("entry point"), std::string::npos);
  void* object = nullptr;
  // Neither failed load may leave a module behind; the request is refused before any class is
  // looked up.
  EXPECT_EQ(loader.GetClassObject(CLSID_PushSourceUdp, IID_IClassFactory, &object), E_UNEXPECTED);
}

}  // namespace
