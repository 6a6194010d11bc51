// The pelloway command: plays the part of a media player's graph around the
// transport-stream source filter.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: pelloway COMMAND [ARGS]\n"
    "\n"
    "Turns an MPEG-2 transport stream (udp://, rtp://, http:// or a file) into\n"
    "time-stamped video, audio and DVB subtitle samples.\n"
    "\n"
    "commands:\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr, 1);
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return Usage(stdout, 0);
  if (command == "--version") {
    std::printf("pelloway %s\n", PELLOWAY_VERSION);
    return 0;
  }
  std::fprintf(stderr, "pelloway: unknown command '%s' (try --help)\n", argv[1]);
  return 1;
}
