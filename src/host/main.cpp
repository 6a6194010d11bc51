// The pelloway command: plays the part of a media player's graph around the
// transport-stream source filter.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/commands.h"
#include "platform/win32/trace.h"

namespace {

// Chooses a subcommand from the first argument and returns its result as the exit status; help and
// version are answered here. Complain and EnableTrace serve the subcommands as well, through
// commands.h.
constexpr const char* kUsage =
    "usage: pelloway COMMAND [ARGS]\n"
    "\n"
    "Turns an MPEG-2 transport stream (udp://, rtp://, http:// or a file) into\n"
    "time-stamped video, audio and DVB subtitle samples.\n"
    "\n"
    "commands:\n"
    "  probe LOCATION [--json] [--timeout SECONDS]\n"
    "               analyse the stream and print its programs, streams, services,\n"
    "               network and conditional access (as one JSON object with --json)\n"
    "  play LOCATION [OPTIONS]\n"
    "               play the stream through the filter's pins and write what arrives\n"
    "               (pelloway play --help lists the options)\n"
    "  properties [LOCATION]\n"
    "               show the filter's property page (with LOCATION set), then print\n"
    "               the group, interface and port it holds\n"
    "  register     register the module libpelloway.so beside the command\n"
    "  unregister   remove its registration\n"
    "  list         list the registered classes and filters\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "exit status: 0 success, 2 not a transport stream, 1 any other error\n";

// Hands back the status it was given so that main can print and leave in one statement.
int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

}  // namespace

void Complain(const char* format, ...) {
  // The prefix, message and line end are written separately, so callers pass the text without a
  // newline.
  std::fputs("pelloway: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void EnableTrace() {
  // Also reaches a filter loaded from the module, which reads it at its first trace.
  setenv("PELLOWAY_TRACE", "stderr", 1);
  // Must follow setenv, so that the command's own trace code picks up the new target.
  ReloadTraceTarget();
}

int main(int argc, char** argv) {
  // A missing command is an error, so the text goes to standard error with status 1; asking for
  // help prints it to standard output with status 0.
  if (argc < 2) return Usage(stderr, 1);
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return Usage(stdout, 0);
  if (command == "--version") {
    std::printf("pelloway %s\n", PELLOWAY_VERSION);
    return 0;
  }
  // The subcommands get argv whole, so their own arguments start at index 2.
  if (command == "probe") return RunProbe(argc, argv);
  if (command == "play") return RunPlay(argc, argv);
  if (command == "register" || command == "unregister" || command == "list" ||
      command == "properties") {
    return RunModuleCommand(std::string(command), argc, argv);
  }
  std::fprintf(stderr, "pelloway: unknown command '%s' (try --help)\n", argv[1]);
  // Status 1, since 2 is kept for input that is not a transport stream.
  return 1;
}
