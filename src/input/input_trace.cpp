/*
 * Both calls end in the debug trace, the formatted one after a UTF-8 to UTF-16 conversion.
 */
#include "input/input_trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win32/text.h"
#include "platform/win32/trace.h"

void InputTrace(const char16_t* line) { OutputDebugStringW(line); }

void InputTraceFormat(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1,023 bytes plus the terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::u16string wide = Utf8ToUtf16(text);
  OutputDebugStringW(wide.c_str());
}
