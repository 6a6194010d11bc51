/*
 * Groups timed transport packets into datagrams, with or without an RTP header, and converts a
 * datagram list to and from one flat byte string. The RTP and plain paths group packets alike, so
 * they differ only in the header. Everything works on values passed in, with no shared state.
 */
#include "tsgen/rtp.h"

#include <algorithm>

namespace tsgen {

// The CSRC count field has 4 bits, hence the cap of 15, which must match RtpHeader. Two CSRCs and
// a three-word extension give 12 + 8 + 4 + 12 = 36.
size_t RtpHeaderLength(const RtpOptions& options) {
  size_t n = 12 + 4 * std::min<size_t>(options.csrcs.size(), 15);
  if (options.extension) n += 4 + 4 * options.extension->words.size();
  return n;
}

Bytes RtpHeader(const RtpOptions& options, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
  const size_t csrcCount = std::min<size_t>(options.csrcs.size(), 15);
  Bytes out;
  // Version 2 with an extension and two CSRCs gives 0x80 | 0x10 | 2 = 0x92.
  Put8(out, static_cast<uint32_t>((options.version & 3) << 6) | (options.extension ? 0x10u : 0u) |
                static_cast<uint32_t>(csrcCount));
  Put8(out, (options.marker ? 0x80u : 0u) | (options.payloadType & 0x7Fu));
  Put16(out, sequence);
  Put32(out, timestamp);
  Put32(out, ssrc);
  for (size_t i = 0; i < csrcCount; ++i) Put32(out, options.csrcs[i]);
  if (options.extension) {
    Put16(out, options.extension->profile);
    Put16(out, static_cast<uint32_t>(options.extension->words.size()));
    for (const uint32_t w : options.extension->words) Put32(out, w);
  }
  return out;
}

std::vector<Bytes> RtpDatagrams(const std::vector<TimedPacket>& packets, const RtpOptions& options) {
  std::vector<Bytes> out;
  // A step of zero would never advance the loop, so at least one packet goes in each datagram.
  const size_t per = std::max<size_t>(options.packetsPerDatagram, 1);
  uint32_t ssrc = options.ssrc;
  for (size_t i = 0, index = 0; i < packets.size(); i += per, ++index) {
    // The index counts datagrams, not packets, and a changed SSRC stays until the next change.
    for (const auto& change : options.ssrcChanges)
      if (change.first == index) ssrc = change.second;
    // The cast wraps the sequence number from 65535 to 0.
    const auto sequence = static_cast<uint16_t>(options.firstSequence + index);
    const auto timestamp = static_cast<uint32_t>(options.firstTimestamp + packets[i].time / 300);
    Bytes d = RtpHeader(options, sequence, timestamp, ssrc);
    for (size_t k = i; k < std::min(i + per, packets.size()); ++k)
      d.insert(d.end(), packets[k].bytes.begin(), packets[k].bytes.end());
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Bytes> UdpDatagrams(const std::vector<TimedPacket>& packets, size_t packetsPerDatagram) {
  std::vector<Bytes> out;
  const size_t per = std::max<size_t>(packetsPerDatagram, 1);
  for (size_t i = 0; i < packets.size(); i += per) {
    Bytes d;
    for (size_t k = i; k < std::min(i + per, packets.size()); ++k)
      d.insert(d.end(), packets[k].bytes.begin(), packets[k].bytes.end());
    out.push_back(std::move(d));
  }
  return out;
}

Bytes EncodeDatagramList(const std::vector<Bytes>& datagrams) {
  Bytes out;
  for (const auto& d : datagrams) {
    Put32(out, static_cast<uint32_t>(d.size()));
    Append(out, d);
  }
  return out;
}

std::optional<std::vector<Bytes>> DecodeDatagramList(const Bytes& data) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return std::nullopt;
    const size_t n =
        (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | size_t{data[at + 3]};
    at += 4;
    // Comparing with the bytes left avoids the overflow that at + n could cause.
    if (n > data.size() - at) return std::nullopt;
    out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

}  // namespace tsgen
