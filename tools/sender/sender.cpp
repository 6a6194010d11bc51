/*
 * Turns a command line into a paced run of UDP datagrams. ParseArguments fills an Options and
 * checks it; Run checks the addresses again, loads the source into memory, opens the socket and
 * loops. Each pass applies the pauses and SSRC switches due at the current count, picks a payload,
 * waits for the pacer, then stamps the RTP header if asked and sends. The count of datagrams sent
 * drives the count limit, pauses and switches, so it goes up only after a send succeeds.
 */
#include "sender/sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sender/pacer.h"

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the address in host byte order, so that callers can test its leading bits with shifts;
// it has to go through htonl again before it enters a socket structure.
std::optional<uint32_t> ParseAddress(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// Base 0 lets stoull accept 0x hex and, with a leading 0, octal. A leading minus is refused first
// because stoull would wrap it to a huge value, and trailing text such as "12x" fails the length
// test.
bool Integer(const std::string& s, uint64_t& v) {
  if (s.empty() || s[0] == '-') return false;
  size_t used = 0;
  try {
    v = std::stoull(s, &used, 0);
  } catch (...) {
    return false;
  }
  return used == s.size();
}

bool Pair(const std::string& s, uint64_t& a, uint64_t& b) {
  const auto colon = s.find(':');
  return colon != std::string::npos && Integer(s.substr(0, colon), a) && Integer(s.substr(colon + 1), b);
}

bool LoadFile(const std::string& path, Bytes& out) {
  // Opened at the end so that tellg gives the size before reading starts.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

// What to send: the file's bytes once, and each payload as a span of them.
struct Source {
  Bytes data;
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length
};

std::optional<std::string> LoadSource(const Options& o, Source& source) {
  if (!o.datagrams.empty()) {
    if (!LoadFile(o.datagrams, source.data)) return "cannot read " + o.datagrams;
    const Bytes& data = source.data;
    for (size_t at = 0; at < data.size();) {
      // at never passes data.size(), so the subtraction cannot wrap; fewer than 4 bytes left means
      // the length itself is cut off.
      if (data.size() - at < 4) return o.datagrams + ": truncated length";
      const size_t n =
          (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | size_t{data[at + 3]};
      at += 4;
      // The length is compared with what is left after its own 4 bytes. 65507 is the largest UDP
      // payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
      if (n > data.size() - at || n > 65507) return o.datagrams + ": datagram length past the end or too large";
      source.spans.emplace_back(at, n);
      at += n;
    }
    return std::nullopt;
  }
  if (!o.file.empty()) {
    if (!LoadFile(o.file, source.data)) return "cannot read " + o.file;
    // The last span takes what is left: 3000 bytes at size 1316 give spans of 1316, 1316 and 368.
    for (size_t at = 0; at < source.data.size(); at += o.size)
      source.spans.emplace_back(at, std::min(o.size, source.data.size() - at));
  }
  return std::nullopt;
}

// Pattern payload: 188-byte packets on one PID with running continuity
// counters and a 64-bit packet number at the start of each payload.
void PatternPayload(const Options& o, uint64_t& packetNumber, Bytes& out) {
  // The buffer is reused between calls, while packetNumber runs on across them so the numbering
  // continues from datagram to datagram. A size of 1400 yields 7 packets, 1316 bytes, because an
  // eighth would not fit.
  out.clear();
  for (size_t at = 0; at + 188 <= o.size; at += 188, ++packetNumber) {
    const size_t start = out.size();
    out.resize(start + 188, 0xFF);
    out[start] = 0x47;
    // The 13-bit PID is split into 5 high bits and 8 low bits; the three flag bits above it stay
    // 0. PID 0x100 becomes 0x01, 0x00.
    out[start + 1] = static_cast<uint8_t>((o.patternPid >> 8) & 0x1F);
    out[start + 2] = static_cast<uint8_t>(o.patternPid);
    // 0x10 marks a packet with payload and no adaptation field. With one PID and payload in each
    // packet, the continuity counter is simply the packet number modulo 16.
    out[start + 3] = static_cast<uint8_t>(0x10 | (packetNumber & 0x0F));
    for (int i = 0; i < 8; ++i) out[start + 4 + i] = static_cast<uint8_t>(packetNumber >> (56 - 8 * i));
  }
}

void PutRtpHeader(uint8_t* h, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
  // 0x80 is RTP version 2 with no padding, extension or CSRC entries; 33 is the payload type for
  // MPEG transport streams, with the marker bit clear. Multi-byte fields are in network order.
  const uint8_t header[12] = {0x80,
                              33,
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              static_cast<uint8_t>(timestamp >> 24),
                              static_cast<uint8_t>(timestamp >> 16),
                              static_cast<uint8_t>(timestamp >> 8),
                              static_cast<uint8_t>(timestamp),
                              static_cast<uint8_t>(ssrc >> 24),
                              static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
  std::memcpy(h, header, sizeof header);
}

// On success the caller owns the descriptor and must close it. On failure the result is -1, error
// holds the text and nothing is left open.
int OpenSocket(uint32_t interfaceAddress, std::string& error) {
  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int sendBuffer = 4 << 20;
  // The result is ignored on purpose of tolerance: the kernel may grant a smaller buffer, and the
  // send loop waits and retries when buffers run out.
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  in_addr iface{};
  iface.s_addr = htonl(interfaceAddress);
  const unsigned char ttl = 1, loop = 1;
  // These must succeed, as they decide which interface multicast leaves through, how far it
  // travels and whether local receivers see it.
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    error = std::string("multicast options: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  // Unicast has its own TTL option, which the multicast one does not affect.
  const int unicastTtl = 1;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &unicastTtl, sizeof unicastTtl);
  return fd;
}

}  // namespace

// One suffix letter at most is taken off before the number is parsed, so "1.5G" is 1.5 × 1e9 and
// "64k" is 64000, while "10Mb" fails because its last letter is no suffix.
std::optional<double> ParseRate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double scale = 1;
  std::string number = text;
  switch (text.back()) {
    case 'k':
    case 'K':
      scale = 1e3;
      number.pop_back();
      break;
    case 'm':
    case 'M':
      scale = 1e6;
      number.pop_back();
      break;
    case 'g':
    case 'G':
      scale = 1e9;
      number.pop_back();
      break;
    default:
      break;
  }
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(number, &used);
  } catch (...) {
    return std::nullopt;
  }
  // Written as !(v > 0) so that NaN is refused together with zero and negative values.
  if (used != number.size() || !(v > 0) || !std::isfinite(v)) return std::nullopt;
  return v * scale;
}

bool IsAllowedDestination(const std::string& address) {
  const auto a = ParseAddress(address);
  return a && ((*a >> 28) == 0xE || (*a >> 24) == 127);
}

bool IsAllowedInterface(const std::string& address) {
  const auto a = ParseAddress(address);
  return a && (*a >> 24) == 127;
}

// The defaults quoted in this text are written by hand and have to be kept in step with the
// initial values in Options and the burst formula in Run.
const char* Usage() {
  return R"(usage: pelloway-sender [source] [options]
Sends a transport stream as UDP (or RTP) datagrams to a multicast group or a
loopback address, paced at a bit rate. Destinations outside 224.0.0.0/4 and
127.0.0.0/8 are refused; multicast leaves through a loopback interface with
TTL 1 and loop on, so nothing goes beyond this host or network namespace.

source (one of):
  --file F              transport stream, cut into --size byte payloads
  --datagrams F         datagram list (4-byte big-endian length, then the bytes), sent as is
  --pattern             188-byte packets on --pattern-pid P (default 0x100), each payload
                        beginning with its 64-bit packet number; as many whole packets
                        per datagram as --size holds
options:
  --dest ADDR:PORT      default 239.255.0.1:5004
  --interface ADDR      IP_MULTICAST_IF address, 127.0.0.0/8 (default 127.0.0.1)
  --size N              payload bytes per datagram (default 1316 = 7 packets)
  --rate R              bits per second of payload, e.g. 100M, 1.5G (default 10M)
  --fast                no pacing
  --burst BYTES         how far the sender may catch up after a stall (default 2 ms at the
                        rate, at least 4 datagrams)
  --loop                start the file again at its end
  --count N             stop after N datagrams
  --duration S          stop after S seconds
  --pause N:MS          after N datagrams, send nothing for MS milliseconds (repeatable)
  --rtp                 12-byte RTP header (payload type 33, 90 kHz timestamps) before each payload
  --ssrc N              RTP SSRC (default 0x50454C4C)
  --seq N               first RTP sequence number
  --ssrc-switch N:SSRC  from datagram N on, use SSRC (repeatable)
  --quiet               no summary line
At the end it prints: sent D datagrams, B bytes in S s (R Mbit/s)
)";
}

