#!/usr/bin/env bash
# Short benchmark run for CI: the 10 s stream, one live rate for 2 s and quick
# microbenchmarks. Checks that every row produced a number, never a speed, so
# that machine noise cannot fail it.
#   bench/ci-smoke.sh [BUILD_DIR]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$here/run.sh" --small --build "$build" --rates 100 --live-seconds 2 \
  --micro-args "--benchmark_min_time=0.01" | tee "$out"
status=0
need() {  # a line starting with $1 (after spaces) whose field $2 is a number
  if ! awk -v f="$2" -v prefix="$1" '{ line = $0; sub(/^ +/, "", line) }
      index(line, prefix) == 1 && $f ~ /^[0-9.]+[kM%]?$/ { ok = 1 } END { exit !ok }' "$out"; then
    echo "ci-smoke: no number for: $1" >&2
    status=1
  fi
}
need 'cat (read limit)' 4
need 'ffmpeg -c copy -f null' 6
need 'gst filesrc ! tsdemux' 5
need 'pelloway play (video+audio)' 4
need 'pelloway play (+subtitles)' 4
need 'file: Load to 800000' 7
need 'subtitle display sets decoded per second' 13
if unshare -n true 2>/dev/null; then
  need 'pelloway   ' 5
  need 'ffmpeg     ' 5
  need 'gstreamer  ' 5
fi
for b in AnalyseBufferWalk ScanH264Payloads ScanMpegVideoPayloads ReframeBuffers RoutePesAssembly DvbProcessSegments; do
  need "$b" 2
done
exit $status
