#include "ts/packet_walker.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSync = 0x47;

}  // namespace

void PacketWalker::SetLayout(int32_t packetSize, int32_t prefix, int32_t startOffset) {
  size_ = packetSize;
  prefix_ = prefix;
  unit_ = packetSize + prefix;
  valid_ = packetSize >= kMinPacketSize && packetSize <= 204 && prefix >= 0 && unit_ <= kMaxUnit;
  held_ = true;
  skip_ = std::max(startOffset, 0);
  losses_ = 0;
  carryLength_ = 0;
}

void PacketWalker::Restart() {
  carryLength_ = 0;
  skip_ = 0;
  held_ = true;
}

void PacketWalker::LoseGrid() {
  if (!held_) return;
  held_ = false;
  ++losses_;
}

void PacketWalker::Walk(const uint8_t* data, int32_t length, Sink& sink) {
  if (!valid_ || data == nullptr || length <= 0) return;
  if (skip_ > 0) {
    const int32_t n = std::min(skip_, length);
    data += n;
    length -= n;
    skip_ -= n;
    if (length == 0) return;
  }
  int32_t pos = 0;
  if (carryLength_ > 0) {
    pos = WalkJunction(data, length, sink);
    if (pos < 0) return;
  }
  const int32_t stop = WalkSpan(data, length, length, pos, sink);
  if (stop < length) Keep(data + stop, length - stop);
}

int32_t PacketWalker::WalkJunction(const uint8_t* data, int32_t length, Sink& sink) {
  // Enough of the buffer to complete a carried unit and to confirm a grid
  // searched for in the carried bytes.
  const int32_t head = std::min(length, (kConfirmingSyncs + 1) * unit_);
  const int32_t carried = carryLength_;
  std::memcpy(junction_, carry_, static_cast<size_t>(carried));
  std::memcpy(junction_ + carried, data, static_cast<size_t>(head));
  const int32_t total = carried + head;
  carryLength_ = 0;
  const int32_t stop = WalkSpan(junction_, total, carried, 0, sink);
  if (stop >= carried) return stop - carried;
  if (head == length) {
    Keep(junction_ + stop, total - stop);
    return -1;
  }
  LoseGrid();  // not reached: four units of the buffer always decide
  return 0;
}

// What the grid makes of the unit whose sync byte should be at `sync`:
// a packet when its sync byte is there and the grid goes on behind it (the
// next sync byte, or failing that the one after, which shows that only the
// next unit is damaged); a damaged unit to skip when its own sync byte is
// missing but the grid goes on behind it; otherwise the grid is lost. A sync
// byte beyond the span does not count against a unit; where the decision
// needs one, the unit waits for the next buffer.
PacketWalker::Grid PacketWalker::GridAt(const uint8_t* span, int32_t spanLength,
                                         int32_t sync) const {
  auto syncAt = [&](int32_t at) { return at >= spanLength || span[at] == kSync; };
  const int32_t next = sync + unit_;
  const int32_t after = next + unit_;
  if (span[sync] == kSync) {
    if (syncAt(next)) return Grid::Unit;
    if (after >= spanLength) return Grid::Wait;
    return span[after] == kSync ? Grid::Unit : Grid::Lost;
  }
  if (next >= spanLength) return Grid::Wait;
  return span[next] == kSync && syncAt(after) ? Grid::Skip : Grid::Lost;
}

int32_t PacketWalker::WalkSpan(const uint8_t* span, int32_t spanLength, int32_t limit,
                               int32_t pos, Sink& sink) {
  const int32_t confirmReach = (kConfirmingSyncs - 1) * unit_;
  int32_t runStart = 0;
  int32_t runCount = 0;
  auto flush = [&] {
    if (runCount > 0) sink.Packets(span + runStart + prefix_, runCount, unit_);
    runCount = 0;
  };
  while (pos < limit) {
    if (held_) {
      const int32_t sync = pos + prefix_;
      if (sync + size_ > spanLength) break;  // cut: waits for the next buffer
      const Grid here = GridAt(span, spanLength, sync);
      if (here == Grid::Unit) {
        if (runCount == 0) runStart = pos;
        ++runCount;
        pos += unit_;
        continue;
      }
      flush();
      if (here == Grid::Wait) break;  // decided with the next buffer's bytes
      if (here == Grid::Skip) {
        pos += unit_;  // one damaged unit on a grid that goes on behind it
        continue;
      }
      LoseGrid();
      ++pos;
      continue;
    }
    const int32_t from = pos + prefix_;
    const int32_t searchEnd = std::min(limit + prefix_, spanLength);
    const void* hit =
        from < searchEnd ? std::memchr(span + from, kSync, static_cast<size_t>(searchEnd - from))
                         : nullptr;
    if (hit == nullptr) {
      pos = limit;
      break;
    }
    const int32_t candidate = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - span);
    pos = candidate - prefix_;
    if (candidate + confirmReach >= spanLength) break;  // decided with the next buffer
    bool confirmed = true;
    for (int32_t k = 1; k < kConfirmingSyncs; ++k) {
      confirmed = confirmed && span[candidate + k * unit_] == kSync;
    }
    if (confirmed) {
      held_ = true;
    } else {
      ++pos;
    }
  }
  flush();
  return pos;
}

void PacketWalker::Keep(const uint8_t* from, int32_t n) {
  if (n > kCarryCapacity) {
    // Only a search keeps this much; its oldest bytes hold no grid.
    from += n - kCarryCapacity;
    n = kCarryCapacity;
  }
  std::memcpy(carry_, from, static_cast<size_t>(n));
  carryLength_ = n;
}
