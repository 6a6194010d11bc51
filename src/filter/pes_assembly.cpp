#include "filter/pes_assembly.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/event_codes.h"

namespace {

// One packet's payload, at most 184 bytes: unaligned 16-byte moves, the last
// one overlapping, where the compiler would emit a string move whose start-up
// costs more than the copy.
void CopyPayload(uint8_t* to, const uint8_t* from, int32_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    for (int32_t i = 0; i + 16 < n; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
    return;
  }
#endif
  std::memcpy(to, from, static_cast<size_t>(n));
}

// A unit's block comes back from a consumer after a queue of units, its
// lines long out of this core's cache. They are fetched for writing this
// far ahead of the payload that fills them, so that the fetches overlap the
// routing of the packets in between instead of stalling each store. The
// distance is no multiple of 4 KiB, at which a fetch would alias the stores
// it runs ahead of (the assembly microbenchmark: 2 KiB ahead is the fastest
// with a unit queue behind the assembly and without).
constexpr int32_t kWriteAhead = 2048;
void PrefetchForWrite(const uint8_t* from, int32_t n) {
  for (int32_t i = 0; i < n; i += 64) __builtin_prefetch(from + i, 1, 3);
}

void Drop(PesAssembly& a, bool& started) {
  RestartAssembly(a, started);
  a.discontinuity = true;
}

constexpr int32_t kMaxPacketPayload = kTransportPacketSize - 4;

// What a PES is expected to need: a bounded one its announced length, an
// unbounded one the length of the stream's last unit; and one packet more,
// since the last packet may carry bytes past either. Rooms that fit the
// usual unit keep the memory of a queue of them close to their bytes; the
// few longer units (key pictures) move once or twice.
int32_t ExpectedRoom(const PesAssembly& a) {
  return (a.expected != 0 ? int32_t{a.expected} : a.lastLength) + kMaxPacketPayload;
}

// Room in the unit for `more` bytes past the assembled ones; at the start of
// a PES also for what it is expected to hold. A unit that grows moves to a
// block of twice its room (or what it needs), so the moves of a long PES
// copy fewer bytes than it holds.
void MakeRoom(PesAssembly& a, int32_t more) {
  int32_t need = a.length + more;
  if (a.length == 0) need = std::max(need, ExpectedRoom(a));
  if (a.unit != nullptr && need <= a.room) return;
  if (a.unit == nullptr) {
    a.unit = NewAccessUnitWithRoom(need);
  } else {
    const int32_t doubled = std::min(2 * a.room, kPesCeiling);
    a.unit = GrowAccessUnit(a.unit, a.length, std::max(need, doubled));
  }
  a.buffer = a.unit->data;
  a.room = UnitRoom(a.unit);
}

// Emits a bounded PES once its announced bytes are in. Muxers that put more
// into the PES than they announce add bytes after them, which are ignored:
// the announced bytes are the unit.
void CheckExpected(PesAssembly& a, AccessUnitQueue& q, PesAssemblyHost& host) {
  if (a.expected == 0 || a.length < a.expected) return;
  a.length = a.expected;
  host.EmitAccessUnit(a, q);
}

void TakeStart(const uint8_t* packet, const PesInfo& info, int32_t n, PesAssembly& a,
               AccessUnitQueue& q, bool& started, PesAssemblyHost& host) {
  const int32_t counter = packet[3] & 0x0F;
  // Packets lost just before a PES start took the end of the pending PES:
  // it is dropped like any broken PES instead of being emitted cut short.
  // With nothing pending (a bounded PES was complete) the loss took a whole
  // PES, which is announced the same way.
  if (started && ((counter - a.continuityCounter) & 0x0F) != 1) {
    const int32_t old = a.continuityCounter;
    Drop(a, started);
    host.RaiseEvent(kEventContinuityBreak, counter, old);
  }
  if (!started) {
    if (!info.ptsPresent) return;
    started = true;
  }
  a.continuityCounter = static_cast<uint16_t>(counter);
  if (a.length > 0) host.EmitAccessUnit(a, q);
  // A PES whose header is cut before its length cannot be placed: it is lost,
  // and the stream resumes at its next PES start.
  if (info.headerRemainder == kHeaderLengthUnknown) {
    Drop(a, started);
    return;
  }
  a.headerSkip = info.headerRemainder;
  a.pending = true;
  if (info.esLength != 0) a.expected = info.esLength;
  a.length = 0;
  MakeRoom(a, n);
  PrefetchForWrite(a.buffer, kWriteAhead + n);
  CopyPayload(a.buffer, packet + info.payloadOffset, n);
  a.pts = info.pts;
  a.ptsPresent = info.ptsPresent;
  a.length = n;
  CheckExpected(a, q, host);
}

// Counts the enlargements past each 512,000 bytes; false (and the PES
// dropped) at the ceiling.
bool Grow(PesAssembly& a, int32_t n, int32_t counter, int32_t old, bool& started,
          PesAssemblyHost& host) {
  const int32_t capacity = (a.growCount + 1) * kAssemblyBlock;
  if (a.length + n <= capacity) return true;
  if (a.length + n >= kPesCeiling) {
    Drop(a, started);
    host.RaiseEvent(kEventPesDropped, counter, old);
    return false;
  }
  ++a.growCount;
  host.RaiseEvent(kEventPesBufferGrown, counter, old);
  return true;
}

}  // namespace