// Options are stored as they are met, so a repeated single-valued one keeps its last value, and
// the checks between options wait until the end so that their order does not matter. After an
// error the Options may be partly filled. Help returns at once, before those checks, with no
// error.
std::optional<std::string> ParseArguments(int argc, char** argv, Options& o, bool& help) {
  help = false;
  bool rateGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it, so the loop does not read the value as an
    // option.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0, m = 0;
    if (a == "--help" || a == "-h") {
      help = true;
      return std::nullopt;
    } else if (a == "--pattern") {
      o.pattern = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--loop") {
      o.loop = true;
    } else if (a == "--rtp") {
      o.rtp = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (!value(v)) {
      // Options without a value were matched above, so whatever gets this far needs one. An
      // unknown name at the end of the line is reported here; one followed by another word reaches
      // the last branch.
      return a.rfind("--", 0) == 0 ? a + " needs a value (or is unknown)" : "unexpected " + a;
    } else if (a == "--file") {
      o.file = v;
    } else if (a == "--datagrams") {
      o.datagrams = v;
    } else if (a == "--pattern-pid") {
      if (!Integer(v, n) || n > 0x1FFF) return "--pattern-pid: " + v;
      o.patternPid = static_cast<uint16_t>(n);
    } else if (a == "--dest") {
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || !Integer(v.substr(colon + 1), n) || n == 0 || n > 65535)
        return "--dest ADDR:PORT: " + v;
      o.destination = v.substr(0, colon);
      o.port = static_cast<uint16_t>(n);
    } else if (a == "--interface") {
      o.interfaceAddress = v;
    } else if (a == "--size") {
      // 65495 is the UDP limit of 65507 less the 12 bytes that --rtp puts in front.
      if (!Integer(v, n) || n == 0 || n > 65495) return "--size: " + v;
      o.size = n;
    } else if (a == "--rate") {
      const auto r = ParseRate(v);
      if (!r) return "--rate: " + v;
      o.rate = *r;
      rateGiven = true;
    } else if (a == "--burst") {
      if (!Integer(v, n) || n == 0) return "--burst: " + v;
      o.burst = n;
    } else if (a == "--count") {
      if (!Integer(v, n)) return "--count: " + v;
      o.count = n;
    } else if (a == "--duration") {
      try {
        o.duration = std::stod(v);
      } catch (...) {
        return "--duration: " + v;
      }
      if (!(o.duration >= 0)) return "--duration: " + v;
    } else if (a == "--pause") {
      if (!Pair(v, n, m)) return "--pause N:MS: " + v;
      o.pauses.emplace_back(n, static_cast<int64_t>(m));
    } else if (a == "--ssrc") {
      if (!Integer(v, n) || n > 0xFFFFFFFFu) return "--ssrc: " + v;
      o.ssrc = static_cast<uint32_t>(n);
    } else if (a == "--seq") {
      if (!Integer(v, n) || n > 0xFFFF) return "--seq: " + v;
      o.sequence = static_cast<uint16_t>(n);
    } else if (a == "--ssrc-switch") {
      if (!Pair(v, n, m) || m > 0xFFFFFFFFu) return "--ssrc-switch N:SSRC: " + v;
      o.ssrcSwitches.emplace_back(n, static_cast<uint32_t>(m));
    } else {
      return "unknown option " + a;
    }
  }
  // The three sources are counted so that giving none and giving several fail in the same test.
  const int sources = (o.file.empty() ? 0 : 1) + (o.datagrams.empty() ? 0 : 1) + (o.pattern ? 1 : 0);
  if (sources != 1) return "give exactly one of --file, --datagrams, --pattern";
  if (o.pattern && o.size < 188) return "--pattern needs --size of at least 188";
  if (o.fast && rateGiven) return "--fast and --rate exclude each other";
  if (!IsAllowedDestination(o.destination))
    return "destination " + o.destination + " refused: only 224.0.0.0/4 and 127.0.0.0/8";
  if (!IsAllowedInterface(o.interfaceAddress)) return "interface " + o.interfaceAddress + " refused: only 127.0.0.0/8";
  return std::nullopt;
}

