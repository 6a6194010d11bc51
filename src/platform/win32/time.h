// Tick count and sleeps.
#pragma once
#include "platform/win32/types.h"

// Monotonic milliseconds, 32 bits, wrapping like Win32's GetTickCount.
DWORD GetTickCount();
// Plain sleep; the alertable flag has no meaning here.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// Tests drive the tick count: while a source is installed GetTickCount
// returns its value. Pass nullptr to return to the real clock.
using TickCountSource = DWORD (*)();
void SetTickCountSource(TickCountSource source);
