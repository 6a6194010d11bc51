// Windows, dialogs and controls of the dialog layer, held in memory: a
// dialog is built from its template, controls are addressed by identifier,
// and the dialog procedure receives the messages a Win32 dialog would get
// (WM_INITDIALOG, WM_COMMAND with EN_CHANGE or BN_CLICKED, WM_NOTIFY from the
// address controls, WM_DESTROY). Notifications come from user edits only; a
// value set by code does not report itself as a change.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/window_surface.h"
#include "platform/win32/types.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;

class Window;
using HWND = Window*;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD BN_CLICKED = 0;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr int DWLP_USER = 16;

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

class Window final : public DialogSurface {
 public:
  // A dialog from its template, child of `parent` (which then owns it).
  Window(const DialogTemplate* dialog, HWND parent, DLGPROC proc);
  // A control of `dialog` from its template entry.
  Window(Window* dialog, const ControlTemplate* control, int index);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool IsDialog() const { return control_ == nullptr; }
  int Index() const { return index_; }
  // A control's own text (an address control's as dotted fields) and address.
  std::u16string OwnText() const;
  uint32_t OwnAddress() const;
  int Id() const { return control_ != nullptr ? control_->id : dialog_->id; }
  Window* Parent() const { return parent_; }
  Window* Child(int id) const;
  Window* ChildAt(int index) const;
  const std::vector<std::unique_ptr<Window>>& Children() const { return children_; }
  Window* AdoptChild(std::unique_ptr<Window> child);
  std::unique_ptr<Window> ReleaseChild(Window* child);

  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  LONG_PTR UserData() const { return userData_; }
  void SetUserData(LONG_PTR data) { userData_ = data; }

  // DialogSurface (meaningful on dialogs)
  const DialogTemplate& Template() const override { return *dialog_; }
  bool ControlEnabled(int index) const override;
  std::u16string ControlText(int index) const override;
  uint32_t ControlAddress(int index, bool* blank) const override;
  bool ControlChecked(int index) const override;
  bool UserSetText(int index, const std::u16string& text) override;
  bool UserSetAddressField(int index, int field, int value) override;
  bool UserClick(int index) override;
  void SetObserver(ControlObserver* observer) override { observer_ = observer; }

  // A user's edits addressed by control identifier (in-memory dialogs).
  bool Type(int id, const std::u16string& text);
  bool TypeAddress(int id, uint32_t address);

 private:
  LRESULT ControlMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Changed();
  LRESULT NotifyParent(UINT message, WPARAM wParam, LPARAM lParam);

  const DialogTemplate* dialog_ = nullptr;
  const ControlTemplate* control_ = nullptr;
  int index_ = -1;
  Window* parent_ = nullptr;
  std::vector<std::unique_ptr<Window>> children_;
  DLGPROC proc_ = nullptr;
  LONG_PTR userData_ = 0;
  ControlObserver* observer_ = nullptr;
  bool enabled_ = true;
  bool visible_ = false;
  std::u16string text_;
  uint8_t fields_[4] = {};
  uint8_t fieldsSet_ = 0;  // bit per non-blank address field
  bool checked_ = false;
};

// Builds dialog `templateId` of `resources` as a child of `parent` (may be
// null), sends WM_INITDIALOG with `initParam`; null when there is no such
// template.
HWND CreateDialogParamW(const ResourceTable* resources, int templateId, HWND parent, DLGPROC proc,
                        LPARAM initParam);
// Sends WM_DESTROY and frees the window and its controls.
BOOL DestroyWindow(HWND window);

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// The control's text as a number: leading blanks and, when signed, a minus
// sign allowed; anything else, or a value beyond the type's range, fails
// with 0 and *translated FALSE.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
