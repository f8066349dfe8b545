#!/usr/bin/env bash
# Builds the mirel tool (build/release) and runs its main job on the bundled
# audio: a catalog of the pieces in data/ (data/sample.flac and the short
# pieces in data/catalog/), and identification of degraded clips cut from
# them with sox (quieter, telephone band with noise, faster, GSM), of the
# bundled degraded copy of the sample, and of a piece that is not in the
# catalog. Then the two-file path: fingerprint, hash-file header, compare.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MIREL_ROOT/scripts/setup.sh"
mirel_configure "$MIREL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
# Everything 'cmake --install' copies (the libraries, the tool), so the
# README's install steps work after this.
mirel_compile "$MIREL_ROOT/build/release" mirel_installed

cd "$MIREL_ROOT"
mirel=build/release/tools/mirel
show() {
  echo "\$ mirel $*"
  "$mirel" "$@"
}
# Prints the command and runs it; an exit status other than 0 is shown, and
# only a status of 2 or more stops the demonstration.
show_status() {
  echo "\$ mirel $*"
  local status=0
  "$mirel" "$@" || status=$?
  if [ "$status" -ne 0 ]; then echo "(exit status $status)"; fi
  if [ "$status" -ge 2 ]; then exit "$status"; fi
}
sox_() { sox -R -V1 "$@"; }

show version

demo=build/release/demo
rm -rf "$demo"
mkdir -p "$demo/clips"
catalog="$demo/music.mcat"
echo "== a catalog of the bundled pieces"
show catalog add -q "$catalog" data/sample.flac data/catalog/arpeggio.flac data/catalog/organ.flac \
  data/catalog/drums.flac data/catalog/news.flac
show catalog list "$catalog"
show catalog stats "$catalog"

echo "== clips to identify: cut from the pieces and degraded with sox"
clips="$demo/clips"
sox_ data/catalog/arpeggio.flac "$clips/arpeggio-quiet.wav" trim 4.2 6 gain -12
sox_ data/catalog/organ.flac "$clips/organ-phone.wav" trim 6 7 sinc 300-3400
sox_ -n -r 8000 -c 1 "$clips/pink.wav" synth 7 pinknoise vol 0.08
sox_ -m "$clips/organ-phone.wav" "$clips/pink.wav" "$clips/organ-phone-noisy.wav" norm -3
rm "$clips/organ-phone.wav" "$clips/pink.wav"
sox_ data/catalog/drums.flac "$clips/drums-faster.wav" trim 3 8 speed 1.02 rate 8000
sox_ data/catalog/news.flac -r 8000 -c 1 "$clips/news.gsm" trim 5 6
sox_ "$clips/news.gsm" "$clips/news-gsm.wav"
rm "$clips/news.gsm"
sox_ data/catalog/not-in-catalog.flac "$clips/not-in-catalog.wav" trim 3 8
ls "$clips"
show_status identify "$catalog" "$clips/arpeggio-quiet.wav" "$clips/organ-phone-noisy.wav" \
  "$clips/drums-faster.wav" "$clips/news-gsm.wav" data/sample-degraded.wav \
  "$clips/not-in-catalog.wav"
show_status identify --json "$catalog" "$clips/organ-phone-noisy.wav" "$clips/not-in-catalog.wav"

echo "== two files: fingerprint, header, compare"
show fingerprint -o build/release/sample.mra1 data/sample.flac
show info build/release/sample.mra1
show compare build/release/sample.mra1 data/sample-degraded.wav
