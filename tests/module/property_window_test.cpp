// The property page in its GTK window under a private X server: the controls
// with their labels and states, typing through the toolkit, OK, and the
// values arriving in the filter. Leaves a screenshot in the output folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "filter/guids.h"
#include "host/module_loader.h"
#include "page_fixture.h"
#include "platform/ui/property_frame.h"
#include "platform/win32/text.h"

namespace {

// An Xvfb of the test's own on a display number it picks itself.
class PrivateDisplay {
 public:
  bool Start(std::string& why) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
      why = "no pipe";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], 3);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    char number[32] = {};
    ssize_t n = 0;
    size_t got = 0;
    while (got < sizeof(number) - 1 &&
           (n = read(pipeFds[0], number + got, sizeof(number) - 1 - got)) > 0) {
      got += static_cast<size_t>(n);
      if (number[got - 1] == '\n') break;
    }
    close(pipeFds[0]);
    if (got == 0) {
      why = "Xvfb is not installed or did not start";
      Stop();
      return false;
    }
    display_ = ":" + std::string(number, got - (number[got - 1] == '\n' ? 1 : 0));
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~PrivateDisplay() { Stop(); }
  const std::string& Name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One X server for the whole test program: the toolkit keeps the display it
// opened first for the life of the process.
const PrivateDisplay* SharedDisplay(std::string& why) {
  static PrivateDisplay display;
  static std::string failure;
  static const bool started = display.Start(failure);
  why = failure;
  return started ? &display : nullptr;
}

struct Script {
  const DialogTemplate* dialog = nullptr;
  std::string screenshot;
  bool ran = false;
};

std::string Label(const ControlTemplate& c) { return c.text != nullptr ? Utf16ToUtf8(c.text) : ""; }

void DriveTheWindow(FrameAutomation* window, void* context) {
  auto* script = static_cast<Script*>(context);
  script->ran = true;
  EXPECT_EQ(window->TabTitle(0), "Basic settings");
  for (int i = 0; i < script->dialog->controlCount; ++i) {
    const ControlTemplate& c = script->dialog->controls[i];
    SCOPED_TRACE("control " + std::to_string(c.id) + " " + Label(c));
    ASSERT_TRUE(window->HasControl(i));
    EXPECT_EQ(window->ControlSensitive(i), c.enabled);
    if (c.kind == ControlKind::Static || c.kind == ControlKind::CheckBox) {
      EXPECT_EQ(window->ControlLabel(i), Label(c));
    }
  }
  EXPECT_EQ(window->ControlShownText(0), "239.1.2.3");
  EXPECT_EQ(window->ControlShownText(1), "192.168.7.20");
  EXPECT_EQ(window->ControlShownText(2), "1234");
  EXPECT_FALSE(window->ButtonSensitive("Apply"));

  // Disabled fields take no typing.
  EXPECT_FALSE(window->TypeInto(6, 0, "256"));
  const char* group[] = {"239", "4", "5", "6"};
  for (int field = 0; field < 4; ++field) EXPECT_TRUE(window->TypeInto(0, field, group[field]));
  EXPECT_TRUE(window->TypeInto(2, 0, "5x004"));  // the letter is refused as it is typed
  EXPECT_EQ(window->ControlShownText(0), "239.4.5.6");
  EXPECT_EQ(window->ControlShownText(2), "5004");
  EXPECT_TRUE(window->ButtonSensitive("Apply"));

  std::filesystem::create_directories(PELLOWAY_WINDOW_OUTPUT);
  EXPECT_TRUE(window->SaveScreenshot(script->screenshot));
  EXPECT_TRUE(window->PressButton("OK"));
}

TEST(PropertyWindow, EditsInTheWindowReachTheFilter) {
  if (std::string(PELLOWAY_GTKUI_PATH).empty()) GTEST_SKIP() << "GTK 3 is not installed";
  std::string why;
  const PrivateDisplay* display = SharedDisplay(why);
  if (display == nullptr) GTEST_SKIP() << "no private X display: " << why;
  setenv("DISPLAY", display->Name().c_str(), 1);
  setenv("PELLOWAY_GTKUI", PELLOWAY_GTKUI_PATH, 1);

  FilterAndPage objects;
  objects.SetSource("239.1.2.3", "192.168.7.20", 1234);
  CPropertyFrame frame(u"Pelloway (Orlenta) Properties", objects.filter);
  frame.AddPage(objects.page);
  Script script;
  script.dialog = FindDialogResource(UdpPropertyPageResources(), IDD_UDP_PROPERTIES);
  ASSERT_NE(script.dialog, nullptr);
  script.screenshot = std::string(PELLOWAY_WINDOW_OUTPUT) + "/property_page.png";
  std::filesystem::remove(script.screenshot);

  ASSERT_EQ(ShowPropertyFrame(frame, DriveTheWindow, &script, &why), S_OK) << why;
  EXPECT_TRUE(script.ran);
  EXPECT_FALSE(frame.IsOpen());
  EXPECT_EQ(objects.Group(), inet_addr("239.4.5.6"));
  EXPECT_EQ(objects.Nic(), inet_addr("192.168.7.20"));
  EXPECT_EQ(objects.Port(), 5004);
  EXPECT_GT(std::filesystem::file_size(script.screenshot), 1000u);
}

