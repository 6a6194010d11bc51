// The chunk decoder: rewrites a slot's region so that it holds only the
// payload of the chunked response, carrying a cut size line, a cut CR LF or
// the rest of a chunk over to the next region.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "input/receiver.h"

int32_t Receiver::Dechunk(BufferRecord* slot) {
  uint8_t* const base = slot->data;
  const int32_t end = slot->end;
  int32_t pos = slot->start;

  const int32_t skip = chunkSkip < end - pos ? chunkSkip : end - pos;
  pos += skip;
  chunkSkip -= skip;

  // The whole region continues the current chunk and its closing CR LF lies
  // beyond it: hand the slot on in place.
  if (chunkSkip == 0 && chunkRemaining > 0 && chunkRemaining - 2 >= end - pos) {
    slot->start = pos;
    chunkRemaining -= end - pos;
    return 1;
  }

  int32_t staged = 0;
  auto stage = [&](int32_t from, int32_t count) {
    std::memcpy(chunkStaging + staged, base + from, static_cast<size_t>(count));
    staged += count;
  };

  if (chunkRemaining > 0) {
    const int32_t take = chunkRemaining < end - pos ? chunkRemaining : end - pos;
    const int32_t payload = chunkRemaining - 2;
    stage(pos, payload < take ? (payload > 0 ? payload : 0) : take);
    pos += take;
    chunkRemaining -= take;
  }

  bool ended = false;
  while (pos < end) {
    const uint8_t byte = base[pos++];
    if (chunkSizeTextLen < 32) {
      chunkSizeText[chunkSizeTextLen++] = static_cast<char>(byte);
      chunkSizeText[chunkSizeTextLen] = '\0';
    }
    if (byte != '\r') continue;
    const long size = std::strtol(chunkSizeText, nullptr, 16);
    chunkSizeText[0] = '\0';
    chunkSizeTextLen = 0;
    // The last chunk, unreadable text, or a size the counters cannot hold:
    // the payload before it stays in the slot.
    if (size <= 0 || size > INT32_MAX - 2) {
      ended = true;
      break;
    }
    const int32_t chunkSize = static_cast<int32_t>(size);
    if (pos == end) {
      chunkSkip = 1;
      chunkRemaining = chunkSize + 2;
      break;
    }
    ++pos;  // the LF of the size line
    if (pos == end) {
      chunkRemaining = chunkSize + 2;
      break;
    }
    const int32_t available = end - pos;
    if (chunkSize > available) {
      stage(pos, available);
      chunkRemaining = chunkSize - available + 2;
      break;
    }
    stage(pos, chunkSize);
    pos += chunkSize;
    const int32_t closing = end - pos < 2 ? end - pos : 2;
    pos += closing;
    if (closing < 2) {
      chunkSkip = 2 - closing;
      break;
    }
  }

  std::memcpy(base, chunkStaging, static_cast<size_t>(staged));
  slot->end = staged;
  slot->start = 0;
  return ended ? -1 : 0;
}
