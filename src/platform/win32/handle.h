// Waitable kernel objects: events and threads, addressed through HANDLE as on
// Win32. Events have Win32 semantics: a manual-reset event stays set until
// reset; an auto-reset event releases exactly one wait and is consumed by
// the wait it satisfies (in a wait for all, only when every object is
// signalled at once). Setting, resetting and polling take no lock and make
// no system call; a wait sleeps only when it has to, and a set wakes only
// the waits that sleep.
#pragma once
#include "platform/win32/types.h"

class KernelObject;
using HANDLE = KernelObject*;

// Win32-compatible entry points. Names and arguments follow Win32; the
// security and name arguments are accepted and ignored.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Closing a thread handle joins the thread if it is still running: no thread
// outlives the memory it uses.
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Returns WAIT_OBJECT_0 + index of the object that satisfied the wait (the
// lowest signalled index for a wait for any), WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);
