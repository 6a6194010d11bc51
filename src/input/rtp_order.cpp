/*
 * Sequence recognises a datagram and yields its number, which Accept compares with expected_ to
 * deliver, hold or drop it. After a delivery the caller drains TakeNext until it returns false;
 * SkipGap moves expected_ to the nearest held datagram when a gap is given up. State carries over
 * between calls until Reset.
 */
#include "input/rtp_order.h"

#include <cstring>

bool RtpReorder::Sequence(const uint8_t* d, int32_t length, uint16_t* sequence) {
  if (length < 12 || (d[0] >> 6) != 2) return false;
  int32_t header = 12 + 4 * (d[0] & 0x0F);
  if ((d[0] & 0x10) != 0) {
    if (length < header + 4) return false;
    // The extension length counts 32-bit words after its own four bytes.
    header += 4 + 4 * ((d[header + 2] << 8) | d[header + 3]);
  }
  if (header >= length || d[header] != 0x47) return false;
  *sequence = static_cast<uint16_t>((d[2] << 8) | d[3]);
  return true;
}

RtpReorder::Verdict RtpReorder::Accept(const uint8_t* datagram, int32_t length, uint16_t sequence) {
  if (!started_) {
    started_ = true;
    expected_ = static_cast<uint16_t>(sequence + 1);
    return Verdict::kDeliver;
  }
  // The distance is signed modulo 65536: with 65535 expected, sequence 1 is 2 ahead.
  const int32_t d = Distance(sequence);
  if (d == 0) {
    expected_ = static_cast<uint16_t>(sequence + 1);
    return Verdict::kDeliver;
  }
  if (d < 0 && d > -kRestartJump) {
    ++late;
    return Verdict::kLate;
  }
  // Eight consecutive numbers fall into distinct slots, even across the wrap, as 65536 is a
  // multiple of 8.
  Held& slot = held_[sequence % kWindow];
  if (d > 0 && slot.used && slot.sequence == sequence) {
    ++late;  // a second copy of one already held
    return Verdict::kLate;
  }
  const bool holdable = d > 0 && d < kWindow && length <= kMaxHeld && !slot.used;
  if (!holdable) {
    // Nothing has changed yet, so the same datagram can be offered again after flushing.
    if (heldCount_ > 0) return Verdict::kFlushFirst;
    if (d > 0 && d < kRestartJump) lost += static_cast<uint64_t>(d);
    expected_ = static_cast<uint16_t>(sequence + 1);
    return Verdict::kDeliver;
  }
  slot.used = true;
  slot.sequence = sequence;
  slot.length = length;
  std::memcpy(slot.bytes, datagram, static_cast<size_t>(length));
  ++heldCount_;
  return Verdict::kHeld;
}

// The returned pointer refers to the slot's own storage, which a later Accept may overwrite.
bool RtpReorder::TakeNext(const uint8_t** datagram, int32_t* length) {
  if (heldCount_ == 0) return false;
  Held& slot = held_[expected_ % kWindow];
  if (!slot.used || slot.sequence != expected_) return false;
  slot.used = false;
  --heldCount_;
  ++reordered;
  *datagram = slot.bytes;
  *length = slot.length;
  expected_ = static_cast<uint16_t>(expected_ + 1);
  return true;
}

bool RtpReorder::SkipGap() {
  int32_t nearest = kWindow;
  for (const Held& h : held_) {
    if (h.used && Distance(h.sequence) < nearest) nearest = Distance(h.sequence);
  }
  if (nearest == kWindow) return false;
  // With 10 expected and 12 held, two are lost and 12 comes next.
  lost += static_cast<uint64_t>(nearest);
  expected_ = static_cast<uint16_t>(expected_ + nearest);
  return true;
}

void RtpReorder::Passed(uint16_t sequence) {
  const int32_t d = Distance(sequence);
  if (d > 0 && d < kRestartJump) lost += static_cast<uint64_t>(d);
  expected_ = static_cast<uint16_t>(sequence + 1);
}

void RtpReorder::Reset() {
  started_ = false;
  heldCount_ = 0;
  for (Held& h : held_) h.used = false;
}
