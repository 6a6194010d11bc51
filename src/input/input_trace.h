// Trace lines of the input code: fixed UTF-16 texts, and printf-formatted
// ones (at most 1,024 characters) for the debug trace or the standard output.
#pragma once

void InputTrace(const char16_t* line);
void InputTraceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
