// A property frame: shows the pages of an object with a tab per page and
// OK, Cancel and Apply. The frame logic is here; a window shows it through
// the toolkit backend (libpelloway_gtkui.so), loaded only when a frame is
// shown, so nothing else needs a display or the toolkit.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/property_page.h"
#include "platform/ui/window_surface.h"

class CPropertyFrame final : public IPropertyPageSite, public FrameSurface {
 public:
  CPropertyFrame(std::u16string caption, IUnknown* object);
  ~CPropertyFrame();
  CPropertyFrame(const CPropertyFrame&) = delete;
  CPropertyFrame& operator=(const CPropertyFrame&) = delete;

  // Holds a reference to the page until the frame closes.
  void AddPage(IPropertyPage* page);
  // Gives every page the site and the object and activates it; on a failure
  // the pages opened so far are closed again and the failure returned.
  HRESULT Open();
  // Deactivates and disconnects every page (a page writes its values back
  // then) and releases the pages.
  void Close();
  bool IsOpen() const { return open_; }
  // The dialog of an open page, for in-memory use.
  Window* PageWindow(int page) const;

  // IUnknown: the frame's lifetime is its owner's; references are counted
  // only to check that the pages gave theirs back.
  HRESULT QueryInterface(REFIID iid, void** object) override;
  uint32_t AddRef() override { return static_cast<uint32_t>(++references_); }
  uint32_t Release() override { return static_cast<uint32_t>(--references_); }
  int32_t References() const { return references_.load(); }
  // IPropertyPageSite
  HRESULT OnStatusChange(DWORD flags) override;

  // FrameSurface
  std::u16string Caption() const override { return caption_; }
  int PageCount() const override { return static_cast<int>(pages_.size()); }
  std::u16string PageTitle(int page) const override;
  DialogSurface* PageDialog(int page) override { return PageWindow(page); }
  bool ApplyEnabled() const override { return applyEnabled_; }
  void PressOk() override;
  void PressCancel() override;
  void PressApply() override;
  void SetObserver(FrameObserver* observer) override { observer_ = observer; }

 private:
  struct Page {
    IPropertyPage* page = nullptr;
    std::u16string title;
    Window* window = nullptr;
    bool connected = false;
  };
  void UpdateApplyState();

  std::u16string caption_;
  IUnknown* object_;
  DialogTemplate frameTemplate_{};
  std::unique_ptr<Window> root_;
  std::vector<Page> pages_;
  FrameObserver* observer_ = nullptr;
  std::atomic<int32_t> references_{0};
  bool open_ = false;
  bool applyEnabled_ = false;
};

// Opens the frame if it is not open, shows it in a window and returns when
// the window has closed (the frame is closed then). Without a display the
// pages are never connected. `script`, when given,
// runs once the window is up. Fails with E_FAIL and a reason in `error`
// when the toolkit backend cannot be loaded or no display can be opened.
HRESULT ShowPropertyFrame(CPropertyFrame& frame, FrameScript script, void* context,
                          std::string* error);
// Where the backend module is looked for: $PELLOWAY_GTKUI, else
// libpelloway_gtkui.so beside the binary that holds the dialog layer.
std::string ToolkitBackendPath();
