#!/usr/bin/env bash
# Live part of bench/run.sh, run inside a private network namespace
# (unshare -n): loopback with multicast, the paced sender at each rate and one
# receiver at a time. Takes its settings from run.sh's environment.
set -uo pipefail
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
group=239.255.42.1 port=5004
tools="${tools:-pelloway ffmpeg gstreamer}"

udp_stat() {  # InDatagrams RcvbufErrors of this namespace
  awk '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) n[$i] = i; h = 1 } else { print $n["InDatagrams"], $n["RcvbufErrors"]; exit } }' /proc/net/snmp
}
ff_bytes() { sed -n 's/.*video:\([0-9]*\)kB audio:\([0-9]*\)kB subtitle:\([0-9]*\)kB.*/\1 \2 \3/p' "$1" | tail -n 1 | awk '{print ($1 + $2 + $3) * 1024}'; }

live_rows="$tmp/live-rows"
: >"$live_rows"
for tool in $tools; do
  for rate in $rates; do
    case "$tool" in
      pelloway)
        if ((play_available == 0)); then printf '%-10s %6s %s\n' pelloway "$rate" "not available" >>"$live_rows"; continue; fi
        # The sender plays the file faster than real time, so the pins deliver as
        # samples come rather than by the wall clock.
        cmd=("$pw" play "udp://$group:$port" --clock media --quiet --video-out /dev/null --audio-out /dev/null
             --samples "$tmp/live.jsonl" --events "$tmp/live-events.jsonl" --timeout 60
             --duration $((live_seconds + 30))) ;;
      ffmpeg) cmd=(ffmpeg -nostdin -y -i "udp://@$group:$port" -map 0 -c copy -f null -) ;;
      # shellcheck disable=SC2206
      gstreamer) cmd=(gst-launch-1.0 -q -e udpsrc address=$group port=$port ! tsdemux name=d $branches) ;;
    esac
    rm -f "$tmp/live.jsonl"
    /usr/bin/time -f "%e %U %S" -o "$tmp/live-time" "${cmd[@]}" >"$tmp/live-out" 2>"$tmp/live-err" &
    timer=$!
    sleep 1
    child=$(pgrep -P "$timer" | head -n 1)
    read -r in0 drop0 < <(udp_stat)
    line=$("$sender" --file "$file" --loop --dest "$group:$port" --rate "${rate}M" --duration "$live_seconds")
    sleep 1
    read -r in1 drop1 < <(udp_stat)
    [[ -n "$child" ]] && kill -INT "$child" 2>/dev/null
    for ((i = 0; i < 50; i++)); do kill -0 "$timer" 2>/dev/null || break; sleep 0.1; done
    [[ -n "$child" ]] && kill -0 "$child" 2>/dev/null && kill -TERM "$child" 2>/dev/null
    wait "$timer" 2>/dev/null
    if [[ "$tool" == pelloway && -s "$tmp/live-events.jsonl" && -z "${live_latency:-}" ]]; then
      live_latency=$(awk -F'"ms":' '/"code":800002,/{split($2, a, "}"); t0 = a[1]} /"code":800000,/{split($2, a, "}"); print a[1] - t0; exit}' "$tmp/live-events.jsonl")
    fi
    sent=$(sed -n 's/^sent \([0-9]*\) datagrams, \([0-9]*\) bytes.*/\1/p' <<<"$line")
    sent_bytes=$(sed -n 's/^sent \([0-9]*\) datagrams, \([0-9]*\) bytes.*/\2/p' <<<"$line")
    delivered="-"
    case "$tool" in
      pelloway)
        [[ -s "$tmp/live.jsonl" ]] && delivered=$(awk -F'"size":' -v b="$sent_bytes" -v f="$pw_fraction" \
          '!/"pin":"subtitles"/{split($2, a, ","); t += a[1]} END{ if (b * f > 0) printf "%.1f%%", 100 * t / (b * f); else print "-" }' "$tmp/live.jsonl") ;;
      ffmpeg)
        got=$(ff_bytes "$tmp/live-err")
        [[ -n "$got" ]] && delivered=$(awk -v t="$got" -v b="$sent_bytes" -v f="$ff_fraction" \
          'BEGIN{ if (b * f > 0) printf "%.1f%%", 100 * t / (b * f); else print "-" }') ;;
    esac
    read -r wall user sys < <(tail -n 1 "$tmp/live-time" 2>/dev/null)
    achieved=$(sed -n 's/.*(\([0-9.]*\) Mbit\/s).*/\1/p' <<<"$line")
    printf '%-10s %6s %8s %10s %10s %9s %9s %8s %7s\n' "$tool" "$rate" "${achieved:--}" "${sent:--}" "$((drop1 - drop0))" \
      "$((in1 - in0))" "$delivered" "$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN{printf "%.2f", u + s}')" \
      "$(awk -v u="${user:-0}" -v s="${sys:-0}" -v w="$((live_seconds + 2))" 'BEGIN{printf "%.0f", 100 * (u + s) / w}')" >>"$live_rows"
  done
done
# The CPU time of each receiver as a ratio to GStreamer's at the same rate.
printf '%-10s %6s %8s %10s %10s %9s %9s %8s %7s %13s\n' "receiver" "Mbit/s" "achieved" "sent" "dropped" \
  "received" "delivered" "cpu s" "cpu %" "cpu × GStr."
# A receiver that did not run ("not available") has no CPU time, so no ratio.
awk '{ row[NR] = $0; rate[NR] = $2; cpu[NR] = NF >= 9 ? $8 : ""; if ($1 == "gstreamer" && NF >= 9) g[$2] = $8 }
  END { for (i = 1; i <= NR; i++)
          printf "%s %13s\n", row[i], (cpu[i] != "" && g[rate[i]] > 0 ? sprintf("%.2f ×", cpu[i] / g[rate[i]]) : "-") }' "$live_rows"
if [[ -n "${live_latency:-}" ]]; then
  echo "live: first data (800002) to 800000 (analysis done)    $live_latency ms"
fi
