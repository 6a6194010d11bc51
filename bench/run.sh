#!/usr/bin/env bash
# Side-by-side benchmark of pelloway, ffmpeg and GStreamer on one machine:
# file demultiplexing from the page cache, live multicast in a private network
# namespace at several rates, latencies and the microbenchmarks.
#   bench/run.sh [--small] [--build DIR] [--no-live] [--no-micro] [--rates "50 100"]
#                [--live-seconds S] [--rmem] [--no-build] [--micro-args "ARGS"]
# --small: a 10 s stream and 3 s per live rate (CI smoke runs).
# --no-build: use BUILD_DIR as it is.
# --rmem: also plays 400 and 800 Mbit/s with net.core.rmem_max at Linux's
#         default (212992), restoring the value afterwards (needs root).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$repo/build"
small=0 live=1 micro=1 rmem=0 build_first=1 rates="50 100 200 400 800" live_seconds="" micro_args=()
while (($#)); do
  case "$1" in
    --small) small=1 ;;
    --build) build="$2"; shift ;;
    --no-live) live=0 ;;
    --no-micro) micro=0 ;;
    --rates) rates="$2"; shift ;;
    --live-seconds) live_seconds="$2"; shift ;;
    --rmem) rmem=1 ;;
    --no-build) build_first=0 ;;
    --micro-args) read -r -a micro_args <<<"$2"; shift ;;
    -h|--help) sed -n 2,10p "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if ((small)); then seconds=10; : "${live_seconds:=3}"; repeats=1; else seconds=120; : "${live_seconds:=10}"; repeats=3; fi

if ((build_first)) && [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
targets=(pelloway pelloway_module pelloway-sender tsgen make_sample_subtitles)
((micro)) && targets+=(pelloway_bench_micro)
export PELLOWAY_BENCH_MPEG2
if ((build_first)); then
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null || exit 1
fi
pw="$build/pelloway" sender="$build/tools/sender/pelloway-sender"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/pelloway-bench"
mkdir -p "$cache"
file="$cache/stream-${seconds}s.ts"
if [[ ! -s "$file" ]]; then
  echo "Generating $file ($seconds s of 1080p H.264 at 20 Mbit/s, AC-3, MP2, DVB subtitles)..." >&2
  "$here/make-stream.sh" "$build" "$file.part" "$seconds" >/dev/null && mv "$file.part" "$file" || exit 1
fi
# MPEG-2 video payloads for the delivery-scan microbenchmark.
PELLOWAY_BENCH_MPEG2="$cache/mpeg2-4s.ts" mpeg2="$PELLOWAY_BENCH_MPEG2"
if [[ ! -s "$mpeg2" ]]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=4 \
    -c:v mpeg2video -b:v 15M -f mpegts "$mpeg2.part" && mv "$mpeg2.part" "$mpeg2"
fi
size=$(stat -c %s "$file")
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat "$file" >/dev/null  # into the page cache

# Pad names of GStreamer's demuxer: kind_PROGRAM_PID (PID in 4 hex digits).
gst_branches() {
  ffprobe -v error -show_entries stream=codec_type,id -of csv=p=0 "$file" | awk '!seen[$0]++' |
    while IFS=, read -r type id; do
      case "$type" in video) kind=video ;; audio) kind=audio ;; subtitle) kind=subpicture ;; *) continue ;; esac
      printf ' d.%s_0_%04x ! queue ! fakesink sync=false' "$kind" "$((id))"
    done
}
branches="$(gst_branches)"
pids=$(ffprobe -v error -show_entries stream=codec_type,id -of csv=p=0 "$file")
vpid=$(awk -F, '$1=="video"{print $2; exit}' <<<"$pids")
apid=$(awk -F, '$1=="audio"{print $2; exit}' <<<"$pids")

rows="$tmp/rows"
: >"$rows"

