// The receiver's chunk decoder over a sequence of slots cut from one chunked
// body at points the input chooses. Whatever the cuts, the payload must be
// the one that a single slot holding the whole body gives.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/block_cache.h"
#include "fuzz/fuzz_input.h"
#include "input/receiver.h"

namespace {

// Runs the decoder over the slots; returns the payload and whether the
// decoder ended the reception.
std::vector<uint8_t> DecodeSlots(Receiver& receiver, const std::vector<std::vector<uint8_t>>& cuts,
                                 int32_t firstStart, bool& ended) {
  std::vector<uint8_t> payload;
  ended = false;
  for (size_t i = 0; i < cuts.size() && !ended; ++i) {
    BufferRecord& slot = receiver.slots[i % Receiver::kSlotCount];
    const int32_t n = static_cast<int32_t>(cuts[i].size());
    if (n == 0) continue;  // an empty receive never reaches the decoder
    std::vector<uint8_t> bytes(cuts[i]);
    slot.data = bytes.data();
    slot.end = n;
    slot.start = i == 0 ? (firstStart < n ? firstStart : n) : 0;
    if (receiver.Dechunk(&slot) == -1) ended = true;
    if (slot.start < 0 || slot.start > slot.end || slot.end > n) __builtin_trap();
    payload.insert(payload.end(), bytes.begin() + slot.start, bytes.begin() + slot.end);
    slot.data = receiver.netBuffers[i % Receiver::kSlotCount];
  }
  return payload;
}

// The same through the receive path: each cut is one completed receive into
// the slot being filled; what is queued, then what the slot holds, is the
// payload.
std::vector<uint8_t> ReceiveSlots(Receiver& receiver, const std::vector<std::vector<uint8_t>>& cuts,
                                  int32_t firstStart, bool& ended) {
  std::vector<uint8_t> payload;
  ended = false;
  auto drain = [&] {
    while (receiver.inputQueue->Count() > 0) {
      const BufferRecord* slot = receiver.inputQueue->head->record;
      payload.insert(payload.end(), slot->data + slot->start, slot->data + slot->end);
      receiver.inputQueue->Pop();
    }
  };
  for (size_t i = 0; i < cuts.size() && !ended; ++i) {
    const size_t n = cuts[i].size();
    if (n == 0 || n > receiver.recvBuf.len) continue;
    if (i == 0) receiver.slots[receiver.currentSlot].start = firstStart < static_cast<int32_t>(n) ? firstStart : static_cast<int32_t>(n);
    std::memcpy(receiver.recvBuf.buf, cuts[i].data(), n);
    ended = receiver.OnDataReceived(static_cast<int32_t>(n), 1) == E_ABORT;
    drain();
  }
  if (!ended && receiver.currentSlot >= 0) {
    const BufferRecord& slot = receiver.slots[receiver.currentSlot];
    if (receiver.fillOffset > slot.start) {
      payload.insert(payload.end(), slot.data + slot.start, slot.data + receiver.fillOffset);
    }
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t firstStart = in.Byte() & 0x3F;
  const uint8_t cutCount = in.Byte() & 0x1F;
  std::vector<size_t> cutLengths;
  for (uint8_t i = 0; i < cutCount; ++i) cutLengths.push_back(in.Word() % 2048);

  const uint8_t* body = in.Here();
  const size_t total = in.Left();
  if (total > static_cast<size_t>(Receiver::kNetBufferSize)) return 0;

  std::vector<std::vector<uint8_t>> cuts;
  size_t used = 0;
  // The response header lies within the first slot, as the worker makes sure.
  if (!cutLengths.empty() && cutLengths[0] < firstStart) cutLengths[0] = firstStart;
  for (size_t length : cutLengths) {
    if (used >= total) break;
    const size_t n = length < total - used ? length : total - used;
    cuts.emplace_back(body + used, body + used + n);
    used += n;
  }
  if (used < total) cuts.emplace_back(body + used, body + total);

  // Two receivers made once (they are large); each input starts them afresh.
  static Receiver* const pieces = new Receiver();
  static Receiver* const whole = new Receiver();
  for (Receiver* r : {pieces, whole}) {
    r->chunkRemaining = 0;
    r->chunkSkip = 0;
    r->chunkSizeText[0] = '\0';
    r->chunkSizeTextLen = 0;
  }
  bool piecesEnded = false;
  const std::vector<uint8_t> cutPayload = DecodeSlots(*pieces, cuts, firstStart, piecesEnded);
  bool wholeEnded = false;
  const std::vector<std::vector<uint8_t>> one{std::vector<uint8_t>(body, body + total)};
  const std::vector<uint8_t> wholePayload = DecodeSlots(*whole, one, firstStart, wholeEnded);

  auto received = std::make_unique<Receiver>();
  bool receivedEnded = false;
  const std::vector<uint8_t> receivedPayload = ReceiveSlots(*received, cuts, firstStart, receivedEnded);

  if (piecesEnded != wholeEnded || receivedEnded != wholeEnded) __builtin_trap();
  if (receivedPayload != wholePayload) __builtin_trap();
  if (cutPayload != wholePayload) __builtin_trap();
  return 0;
}
