// The stream the microbenchmarks read: PELLOWAY_BENCH_STREAM when set, else
// the bundled sample (ffmpeg-made elementary streams, 188-byte packets).
#pragma once
#include <cstdint>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

const Bytes& Stream();
// PELLOWAY_BENCH_MPEG2: a stream with MPEG-2 video (bench/run.sh makes one
// with ffmpeg); empty when unset.
const Bytes& Mpeg2Stream();
// The PES payloads (after the PES header) of one PID, in stream order.
std::vector<Bytes> PesPayloads(const Bytes& stream, uint16_t pid);
// PID of the first stream of that stream_type in the analyser's catalogue; 0
// when there is none.
uint16_t FirstPid(const Bytes& stream, uint16_t streamType);

}  // namespace bench
