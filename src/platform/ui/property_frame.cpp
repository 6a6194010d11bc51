/*
 * Hosts property pages in an in-memory frame and shows it through a toolkit library loaded at run
 * time. Open connects the pages to the object and activates their dialogs under a root window;
 * Close undoes this and tells the observer. Pages have to be added before Open, which does nothing
 * on a frame that is already open. ShowPropertyFrame checks for a display before opening the
 * frame, then runs the window and closes the frame.
 */
#include "platform/ui/property_frame.h"

#include <dlfcn.h>

#include <cstdlib>

CPropertyFrame::CPropertyFrame(std::u16string caption, IUnknown* object)
    : caption_(std::move(caption)), object_(object) {
  // Points into caption_, which must therefore stay unchanged while the template is in use.
  frameTemplate_.caption = caption_.c_str();
  root_ = std::make_unique<Window>(&frameTemplate_, nullptr, nullptr);
}

CPropertyFrame::~CPropertyFrame() {
  // Close still calls the pages, so it has to come before their references are released.
  Close();
  for (Page& p : pages_) p.page->Release();
}

void CPropertyFrame::AddPage(IPropertyPage* page) {
  if (page == nullptr) return;
  page->AddRef();
  pages_.push_back(Page{page, {}, nullptr, false});
}

HRESULT CPropertyFrame::Open() {
  if (open_) return S_OK;
  IUnknown* objects[1] = {object_};
  const RECT rect{0, 0, 0, 0};
  for (Page& p : pages_) {
    HRESULT hr = p.page->SetPageSite(this);
    if (SUCCEEDED(hr)) hr = p.page->SetObjects(1, objects);
    p.connected = SUCCEEDED(hr);
    PROPPAGEINFO info{};
    if (SUCCEEDED(hr)) hr = p.page->GetPageInfo(&info);
    if (SUCCEEDED(hr)) {
      p.title = info.pszTitle != nullptr ? info.pszTitle : u"";
      // The page allocated the title and the caller frees it, after the copy above.
      CoTaskMemFree(info.pszTitle);
      const size_t before = root_->Children().size();
      hr = p.page->Activate(root_.get(), &rect, TRUE);
      // Activate does not return the dialog, so it is found as the child added last: with two
      // children before and three after, it is the third.
      if (SUCCEEDED(hr) && root_->Children().size() > before) {
        p.window = root_->Children().back().get();
      }
    }
    if (FAILED(hr)) {
      // Close returns at once on a frame that is not open, so the flag is set to let it undo the
      // pages already connected.
      open_ = true;
      Close();
      return hr;
    }
  }
  open_ = true;
  UpdateApplyState();
  return S_OK;
}

void CPropertyFrame::Close() {
  if (!open_) return;
  // Cleared first, so that a nested call to Close does nothing.
  open_ = false;
  for (Page& p : pages_) {
    if (p.window != nullptr) p.page->Deactivate();
    p.window = nullptr;
    if (p.connected) p.page->SetObjects(0, nullptr);
    p.connected = false;
    p.page->SetPageSite(nullptr);
  }
  applyEnabled_ = false;
  // Told last, when the pages are deactivated; the observer must drop its dialog pointers without
  // using them.
  if (observer_ != nullptr) observer_->FrameClosed();
}

Window* CPropertyFrame::PageWindow(int page) const {
  if (page < 0 || page >= static_cast<int>(pages_.size())) return nullptr;
  return pages_[static_cast<size_t>(page)].window;
}

std::u16string CPropertyFrame::PageTitle(int page) const {
  if (page < 0 || page >= static_cast<int>(pages_.size())) return u"";
  return pages_[static_cast<size_t>(page)].title;
}

HRESULT CPropertyFrame::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
    return GetInterface(static_cast<IPropertyPageSite*>(this), object);
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CPropertyFrame::OnStatusChange(DWORD /*flags*/) {
  UpdateApplyState();
  return S_OK;
}

void CPropertyFrame::UpdateApplyState() {
  bool dirty = false;
  // S_FALSE, the answer of an unchanged page, is also a success code, hence the comparison with
  // S_OK. Once one page is dirty the rest are not asked.
  for (const Page& p : pages_) dirty = dirty || p.page->IsPageDirty() == S_OK;
  if (dirty == applyEnabled_) return;
  applyEnabled_ = dirty;
  if (observer_ != nullptr) observer_->ApplyStateChanged(dirty);
}

void CPropertyFrame::PressApply() {
  if (!open_) return;
  for (Page& p : pages_) {
    if (p.page->IsPageDirty() == S_OK) p.page->Apply();
  }
  // Asks the pages again, so Apply stays enabled if one is still dirty.
  UpdateApplyState();
}

void CPropertyFrame::PressOk() {
  PressApply();
  Close();
}

void CPropertyFrame::PressCancel() { Close(); }

// A non-empty environment variable wins; next comes the directory of the module holding this
// function, so "/opt/app/libx.so" gives "/opt/app/libpelloway_gtkui.so". The bare name leaves the
// search to the loader.
std::string ToolkitBackendPath() {
  if (const char* path = std::getenv("PELLOWAY_GTKUI"); path != nullptr && *path != 0) return path;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ToolkitBackendPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "libpelloway_gtkui.so";
  }
  std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "libpelloway_gtkui.so"
                                    : self.substr(0, slash + 1) + "libpelloway_gtkui.so";
}

HRESULT ShowPropertyFrame(CPropertyFrame& frame, FrameScript script, void* context,
                          std::string* error) {
  const std::string path = ToolkitBackendPath();
  // The toolkit is never unloaded once loaded: it cannot be torn down and
  // brought up again within a process.
  void* backend = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (backend == nullptr) {
    if (error != nullptr) *error = std::string("cannot load the window backend: ") + dlerror();
    return E_FAIL;
  }
  auto openDisplay =
      reinterpret_cast<PellowayOpenDisplayFunction>(dlsym(backend, kOpenDisplayEntry));
  auto run = reinterpret_cast<PellowayRunFrameFunction>(dlsym(backend, kRunFrameEntry));
  if (openDisplay == nullptr || run == nullptr) {
    if (error != nullptr) *error = "the window backend " + path + " has no entry point";
    return E_FAIL;
  }
  // The pages are connected only once there is somewhere to show them.
  if (openDisplay() < 0) {
    if (error != nullptr) *error = "no display could be opened";
    return E_FAIL;
  }
  const HRESULT hr = frame.Open();
  if (FAILED(hr)) {
    if (error != nullptr) *error = "a property page could not be opened";
    return hr;
  }
  const int result = run(&frame, script, context);
  // Has no effect if the window already closed the frame; it matters when the backend failed
  // before showing one.
  frame.Close();
  if (result < 0) {
    if (error != nullptr) *error = "no display could be opened";
    return E_FAIL;
  }
  return S_OK;
}
