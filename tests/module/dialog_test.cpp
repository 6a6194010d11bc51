// The dialog layer's number and address fields, as the page uses them.
#include "platform/ui/dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/common_controls.h"

namespace {

// Builds a two-control dialog from constant templates, drives it through Win32-style calls, and
// checks both the values read back and the messages its procedure received. The dialog tests each
// keep a Recorded on the stack and hand its address to the window at creation, so the window is
// destroyed while that object still exists. The last test needs no dialog and checks only how a
// registration request is validated.
constexpr ControlTemplate kControls[] = {
    {10, ControlKind::Edit, nullptr, 0, 0, 40, 14, true, 0},
    {11, ControlKind::IpAddress, nullptr, 0, 20, 100, 15, true, 0},
};
constexpr DialogTemplate kDialog = {1, u"Test", 100, 50, u"Ms Shell Dlg 2", 8, 2, kControls};
constexpr ResourceTable kResources = {1, &kDialog, 0, nullptr};

struct Recorded {
  std::vector<std::pair<UINT, WPARAM>> messages;
};

// Relies on WM_INITDIALOG arriving before any other message: it brings the CreateDialogParamW
// argument in lParam, and from then on the pointer is read back from DWLP_USER and used without a
// null check.
INT_PTR Record(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  auto* recorded = reinterpret_cast<Recorded*>(GetWindowLongPtrW(dialog, DWLP_USER));
  recorded->messages.emplace_back(message, wParam);
  return 0;
}

struct NumberCase {
  const char16_t* text;
  BOOL isSigned;
  UINT value;
  BOOL translated;
};

TEST(DialogNumbers, GetDlgItemIntReadsAsWin32Does) {
  Recorded recorded;
  HWND dialog =
      CreateDialogParamW(&kResources, 1, nullptr, Record, reinterpret_cast<LPARAM>(&recorded));
  ASSERT_NE(dialog, nullptr);
  // The limits sit side by side: 4294967295 is the largest 32-bit unsigned value and one more
  // fails with 0; signed reading already fails at 2147483648, one past the largest int.
  const NumberCase cases[] = {
      {u"1234", FALSE, 1234, TRUE},
      {u"  42", FALSE, 42, TRUE},
      {u"70000", FALSE, 70000, TRUE},
      {u"4294967295", FALSE, 4294967295u, TRUE},
      {u"4294967296", FALSE, 0, FALSE},
      {u"12a", FALSE, 0, FALSE},
      {u"", FALSE, 0, FALSE},
      {u"-5", FALSE, 0, FALSE},
      {u"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {u"2147483648", TRUE, 0, FALSE},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    SetDlgItemTextW(dialog, 10, c.text);
    // Starts at 2, neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the
    // comparison.
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, 10, &translated, c.isSigned), c.value);
    EXPECT_EQ(translated, c.translated);
  }
  SetDlgItemInt(dialog, 10, 65535, FALSE);
  EXPECT_EQ(GetDlgItemInt(dialog, 10, nullptr, FALSE), 65535u);
  DestroyWindow(dialog);
}

TEST(DialogAddress, HostOrderInAndOutAndOnlyUserEditsNotify) {
  Recorded recorded;
  HWND dialog =
      CreateDialogParamW(&kResources, 1, nullptr, Record, reinterpret_cast<LPARAM>(&recorded));
  ASSERT_NE(dialog, nullptr);
  DWORD value = 1;
  EXPECT_EQ(SendDlgItemMessageW(dialog, 11, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)),
            0);
  EXPECT_EQ(value, 0u);
  // Drops the messages from creation, so the list stays empty only if setting values from code
  // sends no notification.
  recorded.messages.clear();
  SendDlgItemMessageW(dialog, 11, IPM_SETADDRESS, 0,
                      static_cast<LPARAM>(MAKEIPADDRESS(10, 20, 30, 40)));
  SetDlgItemInt(dialog, 10, 7, FALSE);
  EXPECT_TRUE(recorded.messages.empty());
  EXPECT_EQ(SendDlgItemMessageW(dialog, 11, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)),
            4);
  // The first field is the top byte: 10, 20, 30, 40 are 0x0A, 0x14, 0x1E, 0x28.
  EXPECT_EQ(value, 0x0A141E28u);

  ASSERT_TRUE(dialog->UserSetAddressField(1, 3, 300));  // held at 255, as the control does
  SendDlgItemMessageW(dialog, 11, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
  EXPECT_EQ(value, MAKEIPADDRESS(10, 20, 30, 255));
  ASSERT_EQ(recorded.messages.size(), 2u);
  EXPECT_EQ(recorded.messages[0], (std::pair<UINT, WPARAM>{WM_NOTIFY, 11}));
  EXPECT_EQ(recorded.messages[1].first, WM_COMMAND);
  EXPECT_EQ(LOWORD(recorded.messages[1].second), 11);
  EXPECT_EQ(HIWORD(recorded.messages[1].second), EN_CHANGE);

  recorded.messages.clear();
  ASSERT_TRUE(dialog->Type(10, u"99"));
  ASSERT_EQ(recorded.messages.size(), 1u);
  EXPECT_EQ(recorded.messages[0], (std::pair<UINT, WPARAM>{WM_COMMAND, MAKEWPARAM(10, EN_CHANGE)}));
  DestroyWindow(dialog);
  // The record outlives the window, so the message sent during destruction can still be read here.
  EXPECT_EQ(recorded.messages.back().first, WM_DESTROY);
}

TEST(DialogCommonControls, RegistrationChecksTheRequest) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_INTERNET_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  init.dwSize = 4;
  EXPECT_FALSE(InitCommonControlsEx(&init));
  // The size is right again, leaving the class bit as the only reason for refusal.
  init = {sizeof(INITCOMMONCONTROLSEX), 0x4000};
  EXPECT_FALSE(InitCommonControlsEx(&init));
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
}

}  // namespace
