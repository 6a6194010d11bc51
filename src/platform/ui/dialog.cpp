/*
 * Models dialogs and their controls as a tree of Window objects in memory, with Win32-style
 * functions on top. A dialog makes one child per template control, in template order, and dialogs
 * created under it join the same list behind them. Program calls such as SetDlgItemInt end in
 * ControlMessage, which changes the control and tells the parent's observer through Changed. The
 * User* methods stand for input instead: they check that the control accepts it, change the state
 * and send WM_COMMAND or WM_NOTIFY to the dialog's procedure.
 */
#include "platform/ui/dialog.h"

#include <algorithm>
#include <string>

#include "platform/ui/common_controls.h"

namespace {

// Empty text passes, so a user can clear a numeric field.
bool IsDigits(const std::u16string& text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Bit i of `set` marks field i as filled. Blank fields keep their dots: 10 and 1 in the outer
// fields with set 0x09 give "10...1". With no field set the text is empty, without dots.
std::u16string FieldText(const uint8_t* fields, uint8_t set) {
  if (set == 0) return u"";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    if (set & (1u << i)) text += std::to_string(fields[i]);
  }
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// The windows keep pointers into the template, so it must outlive them.
Window::Window(const DialogTemplate* dialog, HWND parent, DLGPROC proc)
    : dialog_(dialog), parent_(parent), proc_(proc) {
  children_.reserve(static_cast<size_t>(dialog->controlCount));
  for (int i = 0; i < dialog->controlCount; ++i) {
    children_.push_back(std::make_unique<Window>(this, &dialog->controls[i], i));
  }
}

Window::Window(Window* dialog, const ControlTemplate* control, int index)
    : dialog_(&dialog->Template()),
      control_(control),
      index_(index),
      parent_(dialog),
      enabled_(control->enabled) {
  // An edit control starts empty even when its template carries text.
  if (control->kind != ControlKind::Edit && control->text != nullptr) text_ = control->text;
}

Window::~Window() = default;

Window* Window::Child(int id) const {
  for (const auto& child : children_) {
    // Adopted dialogs share the list but are skipped here. When controls share an id, the first
    // one in template order is found.
    if (!child->IsDialog() && child->Id() == id) return child.get();
  }
  return nullptr;
}

Window* Window::ChildAt(int index) const {
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

Window* Window::AdoptChild(std::unique_ptr<Window> child) {
  child->parent_ = this;
  // Appending keeps the indexes of the template's controls unchanged. The returned pointer
  // survives later growth of the vector, which moves the owners and not the windows.
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::unique_ptr<Window> Window::ReleaseChild(Window* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() != child) continue;
    // Ownership is moved out before the erase, which would otherwise delete the window. A caller
    // that ignores the result destroys it.
    std::unique_ptr<Window> owned = std::move(*it);
    children_.erase(it);
    return owned;
  }
  return nullptr;
}

void Window::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Changed();
}

// Must be called after the state is updated, since the observer may read the control at once.
// Dialogs, and controls whose parent has no observer, report nothing.
void Window::Changed() {
  if (IsDialog() || parent_ == nullptr || parent_->observer_ == nullptr) return;
  parent_->observer_->ControlChanged(index_);
}

LRESULT Window::NotifyParent(UINT message, WPARAM wParam, LPARAM lParam) {
  return parent_ != nullptr ? parent_->Send(message, wParam, lParam) : 0;
}

LRESULT Window::Send(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsDialog()) return ControlMessage(message, wParam, lParam);
  return proc_ != nullptr ? proc_(this, message, wParam, lParam) : 0;
}

