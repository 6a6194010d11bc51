// Common controls of the dialog layer: the IP address control's class
// registration, messages and notification.
#pragma once
#include "platform/ui/dialog.h"

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};

constexpr DWORD ICC_INTERNET_CLASSES = 0x00000800;
inline constexpr const WCHAR* WC_IPADDRESSW = u"SysIPAddress32";

// Registers the classes named in dwICC; FALSE for a wrong structure size or
// a class this layer does not have.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Addresses travel in host byte order: first field in the top byte.
constexpr UINT IPM_CLEARADDRESS = WM_USER + 100;
constexpr UINT IPM_SETADDRESS = WM_USER + 101;  // lParam: the address
constexpr UINT IPM_GETADDRESS = WM_USER + 102;  // lParam: DWORD*; returns non-blank fields
constexpr UINT IPM_ISBLANK = WM_USER + 105;

constexpr UINT IPN_FIRST = static_cast<UINT>(-860);
constexpr UINT IPN_FIELDCHANGED = IPN_FIRST - 0;

struct NMIPADDRESS {
  NMHDR hdr;
  int iField;
  int iValue;
};

constexpr DWORD MAKEIPADDRESS(DWORD b1, DWORD b2, DWORD b3, DWORD b4) {
  return (b1 << 24) | (b2 << 16) | (b3 << 8) | b4;
}
