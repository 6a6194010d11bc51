// The Windows Sockets start-up and clean-up calls become a use count: POSIX
// sockets need no library start, but the count shows that every start is
// matched by exactly one clean-up.
#pragma once

// Returns 0; version 0x0202 is what the receiver asks for.
int SocketLibraryStartup(unsigned short version);
void SocketLibraryCleanup();
int SocketLibraryUsers();
