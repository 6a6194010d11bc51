// Reassembly of one elementary stream's PES packets from its transport
// packets: continuity checks, growth of the assembly buffer in 512,000-byte
// steps up to a ceiling, and emission of a unit at the next PES start or as
// soon as an announced length is complete. The payload is assembled straight
// into the pooled block of the unit it becomes, so emitting a unit hands the
// block over and the next PES takes another.
#pragma once
#include <cstdint>

#include "queues/access_unit.h"
#include "queues/access_unit_queue.h"
#include "ts/catalogue.h"

constexpr int32_t kAssemblyBlock = 512000;
constexpr int32_t kPesCeiling = 10240000;
constexpr uint16_t kSubtitleStreamMarker = 0x8801;
constexpr int32_t kTransportPacketSize = 188;

struct PesAssembly {
  int32_t length = 0;      // bytes assembled; 0 = nothing pending
  uint16_t expected = 0;   // announced payload length, 0 = unbounded
  int64_t pts = 0;
  bool ptsPresent = false;
  uint16_t continuityCounter = 0;
  bool discontinuity = false;  // a PES was dropped since the last unit
  uint16_t streamType = 0;
  bool newStream = false;      // the PID changed since the last unit
  // The unit being assembled and its payload, null until a PES start needs
  // it and again once the unit is handed over.
  AccessUnit* unit = nullptr;
  uint8_t* buffer = nullptr;
  int32_t room = 0;            // the unit's payload room
  // Enlargements past each 512,000 bytes, counted as the stream's buffer had
  // grown: the unit's own room grows as the payload needs.
  int32_t growCount = 0;
  bool active = false;         // between InitAssembly and ReleaseAssembly
  // The length of the stream's last unit: the first room of an unbounded PES.
  int32_t lastLength = 0;
  int32_t headerSkip = 0;      // PES header bytes still to come in the next packets
  bool pending = false;        // a PES start was taken and its unit is not out yet
};

// Clears the record and makes it ready; ReleaseAssembly frees the unit it
// holds.
void InitAssembly(PesAssembly& assembly);
void ReleaseAssembly(PesAssembly& assembly);

// What the assembly needs of its owner: graph events and the emission of a
// complete unit (which may scan the payload and must end with
// ResetAfterEmit).
class PesAssemblyHost {
 public:
  virtual void RaiseEvent(int32_t code, int32_t param1, int32_t param2) = 0;
  virtual void EmitAccessUnit(PesAssembly& assembly, AccessUnitQueue& queue) = 0;

 protected:
  ~PesAssemblyHost() = default;
};

// Takes one 188-byte transport packet of the stream. info is the packet's
// PES information, or null when the PES reader refused the packet (it is
// then ignored). started is the stream's "has seen a PES start with a PTS".
void AssemblePes(const uint8_t* packet, const PesInfo* info, PesAssembly& assembly,
                 AccessUnitQueue& queue, bool& started, PesAssemblyHost& host);

// At the end of the input nothing follows to complete the PES being
// assembled. When the input ended whole an unbounded PES is complete as it
// is and is emitted; a bounded one still short of its announced length, or
// any PES of an input cut short, may lack its end and is dropped.
void CompletePendingPes(PesAssembly& assembly, AccessUnitQueue& queue, bool& started,
                        bool inputWhole, PesAssemblyHost& host);

// Hands the assembled unit over with its length and the common fields; the
// assembly holds no unit afterwards and the caller owns it.
AccessUnit* TakeUnitFromAssembly(PesAssembly& assembly);
// Clears what one unit used: length, expected, pts, flags.
void ResetAfterEmit(PesAssembly& assembly);
// A restart of the stream (flush, PID change): the pending PES and its
// announced length are forgotten and the stream waits for a PES start with
// a PTS; the flags for the next unit stay.
void RestartAssembly(PesAssembly& assembly, bool& started);