# measure NAME BYTES PASSES CMD...: best wall time of the repeats with its CPU
# time and peak memory. CMD runs PASSES times in one timed shell, and the
# times are per pass, so that a command taking a few milliseconds is still
# timed to the microsecond clock's resolution rather than /usr/bin/time's.
measure() {
  local name="$1" bytes="$2" passes="$3"; shift 3
  local best="" r t0 t1 wall
  for ((r = 0; r < repeats; r++)); do
    t0=$EPOCHREALTIME
    if ! /usr/bin/time -f "%U %S %M" -o "$tmp/time" \
        sh -c 'n=$1; shift; while [ "$n" -gt 0 ]; do "$@" || exit 1; n=$((n - 1)); done' sh \
        "$passes" "$@" >"$tmp/out" 2>"$tmp/err"; then
      echo "$name: failed: $(tail -n 3 "$tmp/err")" >&2
      printf '%s\t-\t-\t-\t-\n' "$name" >>"$rows"
      return
    fi
    t1=$EPOCHREALTIME
    read -r user sys peak < <(tail -n 1 "$tmp/time")
    wall=$(awk -v a="$t0" -v b="$t1" -v n="$passes" 'BEGIN{print (b - a) / n}')
    if [[ -z "$best" ]] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN{exit !(a < b)}'; then
      best="$wall $(awk -v u="$user" -v s="$sys" -v n="$passes" 'BEGIN{print (u + s) / n}') $peak"
    fi
  done
  read -r wall cpu peak <<<"$best"
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$wall" "$cpu" "$bytes" "$peak" >>"$rows"
}

play_available=0
"$pw" play --help 2>/dev/null | grep -q -- '--null' && play_available=1

echo "File: $file ($((size / 1000000)) MB), best of $repeats" >&2
# Reading from the page cache is fast enough that one pass of a small file
# is below any process timer: the read limit is the mean of passes adding up
# to at least 4 GB.
read_passes=$(((4000000000 + size - 1) / size))
measure "cat (read limit)" "$size" "$read_passes" cat "$file"
measure "ffmpeg -c copy -f null" "$size" 1 ffmpeg -nostdin -v error -i "$file" -map 0 -c copy -f null -
# shellcheck disable=SC2086
measure "gst filesrc ! tsdemux" "$size" 1 gst-launch-1.0 -q filesrc location="$file" ! tsdemux name=d $branches
if ((play_available)); then
  # play ends by itself once every pin has delivered the end of its stream.
  measure "pelloway play (video+audio)" "$size" 1 "$pw" play "$file" --clock media --null --quiet \
    --select "$vpid,$apid"
  measure "pelloway play (+subtitles)" "$size" 1 "$pw" play "$file" --clock media --null --quiet
else
  printf '%s\t-\t-\t-\t-\n' "pelloway play (video+audio): not available" "pelloway play (+subtitles): not available" >>"$rows"
fi

echo
echo "== File demultiplexing ($((size / 1000000)) MB from the page cache) =="
# Ratios are to GStreamer's row: 0.50 × GStreamer takes half its time.
awk -F'\t' '
  { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; bytes[NR] = $4; peak[NR] = $5
    if ($1 == "gst filesrc ! tsdemux" && $2 != "-") { gw = $2; gc = $3; gp = $5 } }
  function ratio(v, g) { return g > 0 ? sprintf("%.2f ×", v / g) : "-" }
  END {
    printf "%-30s %9s %9s %9s %8s %13s %13s %13s\n", "", "wall s", "cpu s", "MB/s", "peak MB",
      "wall", "cpu", "peak"
    printf "%-30s %9s %9s %9s %8s %13s %13s %13s\n", "", "", "", "", "", "× GStreamer", "× GStreamer",
      "× GStreamer"
    for (i = 1; i <= NR; i++) {
      if (wall[i] == "-") { printf "%-30s %9s %9s %9s %8s %13s %13s %13s\n", name[i], "-", "-", "-", "-", "-", "-", "-"; continue }
      printf "%-30s %9.4f %9.4f %9.0f %8.1f %13s %13s %13s\n", name[i], wall[i], cpu[i],
        bytes[i] / wall[i] / 1e6, peak[i] / 1024, ratio(wall[i], gw), ratio(cpu[i], gc), ratio(peak[i], gp)
    }
  }' "$rows"

