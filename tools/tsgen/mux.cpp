/*
 * Plans every table repetition, PES packet and standalone PCR as an item with a wanted send time,
 * sorts the items, then builds their packets in that order. Building has to follow sorting because
 * continuity counters and the earliest free send time carry over from one item to the next. PCR,
 * PTS and DTS share one origin, so they stay comparable. Continuity faults are applied last, to
 * the finished sequence.
 */
#include "tsgen/mux.h"

#include <algorithm>

namespace tsgen {
namespace {

struct Item {
  int64_t time = 0;  // wanted send time, 27 MHz
  size_t order = 0;  // ties keep insertion order
  int kind = 0;      // 0 table, 1 stream, 2 PCR only
  size_t track = 0;
  size_t index = 0;  // version or first unit
};

int64_t WrapPcr(int64_t pcr) {
  const int64_t period = kPtsWrap * 300;
  // The second modulo brings a negative value, as from a negative origin, into 0 to period - 1.
  return ((pcr % period) + period) % period;
}

}  // namespace

std::vector<TimedPacket> Muxer::Run(const MuxOptions& options) const {
  std::vector<Item> items;
  for (size_t t = 0; t < tables_.size(); ++t) {
    const TableTrack& track = tables_[t];
    if (track.versions.empty()) continue;
    const int64_t step = std::max<int64_t>(track.interval, 1);
    for (int64_t time = track.firstTime; time < options.duration; time += step) {
      size_t v = 0;
      // The last match in list order wins, so versions must be listed by ascending from. Before
      // any from has passed, the first entry is sent.
      for (size_t i = 0; i < track.versions.size(); ++i)
        if (track.versions[i].from <= time) v = i;
      items.push_back({time, items.size(), 0, t, v});
    }
  }
  bool pcrInStream = false;
  for (size_t s = 0; s < streams_.size(); ++s) {
    const EsTrack& track = streams_[s];
    if (track.pid == options.pcrPid) pcrInStream = true;
    const size_t per = std::max<size_t>(track.unitsPerPes, 1);
    for (size_t u = 0; u < track.units.size(); u += per) {
      const AccessUnit& unit = track.units[u];
      // Units are sent in decode order, so DTS sets the time when present. The break below relies
      // on these times not decreasing.
      const int64_t time = unit.dts.value_or(unit.pts) * 300;
      if (time >= options.duration) break;
      items.push_back({time, items.size(), 1, s, u});
    }
  }
  if (!pcrInStream && options.pcrPid != kNullPid) {
    for (int64_t time = 0; time < options.duration; time += std::max<int64_t>(options.pcrInterval, 1))
      items.push_back({time, items.size(), 2, 0, 0});
  }
  // std::sort is not stable, so order settles ties: at equal times tables go before streams.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.time != b.time ? a.time < b.time : a.order < b.order; });

  // At 10 Mbit/s a packet takes 1504 × 27000000 / 10000000 = 4060 ticks, rounded down.
  const int64_t spacing = options.muxRate > 0 ? 188 * 8 * kSystemClock / options.muxRate : 0;
  const int64_t origin = options.ptsOrigin;
  ContinuityCounters cc;
  std::vector<TimedPacket> out;
  int64_t next = 0;  // earliest time of the next packet
  auto emit = [&](const std::vector<Packet>& packets, int64_t wanted) {
    int64_t t = std::max(wanted, next);
    for (const auto& p : packets) {
      out.push_back({p, t});
      next = t + spacing;
      t = next;
    }
  };
  for (const Item& item : items) {
    // Repeats the start time emit will choose, because the PCR must match the moment its packet
    // leaves and is written before emit runs.
    const int64_t start = std::max(item.time, next);
    if (item.kind == 0) {
      const TableTrack& track = tables_[item.track];
      emit(PacketizeSections(track.pid, track.versions[item.index].sections, cc, track.sharePackets), item.time);
    } else if (item.kind == 2) {
      emit({PcrPacket(options.pcrPid, WrapPcr(origin * 300 + start), cc.Peek(options.pcrPid))}, item.time);
    } else {
      const EsTrack& track = streams_[item.track];
      const size_t per = std::max<size_t>(track.unitsPerPes, 1);
      const AccessUnit& first = track.units[item.index];
      Bytes payload;
      for (size_t u = item.index; u < std::min(item.index + per, track.units.size()); ++u)
        Append(payload, track.units[u].data);
      // Only the first unit's times and random access flag reach the PES header and packets, even
      // when several units share the payload.
      PesOptions pes;
      pes.streamId = track.streamId;
      pes.pts = origin + first.pts + options.ptsDelay;
      if (first.dts) pes.dts = origin + *first.dts + options.ptsDelay;
      pes.unbounded = track.unboundedPes;
      PesPacketOptions po;
      po.randomAccess = first.randomAccess;
      po.scrambling = track.scrambling;
      if (track.pid == options.pcrPid) po.pcr = WrapPcr(origin * 300 + start);
      emit(PacketizePes(track.pid, BuildPes(pes, payload), cc, po), item.time);
    }
  }
  InjectContinuityBreaks(out, options.breaks);
  return out;
}

}  // namespace tsgen
