#!/bin/bash
# Generates the seed corpora into OUTDIR/<target>/ from streams made by the
# project's generator and by ffmpeg, plus the bundled sample.
# usage: make_seeds.sh BUILD_DIR OUTDIR
set -euo pipefail
build=$1
out=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tsgen=$build/tools/tsgen/tsgen

args=()
"$tsgen" --out "$work/g188.ts" --duration 1 >/dev/null
"$tsgen" --out "$work/g192.ts" --duration 1 --layout 192 >/dev/null
"$tsgen" --out "$work/g204.ts" --duration 1 --layout 204 >/dev/null
"$tsgen" --out "$work/grtp.bin" --duration 1 --rtp >/dev/null
args+=(--ts "$work/g188.ts" --layout "$work/g192.ts" --layout "$work/g204.ts" --rtp "$work/grtp.bin")

if command -v ffmpeg >/dev/null; then
  ff() { ffmpeg -loglevel error -y "$@"; }
  video=(-f lavfi -i testsrc=size=160x120:rate=25:duration=0.5)
  audio=(-f lavfi -i sine=frequency=440:duration=0.5)
  ff "${video[@]}" -c:v libx264 -x264opts interlaced=1:tff=1 -f h264 "$work/v.h264"
  ff "${video[@]}" -c:v mpeg2video -flags +ildct+ilme -f mpeg2video "$work/v.m2v"
  ff "${audio[@]}" -c:a mp2 -f mp2 "$work/a.mp2"
  ff "${audio[@]}" -c:a ac3 -f ac3 "$work/a.ac3"
  ff "${audio[@]}" -c:a aac -f latm "$work/a.latm"
  ff "${video[@]}" -c:v libx265 -x265-params log-level=error -f hevc "$work/v.hevc"
  ff "${audio[@]}" -c:a eac3 -ac 6 -f eac3 "$work/a.eac3"
  ff "${audio[@]}" -c:a aac -f adts "$work/a.aac"
  ff "${video[@]}" "${audio[@]}" -c:v libx265 -x265-params log-level=error -c:a eac3 -f mpegts "$work/f4.ts"
  ff "${video[@]}" "${audio[@]}" -c:v libx264 -c:a aac -mpegts_flags +latm -f mpegts "$work/f1.ts"
  ff "${video[@]}" "${audio[@]}" -c:v mpeg2video -c:a ac3 -mpegts_flags +system_b -f mpegts "$work/f2.ts"
  ff "${video[@]}" "${audio[@]}" -c:v libx264 -c:a mp2 -mpegts_m2ts_mode 1 -f mpegts "$work/f3.ts"
  args+=(--es 0 "$work/v.m2v" --es 1 "$work/v.h264" --es 2 "$work/a.mp2" --es 3 "$work/a.ac3"
         --es 4 "$work/a.latm" --es 5 "$work/v.hevc" --es 6 "$work/a.eac3" --es 7 "$work/a.aac"
         --ts "$work/f4.ts" --ts "$work/f1.ts" --ts "$work/f2.ts" --layout "$work/f3.ts")
fi
[ -f "$repo/samples/demo.ts" ] && args+=(--ts "$repo/samples/demo.ts")

"$build/fuzz/fuzz_seeds" "$out" "${args[@]}"
