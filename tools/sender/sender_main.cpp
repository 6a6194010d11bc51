// pelloway-sender: paced multicast/unicast UDP and RTP sender.
#include <cstdio>

#include "sender/sender.h"

// Exits with 2 for bad arguments, 1 when the run cannot start or a send failed, and 0 otherwise.
// Help arrives as a flag, not an error, so it goes to stdout with status 0.
int main(int argc, char** argv) {
  sender::Options options;
  bool help = false;
  if (auto e = sender::ParseArguments(argc, argv, options, help)) {
    std::fprintf(stderr, "pelloway-sender: %s\n", e->c_str());
    return 2;
  }
  if (help) {
    std::fputs(sender::Usage(), stdout);
    return 0;
  }
  sender::Summary summary;
  if (auto e = sender::Run(options, summary)) {
    std::fprintf(stderr, "pelloway-sender: %s\n", e->c_str());
    return 1;
  }
  if (!options.quiet) std::printf("%s\n", sender::SummaryLine(summary).c_str());
  return summary.errors == 0 ? 0 : 1;
}