void InitAssembly(PesAssembly& assembly) {
  ReleaseAssembly(assembly);
  assembly = PesAssembly{};
  assembly.active = true;
}

void ReleaseAssembly(PesAssembly& assembly) {
  FreeAccessUnit(assembly.unit);
  assembly.unit = nullptr;
  assembly.buffer = nullptr;
  assembly.room = 0;
  assembly.active = false;
  assembly.growCount = 0;
  assembly.length = 0;
}

void AssemblePes(const uint8_t* packet, const PesInfo* info, PesAssembly& a,
                 AccessUnitQueue& q, bool& started, PesAssemblyHost& host) {
  if (info == nullptr || !a.active) return;
  // The payload ends with the 188-byte transport packet; the 16 trailing
  // bytes of 204-byte packets are not stream data.
  if (info->payloadOffset < 4 || info->payloadOffset > kTransportPacketSize) return;
  const int32_t n = kTransportPacketSize - info->payloadOffset;
  if (info->pesStart) {
    TakeStart(packet, *info, n, a, q, started, host);
    return;
  }
  // The counter is followed after a bounded PES is complete too, so that
  // the loss of the next PES start is seen.
  if (!started) return;
  const int32_t old = a.continuityCounter;
  const int32_t counter = packet[3] & 0x0F;
  a.continuityCounter = static_cast<uint16_t>(counter);
  if (((counter - old) & 0x0F) != 1) {
    Drop(a, started);
    host.RaiseEvent(kEventContinuityBreak, counter, old);
    return;
  }
  // A PES is pending once its start was taken, even when its first packet
  // held none of its elementary stream (a long header); bytes past a complete
  // bounded PES are not.
  if (!a.pending) return;
  const int32_t skip = std::min(a.headerSkip, n);
  a.headerSkip -= skip;
  if (n == skip) return;
  if (!Grow(a, n - skip, counter, old, started, host)) return;
  MakeRoom(a, n - skip);
  PrefetchForWrite(a.buffer + a.length + kWriteAhead, n - skip);
  CopyPayload(a.buffer + a.length, packet + info->payloadOffset + skip, n - skip);
  a.length += n - skip;
  CheckExpected(a, q, host);
}

AccessUnit* TakeUnitFromAssembly(PesAssembly& a) {
  AccessUnit* unit = a.unit != nullptr ? a.unit : NewAccessUnitWithRoom(0);
  a.unit = nullptr;
  a.buffer = nullptr;
  a.room = 0;
  SealAccessUnit(unit, a.length);
  a.lastLength = unit->length;
  unit->pts = a.pts;
  unit->ptsPresent = a.ptsPresent;
  unit->discontinuity = a.discontinuity;
  unit->streamType = a.streamType;
  return unit;
}

void RestartAssembly(PesAssembly& a, bool& started) {
  started = false;
  a.length = 0;
  a.expected = 0;
  a.pts = 0;
  a.ptsPresent = false;
  a.headerSkip = 0;
  a.pending = false;
}

void ResetAfterEmit(PesAssembly& a) {
  a.pending = false;
  a.length = 0;
  a.expected = 0;
  a.pts = 0;
  a.ptsPresent = false;
  a.discontinuity = false;
  a.newStream = false;
}

void CompletePendingPes(PesAssembly& assembly, AccessUnitQueue& queue, bool& started,
                        bool inputWhole, PesAssemblyHost& host) {
  if (inputWhole && started && assembly.length > 0 && assembly.expected == 0) {
    host.EmitAccessUnit(assembly, queue);
  } else {
    ResetAfterEmit(assembly);
  }
  started = false;
}
