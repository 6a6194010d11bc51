// UTF-16 text helpers.
#pragma once
#include <string>
#include <string_view>

#include "platform/win32/types.h"

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// Exact, case-sensitive comparison of two terminated UTF-16 strings.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrlenW(LPCWSTR text);