// Returns an error text only for problems before the first datagram. Send failures later on are
// counted in summary.errors, and the function still returns no error.
std::optional<std::string> Run(const Options& o, Summary& summary) {
  summary = Summary{};
  // Repeated here because an Options need not come from ParseArguments. It also guarantees that
  // the ParseAddress results dereferenced below hold a value.
  if (!IsAllowedDestination(o.destination) || !IsAllowedInterface(o.interfaceAddress))
    return "destination or interface refused";
  Source source;
  if (auto e = LoadSource(o, source)) return e;
  if (!o.pattern && source.spans.empty()) return "nothing to send";

  std::string error;
  const int fd = OpenSocket(*ParseAddress(o.interfaceAddress), error);
  if (fd < 0) return error;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(o.port);
  to.sin_addr.s_addr = htonl(*ParseAddress(o.destination));

  const double rate = o.fast ? 0 : o.rate;
  // The allowance absorbs scheduling hiccups of up to 2 ms without losing
  // rate; a longer stall is not made up.
  const size_t burst =
      o.burst != 0 ? o.burst : std::max<size_t>(4 * (o.size + 12), static_cast<size_t>(rate / 8 * 0.002));
  // With --size 1316 the floor is 4 × 1328 = 5312 bytes. At 100 Mbit/s 2 ms is 25000 bytes and
  // wins; at 10 Mbit/s it is 2500 and the floor applies.
  Pacer pacer(rate, burst);
  const int64_t start = MonotonicNs();
  const int64_t end = o.duration > 0 ? start + static_cast<int64_t>(o.duration * 1e9) : 0;
  uint32_t ssrc = o.ssrc;
  uint16_t sequence = o.sequence;
  uint64_t patternNumber = 0;
  size_t next = 0;
  Bytes pattern;
  uint8_t header[12];
  while (o.count == 0 || summary.datagrams < o.count) {
    if (end != 0 && MonotonicNs() >= end) break;
    // N is compared with the datagrams already sent, so 100:50 waits 50 ms before the 101st and
    // 0:50 before the first. The restart drops the schedule from before the pause; without it the
    // pacer would allow a burst to catch up.
    for (const auto& [after, ms] : o.pauses) {
      if (after != summary.datagrams) continue;
      SleepUntilNs(MonotonicNs() + ms * 1000000);
      pacer.Restart();
    }
    for (const auto& [after, value] : o.ssrcSwitches)
      if (after == summary.datagrams) ssrc = value;
    const uint8_t* payload = nullptr;
    size_t length = 0;
    if (o.pattern) {
      PatternPayload(o, patternNumber, pattern);
      payload = pattern.data();
      length = pattern.size();
    } else {
      // Spans are known not to be empty here, so going back to 0 gives a valid one.
      if (next == source.spans.size()) {
        if (!o.loop) break;
        next = 0;
      }
      payload = source.data.data() + source.spans[next].first;
      length = source.spans[next].second;
      ++next;
    }
    // Only the payload is charged, so with --rtp the rate on the wire is higher than --rate by the
    // 12-byte headers.
    pacer.Wait(length);
    iovec parts[2];
    int partCount = 0;
    if (o.rtp) {
      const int64_t elapsed = MonotonicNs() - start;
      // Nanoseconds × 9 / 100000 are 90 kHz ticks: one second gives 90000. The cast keeps the low
      // 32 bits, so the timestamp wraps as RTP expects, and the 16-bit sequence wraps from 65535
      // to 0. The clock is read after the pacer's wait so the stamp matches the send.
      PutRtpHeader(header, sequence++, static_cast<uint32_t>(elapsed * 9 / 100000), ssrc);
      parts[partCount++] = {header, sizeof header};
    }
    // iovec has no const form; sendmsg only reads through the pointer.
    parts[partCount++] = {const_cast<uint8_t*>(payload), length};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(partCount);
    ssize_t sent = -1;
    // A full buffer or an interrupted call is retried up to 100 times, 20 µs apart, so one
    // datagram holds up the run for about 2 ms before it counts as failed.
    for (int attempt = 0; attempt < 100; ++attempt) {
      sent = sendmsg(fd, &message, 0);
      if (sent >= 0 || (errno != ENOBUFS && errno != EAGAIN && errno != EINTR)) break;
      SleepUntilNs(MonotonicNs() + 20000);
    }
    if (sent < 0) {
      // Lack of buffers costs this one datagram and the run goes on, as does a refused connection,
      // which a loopback destination without a listener can report. Other errors end the loop.
      ++summary.errors;
      if (!o.quiet) std::fprintf(stderr, "pelloway-sender: sendmsg: %s\n", std::strerror(errno));
      if (errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED) break;
      continue;
    }
    ++summary.datagrams;
    summary.bytes += static_cast<uint64_t>(sent);
  }
  summary.seconds = static_cast<double>(MonotonicNs() - start) / 1e9;
  close(fd);
  return std::nullopt;
}

std::string SummaryLine(const Summary& s) {
  char line[160];
  // A run of zero length would divide by zero, so its rate is given as 0.
  const double mbit = s.seconds > 0 ? static_cast<double>(s.bytes) * 8 / s.seconds / 1e6 : 0;
  std::snprintf(line, sizeof line, "sent %llu datagrams, %llu bytes in %.3f s (%.1f Mbit/s)",
                static_cast<unsigned long long>(s.datagrams), static_cast<unsigned long long>(s.bytes), s.seconds,
                mbit);
  std::string out = line;
  if (s.errors != 0) out += ", " + std::to_string(s.errors) + " send errors";
  return out;
}

}  // namespace sender
