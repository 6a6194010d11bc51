#include "filter/reframer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSync = 0x47;
constexpr int32_t kRtpPacketSize = 188;
constexpr int32_t kRtpHeaderRoom = 80;

}  // namespace

int32_t RtpHeaderLength(const uint8_t* p, int32_t available) {
  if (available < 12) return 0;
  int32_t length = 12 + 4 * (p[0] & 0x0F);
  if ((p[0] & 0x10) != 0) {
    if (length + 4 > available) return 0;
    const int32_t words = (p[length + 2] << 8) | p[length + 3];
    length += 4 + 4 * words;
  }
  return length;
}

void Reframer::SetLayout(const PacketLayout& layout) {
  layout_ = layout;
  DropCarry();
  walker_.SetLayout(layout.packetSize, layout.layout == LayoutPrefixed ? 4 : 0,
                    layout.startOffset);
}

void Reframer::Flush() {
  DropCarry();
  walker_.Restart();
}

void Reframer::ReframeBuffer(const uint8_t* data, int32_t length) {
  const int32_t S = layout_.packetSize;
  if (data == nullptr || length <= 0 || S <= 0 || S > 204) return;
  if (layout_.layout != LayoutRtp) {
    walker_.Walk(data, length, *this);
    if (runState_.batch != nullptr && runState_.packets > 0) PushBatch(runState_);
    FlushPending();
    return;
  }
  BatchState state;
  state.base = length;
  int32_t pos = 0;
  if (resume_ == 0 || CompleteRtpCarry(data, length, state, pos)) {
    WalkRtp(data, length, pos, state);
  }
  if (state.batch != nullptr && state.packets > 0) PushBatch(state);
  FlushPending();
}

void Reframer::Packets(const uint8_t* first, int32_t count, int32_t stride) {
  const int32_t S = layout_.packetSize;
  BatchState& state = runState_;
  while (count > 0) {
    if (state.batch == nullptr) {
      state.batch = batchQueue_.NewRecord(kPacketsPerBatch * S + kBatchSpare);
      state.packets = 0;
    }
    const int32_t n = std::min(count, kPacketsPerBatch - state.packets);
    uint8_t* to = state.batch->data + state.batch->end;
    if (stride == S) {
      std::memcpy(to, first, static_cast<size_t>(n) * static_cast<size_t>(S));
    } else {
      for (int32_t k = 0; k < n; ++k) {
        std::memcpy(to + k * S, first + k * stride, static_cast<size_t>(S));
      }
    }
    state.batch->end += n * S;
    state.packets += n;
    first += n * stride;
    count -= n;
    if (state.packets == kPacketsPerBatch) PushBatch(state);
  }
}

void Reframer::Queue(BufferRecord* batch) {
  if (pendingCount_ == kPendingBatches) FlushPending();
  pending_[pendingCount_++] = batch;
}

void Reframer::FlushPending() {
  if (pendingCount_ == 0) return;
  batchQueue_.Push(pending_, pendingCount_);
  pendingCount_ = 0;
}

bool Reframer::KeepPartial(const uint8_t* data, int32_t length) {
  if (carryLength_ + length > kCarrySize) {
    DropCarry();
    return false;
  }
  std::memcpy(carry_ + carryLength_, data, static_cast<size_t>(length));
  carryLength_ += length;
  resume_ = carryLength_;
  return false;
}

void Reframer::DropCarry() {
  carryLength_ = 0;
  resume_ = 0;
}

bool Reframer::CompleteRtpCarry(const uint8_t* data, int32_t length, BatchState& state,
                                int32_t& pos) {
  const int32_t S = kRtpPacketSize;
  if (carry_[0] == kSync) {
    const int32_t need = S - carryLength_;
    if (need <= 0) {
      DropCarry();
      pos = 0;
      return true;
    }
    if (need > length) return KeepPartial(data, length);
    std::memcpy(carry_ + carryLength_, data, static_cast<size_t>(need));
    AppendPacket(carry_, S, state);
    carryLength_ = resume_ = need;
    pos = need;
    return true;
  }
  // An RTP header was cut: complete the header and the packet after it.
  const int32_t copied =
      std::min({S + kRtpHeaderRoom, length, kCarrySize - carryLength_});
  std::memcpy(carry_ + carryLength_, data, static_cast<size_t>(std::max(copied, 0)));
  const int32_t total = carryLength_ + std::max(copied, 0);
  const int32_t h = RtpHeaderLength(carry_, total);
  if (h > 0 && h + S <= total) {
    if (carry_[h] == kSync) AppendPacket(carry_ + h, S, state);
    const int32_t next = h + S - carryLength_;
    carryLength_ = resume_ = next;
    pos = next;
    return true;
  }
  if ((h == 0 || h + S <= kCarrySize) && copied == length) return KeepPartial(data, length);
  // A header too long to carry: this buffer cannot be placed and is skipped.
  DropCarry();
  return false;
}

void Reframer::WalkRtp(const uint8_t* data, int32_t length, int32_t pos, BatchState& state) {
  const int32_t S = kRtpPacketSize;
  if (pos >= length) {
    DropCarry();
    return;
  }
  if (data[pos] != kSync) {
    const int32_t h = RtpHeaderLength(data + pos, length - pos);
    if (h == 0 || pos + h >= length) {
      CarryTail(data + pos, length - pos);
      return;
    }
    pos += h;
  }
  int32_t cur = pos;
  while (cur + S < length) {
    if (data[cur] != kSync) {
      DropCarry();  // lost the packet grid; nothing more of this buffer is placed
      return;
    }
    const int32_t next = cur + S;
    AppendPacket(data + cur, S, state);
    if (data[next] == kSync) {
      cur = next;
      continue;
    }
    if (next + 12 >= length) {
      cur = next;
      break;
    }
    const int32_t h = RtpHeaderLength(data + next, length - next);
    if (h == 0 || next + h >= length) {
      cur = next;
      break;
    }
    cur = next + h;
  }
  if (cur + S == length && data[cur] == kSync) {
    AppendPacket(data + cur, S, state);
    DropCarry();
    return;
  }
  CarryTail(data + cur, length - cur);
}

void Reframer::CarryTail(const uint8_t* from, int32_t n) {
  if (n <= 0 || n > kCarrySize - (kRtpPacketSize + kRtpHeaderRoom)) {
    DropCarry();
    return;
  }
  std::memcpy(carry_, from, static_cast<size_t>(n));
  carryLength_ = n;
  resume_ = n;
}

void Reframer::AppendPacket(const uint8_t* source, int32_t size, BatchState& state) {
  const int32_t capacity = state.base + kBatchSpare;
  if (state.batch != nullptr && state.batch->end + size > capacity) PushBatch(state);
  if (state.batch == nullptr) {
    state.batch = batchQueue_.NewRecord(std::max(capacity, size));
    state.packets = 0;
  }
  std::memcpy(state.batch->data + state.batch->end, source, static_cast<size_t>(size));
  state.batch->end += size;
  if (++state.packets == kPacketsPerBatch) PushBatch(state);
}

void Reframer::PushBatch(BatchState& state) {
  Queue(state.batch);
  state.batch = nullptr;
  state.packets = 0;
}