LRESULT Window::ControlMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      text_ = lParam != 0 ? reinterpret_cast<const char16_t*>(lParam) : u"";
      Changed();
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(OwnText().size());
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lParam);
      if (buffer == nullptr || wParam == 0) return 0;
      const std::u16string text = OwnText();
      // wParam counts the terminator: with room for 4, "12345" is cut to "123" plus the zero, and
      // 3 is returned. The check for 0 above keeps the subtraction from wrapping.
      const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
      std::copy_n(text.begin(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    default:
      break;
  }
  if (control_->kind == ControlKind::IpAddress) {
    switch (message) {
      case IPM_SETADDRESS: {
        const auto address = static_cast<uint32_t>(lParam);
        // The first field is the top byte: 0x01020304 is shifted by 24, 16, 8 and 0 and gives 1,
        // 2, 3, 4. The mask 0x0F then marks all four as filled.
        for (int i = 0; i < 4; ++i) fields_[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
        fieldsSet_ = 0x0F;
        Changed();
        return TRUE;
      }
      case IPM_GETADDRESS: {
        auto* out = reinterpret_cast<DWORD*>(lParam);
        if (out != nullptr) *out = OwnAddress();
        return __builtin_popcount(fieldsSet_);
      }
      case IPM_CLEARADDRESS:
        // The old bytes stay in fields_; readers go by the mask, so they count as blank.
        fieldsSet_ = 0;
        Changed();
        return 0;
      case IPM_ISBLANK:
        return fieldsSet_ == 0;
      default:
        return 0;
    }
  }
  if (control_->kind == ControlKind::CheckBox) {
    if (message == BM_GETCHECK) return checked_ ? BST_CHECKED : BST_UNCHECKED;
    if (message == BM_SETCHECK) {
      // A check set by the program sends no BN_CLICKED; UserClick does that.
      checked_ = wParam == BST_CHECKED;
      Changed();
      return 0;
    }
  }
  return 0;
}

bool Window::ControlEnabled(int index) const {
  const Window* c = ChildAt(index);
  return c != nullptr && c->enabled_;
}

std::u16string Window::OwnText() const {
  if (control_ != nullptr && control_->kind == ControlKind::IpAddress) {
    return FieldText(fields_, fieldsSet_);
  }
  return text_;
}

// Blank fields count as zero: 1, blank, 3, 4 gives 0x01000304.
uint32_t Window::OwnAddress() const {
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    if (fieldsSet_ & (1u << i)) address |= static_cast<uint32_t>(fields_[i]) << (24 - 8 * i);
  }
  return address;
}

std::u16string Window::ControlText(int index) const {
  const Window* c = ChildAt(index);
  return c != nullptr ? c->OwnText() : u"";
}

uint32_t Window::ControlAddress(int index, bool* blank) const {
  const Window* c = ChildAt(index);
  // Tells an empty control from one that holds address zero. A missing control counts as blank, a
  // partly filled one does not.
  if (blank != nullptr) *blank = c == nullptr || c->fieldsSet_ == 0;
  return c != nullptr ? c->OwnAddress() : 0;
}

bool Window::ControlChecked(int index) const {
  const Window* c = ChildAt(index);
  return c != nullptr && c->checked_;
}

bool Window::UserSetText(int index, const std::u16string& text) {
  Window* c = ChildAt(index);
  if (c == nullptr || c->control_ == nullptr || !c->enabled_) return false;
  if (c->control_->kind != ControlKind::Edit) return false;
  if ((c->control_->style & ES_NUMBER) != 0 && !IsDigits(text)) return false;
  // Retyping the same text succeeds without an EN_CHANGE.
  if (c->text_ == text) return true;
  // Stored before the message goes out, so the handler reads the new text.
  c->text_ = text;
  Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->Id()), EN_CHANGE), reinterpret_cast<LPARAM>(c));
  return true;
}

bool Window::UserSetAddressField(int index, int field, int value) {
  Window* c = ChildAt(index);
  if (c == nullptr || c->control_ == nullptr || !c->enabled_) return false;
  if (c->control_->kind != ControlKind::IpAddress || field < 0 || field > 3) return false;
  // A blank field (value < 0) is cleared; a field above 255 is held at 255.
  const uint8_t bit = static_cast<uint8_t>(1u << field);
  if (value < 0) {
    c->fieldsSet_ = static_cast<uint8_t>(c->fieldsSet_ & ~bit);
  } else {
    c->fields_[field] = static_cast<uint8_t>(std::min(value, 255));
    c->fieldsSet_ = static_cast<uint8_t>(c->fieldsSet_ | bit);
  }
  // The notice lives on the stack, so a handler may use it only during the call, and changes made
  // to it are not read back. It carries the stored value: typing 300 reports 255, and blanking a
  // field reports 0.
  NMIPADDRESS notice{{c, static_cast<UINT_PTR>(c->Id()), IPN_FIELDCHANGED},
                     field,
                     value < 0 ? 0 : c->fields_[field]};
  Send(WM_NOTIFY, static_cast<WPARAM>(c->Id()), reinterpret_cast<LPARAM>(&notice));
  Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->Id()), EN_CHANGE), reinterpret_cast<LPARAM>(c));
  return true;
}

