#!/usr/bin/env bash
# Makes the benchmark stream: SECONDS of 1920x1080 H.264 at 20 Mbit/s, an AC-3
# and an MP2 track (ffmpeg) and one DVB subtitle service (the project's
# encoder), multiplexed by tsgen.
#   bench/make-stream.sh BUILD_DIR OUT.ts SECONDS
set -euo pipefail
build="$1" out="$2" seconds="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff=(ffmpeg -nostdin -v error -y)
"${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
  -vf "noise=alls=12:allf=t" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 \
  -b:v 20M -minrate 20M -maxrate 20M -bufsize 8M -x264-params nal-hrd=cbr -f h264 "$work/video.h264"
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=$seconds"; }
"${ff[@]}" -f lavfi -i "$(tone 440)" -f lavfi -i "$(tone 660)" \
  -filter_complex "[0][1]amerge=inputs=2" -c:a ac3 -b:a 384k -f ac3 "$work/audio.ac3"
"${ff[@]}" -f lavfi -i "$(tone 550)" -ac 2 -c:a mp2 -b:a 192k -f mp2 "$work/audio.mp2"

# A caption every 4 s (caption and clearing set, 2 s apart) for the whole length.
texts=()
for ((i = 0; i < (seconds + 3) / 4; i++)); do texts+=("Caption $i of the benchmark"); done
"$build/tools/make_sample/make_sample_subtitles" "$work/subs.list" 1 "${texts[@]}"

cat > "$work/stream.txt" <<DESC
out $out
duration $seconds
tsid 0x0001
onid 0x0001
program 1 pmt=0x0100 pcr=0x0101
stream 0x0101 format=h264 file=$work/video.h264 fps=25
stream 0x0102 format=ac3 file=$work/audio.ac3 lang=eng ac3
stream 0x0103 format=mpa file=$work/audio.mp2 lang=deu
stream 0x0104 format=list file=$work/subs.list period=180000 start=45000 subtitling=eng/16/1/1
service 1 type=1 provider="Pelloway Bench" name="Pelloway Bench"
DESC
"$build/tools/tsgen/tsgen" --describe "$work/stream.txt"
