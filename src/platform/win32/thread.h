// Threads created suspended or running, resumed, waited on through their
// HANDLE (see handle.h). Priority is best effort.
#pragma once
#include <cstddef>

#include "platform/win32/handle.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// CreateThread tests just this bit of its creation flags; the others are ignored.
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// GetExitCodeThread reports this value until the routine has returned, so a routine that itself
// returns 259 looks as if it were still running.
constexpr DWORD STILL_ACTIVE = 259;

HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
// Returns the suspend count from before the call: 1 when this call opens the gate, 0 when nothing
// was suspended, 0xFFFFFFFF when the handle is no thread.
DWORD ResumeThread(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();