bool Window::UserClick(int index) {
  Window* c = ChildAt(index);
  if (c == nullptr || c->control_ == nullptr || !c->enabled_) return false;
  if (c->control_->kind != ControlKind::CheckBox) return false;
  // Toggled first, so a BN_CLICKED handler that asks for the check state gets the new one.
  c->checked_ = !c->checked_;
  Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->Id()), BN_CLICKED), reinterpret_cast<LPARAM>(c));
  return true;
}

bool Window::Type(int id, const std::u16string& text) {
  Window* c = Child(id);
  return c != nullptr && UserSetText(c->index_, text);
}

bool Window::TypeAddress(int id, uint32_t address) {
  Window* c = Child(id);
  if (c == nullptr) return false;
  for (int field = 0; field < 4; ++field) {
    // Each field sends its own messages, so the dialog sees partly typed addresses on the way. If
    // a field is refused, the earlier ones keep their new values.
    if (!UserSetAddressField(c->index_, field,
                             static_cast<int>((address >> (24 - 8 * field)) & 0xFF))) {
      return false;
    }
  }
  return true;
}

HWND CreateDialogParamW(const ResourceTable* resources, int templateId, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
  const DialogTemplate* dialog = FindDialogResource(resources, templateId);
  if (dialog == nullptr) return nullptr;
  auto created = std::make_unique<Window>(dialog, parent, proc);
  // With a parent, the parent owns the window; without one, it lives until DestroyWindow deletes
  // it. Adoption comes before WM_INITDIALOG, so the handler already finds the window in its
  // parent's list.
  HWND window = parent != nullptr ? parent->AdoptChild(std::move(created)) : created.release();
  window->Send(WM_INITDIALOG, 0, initParam);
  return window;
}

BOOL DestroyWindow(HWND window) {
  if (window == nullptr) return FALSE;
  // Sent while the window is still whole and in its parent's list, so the handler can read the
  // controls.
  window->Send(WM_DESTROY, 0, 0);
  if (window->Parent() != nullptr) {
    window->Parent()->ReleaseChild(window);  // the returned owner frees it
  } else {
    delete window;
  }
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return window != nullptr ? window->Send(message, wParam, lParam) : 0;
}

HWND GetDlgItem(HWND dialog, int id) { return dialog != nullptr ? dialog->Child(id) : nullptr; }

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return FALSE;
  // The same bits print differently: 0xFFFFFFFF gives "-1" when signed and "4294967295" when not.
  const std::string digits =
      isSigned ? std::to_string(static_cast<int32_t>(value)) : std::to_string(value);
  const std::u16string text(digits.begin(), digits.end());
  item->Send(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return TRUE;
}

// Accepts leading spaces, a minus sign when isSigned is set, and then digits up to the end of the
// text. Anything else returns 0 with *translated FALSE, which is how a caller tells a failure from
// a real zero.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated != nullptr) *translated = FALSE;
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return 0;
  const std::u16string text = item->OwnText();
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (isSigned && i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i == text.size()) return 0;
  uint64_t value = 0;
  // The limit applies to the digits without their sign, and the negative range reaches one
  // further: -2147483648 is accepted, 2147483648 is not. Testing after each digit also keeps the
  // 64-bit value from overflowing on long input.
  const uint64_t limit = isSigned ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > limit) return 0;
  }
  if (translated != nullptr) *translated = TRUE;
  // Negating in unsigned arithmetic is defined even for 0x80000000; 5 becomes 0xFFFFFFFB, the bits
  // of -5.
  return negative ? static_cast<UINT>(0u - static_cast<uint32_t>(value)) : static_cast<UINT>(value);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return FALSE;
  item->Send(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
  // A negative size would turn into a huge count when cast to WPARAM.
  if (size <= 0) return 0;
  return static_cast<UINT>(SendDlgItemMessageW(dialog, id, WM_GETTEXT, static_cast<WPARAM>(size),
                                               reinterpret_cast<LPARAM>(buffer)));
}

BOOL EnableWindow(HWND window, BOOL enable) {
  if (window == nullptr) return FALSE;
  // As in Win32, the result tells whether the window was disabled before the call, not whether the
  // call worked.
  const bool wasDisabled = !window->Enabled();
  window->SetEnabled(enable != FALSE);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) { return window != nullptr && window->Enabled() ? TRUE : FALSE; }

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  // DWLP_USER is the one slot there is. A result of 0 can mean a refused call or a previous value
  // of 0.
  if (window == nullptr || index != DWLP_USER) return 0;
  const LONG_PTR previous = window->UserData();
  window->SetUserData(value);
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  return window != nullptr && index == DWLP_USER ? window->UserData() : 0;
}
