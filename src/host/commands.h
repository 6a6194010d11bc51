// The subcommands of the pelloway command; each returns the exit status:
// 0 success, 2 the input is not a transport stream, 1 any other failure.
#pragma once
#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNotTransportStream = 2;

int RunProbe(int argc, char** argv);
int RunPlay(int argc, char** argv);
// "register", "unregister", "list" or "properties".
int RunModuleCommand(const std::string& command, int argc, char** argv);

// One-line message on standard error, prefixed "pelloway: ".
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends the filter's trace lines to standard error.
void EnableTrace();
