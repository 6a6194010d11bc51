// Cuts received buffers into batches of whole transport packets for the
// demux thread: every packet starts with its sync byte, without the 4-byte
// prefix of prefixed layouts and without RTP headers. A unit cut at the end
// of one buffer is carried and completed from the start of the next.
// A batch whose packets lie whole and back to back in the received buffer
// can refer to that buffer instead of holding a copy: the buffer's slot is
// then lent to the batch and refilled only once the batch is released.
#pragma once
#include <cstdint>

#include "queues/packet_queue.h"
#include "ts/catalogue.h"
#include "ts/packet_walker.h"

class Reframer final : private PacketWalker::Sink {
 public:
  static constexpr int32_t kPacketsPerBatch = 42;
  static constexpr int32_t kBatchSpare = 210;
  static constexpr int32_t kCarrySize = 1664;

  explicit Reframer(PacketQueue& batchQueue) : batchQueue_(batchQueue) {}

  // Takes the detected layout; the first buffer's packets begin at the
  // layout's start offset.
  void SetLayout(const PacketLayout& layout);
  const PacketLayout& Layout() const { return layout_; }

  // Cuts one buffer and pushes its batches. Plain and prefixed packets are
  // taken on their packet grid (runs of them copied whole), a unit cut at the
  // buffer's end is carried to the next buffer, and a lost grid is found
  // again; RTP datagrams are walked header by header.
  // With a lender (the fixed-slot queue whose slot `slot` holds data) and a
  // loan budget, batches of plain packets that lie in data back to back
  // refer to it instead of copying it, while fewer than the budget's slots
  // are lent; every other batch is a copy, with the same boundaries.
  void ReframeBuffer(const uint8_t* data, int32_t length, PacketQueue* lender = nullptr,
                     int32_t slot = -1);
  // The number of input slots that batches may hold at once; 0 (the
  // default) copies every batch. A source that drops input when it finds no
  // free slot must keep slots free for it.
  void SetLoanBudget(int32_t slots) { loanBudget_ = slots; }
  // The next buffer continues the stream elsewhere (a flush before a seek):
  // the bytes carried from before it are dropped.
  void Flush();
  // Bytes of a unit are carried for the next buffer.
  bool HoldsAPartialUnit() const { return walker_.CarriedBytes() > 0 || carryLength_ > 0; }
  // How often the packet grid was lost.
  uint32_t GridLosses() const { return walker_.GridLosses(); }

 private:
  struct BatchState {
    BufferRecord* batch = nullptr;
    int32_t packets = 0;
    int32_t base = 0;  // length of the buffer being cut
  };

  void Packets(const uint8_t* first, int32_t count, int32_t stride) override;
  // Whether n packets from first (S bytes apart) lie in the lent buffer.
  bool InLentBuffer(const uint8_t* first, int32_t n, int32_t stride) const;
  // A batch that referred to the buffer goes on as a copy: its next packets
  // do not follow its last one there.
  void CopyLoanedBatch(BatchState& state);
  // Completes the carried RTP unit; false when this buffer was used up by it.
  bool CompleteRtpCarry(const uint8_t* data, int32_t length, BatchState& state, int32_t& pos);
  void WalkRtp(const uint8_t* data, int32_t length, int32_t pos, BatchState& state);
  // Keeps the bytes of a buffer too short to complete the carried unit.
  bool KeepPartial(const uint8_t* data, int32_t length);
  // Keeps the RTP tail of a buffer (a cut packet or a cut header).
  void CarryTail(const uint8_t* from, int32_t n);
  void DropCarry();
  void AppendPacket(const uint8_t* source, int32_t size, BatchState& state);
  void PushBatch(BatchState& state);
  // Batches of one buffer are queued together when it is done: one lock and
  // one wake-up per buffer instead of per batch.
  void Queue(BufferRecord* batch);
  void FlushPending();

  PacketQueue& batchQueue_;
  PacketLayout layout_;
  PacketWalker walker_;
  BatchState runState_;  // the batch the walker's packets go to
  uint8_t carry_[kCarrySize] = {};
  int32_t carryLength_ = 0;
  int32_t resume_ = 0;  // bytes of the next buffer that complete the carry; 0 = none
  static constexpr int32_t kPendingBatches = 32;
  BufferRecord* pending_[kPendingBatches] = {};
  int32_t pendingCount_ = 0;
  int32_t loanBudget_ = 0;
  // The buffer being cut when its batches may refer to it.
  PacketQueue* lender_ = nullptr;
  int32_t lentSlot_ = -1;
  const uint8_t* lentFrom_ = nullptr;
  const uint8_t* lentTo_ = nullptr;
};

// Length of the RTP header at p (12 + CSRCs + extension), or 0 when the
// available bytes do not hold the whole fixed part and extension header.
int32_t RtpHeaderLength(const uint8_t* p, int32_t available);
