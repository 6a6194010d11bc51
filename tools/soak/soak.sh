#!/usr/bin/env bash
# Long run of multicast reception: a paced sender loops a transport stream
# into a group inside a private network namespace, `pelloway play` receives
# it, keeping only one line per sample, and every minute the script prints the
# player's resident memory and the time-stamp drift (how far the latest
# video sample start has moved from the wall time since the first sample).
#
#   sudo tools/soak/soak.sh [--minutes 60] [--rate 50M] [--build DIR] [--keep DIR]
# --rate is the looped stream's mux rate (above 41M: it holds 40 Mbit/s of video).
#
# Needs root (unshare -n) and ffmpeg to make the looped stream. The stream
# is one minute of MPEG-2 video and MPEG audio; the pins keep their sample
# times running on across the jump back at every loop. The drift also shows
# a sender that falls behind its rate on a loaded machine.
set -euo pipefail

minutes=60
rate=50M
build=""
keep=""
group=239.255.77.1
port=5004
while [[ $# -gt 0 ]]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --inside) inside=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[[ -n "$build" ]] || build="$root/build"
player="$build/pelloway"
sender="$build/tools/sender/pelloway-sender"
for p in "$player" "$sender"; do
  [[ -x "$p" ]] || { echo "soak.sh: $p missing (build the pelloway and pelloway-sender targets)" >&2; exit 2; }
done

if [[ -z "${inside:-}" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "soak.sh: needs root for a private network namespace" >&2; exit 2; }
  command -v ffmpeg > /dev/null || { echo "soak.sh: ffmpeg missing" >&2; exit 2; }
  work="${keep:-$(mktemp -d /tmp/pelloway-soak.XXXXXX)}"
  mkdir -p "$work"
  if [[ ! -s "$work/stream.ts" ]]; then
    echo "making one minute of stream at about $rate in $work/stream.ts"
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 \
      -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
      -c:v mpeg2video -b:v 40M -minrate 40M -maxrate 40M -bufsize 8M -g 12 \
      -c:a mp2 -b:a 192k -muxrate "$rate" -f mpegts "$work/stream.ts"
  fi
  exec unshare -n "$0" --inside --minutes "$minutes" --rate "$rate" --build "$build" --keep "$work"
fi

work="$keep"
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
sysctl -qw net.core.rmem_max=16777216 2> /dev/null || true

# Sent at the stream's own rate (its bytes over its minute): a sender even a
# few per cent faster than the pictures play out fills the player's queues
# without end, which would read as a leak.
send_rate=$(( $(stat -c %s "$work/stream.ts") * 8 / 60 ))
"$sender" --file "$work/stream.ts" --loop --rate "$send_rate" --dest "$group:$port" --quiet &
sender_pid=$!
"$player" play "udp://$group:$port" --quiet --duration $((minutes * 60 + 5)) \
  --samples "$work/samples.jsonl" --events "$work/events.jsonl" 2> "$work/player.err" &
player_pid=$!
trap 'kill $sender_pid $player_pid 2> /dev/null || true' EXIT

# Latest video sample start (100 ns) and the wall time (ms) it was seen at.
latest_video_start() {
  tail -n 200 "$work/samples.jsonl" 2> /dev/null | grep '"pin":"video".*}$' | tail -n 1 |
    sed -n 's/.*"start":\([0-9-]*\).*/\1/p' || true
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$player_pid/status" 2> /dev/null || echo 0; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# From here on a missing file or an empty match is a figure, not an error.
set +e
start_wall=$(now_ms)
first_start=""
first_wall=0
printf '%-6s %10s %10s %10s\n' minute rss_kB samples drift_ms
for ((m = 1; m <= minutes; ++m)); do
  sleep $(( (start_wall + m * 60000 - $(now_ms)) / 1000 )) || true
  kill -0 $player_pid 2> /dev/null || { echo "the player ended early:"; cat "$work/player.err"; exit 1; }
  s=$(latest_video_start); w=$(now_ms)
  samples=$(cat "$work/samples.jsonl" 2> /dev/null | wc -l)
  drift="-"
  if [[ -n "$s" ]]; then
    if [[ -z "$first_start" ]]; then first_start=$s first_wall=$w; fi
    drift=$(( (s - first_start) / 10000 - (w - first_wall) ))
  fi
  printf '%-6d %10s %10s %10s\n' "$m" "$(rss_kb)" "$samples" "$drift"
done
kill $sender_pid 2> /dev/null || true
wait $player_pid || true
echo "player messages:"; cat "$work/player.err"
