// The paced UDP/RTP sender behind pelloway-sender: what to send, where, how
// fast, and the run that sends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sender {

struct Options {
  std::string file;       // transport stream cut into `size`-byte payloads
  std::string datagrams;  // or a datagram list file (4-byte length, bytes)
  bool pattern = false;   // or generated packets with a running counter
  uint16_t patternPid = 0x100;
  std::string destination = "239.255.0.1";
  uint16_t port = 5004;
  std::string interfaceAddress = "127.0.0.1";
  size_t size = 1316;  // payload bytes per datagram (RTP header not counted)
  double rate = 10e6;  // bits per second of datagram payloads; 0 with fast
  bool fast = false;
  size_t burst = 0;  // catch-up allowance in bytes; 0: 2 ms at the rate, at least 4 datagrams
  bool loop = false;
  uint64_t count = 0;   // datagrams; 0: no limit
  double duration = 0;  // seconds; 0: no limit
  bool rtp = false;
  uint32_t ssrc = 0x50454C4C;
  uint16_t sequence = 0;
  std::vector<std::pair<uint64_t, uint32_t>> ssrcSwitches;  // after N datagrams, this SSRC
  std::vector<std::pair<uint64_t, int64_t>> pauses;         // after N datagrams, stop for M ms
  bool quiet = false;
};

// Parses the command line; returns an error text, or nothing. `help` is set
// for --help.
std::optional<std::string> ParseArguments(int argc, char** argv, Options& options, bool& help);
const char* Usage();

// "100M", "1.5G", "64k", "800000000": bits per second.
std::optional<double> ParseRate(const std::string& text);

// Destinations the sender may use: 224.0.0.0/4 and 127.0.0.0/8, dotted form.
bool IsAllowedDestination(const std::string& address);
// Interfaces it may send through: 127.0.0.0/8.
bool IsAllowedInterface(const std::string& address);

struct Summary {
  uint64_t datagrams = 0;
  uint64_t bytes = 0;  // datagram bytes, RTP headers included
  double seconds = 0;
  uint64_t errors = 0;
};

// Sends as the options say; returns an error text when it cannot start.
std::optional<std::string> Run(const Options& options, Summary& summary);

std::string SummaryLine(const Summary& summary);

}  // namespace sender
