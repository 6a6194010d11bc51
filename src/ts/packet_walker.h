// Walks buffers of plain or prefixed transport packets on their packet grid
// and hands on the packets found there. A packet is taken only where the grid
// expects its sync byte and only when the grid goes on behind it: a unit that
// lost or gained a byte is dropped, not handed on, and so is a unit whose
// sync byte is damaged. Once the grid is lost it is searched for again (three
// sync bytes a unit apart) from the byte after the lost unit.
// The bytes of a unit cut at a buffer's end, or of a search that needs the
// next buffer to decide, are carried over and joined with that buffer.
#pragma once
#include <cstdint>

class PacketWalker {
 public:
  // Receives `count` packets whose sync bytes are `stride` bytes apart from
  // `first` on; the bytes are valid during the call only.
  class Sink {
   public:
    virtual void Packets(const uint8_t* first, int32_t count, int32_t stride) = 0;

   protected:
    ~Sink() = default;
  };

  static constexpr int32_t kMinPacketSize = 188;
  static constexpr int32_t kMaxUnit = 208;  // 204-byte packets, or 188 + the 4-byte prefix
  static constexpr int32_t kConfirmingSyncs = 3;
  static constexpr int32_t kCarryCapacity = (kConfirmingSyncs + 1) * kMaxUnit;

  // packetSize bytes from one sync byte to the end of its packet, prefix
  // bytes before each sync byte, and the offset of the first unit in the
  // next buffer. Sizes outside 188..204 (or a unit above 208) walk nothing.
  void SetLayout(int32_t packetSize, int32_t prefix, int32_t startOffset);
  void Walk(const uint8_t* data, int32_t length, Sink& sink);
  // The next buffer continues the stream elsewhere (after a seek): what is
  // carried is dropped, and the grid is expected at that buffer's start.
  void Restart();

  int32_t CarriedBytes() const { return carryLength_; }
  bool GridHeld() const { return held_; }
  // How often the grid was lost since SetLayout.
  uint32_t GridLosses() const { return losses_; }

 private:
  enum class Grid { Unit, Skip, Lost, Wait };
  Grid GridAt(const uint8_t* span, int32_t spanLength, int32_t sync) const;
  // Walks units starting before limit; returns where it stopped: limit or
  // beyond when it is done with them, else the start of the bytes that must
  // wait for the next buffer.
  int32_t WalkSpan(const uint8_t* span, int32_t spanLength, int32_t limit, int32_t pos,
                   Sink& sink);
  // Joins the carried bytes with the buffer's head; returns where the walk
  // of the buffer itself begins, or -1 when the whole buffer was used.
  int32_t WalkJunction(const uint8_t* data, int32_t length, Sink& sink);
  void Keep(const uint8_t* from, int32_t n);
  void LoseGrid();

  int32_t size_ = 0;
  int32_t prefix_ = 0;
  int32_t unit_ = 0;
  bool valid_ = false;
  bool held_ = true;
  int32_t skip_ = 0;  // bytes before the first unit, still to come
  uint32_t losses_ = 0;
  uint8_t carry_[kCarryCapacity] = {};
  int32_t carryLength_ = 0;
  uint8_t junction_[kCarryCapacity + (kConfirmingSyncs + 1) * kMaxUnit] = {};
};
