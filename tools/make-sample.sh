#!/usr/bin/env bash
# Makes samples/demo.ts: 10 s of H.264 720x576 video with AC-3, MPEG audio and
# AAC (LATM) tracks, two DVB subtitle services, an SDT, a NIT and a CAT.
# The elementary streams come from ffmpeg (bit-exact, one thread), the
# subtitles from the project's DVB subtitle encoder, the multiplex from tsgen.
#   tools/make-sample.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[[ -d "$build" ]] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tsgen make_sample_subtitles >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff=(ffmpeg -nostdin -v error -y -threads 1)
"${ff[@]}" -f lavfi -i "testsrc2=size=720x576:rate=25:duration=10" -c:v libx264 -preset medium \
  -profile:v main -pix_fmt yuv420p -bf 0 -g 25 -b:v 1200k -x264-params threads=1:sliced-threads=0 \
  -flags:v +bitexact -fflags +bitexact -f h264 "$work/video.h264"
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=10"; }
"${ff[@]}" -f lavfi -i "$(tone 440)" -f lavfi -i "$(tone 660)" \
  -filter_complex "[0][1]amerge=inputs=2" -c:a ac3 -b:a 192k -flags:a +bitexact -f ac3 "$work/audio.ac3"
"${ff[@]}" -f lavfi -i "$(tone 550)" -ac 2 -c:a mp2 -b:a 128k -flags:a +bitexact -f mp2 "$work/audio.mp2"
"${ff[@]}" -f lavfi -i "$(tone 880)" -ac 2 -c:a aac -b:a 96k -flags:a +bitexact -f latm "$work/audio.latm"

subs="$build/tools/make_sample/make_sample_subtitles"
"$subs" "$work/subs-eng.list" 1 "Welcome to pelloway" "Three audio tracks" "Two subtitle services"
"$subs" "$work/subs-deu.list" 2 "Willkommen" "Drei Tonspuren" "Zwei Untertitel"

cat > "$work/demo.txt" <<DESC
out samples/demo.ts
duration 10
tsid 0x0401
onid 0x2174
program 1 pmt=0x0100 pcr=0x0101
stream 0x0101 format=h264 file=$work/video.h264 fps=25
stream 0x0102 format=ac3 file=$work/audio.ac3 lang=eng ac3
stream 0x0103 format=mpa file=$work/audio.mp2 lang=deu
stream 0x0104 format=latm file=$work/audio.latm lang=fra
stream 0x0105 format=list file=$work/subs-eng.list period=180000 start=45000 subtitling=eng/16/1/1
stream 0x0106 format=list file=$work/subs-deu.list period=180000 start=90000 subtitling=deu/16/2/2
service 1 type=1 provider="Pelloway Samples" name="Pelloway Demo"
network 0x3001 name="Pelloway Network" services=1:1 terrestrial=0x02FAF080/0/1/0/0/2/0/2/0/1/1/0
transport 0x0401 0x2174 services=1:1
cat 0x0B00 0x01F0
DESC
"$build/tools/tsgen/tsgen" --describe "$work/demo.txt"
ls -l samples/demo.ts