void TypeAPortAndPressOk(FrameAutomation* window, void*) {
  EXPECT_EQ(window->TabTitle(0), "Basic settings");
  EXPECT_EQ(window->ControlShownText(0), "239.1.2.3");
  EXPECT_TRUE(window->TypeInto(2, 0, "6000"));
  EXPECT_TRUE(window->PressButton("OK"));
}

// The way the command opens the page: filter and page made by CLSID in the
// loaded module, the frame and the window on the host's side.
TEST(PropertyWindow, ThePagesOfAFilterFromTheModuleOpenInTheWindow) {
  if (std::string(PELLOWAY_GTKUI_PATH).empty()) GTEST_SKIP() << "GTK 3 is not installed";
  std::string why;
  const PrivateDisplay* display = SharedDisplay(why);
  if (display == nullptr) GTEST_SKIP() << "no private X display: " << why;
  setenv("DISPLAY", display->Name().c_str(), 1);
  setenv("PELLOWAY_GTKUI", PELLOWAY_GTKUI_PATH, 1);

  ModuleLoader loader;
  ASSERT_EQ(loader.Load(PELLOWAY_MODULE_PATH), S_OK) << loader.Error();
  IUnknown* filter = nullptr;
  ASSERT_EQ(loader.CreateInstance(CLSID_PushSourceUdp, nullptr, IID_IUnknown,
                                  reinterpret_cast<void**>(&filter)),
            S_OK);
  IUdpMulticast* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUdpMulticastValue, reinterpret_cast<void**>(&control)),
            S_OK);
  control->SetMulticastAddress(inet_addr("239.1.2.3"));
  control->SetPort(1234);
  EXPECT_EQ(ShowFilterProperties(loader, filter, u"Pelloway (Orlenta) Properties", &why,
                                 TypeAPortAndPressOk, nullptr),
            S_OK)
      << why;
  uint16_t port = 0;
  control->GetPort(&port);
  EXPECT_EQ(port, 6000);
  control->Release();
  filter->Release();
  EXPECT_EQ(loader.CanUnloadNow(), S_OK);
}

// Exits 0 when showing the frame fails for want of a display before the
// page was ever connected: the page read nothing and the filter kept its values.
void ShowWithoutDisplay() {
  setenv("DISPLAY", ":65000", 1);
  setenv("PELLOWAY_GTKUI", PELLOWAY_GTKUI_PATH, 1);
  FilterAndPage objects;
  objects.SetSource("239.1.2.3", "192.168.7.20", 1234);
  CPropertyFrame frame(u"Properties", objects.filter);
  frame.AddPage(objects.page);
  std::string why;
  const HRESULT hr = ShowPropertyFrame(frame, nullptr, nullptr, &why);
  const bool untouched = objects.page->IsPageDirty() == S_FALSE &&
                         static_cast<CUdpFilterProp*>(objects.page)->port == 0;
  const bool kept = objects.Group() == inet_addr("239.1.2.3") && objects.Port() == 1234;
  std::_Exit(hr == E_FAIL && why.find("display") != std::string::npos && kept && untouched ? 0 : 1);
}

TEST(PropertyWindow, WithoutADisplayTheFrameFailsAndTheFilterKeepsItsValues) {
  if (std::string(PELLOWAY_GTKUI_PATH).empty()) GTEST_SKIP() << "GTK 3 is not installed";
  // A fresh process: once up, the toolkit keeps the display it first opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShowWithoutDisplay(), ::testing::ExitedWithCode(0), "");
}

TEST(PropertyWindow, AMissingBackendIsReportedNotFatal) {
  setenv("PELLOWAY_GTKUI", "/nonexistent/libpelloway_gtkui.so", 1);
  FilterAndPage objects;
  CPropertyFrame frame(u"Properties", objects.filter);
  frame.AddPage(objects.page);
  std::string why;
  EXPECT_EQ(ShowPropertyFrame(frame, nullptr, nullptr, &why), E_FAIL);
  EXPECT_NE(why.find("window backend"), std::string::npos) << why;
  EXPECT_FALSE(frame.IsOpen());
}

}  // namespace
