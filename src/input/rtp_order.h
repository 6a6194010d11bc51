// Puts RTP datagrams back into sequence order within a small window: a
// datagram that arrives ahead of a missing one is held until the missing one
// comes, the window fills, or the caller gives up on it (a short time without
// it). Gaps that are given up are counted as lost; a datagram older than the
// next one expected came too late to be placed and is dropped, so that the
// stream never goes backwards. Fixed storage, no allocation.
#pragma once
#include <cstdint>

class RtpReorder {
 public:
  static constexpr int32_t kWindow = 8;         // datagrams held at most
  static constexpr int32_t kMaxHeld = 1500;     // bytes of one datagram that can be held
  // Jumps of this many sequence numbers or more are a new sequence (a
  // restarted sender), not a loss.
  static constexpr int32_t kRestartJump = 1000;

  // The sequence number of an RTP datagram that carries a transport stream:
  // version 2 with a sync byte right after its header. False for anything
  // else (plain UDP payloads start with the sync byte, version 1).
  static bool Sequence(const uint8_t* datagram, int32_t length, uint16_t* sequence);

  enum class Verdict {
    kDeliver,  // goes on now; then take the held ones that follow (TakeNext)
    kHeld,     // copied aside until the datagrams before it have come
    kLate,     // older than the next expected: dropped
    kFlushFirst,  // lies beyond the window (or cannot be held): give up gaps
                  // (SkipGap, then TakeNext) until it Fits, and Accept it
                  // again; if it still cannot be held, flush every held one
                  // and let it Pass
  };
  Verdict Accept(const uint8_t* datagram, int32_t length, uint16_t sequence);
  // The held datagram that is next in order; false when the next one is
  // still missing (or nothing is held).
  bool TakeNext(const uint8_t** datagram, int32_t* length);
  // Gives up on the missing datagrams before the earliest held one; false
  // when nothing is held.
  bool SkipGap();
  bool Holding() const { return heldCount_ > 0; }
  // Whether the sequence number lies within the window from the next one
  // expected.
  bool Fits(uint16_t sequence) const {
    const int32_t d = Distance(sequence);
    return d >= 0 && d < kWindow;
  }
  // For a datagram that kFlushFirst left to deliver: it is now the last one.
  void Passed(uint16_t sequence);
  void Reset();

  uint64_t lost = 0;       // datagrams never received, by the gaps given up
  uint64_t reordered = 0;  // datagrams put back into their place
  uint64_t late = 0;       // datagrams dropped for coming too late

 private:
  struct Held {
    bool used = false;
    uint16_t sequence = 0;
    int32_t length = 0;
    uint8_t bytes[kMaxHeld];
  };
  int32_t Distance(uint16_t sequence) const {
    return static_cast<int16_t>(static_cast<uint16_t>(sequence - expected_));
  }
  bool started_ = false;
  uint16_t expected_ = 0;
  int32_t heldCount_ = 0;
  Held held_[kWindow];
};