# Bytes each tool delivers per transport-stream byte, from a file run, so that
# live deliveries can be set against what was sent.
pw_fraction=0 ff_fraction=0
if ((play_available)); then
  "$pw" play "$file" --clock media --quiet --video-out /dev/null \
    --audio-out /dev/null --samples "$tmp/s.jsonl" \
    --events "$tmp/file-events.jsonl" >/dev/null 2>&1
  pw_fraction=$(awk -F'"size":' -v n="$size" '!/"pin":"subtitles"/{split($2, a, ","); t += a[1]} END{print t / n}' "$tmp/s.jsonl")
fi
ff_bytes() { sed -n 's/.*video:\([0-9]*\)kB audio:\([0-9]*\)kB subtitle:\([0-9]*\)kB.*/\1 \2 \3/p' "$1" | tail -n 1 | awk '{print ($1 + $2 + $3) * 1024}'; }
ffmpeg -nostdin -i "$file" -map 0 -c copy -f null - 2>"$tmp/ff.txt" </dev/null
ff_fraction=$(awk -v b="$(ff_bytes "$tmp/ff.txt")" -v n="$size" 'BEGIN{print b / n}')

echo
echo "== Latencies =="
latency() {  # ms of the first event CODE in an events file
  awk -v c="$2" -F'"ms":' '$0 ~ "\"code\":" c "," {split($2, a, "}"); print a[1]; exit}' "$1"
}
if ((play_available)); then
  echo "file: Load to 800000 (analysis done)            $(latency "$tmp/file-events.jsonl" 800000) ms"
  seek_at=$((seconds / 2))
  "$pw" play "$file" --clock media --quiet --seek "$seek_at" --duration 3 \
    --video-out /dev/null --audio-out /dev/null \
    --events "$tmp/seek-events.jsonl" >/dev/null 2>&1
  # The video pin sets its time base (800017) on its first sample after the seek.
  awk -F'"ms":' '/"code":800000,/{split($2, a, "}"); t0 = a[1]} /"code":800017,/{split($2, a, "}"); t1 = a[1]}
    END{ if (t0 != "" && t1 != "") printf "file: seek to %d s, analysis done to first video sample  %d ms\n", '"$seek_at"', t1 - t0 }' \
    "$tmp/seek-events.jsonl"
else
  echo "pelloway play: not available"
fi
if ((micro)); then
  "$build/bench/pelloway_bench_micro" --benchmark_filter='DvbProcessSegments' \
    "${micro_args[@]}" 2>/dev/null |
    sed -n 's/.*items_per_second=\([0-9.]*[kM]*\)\/s.*/subtitle display sets decoded per second (a caption, then a clearing set)  \1/p'
fi

if ((live)); then
  echo
  echo "== Live multicast (private network namespace, 1316-byte datagrams, $live_seconds s per rate) =="
  if ! unshare -n true 2>/dev/null; then
    echo "live: not available (unshare -n needs root)"
  else
    export pw sender file tmp live_seconds pw_fraction ff_fraction branches rates play_available
    run_live() {
      unshare -n bash "$here/live.sh"
    }
    run_live
    if ((rmem)); then
      old=$(sysctl -n net.core.rmem_max)
      echo
      echo "-- net.core.rmem_max=212992 (Linux default; was $old) --"
      sysctl -q -w net.core.rmem_max=212992
      rates="400 800" tools=pelloway run_live
      sysctl -q -w net.core.rmem_max="$old"
    fi
  fi
fi

if ((micro)); then
  echo
  echo "== Microbenchmarks =="
  "$build/bench/pelloway_bench_micro" "${micro_args[@]}" 2>/dev/null
fi
exit 0
