#!/bin/sh
# Makes tests/data/clip.ts: about 6 s of a bright, colourful test picture (320x240, 25 fps) with a
# 440 Hz tone, as MPEG-TS (H.264 baseline + MP2), small enough to commit. The playback tests serve
# it over HTTP from 127.0.0.1; the end-to-end tests check that the video area is not black.
# Usage: tools/make-clip.sh [OUTPUT]   (default: tests/data/clip.ts beside this script's repo)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../tests/data/clip.ts"}

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "make-clip.sh: ffmpeg not found (apt-get install ffmpeg)" >&2
  exit 1
fi

# A keyframe every second so that a player joining the stream shows a picture quickly; fixed
# bitrate caps keep the file small whatever the encoder's defaults are.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=6" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" \
  -map 0:v -map 1:a \
  -c:v libx264 -profile:v baseline -level 3.0 -pix_fmt yuv420p \
  -b:v 200k -maxrate 250k -bufsize 500k -g 25 -keyint_min 25 -sc_threshold 0 \
  -c:a mp2 -b:a 64k -ac 1 \
  -metadata service_name="KESTRO test clip" \
  -f mpegts "$out"

echo "wrote $out ($(wc -c <"$out") bytes)"
