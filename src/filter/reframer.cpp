/*
 * Cuts received buffers into transport packets and groups them into batches for batchQueue_. For
 * layouts other than RTP, walker_ finds the packets and hands runs of them to Packets, which
 * copies them or refers to the lent buffer; RTP buffers go through WalkRtp and AppendPacket and
 * are copied. A packet or header cut at the end of an RTP buffer waits in carry_ for the next
 * call. Finished batches collect in pending_ and are flushed before ReframeBuffer returns, so
 * SetLayout must have given a packet size of 1 to 204 first.
 */
#include "filter/reframer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSync = 0x47;
constexpr int32_t kRtpPacketSize = 188;
constexpr int32_t kRtpHeaderRoom = 80;

}  // namespace

// Adds 4 bytes per contributing source and the extension to the fixed 12. A first byte of 0x91
// with an extension of 2 words gives 12 + 4 + 4 + 8 = 28. Returns 0 when too few bytes are there
// to tell; the result may exceed available, so callers compare it themselves.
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
  // Carried bytes were cut under the previous layout and cannot be continued under the new one.
  DropCarry();
  walker_.SetLayout(layout.packetSize, layout.layout == LayoutPrefixed ? 4 : 0,
                    layout.startOffset);
}

void Reframer::Flush() {
  DropCarry();
  walker_.Restart();
}

void Reframer::ReframeBuffer(const uint8_t* data, int32_t length, PacketQueue* lender,
                             int32_t slot) {
  const int32_t S = layout_.packetSize;
  if (data == nullptr || length <= 0 || S <= 0 || S > 204) return;
  if (layout_.layout != LayoutRtp) {
    // Only plain packets lie back to back as a batch holds them.
    if (lender != nullptr && loanBudget_ > 0 && layout_.layout == LayoutPlain &&
        lender->LentSlots() < loanBudget_) {
      lender_ = lender;
      lentSlot_ = slot;
      lentFrom_ = data;
      lentTo_ = data + length;
    }
    walker_.Walk(data, length, *this);
    if (runState_.batch != nullptr && runState_.packets > 0) PushBatch(runState_);
    FlushPending();
    // Cleared only after the flush, which still needs lender_ to lend the slot.
    lender_ = nullptr;
    lentFrom_ = lentTo_ = nullptr;
    return;
  }
  BatchState state;
  // AppendPacket sizes its batches from this: the buffer's length plus kBatchSpare.
  state.base = length;
  int32_t pos = 0;
  if (resume_ == 0 || CompleteRtpCarry(data, length, state, pos)) {
    WalkRtp(data, length, pos, state);
  }
  if (state.batch != nullptr && state.packets > 0) PushBatch(state);
  FlushPending();
}

bool Reframer::InLentBuffer(const uint8_t* first, int32_t n, int32_t stride) const {
  if (lender_ == nullptr || stride != layout_.packetSize) return false;
  // Compared as integers because the packets may lie outside the lent buffer, and ordering
  // pointers into different arrays is not defined.
  const auto from = reinterpret_cast<uintptr_t>(first);
  const auto bytes = static_cast<uintptr_t>(n) * static_cast<uintptr_t>(stride);
  return from >= reinterpret_cast<uintptr_t>(lentFrom_) &&
         from + bytes <= reinterpret_cast<uintptr_t>(lentTo_);
}

// Turns a batch that refers to the lent buffer into one with its own memory, sized for a full
// batch so that later packets can be added.
void Reframer::CopyLoanedBatch(BatchState& state) {
  BufferRecord* loaned = state.batch;
  BufferRecord* copy = batchQueue_.NewRecord(kPacketsPerBatch * layout_.packetSize + kBatchSpare);
  std::memcpy(copy->data, loaned->data, static_cast<size_t>(loaned->end));
  copy->end = loaned->end;
  // Not lent yet (that happens as it is queued): it goes back as a plain
  // record without a buffer.
  loaned->lender = nullptr;
  loaned->data = nullptr;
  batchQueue_.ReleaseRecord(loaned);
  state.batch = copy;
}

void Reframer::Packets(const uint8_t* first, int32_t count, int32_t stride) {
  const int32_t S = layout_.packetSize;
  BatchState& state = runState_;
  while (count > 0) {
    // A run longer than the room left in the batch is split: with room for 5, a run of 12 fills
    // this batch and the rest starts another.
    const int32_t n = std::min(count, kPacketsPerBatch - state.packets);
    const bool lendable = InLentBuffer(first, n, stride);
    if (state.batch == nullptr && lendable) {
      state.batch = batchQueue_.NewLoanRecord();
      state.batch->data = const_cast<uint8_t*>(first);
      state.batch->lender = lender_;
      state.batch->slot = lentSlot_;
    } else if (state.batch == nullptr) {
      state.batch = batchQueue_.NewRecord(kPacketsPerBatch * S + kBatchSpare);
    } else if (state.batch->lender != nullptr &&
               (!lendable || first != state.batch->data + state.batch->end)) {
      CopyLoanedBatch(state);
    }
    // A batch that refers to the buffer has its packets there already.
    uint8_t* to = state.batch->data + state.batch->end;
    if (state.batch->lender == nullptr && stride == S) {
      std::memcpy(to, first, static_cast<size_t>(n) * static_cast<size_t>(S));
    } else if (state.batch->lender == nullptr) {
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
  // The slot is lent before its borrowers are queued: the consumer may
  // release them at once.
  int32_t loans = 0;
  for (int32_t i = 0; i < pendingCount_; ++i) loans += pending_[i]->lender != nullptr ? 1 : 0;
  // Every loan in pending_ comes from the current buffer, as ReframeBuffer flushes before it ends,
  // so one slot and one count cover them all.
  if (loans > 0) lender_->LendSlot(lentSlot_, loans);
  batchQueue_.Push(pending_, pendingCount_);
  pendingCount_ = 0;
}

// Returns false whether the bytes were kept or dropped, so that CompleteRtpCarry can pass it on as
// "nothing left to walk in this buffer".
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

// Joins the carried bytes with the start of this buffer. True means WalkRtp goes on at pos; false
// means the buffer is used up or skipped.
bool Reframer::CompleteRtpCarry(const uint8_t* data, int32_t length, BatchState& state,
                                int32_t& pos) {
  const int32_t S = kRtpPacketSize;
  // An RTP version 2 header starts with a byte of 0x80 to 0xBF, so a sync byte here means that a
  // packet was cut, not a header.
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
    // With 100 bytes carried, need is 88 and the walk resumes at 88. The lengths left here do not
    // last: WalkRtp sets or clears the carry on each of its exits.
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
    // Turns a position in carry_ into one in data: with 8 bytes carried and a 12-byte header, 12 +
    // 188 - 8 = 192.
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
  // Strictly less, so that data[next] can be read. In a 1328-byte buffer with a 12-byte header the
  // loop takes six packets, and the seventh, at 1140, ends exactly at the buffer's end and is
  // taken after the loop.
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
    // The header is cut or nothing follows it, so the tail is carried from the header's first byte
    // and parsed again with the next buffer.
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
  // Leaves 188 + 80 bytes free in carry_, the most that CompleteRtpCarry adds when it completes a
  // header; a longer tail is dropped.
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
  // A batch ends when the next packet would not fit or, below, when it holds kPacketsPerBatch
  // packets.
  if (state.batch != nullptr && state.batch->end + size > capacity) PushBatch(state);
  if (state.batch == nullptr) {
    state.batch = batchQueue_.NewRecord(std::max(capacity, size));
    state.packets = 0;
  }
  std::memcpy(state.batch->data + state.batch->end, source, static_cast<size_t>(size));
  state.batch->end += size;
  if (++state.packets == kPacketsPerBatch) PushBatch(state);
}

// The batch now belongs to pending_; clearing the state makes the next packet start a new one.
void Reframer::PushBatch(BatchState& state) {
  Queue(state.batch);
  state.batch = nullptr;
  state.packets = 0;
}
